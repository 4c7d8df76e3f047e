#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bitstream/BitWriter.h"

namespace HalyxMpEncoder {
namespace {

constexpr unsigned char kUntouched = 0xA5;

struct Field {
    uint32_t value;
    int n;
};

// Writes the fields into a buffer prefilled with kUntouched and flushes.
std::vector<unsigned char> WriteAndFlush(const std::vector<Field>& fields, BitWriter& writer) {
    std::vector<unsigned char> buffer(64, kUntouched);
    writer.Begin(buffer.data());
    for (const Field& f : fields) writer.PutBits(f.value, f.n);
    writer.Flush();
    return buffer;
}

TEST(BitWriterTest, FlushedBytesOfKnownSequences) {
    struct Case {
        const char* name;
        std::vector<Field> fields;
        std::vector<unsigned char> expected;  // bytes up to the next word boundary
        int wordIndex;                        // after Flush
    };
    const Case cases[] = {
        // Sync, ID 1, layer code 2, protection bit 1: 16 bits, the word's rest zero.
        {"header start", {{0xFFF, 12}, {1, 1}, {2, 2}, {1, 1}}, {0xFF, 0xFD, 0x00, 0x00}, 0},
        // Four zero bits complete the second byte; the stored word holds two zero bytes.
        {"12 bits", {{0xABC, 12}}, {0xAB, 0xC0, 0x00, 0x00}, 0},
        // Exactly one word: Flush stores nothing more.
        {"32 bits", {{0x12345678, 32}}, {0x12, 0x34, 0x56, 0x78}, 1},
        {"32 bits in pieces", {{0x1, 4}, {0x23, 8}, {0x45678, 20}}, {0x12, 0x34, 0x56, 0x78}, 1},
        // A 32-bit field after an odd bit count straddles two words.
        {"32 after 4", {{0xF, 4}, {0x01234567, 32}}, {0xF0, 0x12, 0x34, 0x56, 0x70, 0, 0, 0}, 1},
        // Zero-width fields change nothing, at a word boundary or inside a word.
        {"zero width", {{0, 0}, {0x5, 3}, {0, 0}, {0x1F, 5}}, {0xBF, 0, 0, 0}, 0},
        {"nothing", {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter writer;
        const std::vector<unsigned char> buffer = WriteAndFlush(c.fields, writer);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(buffer[i], c.expected[i]) << "byte " << i;
        }
        EXPECT_EQ(buffer[c.expected.size()], kUntouched) << "nothing stored past the word";
        EXPECT_EQ(writer.WordIndex(), c.wordIndex);
    }
}

TEST(BitWriterTest, FieldCrossingAWordBoundary) {
    unsigned char buffer[8] = {};
    BitWriter writer;
    writer.Begin(buffer);
    writer.PutBits(0x2AAAAAAA, 30);  // 1010...10, bitCount 30
    ASSERT_EQ(writer.BitCount(), 30);
    writer.PutBits(0x7F, 7);
    // The two high bits of 1111111 end the first word, the five low ones start the next.
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_EQ(buffer[1], 0xAA);
    EXPECT_EQ(buffer[2], 0xAA);
    EXPECT_EQ(buffer[3], 0xAB);
    EXPECT_EQ(writer.WordIndex(), 1);
    EXPECT_EQ(writer.BitCount(), 5);
    EXPECT_EQ(writer.Pending(), 0xF8000000u);
}

TEST(BitWriterTest, ByteAlignAddsOnlyMissingBits) {
    unsigned char buffer[8] = {};
    BitWriter writer;
    writer.Begin(buffer);
    writer.PutBits(1, 1);
    writer.ByteAlign();
    EXPECT_EQ(writer.BitCount(), 8);
    writer.ByteAlign();  // already aligned
    EXPECT_EQ(writer.BitCount(), 8);
    writer.PutBits(0xFF, 8);
    writer.Flush();
    EXPECT_EQ(buffer[0], 0x80);
    EXPECT_EQ(buffer[1], 0xFF);
}

// Against a writer that appends one bit at a time to a byte vector: random widths 0..32 at
// every bit position, into a buffer that is not word aligned.
TEST(BitWriterTest, MatchesBitSerialReference) {
    std::mt19937 random(20240611u);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        std::vector<unsigned char> expected;
        int bits = 0;
        std::vector<unsigned char> storage(4 * 200 + 8, kUntouched);
        unsigned char* buffer = storage.data() + 1 + round % 3;
        BitWriter writer;
        writer.Begin(buffer);
        for (int field = 0; field < 150; ++field) {
            const int n = static_cast<int>(random() % 33);
            const uint32_t value = n == 0 ? 0u : static_cast<uint32_t>(random()) >> (32 - n);
            writer.PutBits(value, n);
            for (int i = n - 1; i >= 0; --i, ++bits) {
                if (bits % 8 == 0) expected.push_back(0);
                expected.back() |=
                    static_cast<unsigned char>(((value >> i) & 1u) << (7 - bits % 8));
            }
            ASSERT_EQ(writer.BitCount(), bits % 32);
            ASSERT_EQ(writer.WordIndex(), bits / 32);
        }
        writer.Flush();
        // Alignment bits that complete a word store it like any other field.
        ASSERT_EQ(writer.WordIndex(), (bits + 7) / 8 * 8 / 32);
        for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(buffer[i], expected[i]) << i;
        // Flush zero-fills to the next word boundary and no further.
        const size_t end = (expected.size() + 3) / 4 * 4;
        for (size_t i = expected.size(); i < end; ++i) EXPECT_EQ(buffer[i], 0) << i;
        EXPECT_EQ(buffer[end], kUntouched);
    }
}

// The staged writer against PutBits: runs of random fields (widths 0 to 32) between plain
// fields, committed at random points, give the same bytes and counts, touch the buffer only in
// Commit, and leave the bytes past the flushed word alone.
TEST(BitWriterTest, StagedFieldsMatchPlainFields) {
    std::mt19937 random(20261225u);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::vector<unsigned char> plainBytes(4 * 400 + 8, kUntouched);
        std::vector<unsigned char> stagedBytes(plainBytes);
        BitWriter plain;
        BitWriter writer;
        plain.Begin(plainBytes.data());
        writer.Begin(stagedBytes.data());
        const auto field = [&]() {
            const int n = static_cast<int>(random() % 33);
            const uint32_t value = n == 0 ? 0u : static_cast<uint32_t>(random()) >> (32 - n);
            return Field{value, n};
        };
        for (int run = 0; run < 6; ++run) {
            for (int i = static_cast<int>(random() % 3); i > 0; --i) {
                const Field f = field();
                plain.PutBits(f.value, f.n);
                writer.PutBits(f.value, f.n);
            }
            const std::vector<unsigned char> before(stagedBytes);
            StagedBitWriter staged(writer);
            // Up to 90 fields of at most 32 bits: fewer words than the capacity.
            for (int i = static_cast<int>(random() % 91); i > 0; --i) {
                const Field f = field();
                plain.PutBits(f.value, f.n);
                staged.PutBits(f.value, f.n);
            }
            ASSERT_EQ(stagedBytes, before) << "a byte stored before Commit";
            staged.Commit();
            ASSERT_EQ(writer.BitCount(), plain.BitCount());
            ASSERT_EQ(writer.WordIndex(), plain.WordIndex());
            ASSERT_EQ(writer.Pending(), plain.Pending());
        }
        plain.Flush();
        writer.Flush();
        EXPECT_EQ(stagedBytes, plainBytes);
    }
}

TEST(BitWriterTest, BeginRestartsAtTheNewBuffer) {
    unsigned char first[8] = {};
    unsigned char second[8] = {};
    BitWriter writer;
    writer.Begin(first);
    writer.PutBits(0xFFFFFFFFu, 32);
    writer.PutBits(0x5, 3);
    writer.Begin(second);
    EXPECT_EQ(writer.BitCount(), 0);
    EXPECT_EQ(writer.WordIndex(), 0);
    EXPECT_EQ(writer.Pending(), 0u);
    writer.PutBits(0x1, 8);
    writer.Flush();
    EXPECT_EQ(second[0], 0x01);
    EXPECT_EQ(second[1], 0x00);
    EXPECT_EQ(first[4], 0x00) << "the old buffer's pending bits were dropped, not stored";
}

}  // namespace
}  // namespace HalyxMpEncoder
