/*
 * Checks the header writer and the CRC functions against fixed bytes and against a second,
 * bit-by-bit CRC kept here. The header tests wrap a FrameHeader in FrameParams, write it and
 * compare the buffer. The CRC tests list the protected fields as single bits through Append and
 * AppendProtectedHeader, run ReferenceCrc over the list and compare the result with UpdateCrc or
 * the ComputeCrc functions. Field order is part of what is tested, so bits must be appended in
 * stream order. The random generators have fixed seeds, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bitstream/Crc16.h"
#include "bitstream/FrameHeaderWriter.h"
#include "tables/AllocLayer2.h"

namespace HalyxMpEncoder {
namespace {

// The layer is given as its number, 1 or 2, not as the code the stream carries. Fields not passed
// in start at zero, so a test sets just those it needs.
FrameHeader ZeroHeader(int version, int layer, int errorProtection) {
    FrameHeader h{};
    h.version = version;
    h.layer = layer;
    h.errorProtection = errorProtection;
    return h;
}

TEST(FrameHeaderTest, HeaderBytes) {
    struct Case {
        const char* name;
        FrameHeader header;
        unsigned char expected[4];
    };
    FrameHeader full = ZeroHeader(1, 2, 0);
    full.bitrateIndex = 10;
    full.samplingFrequency = 0;
    full.padding = 1;
    full.privateBit = 1;
    full.mode = 1;
    full.modeExtension = 2;
    full.copyright = 1;
    full.original = 1;
    full.emphasis = 3;
    FrameHeader lsf = ZeroHeader(0, 1, 1);
    lsf.bitrateIndex = 14;
    lsf.samplingFrequency = 2;
    lsf.mode = 3;
    const Case cases[] = {
        {"MPEG-1 Layer II", ZeroHeader(1, 2, 0), {0xFF, 0xFD, 0x00, 0x00}},
        {"MPEG-1 Layer II, CRC", ZeroHeader(1, 2, 1), {0xFF, 0xFC, 0x00, 0x00}},
        {"protection 5 acts as 1", ZeroHeader(1, 2, 5), {0xFF, 0xFC, 0x00, 0x00}},
        {"MPEG-1 Layer I", ZeroHeader(1, 1, 0), {0xFF, 0xFF, 0x00, 0x00}},
        {"MPEG-2 LSF Layer II", ZeroHeader(0, 2, 0), {0xFF, 0xF5, 0x00, 0x00}},
        // 1010 00 1 1 | 01 10 1 1 11
        {"every field set", full, {0xFF, 0xFD, 0xA3, 0x6F}},
        // ID 0, layer code 3, CRC; 1110 10 0 0 | 11 00 0 0 00
        {"MPEG-2 LSF Layer I", lsf, {0xFF, 0xF6, 0xE8, 0xC0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameHeader header = c.header;
        // The table index, channel count, bound and subband limit are the same for every case, as
        // none of them has a field in the header.
        FrameParams params{header, header.mode, -1, 2, 32, 32};
        unsigned char buffer[8] = {};
        BitWriter writer;
        writer.Begin(buffer);
        WriteHeader(writer, params);
        // The header is exactly 32 bits, so the writer must stand at the start of the second word.
        // The bytes are read below without a Flush, which relies on a full word being stored at
        // once.
        EXPECT_EQ(writer.WordIndex(), 1);
        EXPECT_EQ(writer.BitCount(), 0);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], c.expected[i]) << "byte " << i;
    }
}

TEST(FrameHeaderTest, CrcWordFollowsTheHeader) {
    FrameHeader header = ZeroHeader(1, 2, 1);
    FrameParams params{header, 0, 0, 2, 27, 27};
    unsigned char buffer[8] = {};
    BitWriter writer;
    writer.Begin(buffer);
    WriteHeader(writer, params);
    WriteCrc(writer, 0xBEEF);
    // The CRC fills only half of the second word, so it has to be flushed before the buffer is
    // read.
    writer.Flush();
    EXPECT_EQ(buffer[4], 0xBE);
    EXPECT_EQ(buffer[5], 0xEF);
}

// The reference CRC: the register is XORed with each data bit at its top and shifted, a
// different (but equivalent) arrangement of the same division.
uint16_t ReferenceCrc(const std::vector<int>& bits) {
    // An empty list returns this start value. From it, a single 1 bit gives 0x7FFF after the XOR,
    // whose top bit is clear, and so 0xFFFE after the shift. A single 0 bit leaves the top bit
    // set, so the shifted 0xFFFE is XORed with 0x8005 to give 0x7FFB.
    unsigned crc = 0xFFFF;
    for (int bit : bits) {
        crc ^= static_cast<unsigned>(bit) << 15;
        crc = (crc & 0x8000u) != 0 ? ((crc << 1) ^ 0x8005u) : (crc << 1);
        crc &= 0xFFFFu;
    }
    return static_cast<uint16_t>(crc);
}

// Appends the low n bits of value, highest first: value 5 with n = 4 adds 0, 1, 0, 1. Higher bits
// are dropped, and n = 0 adds nothing.
void Append(std::vector<int>& bits, unsigned value, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back(static_cast<int>((value >> i) & 1u));
}

// These widths add up to 16, the last two header bytes. The sync word, ID, layer and protection
// bit are outside the CRC.
void AppendProtectedHeader(std::vector<int>& bits, const FrameHeader& h) {
    Append(bits, static_cast<unsigned>(h.bitrateIndex), 4);
    Append(bits, static_cast<unsigned>(h.samplingFrequency), 2);
    Append(bits, static_cast<unsigned>(h.padding), 1);
    Append(bits, static_cast<unsigned>(h.privateBit), 1);
    Append(bits, static_cast<unsigned>(h.mode), 2);
    Append(bits, static_cast<unsigned>(h.modeExtension), 2);
    Append(bits, static_cast<unsigned>(h.copyright), 1);
    Append(bits, static_cast<unsigned>(h.original), 1);
    Append(bits, static_cast<unsigned>(h.emphasis), 2);
}

TEST(FrameHeaderTest, UpdateCrcMatchesReference) {
    std::mt19937 random(7u);
    std::vector<int> bits;
    int crc = 0xFFFF;
    UpdateCrc(0x1234, 0, crc);
    EXPECT_EQ(crc, 0xFFFF) << "zero bits leave the CRC alone";
    for (int i = 0; i < 200; ++i) {
        // Widths run from 0 to 16, and the mask below trims the value to match, becoming 0 for n =
        // 0.
        const int n = static_cast<int>(random() % 17);
        const unsigned value = static_cast<unsigned>(random()) & ((1u << n) - 1u);
        UpdateCrc(value, n, crc);
        // The list keeps growing, so each comparison covers every field so far and also tests the
        // register carried from call to call.
        Append(bits, value, n);
        ASSERT_EQ(crc, ReferenceCrc(bits)) << "after field " << i;
        ASSERT_EQ(crc & ~0xFFFF, 0);
    }
}

// A fixed expected value that does not depend on ReferenceCrc. The input is the bytes 0xA0 and
// 0x00, then 64 four-bit zero allocations, 272 bits in all.
TEST(FrameHeaderTest, Layer1StereoZeroAllocationCrc) {
    FrameHeader header = ZeroHeader(1, 1, 1);
    header.bitrateIndex = 10;
    FrameParams params{header, 0, -1, 2, 32, 32};
    BitAllocation allocation = {};
    int crc = 0;
    ComputeCrcLayer1(params, allocation, crc);
    EXPECT_EQ(crc, 0x0065);
}

// The CRC over the protected header bits and the allocation (and Layer II scfsi) fields in
// stream order, the fields listed here from the frame syntax, for random allocations.
TEST(FrameHeaderTest, CrcMatchesReferenceOverTheProtectedFields) {
    struct Case {
        const char* name;
        int version, layer, mode, modeExtension, tableIndex, channels, bound, sblimit;
    };
    const Case cases[] = {
        {"Layer I stereo", 1, 1, 0, 0, -1, 2, 32, 32},
        {"Layer I joint, bound 8", 1, 1, 1, 1, -1, 2, 8, 32},
        {"Layer I mono", 1, 1, 3, 0, -1, 1, 32, 32},
        {"Layer II table 0 stereo", 1, 2, 0, 0, 0, 2, 27, 27},
        {"Layer II table 1 joint, bound 16", 1, 2, 1, 3, 1, 2, 16, 30},
        {"Layer II table 2 joint, bound 4", 1, 2, 1, 0, 2, 2, 4, 8},
        {"Layer II table 3 dual", 1, 2, 2, 0, 3, 2, 12, 12},
        {"Layer II table 1 mono", 1, 2, 3, 0, 1, 1, 30, 30},
        {"Layer II LSF joint, bound 12", 0, 2, 1, 2, 4, 2, 12, 30},
    };
    std::mt19937 random(99u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 4; ++round) {
            FrameHeader header = ZeroHeader(c.version, c.layer, 1);
            // Index 15 and sampling frequency code 3 are not valid in a header, so the ranges stop
            // below them.
            header.bitrateIndex = static_cast<int>(random() % 15);
            header.samplingFrequency = static_cast<int>(random() % 3);
            header.padding = static_cast<int>(random() % 2);
            header.privateBit = static_cast<int>(random() % 2);
            header.mode = c.mode;
            header.modeExtension = c.modeExtension;
            header.copyright = static_cast<int>(random() % 2);
            header.original = static_cast<int>(random() % 2);
            header.emphasis = static_cast<int>(random() % 4);
            FrameParams params{header, c.mode, c.tableIndex, c.channels, c.bound, c.sblimit};

            BitAllocation allocation = {};
            ScfsiTable scfsi = {};
            for (int sb = 0; sb < c.sblimit; ++sb) {
                const int nbal = c.layer == 1 ? 4 : kAllocationTables.t[c.tableIndex][sb][0].bits;
                const int top = c.layer == 1 ? 15 : (1 << nbal);  // Layer I value 15 forbidden
                for (int ch = 0; ch < c.channels; ++ch) {
                    // About a third of the subbands are not coded.
                    allocation[ch][sb] = random() % 3 == 0 ? 0 : static_cast<int>(random() % top);
                    scfsi[ch][sb] = static_cast<int>(random() % 4);
                }
                // Both channels share one allocation from the bound up. The copy matters for the
                // scfsi loop below, which tests each channel's own entry. In the mono cases the
                // bound equals sblimit, so this never runs.
                if (sb >= c.bound) allocation[1][sb] = allocation[0][sb];
            }

            std::vector<int> bits;
            AppendProtectedHeader(bits, header);
            // The starting value must not matter: ReferenceCrc begins at 0xFFFF, so the function
            // called has to set the register itself.
            int crc = 0;
            if (c.layer == 1) {
                for (int sb = 0; sb < 32; ++sb) {
                    Append(bits, static_cast<unsigned>(allocation[0][sb]), 4);
                    // With bound 8 this gives 8 * 2 + 24 = 40 fields, or 160 bits; plain stereo
                    // gives 64 fields.
                    if (c.channels == 2 && sb < c.bound) {
                        Append(bits, static_cast<unsigned>(allocation[1][sb]), 4);
                    }
                }
                ComputeCrcLayer1(params, allocation, crc);
            } else {
                for (int sb = 0; sb < c.sblimit; ++sb) {
                    const int nbal = kAllocationTables.t[c.tableIndex][sb][0].bits;
                    Append(bits, static_cast<unsigned>(allocation[0][sb]), nbal);
                    if (c.channels == 2 && sb < c.bound) {
                        Append(bits, static_cast<unsigned>(allocation[1][sb]), nbal);
                    }
                }
                // The scfsi fields follow the allocations of all subbands, so this loop cannot be
                // merged with the one above without changing the bit order.
                for (int sb = 0; sb < c.sblimit; ++sb) {
                    for (int ch = 0; ch < c.channels; ++ch) {
                        if (allocation[ch][sb] != 0) {
                            Append(bits, static_cast<unsigned>(scfsi[ch][sb]), 2);
                        }
                    }
                }
                ComputeCrcLayer2(params, allocation, scfsi, kAllocationTables.t, crc);
            }
            EXPECT_EQ(crc, ReferenceCrc(bits)) << "round " << round;
        }
    }
}

// Above the bound the second channel's allocation is not a field of its own, but its scfsi
// is: changing the one leaves the CRC alone, changing the other does not.
TEST(FrameHeaderTest, JointRegionFeedsOneAllocationAndBothScfsi) {
    FrameHeader header = ZeroHeader(1, 2, 1);
    header.mode = 1;
    // Bound 4 puts subband 10, the one used below, in the joint region.
    FrameParams params{header, 1, 0, 2, 4, 27};
    BitAllocation allocation = {};
    ScfsiTable scfsi = {};
    allocation[0][10] = allocation[1][10] = 3;
    scfsi[0][10] = 1;
    scfsi[1][10] = 2;
    int base = 0;
    ComputeCrcLayer2(params, allocation, scfsi, kAllocationTables.t, base);

    BitAllocation otherAllocation = {};
    // The 64 entries are two channels of 32 subbands, stored one after the other.
    std::copy(&allocation[0][0], &allocation[0][0] + 64, &otherAllocation[0][0]);
    otherAllocation[1][10] = 5;  // still non-zero: the same scfsi fields are sent
    int crc = 0;
    ComputeCrcLayer2(params, otherAllocation, scfsi, kAllocationTables.t, crc);
    EXPECT_EQ(crc, base);

    ScfsiTable otherScfsi = {};
    std::copy(&scfsi[0][0], &scfsi[0][0] + 64, &otherScfsi[0][0]);
    otherScfsi[1][10] = 3;
    ComputeCrcLayer2(params, allocation, otherScfsi, kAllocationTables.t, crc);
    // Going from 2 to 3 flips a single bit, which a CRC always detects, so the inequality does not
    // depend on luck.
    EXPECT_NE(crc, base);

    // A subband with allocation 0 sends no scfsi.
    otherScfsi[0][11] = 3;
    // Undoes the previous change, leaving subband 11 as the only difference from the base tables.
    otherScfsi[1][10] = scfsi[1][10];
    ComputeCrcLayer2(params, allocation, otherScfsi, kAllocationTables.t, crc);
    EXPECT_EQ(crc, base);
}

}  // namespace
}  // namespace HalyxMpEncoder
