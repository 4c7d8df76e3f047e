// The stream geometry against frame sizes, table choices and field costs worked out by hand
// from the published tables.
#include <gtest/gtest.h>

#include "frame/StreamGeometry.h"
#include "tables/AllocLayer2.h"

namespace HalyxMpEncoder {
namespace {

FrameHeader HeaderOf(int version, int layer, int samplingFrequency, int bitrateIndex) {
    FrameHeader h{};
    h.version = version;
    h.layer = layer;
    h.samplingFrequency = samplingFrequency;
    h.bitrateIndex = bitrateIndex;
    return h;
}

TEST(StreamGeometry, FrameLengthInSlots) {
    struct Case {
        int layer;
        double rateKhz;
        int kbps;
        int wholeSlots;
        bool padded;  // the average has a fraction, so some frames take a padding slot
    };
    const Case cases[] = {
        {2, 44.1, 128, 417, true},  // 417.96 bytes
        {2, 48.0, 32, 96, false},   // the shortest MPEG-1 Layer II frame
        {2, 22.05, 8, 52, true},    // 52.24 bytes
        {2, 16.0, 160, 1440, false}, {1, 44.1, 384, 104, true},  // 104.49 words
        {1, 32.0, 32, 12, false},    {1, 48.0, 448, 112, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "layer " << c.layer << " " << c.rateKhz << " kHz " << c.kbps << " kbit/s");
        const double average = AverageSlots(c.layer, c.rateKhz, c.kbps);
        EXPECT_EQ(WholeSlots(average), c.wholeSlots);
        EXPECT_EQ(average != WholeSlots(average), c.padded);
    }
    EXPECT_EQ(FrameSamples(1), 384);
    EXPECT_EQ(FrameSamples(2), 1152);
    EXPECT_EQ(SlotBits(1), 32);
    EXPECT_EQ(SlotBits(2), 8);
    EXPECT_EQ(kLayer1SubbandSamples, 12);
}

TEST(StreamGeometry, Layer2TableFollowsRateAndBitratePerChannel) {
    struct Case {
        int version;
        int samplingFrequency;  // 0: 44.1 / 22.05, 1: 48 / 24, 2: 32 / 16 kHz
        int bitrateIndex;
        int channels;
        int table;
    };
    const Case cases[] = {
        {1, 0, 8, 2, 0},   // 44.1 kHz, 128 kbit/s stereo: 64 per channel
        {1, 0, 10, 1, 1},  // 44.1 kHz, 192 mono
        {1, 0, 1, 1, 2},   // 44.1 kHz, 32 mono
        {1, 1, 4, 2, 2},   // 48 kHz, 64 stereo: 32 per channel
        {1, 1, 4, 1, 0},   // 48 kHz, 64 mono
        {1, 2, 2, 1, 3},   // 32 kHz, 48 mono
        {1, 0, 9, 2, 0},   // 44.1 kHz, 160 stereo: 80 per channel
        {0, 0, 14, 2, 4},  // every lower sampling frequency
        {0, 2, 1, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "version " << c.version << " sf " << c.samplingFrequency << " index "
                     << c.bitrateIndex << " channels " << c.channels);
        EXPECT_EQ(Layer2AllocationTable(HeaderOf(c.version, 2, c.samplingFrequency, c.bitrateIndex),
                                        c.channels),
                  c.table);
    }
}

TEST(StreamGeometry, FixedFieldsCountHeaderCrcAndAllocation) {
    EXPECT_EQ(CrcBits(0), 0);
    EXPECT_EQ(CrcBits(1), 16);
    // Layer I: 32 header bits, 32 four-bit fields, channel 1's fields below the bound.
    EXPECT_EQ(FixedFieldBitsLayer1(0, 1, 32), 32 + 128);
    EXPECT_EQ(FixedFieldBitsLayer1(16, 2, 32), 32 + 16 + 256);
    EXPECT_EQ(FixedFieldBitsLayer1(0, 2, 4), 32 + 128 + 16);
    // Layer II table 2 (8 subbands, nbal 4 4 3 3 3 3 3 3).
    const AllocationTable& table = kAllocationTables.t[2];
    EXPECT_EQ(FixedFieldBitsLayer2(0, 1, 8, 8, table), 32 + 26);
    EXPECT_EQ(FixedFieldBitsLayer2(16, 2, 8, 8, table), 32 + 16 + 52);
    EXPECT_EQ(FixedFieldBitsLayer2(0, 2, 4, 8, table), 32 + 2 * 14 + 12);
    EXPECT_EQ(FixedFieldBitsLayer2(0, 2, 32, 8, table), 32 + 52);  // a bound past sblimit
}

TEST(StreamGeometry, BitsPerSampleCountAStereoPairAsOneAndAHalf) {
    EXPECT_DOUBLE_EQ(CodedBitsPerSample(64000.0, 32000.0, 1), 2.0);
    EXPECT_DOUBLE_EQ(CodedBitsPerSample(96000.0, 32000.0, 2), 2.0);
    EXPECT_DOUBLE_EQ(CodedBitsPerSample(1728.0, 1152.0, 2), 1.0);
}

}  // namespace
}  // namespace HalyxMpEncoder
