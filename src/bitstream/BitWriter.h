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
    // The bits placed in the word being filled, from bit 31 downward, the rest zero.
    uint32_t Pending() const {
        return bitCount_ == 0 ? 0u : static_cast<uint32_t>(bits_ << (32 - bitCount_));
    }

private:
    friend class StagedBitWriter;
    void StoreWord(uint32_t word);

    int bitCount_ = 0;  // bits of the word being filled, 0..31
    unsigned char* buffer_ = nullptr;
    int wordIndex_ = 0;  // words stored so far
    // The word being filled in the low bitCount_ bits, the latest field lowest; the bits above
    // them are stale. With at most 31 pending bits and fields of up to 32, a field always
    // fits beside them, so no field is split between two words.
    uint64_t bits_ = 0;
};

// PutBits runs once per field of every frame (and once per ancillary zero bit), so it and the
// store it triggers every 32 bits stay inline.
inline void BitWriter::PutBits(uint32_t value, int n) {
    // A zero-width field writes nothing; a negative width would be an undefined shift.
    if (n <= 0) return;
    bits_ = (bits_ << n) | value;
    bitCount_ += n;
    if (bitCount_ >= 32) {
        // The 32 bits above the ones still pending make the finished word.
        bitCount_ -= 32;
        StoreWord(static_cast<uint32_t>(bits_ >> bitCount_));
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

// Writes fields as BitWriter::PutBits does, without a branch on whether a field finished a
// word: every field stores the low 32 bits of the accumulator into the current slot of a local
// array and advances the slot by one exactly when a word is full, so a slot that is not yet
// full is rewritten by the next field. The test that would otherwise follow every field goes
// one way or the other at random with the fields' widths, which the processor cannot predict.
// At most kCapacity - 1 words may be finished between two Commit() calls; Commit() hands the
// finished words and the pending bits back to the writer.
class StagedBitWriter {
public:
    static constexpr int kCapacity = 128;

    explicit StagedBitWriter(BitWriter& writer)
        : writer_(writer), bits_(writer.bits_), bitCount_(writer.bitCount_) {}

    // Appends the low n bits of value (0 <= n <= 32; value below 2^n, and 0 when n is 0).
    void PutBits(uint32_t value, int n) {
        // A shift of a 64-bit value by up to 32 is defined; with at most 31 bits pending the
        // accumulator holds every bit the next word needs.
        bits_ = (bits_ << n) | value;
        const int total = bitCount_ + n;  // at most 63
        bitCount_ = total & 31;
        words_[count_] = static_cast<uint32_t>(bits_ >> bitCount_);
        count_ += total >> 5;
    }

    // Stores the finished words into the writer's buffer and gives it the pending bits.
    void Commit() {
        // Big-endian byte by byte, as StoreWord does, from a local pointer: the byte stores
        // may alias the writer, whose fields would otherwise be reread for every word.
        unsigned char* p = writer_.buffer_ + 4 * writer_.wordIndex_;
        for (int i = 0; i < count_; ++i, p += 4) {
            const uint32_t word = words_[i];
            p[0] = static_cast<unsigned char>(word >> 24);
            p[1] = static_cast<unsigned char>(word >> 16);
            p[2] = static_cast<unsigned char>(word >> 8);
            p[3] = static_cast<unsigned char>(word);
        }
        writer_.wordIndex_ += count_;
        writer_.bits_ = bits_;
        writer_.bitCount_ = bitCount_;
        count_ = 0;
    }

private:
    BitWriter& writer_;
    uint64_t bits_;
    int bitCount_;
    int count_ = 0;
    uint32_t words_[kCapacity];
};

}  // namespace HalyxMpEncoder
