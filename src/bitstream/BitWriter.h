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

// PutBits runs once per field of every frame (and once per ancillary zero bit), so it and the
// store it triggers every 32 bits stay inline.
inline void BitWriter::PutBits(uint32_t value, int n) {
    // n == 0 must return here: with bitCount_ 0 the shift below would be by 32, which C++
    // leaves undefined for a 32-bit operand.
    if (n <= 0) return;
    const int k = bitCount_ + n;
    if (k < 32) {
        pending_ |= value << (32 - k);
        bitCount_ = k;
    } else if (k == 32) {
        StoreWord(pending_ | value);
        pending_ = 0;
        bitCount_ = 0;
    } else {
        // The o low bits of value do not fit in this word; they start the next one.
        const int o = k - 32;
        StoreWord(pending_ | (value >> o));
        pending_ = value << (32 - o);
        bitCount_ = o;
    }
}

inline void BitWriter::StoreWord(uint32_t word) {
    // Byte by byte: the host's buffer need not be aligned, and the stream is big-endian
    // whatever the host's byte order.
    unsigned char* p = buffer_ + 4 * wordIndex_;
    p[0] = static_cast<unsigned char>(word >> 24);
    p[1] = static_cast<unsigned char>(word >> 16);
    p[2] = static_cast<unsigned char>(word >> 8);
    p[3] = static_cast<unsigned char>(word);
    ++wordIndex_;
}

}  // namespace HalyxMpEncoder
