// BitWriter: writes fields most significant bit first into the host's buffer, storing each
// full 32-bit word big-endian in one piece.
#pragma once

#include <cstdint>

namespace HalyxMpEncoder {

class BitWriter {
public:
    // Restarts at the start of `buffer` (no alignment required).
    void Begin(unsigned char* buffer);
    // Appends the low n bits of value (0 <= n <= 32). value must be below 2^n: it is not masked.
    void PutBits(uint32_t value, int n);
    // Appends zero bits up to the next byte boundary.
    void ByteAlign();
    // ByteAlign(), then stores the partly filled word, if any, without advancing.
    void Flush();

    int BitCount() const { return bitCount_; }
    int WordIndex() const { return wordIndex_; }
    uint32_t Pending() const { return pending_; }

private:
    void StoreWord(uint32_t word);

    int bitCount_ = 0;  // bits placed in pending_, 0..31
    unsigned char* buffer_ = nullptr;
    int wordIndex_ = 0;     // words stored so far
    uint32_t pending_ = 0;  // filled from bit 31 downward
};

}  // namespace HalyxMpEncoder
