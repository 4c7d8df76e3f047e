#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "FrameFixture.h"
#include "TestBitReader.h"
#include "bitstream/AudioDataWriter.h"
#include "bitstream/SampleQuantizer.h"
#include "tables/AllocLayer2.h"
#include "tables/Quantizer.h"
#include "tables/ScaleFactorTable.h"

namespace HalyxMpEncoder {
namespace {

using test::FillRandomFrame;
using test::TestBitReader;

using test::Frame;
const QuantizerTables& kTables = test::kTestQuantizerTables;

// Scale factor index 3 is exactly 1.0, so a sample is its own normalized value x.
constexpr int kUnitScale = 3;

// Quantizes one sample x of a subband with one allocation value and returns its code.
unsigned QuantizeOneLayer2(int tableIndex, int sb, int a, float x, int scaleIndex = kUnitScale) {
    // A new frame for each call, so no sample or code from an earlier call can affect the result.
    auto f = std::make_unique<Frame>();
    // One channel with bound equal to the subband limit leaves no joint region, so the quantizer
    // takes the value from samples and not from jointSamples.
    FrameParams params{
        f->header, 3, tableIndex, 1, kSblimitTable[tableIndex], kSblimitTable[tableIndex]};
    f->allocation[0][sb] = a;
    // The index must be in the same part as the sample, here part 1, since each part has its own
    // scale factors.
    f->indices[0][1][sb] = scaleIndex;
    f->samples[0][1][5][sb] = x;
    QuantizeLayer2(f->indices, f->samples, f->jointIndices, f->jointSamples, f->allocation,
                   f->codes, params, kTables);
    return f->codes[0][1][5][sb];
}

unsigned QuantizeOneLayer1(int a, float x, int scaleIndex = kUnitScale) {
    auto f = std::make_unique<Frame>();
    FrameParams params{f->header, 3, -1, 1, 32, 32};
    f->allocation[0][7] = a;
    f->indices[0][0][7] = scaleIndex;
    f->samples[0][0][4][7] = x;
    QuantizeLayer1(f->indices, f->samples, f->jointIndices, f->jointSamples, f->allocation,
                   f->codes, params, kTables);
    return f->codes[0][0][4][7];
}

TEST(AudioDataTest, QuantizerCodes) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // table and sb matter only to the Layer II rows; QuantizeOneLayer1 takes neither.
    struct Case {
        const char* name;
        int layer, table, sb, a;
        float x;
        unsigned expected;
    };
    // Below full scale the expected code is the whole part of (y + 1) x m. For 5 levels and x =
    // 0.5, y = 0.3125 - 0.375 = -0.0625 and 0.9375 x 4 = 3.75, so code 3. For 3 levels, where m =
    // 2, x = 0.9 gives y = 0.425 and 1.425 x 2 = 2.85, so code 2.
    const Case cases[] = {
        // 3 levels: y = 0.75 x - 0.25, two bits, top bit inverted.
        {"3 levels, 0", 2, 0, 0, 1, 0.0f, 1},
        {"3 levels, 0.9", 2, 0, 0, 1, 0.9f, 2},
        {"3 levels, -0.9", 2, 0, 0, 1, -0.9f, 0},
        {"Layer I a = 1, 0", 1, -1, 0, 1, 0.0f, 1},
        {"Layer I a = 1, 0.9", 1, -1, 0, 1, 0.9f, 2},
        {"Layer I a = 1, -0.9", 1, -1, 0, 1, -0.9f, 0},
        // 5 levels (table 0 subband 3, a = 2): y = 0.625 x - 0.375, m = 4.
        {"5 levels, 0", 2, 0, 3, 2, 0.0f, 2},
        {"5 levels, 0.5", 2, 0, 3, 2, 0.5f, 3},
        {"5 levels, 0.99", 2, 0, 3, 2, 0.99f, 4},
        // 65535 levels (table 0 subband 0, a = 15): k = 16, m = 32768.
        {"65535 levels, 0", 2, 0, 0, 15, 0.0f, 32767},
        {"65535 levels, 0.5", 2, 0, 0, 15, 0.5f, 49151},
        {"65535 levels, -0.999", 2, 0, 0, 15, -0.999f, 32},
        // Layer I a = 14: class 15, 32767 levels, m = 16384.
        {"Layer I a = 14, 0", 1, -1, 0, 14, 0.0f, 16383},
        {"Layer I a = 14, 0.5", 1, -1, 0, 14, 0.5f, 24575},
        // Full scale, |x| = 1, is reached when a subband's peak equals its scale factor. The
        // bare formula gives 3 for 3 levels, 15 for 15 levels, and the forbidden all-ones
        // code in Layer I; codes are held to the top level instead.
        {"3 levels, full scale", 2, 0, 0, 1, 1.0f, 2},
        {"3 levels, negative full scale", 2, 0, 0, 1, -1.0f, 0},
        {"15 levels, full scale", 2, 0, 3, 5, 1.0f, 14},
        {"7 levels, full scale", 2, 0, 3, 3, 1.0f, 6},
        {"Layer I a = 1, full scale", 1, -1, 0, 1, 1.0f, 2},
        {"Layer I a = 14, full scale", 1, -1, 0, 14, 1.0f, 32766},
        // Peaks above 2.0 keep scale factor index 0 and normalize beyond 1.
        {"65535 levels, beyond full scale", 2, 0, 0, 15, 1.5f, 65534},
        {"65535 levels, beyond negative full scale", 2, 0, 0, 15, -1.5f, 0},
        // Non-finite samples still give valid levels: NaN fails the sign test and takes level
        // 0, infinities the end levels.
        {"3 levels, NaN", 2, 0, 0, 1, kNaN, 0},
        {"3 levels, infinity", 2, 0, 0, 1, kInf, 2},
        {"3 levels, negative infinity", 2, 0, 0, 1, -kInf, 0},
        {"Layer I a = 14, NaN", 1, -1, 0, 14, kNaN, 0},
        {"Layer I a = 14, infinity", 1, -1, 0, 14, kInf, 32766},
        {"Layer I a = 14, negative infinity", 1, -1, 0, 14, -kInf, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both helpers fall back on the unit scale factor here, so x reaches the formula
        // unchanged.
        const unsigned code =
            c.layer == 1 ? QuantizeOneLayer1(c.a, c.x) : QuantizeOneLayer2(c.table, c.sb, c.a, c.x);
        EXPECT_EQ(code, c.expected);
    }
}

TEST(AudioDataTest, QuantizerDividesByTheScaleFactor) {
    // 0.45 against scale factor 0.5 (index 6) is x = 0.9: code 2 of 3 levels.
    EXPECT_EQ(QuantizeOneLayer1(1, 0.45f, 6), 2u);
    // x = -0.9 gives y = -0.675 - 0.25 = -0.925, and 0.075 x 2 = 0.15 leaves level 0.
    EXPECT_EQ(QuantizeOneLayer1(1, -0.45f, 6), 0u);
}

// Every code of every quantizer stays inside its levels for samples up to full scale.
TEST(AudioDataTest, CodesStayInsideTheLevels) {
    // The values sit on and just inside both ends of the range and on either side of zero, where
    // rounding could push a code over a level boundary.
    const float xs[] = {-1.0f, -0.99999f, -0.5f, -1e-7f, 0.0f, 1e-7f, 0.5f, 0.99999f, 1.0f};
    for (int table = 0; table < kAllocationTableCount; ++table) {
        for (int sb = 0; sb < kSblimitTable[table]; ++sb) {
            // Entry 0 of a row holds the width of the allocation field itself. With 4 bits, a runs
            // from 1 to 15; 0 is left out because it means that no samples are sent.
            const int nbal = kAllocationTables.t[table][sb][0].bits;
            for (int a = 1; a < (1 << nbal); ++a) {
                // steps is the number of levels, so the highest valid code is steps - 1.
                const unsigned steps =
                    static_cast<unsigned>(kAllocationTables.t[table][sb][a].steps);
                for (float x : xs) {
                    ASSERT_LT(QuantizeOneLayer2(table, sb, a, x), steps)
                        << "table " << table << " sb " << sb << " a " << a << " x " << x;
                }
            }
        }
    }
    for (int a = 1; a <= 14; ++a) {
        for (float x : xs) ASSERT_LT(QuantizeOneLayer1(a, x), (2u << a) - 1u) << a << " " << x;
    }
}

TEST(AudioDataTest, Layer2GroupedTripleIsOneCodeword) {
    auto f = std::make_unique<Frame>();
    FrameParams params{f->header, 3, 0, 1, 27, 27};
    f->allocation[0][0] = 1;  // 3 levels, grouped, 5 bits
    // The codes are set by hand and no quantizer runs, so this tests the packing alone. The three
    // differ, which makes their order visible.
    f->codes[0][0][0][0] = 2;
    f->codes[0][0][1][0] = 0;
    f->codes[0][0][2][0] = 1;
    unsigned char buffer[64] = {};
    BitWriter writer;
    writer.Begin(buffer);
    WriteSamplesLayer2(writer, f->codes, f->allocation, params, kAllocationTables.t);
    writer.Flush();
    TestBitReader reader(buffer);
    // The first granule is the lowest base-3 digit; the opposite order would give 1 + 3 x (0 + 3 x
    // 2) = 19.
    EXPECT_EQ(reader.Get(5), 2u + 3u * (0u + 3u * 1u));  // 11
    // 3 parts x 4 triples, one 5-bit codeword each.
    EXPECT_EQ(writer.WordIndex() * 32 + writer.BitCount(), 12 * 5 + 4);  // 4 alignment bits
}

TEST(AudioDataTest, ScaleFactorsSentPerScfsi) {
    struct Case {
        int scfsi;
        std::vector<int> parts;  // parts whose index is sent, in order
    };
    // With scfsi 1, parts 0 and 1 share the first index sent; with 3, parts 1 and 2 share the
    // second; with 2, one index serves all three.
    const Case cases[] = {{0, {0, 1, 2}}, {1, {0, 2}}, {2, {0}}, {3, {0, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scfsi);
        auto f = std::make_unique<Frame>();
        FrameParams params{f->header, 3, 2, 1, 8, 8};
        f->allocation[0][5] = 1;
        f->scfsi[0][5] = c.scfsi;
        // Three different indices show which part a transmitted value came from: if part 1 were
        // sent in place of part 2 for scfsi 3, the reader would get 22 and not 33.
        f->indices[0][0][5] = 11;
        f->indices[0][1][5] = 22;
        f->indices[0][2][5] = 33;
        unsigned char buffer[16] = {};
        BitWriter writer;
        writer.Begin(buffer);
        WriteScfsiAndScaleFactorsLayer2(writer, f->allocation, f->scfsi, f->indices, params);
        // Counted before Flush, which would round the 8 bits of scfsi 2 up to 32.
        const int bits = writer.WordIndex() * 32 + writer.BitCount();
        writer.Flush();
        // Only subband 5 has an allocation, so nothing else is written: 2 bits of scfsi and 6 for
        // each index, that is 20, 14, 8 and 14 bits for scfsi 0 to 3.
        EXPECT_EQ(bits, 2 + 6 * static_cast<int>(c.parts.size()));
        TestBitReader reader(buffer);
        EXPECT_EQ(reader.Get(2), static_cast<uint32_t>(c.scfsi));
        for (int part : c.parts) {
            EXPECT_EQ(reader.Get(6), static_cast<uint32_t>(f->indices[0][part][5]));
        }
    }
}

// Bits each writing stage adds with every allocation 0: only the allocation fields.
TEST(AudioDataTest, ZeroAllocationWritesOnlyAllocationFields) {
    struct Case {
        const char* name;
        int layer, tableIndex, channels, bound, sblimit;
        int allocationBits;
    };
    const Case cases[] = {
        {"Layer I stereo", 1, -1, 2, 32, 32, 256},
        {"Layer I joint, bound 4", 1, -1, 2, 4, 32, 4 * 4 * 2 + 28 * 4},
        {"Layer II table 0 stereo", 2, 0, 2, 27, 27, 2 * (3 * 4 + 8 * 4 + 12 * 3 + 4 * 2)},
        {"Layer II table 2 mono", 2, 2, 1, 8, 8, 2 * 4 + 6 * 3},
        {"Layer II LSF joint, bound 8", 2, 4, 2, 8, 30, 2 * (4 * 4 + 4 * 3) + 3 * 3 + 19 * 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = std::make_unique<Frame>();
        // The joint rows pass mode 0 too and still expect the joint bit counts: it is bound, not
        // the mode, that splits the subbands.
        FrameParams params{f->header, 0, c.tableIndex, c.channels, c.bound, c.sblimit};
        std::vector<unsigned char> buffer(2048, 0);
        BitWriter writer;
        writer.Begin(buffer.data());
        // Holds the writer by reference, so each call gives the position at that moment and can be
        // used between stages.
        const auto bits = [&] { return writer.WordIndex() * 32 + writer.BitCount(); };
        if (c.layer == 1) {
            WriteAllocationLayer1(writer, f->allocation, params);
            EXPECT_EQ(bits(), c.allocationBits);
            WriteScaleFactorsLayer1(writer, f->indices, f->allocation, params);
            WriteSamplesLayer1(writer, f->codes, f->allocation, params);
        } else {
            WriteAllocationLayer2(writer, f->allocation, params, kAllocationTables.t);
            EXPECT_EQ(bits(), c.allocationBits);
            WriteScfsiAndScaleFactorsLayer2(writer, f->allocation, f->scfsi, f->indices, params);
            WriteSamplesLayer2(writer, f->codes, f->allocation, params, kAllocationTables.t);
        }
        // Same total as after the allocation stage: a subband with allocation 0 gets no scfsi,
        // scale factor or sample bits.
        EXPECT_EQ(bits(), c.allocationBits);
    }
}

TEST(AudioDataTest, Layer2ClearsCodesAboveTheLimit) {
    auto f = std::make_unique<Frame>();
    FrameParams params{f->header, 0, 2, 2, 8, 8};
    // A non-zero fill shows both effects: codes that are cleared become 0, and codes that are
    // skipped keep the pattern.
    std::memset(f->codes, 0xEE, sizeof(f->codes));
    QuantizeLayer2(f->indices, f->samples, f->jointIndices, f->jointSamples, f->allocation,
                   f->codes, params, kTables);
    for (int ch = 0; ch < 2; ++ch) {
        for (int p = 0; p < kParts; ++p) {
            for (int g = 0; g < kGranules; ++g) {
                // The limit is 8, so subbands 8 to 31 must read 0 in both channels and in every
                // part and granule. Subband 7 is below the limit but has allocation 0, so it is
                // passed over and not cleared.
                for (int sb = 8; sb < kSubbands; ++sb) ASSERT_EQ(f->codes[ch][p][g][sb], 0u);
                EXPECT_EQ(f->codes[ch][p][g][7], 0xEEEEEEEEu) << "uncoded subbands keep old codes";
            }
        }
    }
}

// What a decoder recovers from the audio data, for comparison with the encoder's arrays.
struct Decoded {
    int allocation[2][32] = {};
    int scfsi[2][32] = {};
    int scaleFactor[2][3][32] = {};
    unsigned codes[2][3][12][32] = {};
    int bits = 0;
};

// Parses Layer II audio data by the frame syntax of ISO/IEC 11172-3 (2.4.1.8).
std::unique_ptr<Decoded> DecodeLayer2(const unsigned char* data, const FrameParams& params) {
    auto d = std::make_unique<Decoded>();
    TestBitReader reader(data);
    const AllocationTable& table = kAllocationTables.t[params.tableIndex];
    const int nch = params.channels;
    for (int sb = 0; sb < params.sblimit; ++sb) {
        if (sb < params.bound) {
            for (int ch = 0; ch < nch; ++ch)
                d->allocation[ch][sb] = int(reader.Get(table[sb][0].bits));
        } else {
            // One field is read for both channels and copied, because scfsi and scale factors are
            // still sent per channel in the joint region and the loops below look up each
            // channel's allocation.
            d->allocation[0][sb] = int(reader.Get(table[sb][0].bits));
            d->allocation[1][sb] = d->allocation[0][sb];
        }
    }
    // All scfsi fields come before the first scale factor, so this pass cannot be merged with the
    // next one.
    for (int sb = 0; sb < params.sblimit; ++sb) {
        for (int ch = 0; ch < nch; ++ch) {
            if (d->allocation[ch][sb] != 0) d->scfsi[ch][sb] = int(reader.Get(2));
        }
    }
    for (int sb = 0; sb < params.sblimit; ++sb) {
        for (int ch = 0; ch < nch; ++ch) {
            if (d->allocation[ch][sb] == 0) continue;
            int parts[3];
            // Spreads the indices sent over all three parts, so the result can be compared part by
            // part with the encoder's. The field has two bits, so default can only be 3.
            switch (d->scfsi[ch][sb]) {
                case 0:
                    for (int& v : parts) v = int(reader.Get(6));
                    break;
                case 1:
                    parts[0] = parts[1] = int(reader.Get(6));
                    parts[2] = int(reader.Get(6));
                    break;
                case 2:
                    parts[0] = parts[1] = parts[2] = int(reader.Get(6));
                    break;
                default:
                    parts[0] = int(reader.Get(6));
                    parts[1] = parts[2] = int(reader.Get(6));
                    break;
            }
            for (int p = 0; p < 3; ++p) d->scaleFactor[ch][p][sb] = parts[p];
        }
    }
    // Samples are ordered by part, then by group of three granules, then subband, then channel.
    // The joint region has one set of codes, stored in channel 0; those of channel 1 stay 0.
    for (int p = 0; p < 3; ++p) {
        for (int g = 0; g < 12; g += 3) {
            for (int sb = 0; sb < params.sblimit; ++sb) {
                for (int ch = 0; ch < (sb < params.bound ? nch : 1); ++ch) {
                    const int a = d->allocation[ch][sb];
                    if (a == 0) continue;
                    const AllocationEntry& e = table[sb][a];
                    // Quantizers with 3, 5 or 9 levels pack three samples into one codeword, whose
                    // full width is bits. The digits come out lowest first: 11 with 3 steps gives
                    // 2, then 0, then 1.
                    if (e.steps == 3 || e.steps == 5 || e.steps == 9) {
                        unsigned word = reader.Get(e.bits);
                        for (int k = 0; k < 3; ++k) {
                            d->codes[ch][p][g + k][sb] = word % unsigned(e.steps);
                            word /= unsigned(e.steps);
                        }
                    } else {
                        // Here bits is the width of one sample, and three granules of this subband
                        // follow one another before the next subband.
                        for (int k = 0; k < 3; ++k) d->codes[ch][p][g + k][sb] = reader.Get(e.bits);
                    }
                }
            }
        }
    }
    d->bits = reader.Position();
    return d;
}

// Parses Layer I audio data by the frame syntax of ISO/IEC 11172-3 (2.4.1.7).
std::unique_ptr<Decoded> DecodeLayer1(const unsigned char* data, const FrameParams& params) {
    auto d = std::make_unique<Decoded>();
    TestBitReader reader(data);
    const int nch = params.channels;
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < (sb < params.bound ? nch : 1); ++ch) {
            d->allocation[ch][sb] = int(reader.Get(4));
        }
        if (sb >= params.bound) d->allocation[1][sb] = d->allocation[0][sb];
    }
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < nch; ++ch) {
            if (d->allocation[ch][sb] != 0) d->scaleFactor[ch][0][sb] = int(reader.Get(6));
        }
    }
    for (int g = 0; g < 12; ++g) {
        for (int sb = 0; sb < 32; ++sb) {
            for (int ch = 0; ch < (sb < params.bound ? nch : 1); ++ch) {
                const int a = d->allocation[ch][sb];
                // Allocation a uses a + 1 bits a sample: 2 bits for 3 levels, 15 bits for a = 14.
                // Samples are never grouped, so granules form the outer loop.
                if (a != 0) d->codes[ch][0][g][sb] = reader.Get(a + 1);
            }
        }
    }
    d->bits = reader.Position();
    return d;
}

// Writes the audio data of random frames and reads it back by the frame syntax: every field
// comes back in its place, and the joint region carries one set of samples, quantized from
// the joint samples.
TEST(AudioDataTest, AudioDataReadsBackInStreamOrder) {
    struct Case {
        const char* name;
        int layer, tableIndex, channels, bound, sblimit;
    };
    const Case cases[] = {
        {"Layer I stereo", 1, -1, 2, 32, 32},
        {"Layer I joint, bound 12", 1, -1, 2, 12, 32},
        {"Layer I mono", 1, -1, 1, 32, 32},
        {"Layer II table 0 stereo", 2, 0, 2, 27, 27},
        {"Layer II table 1 joint, bound 8", 2, 1, 2, 8, 30},
        {"Layer II table 2 joint, bound 4", 2, 2, 2, 4, 8},
        {"Layer II table 3 mono", 2, 3, 1, 12, 12},
        {"Layer II LSF joint, bound 16", 2, 4, 2, 16, 30},
    };
    // The fixed seed makes every run the same. One generator serves all cases in turn, so adding
    // or moving a case changes the data of those after it.
    std::mt19937 random(5u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = std::make_unique<Frame>();
        FrameParams params{
            f->header, c.bound < c.sblimit ? 1 : 0, c.tableIndex, c.channels, c.bound, c.sblimit};
        FillRandomFrame(*f, params, c.layer, random);
        // Must be set before WriteAudioData, which is not given the layer as an argument.
        f->header.layer = c.layer;
        std::vector<unsigned char> buffer(4096, 0);
        BitWriter writer;
        writer.Begin(buffer.data());
        test::WriteAudioData(writer, *f, params);
        // Taken before Flush, so that padding does not count in the comparison with the reader's
        // position.
        const int written = writer.WordIndex() * 32 + writer.BitCount();
        writer.Flush();
        const std::unique_ptr<Decoded> d = c.layer == 1 ? DecodeLayer1(buffer.data(), params)
                                                        : DecodeLayer2(buffer.data(), params);
        EXPECT_EQ(d->bits, written) << "the reader consumed exactly what was written";

        const int parts = c.layer == 1 ? 1 : 3;
        for (int sb = 0; sb < c.sblimit; ++sb) {
            const bool joint = c.channels == 2 && sb >= c.bound;
            for (int ch = 0; ch < c.channels; ++ch) {
                SCOPED_TRACE(testing::Message() << "sb " << sb << " ch " << ch);
                const int a = f->allocation[ch][sb];
                // Stops at the first mismatch, since the allocation decides which later fields
                // exist and how wide they are. In the joint region the parser copies channel 0's
                // value, so the frame must hold equal allocations in both channels.
                ASSERT_EQ(d->allocation[ch][sb], a);
                // Nothing more was sent for this subband, so the frame's other values have no
                // counterpart in the stream.
                if (a == 0) continue;
                if (c.layer == 2) {
                    ASSERT_EQ(d->scfsi[ch][sb], f->scfsi[ch][sb]);
                }
                for (int p = 0; p < parts; ++p) {
                    ASSERT_EQ(d->scaleFactor[ch][p][sb], f->indices[ch][p][sb]) << "part " << p;
                }
                if (joint && ch == 1) continue;  // one sample stream, held in channel 0
                for (int p = 0; p < parts; ++p) {
                    for (int g = 0; g < 12; ++g) {
                        ASSERT_EQ(d->codes[ch][p][g][sb], f->codes[ch][p][g][sb]);
                    }
                }
            }
            // The codes of the joint region are those of the joint samples.
            if (joint && f->allocation[0][sb] != 0) {
                // Quantizes the first joint sample again with its joint index, as an ordinary mono
                // sample in a separate frame. A code made from channel 0's own sample or scale
                // factor would in general differ.
                const float x = f->jointSamples[0][0][sb];
                const int a = f->allocation[0][sb];
                const int scale = f->jointIndices[0][sb];
                // Layer II also needs the table and subband, because the same allocation value can
                // select different quantizers in different rows.
                const unsigned expected = c.layer == 1
                                              ? QuantizeOneLayer1(a, x, scale)
                                              : QuantizeOneLayer2(c.tableIndex, sb, a, x, scale);
                EXPECT_EQ(f->codes[0][0][0][sb], expected) << "sb " << sb;
            }
        }
    }
}

}  // namespace
}  // namespace HalyxMpEncoder
