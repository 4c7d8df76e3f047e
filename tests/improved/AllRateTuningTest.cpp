// The all-rate model's tuning table at its corners (both layers, the lowest and the highest
// rate, one and two channels, the fewest and the most bits) and at the dividing lines the
// measurements drew: a change of any value is a change of the improved streams and of the
// measurements behind it (bench/TUNING.md), never made by accident.
#include <gtest/gtest.h>

#include "improved/AllRateTuning.h"

namespace HalyxMpEncoder {
namespace {

struct Corner {
    int layer;
    int sampleRate;
    int channels;
    int kbps;
    AllRateTuning expected;
};

TEST(AllRateTuning, TableIsPinnedAtItsCorners) {
    const Corner corners[] = {
        {1,
         16000,
         1,
         32,
         {3.6, 0, 1.15, 24.5, 8, 0.5, false, false, 8000, false, 8,
          0}},  // lowest Layer I bits, below 32 kHz
        {1, 16000, 2, 256, {3.6, 0, 1.15, 24.5, 8, 0.5, false, false, 14000, false, 8, 0}},
        {1,
         48000,
         1,
         32,
         {4, 0, 1, 24.5, 8, 0.75, false, false, 0, false, 5,
          0}},  // lowest Layer I bits at 48 kHz: the steep top
        {1, 48000, 2, 448, {3.6, 0, 1.15, 24.5, 8, 0.5, false, true, 0, false, 5, 0}},
        {1, 16000, 2, 32, {3.6, 0, 1, 24.5, 8, 0.5, false, false, 8000, false, 8, 0}},
        {1, 48000, 1, 448, {3.6, 0, 1.15, 24.5, 8, 0.5, false, true, 0, false, 5, 0}},
        {2,
         16000,
         1,
         8,
         {3.6, 0, 1, 21, 10, 0.5, false, false, 8000, false, 8,
          3000}},  // the lowest bitrate of all
        {2, 16000, 2, 160, {3.6, 0, 1.15, 21, 10, 0.5, false, false, 11000, false, 8, 3000}},
        {2, 48000, 1, 32, {4, 0, 1, 21, 5.5, 0.75, true, false, 0, false, 5, 1500}},
        {2,
         48000,
         2,
         384,
         {3.6, -3, 1, 24, 9, 0.5, false, true, 0, false, 5,
          4000}},  // the most bits: every many-bits value
        {2,
         16000,
         1,
         160,
         {3.6, 0, 1, 21, 10, 0.5, false, false, 16000, true, 8,
          3000}},  // mono below 32 kHz with bits to spare: the soft top
        {2, 48000, 2, 32, {4, 0, 1, 21, 5.5, 0.75, true, false, 0, false, 5, 1500}},
        {2,
         44100,
         2,
         128,
         {3.6, -2, 1, 21, 5.5, 0.75, false, false, 0, false, 5,
          1500}},  // 1.93 bits per sample: the gentle top
        {2,
         48000,
         2,
         128,
         {4, -2, 1, 21, 5.5, 0.75, false, false, 0, false, 5, 1500}},  // 1.78: the steep one
        {2,
         24000,
         2,
         64,
         {3.6, -2, 1, 21, 11, 0.5, false, false, 8000, false, 5,
          3000}},  // a stereo pair below 32 kHz with few bits
        {2, 22050, 1, 64, {3.6, 0, 1, 21, 10, 0.5, false, false, 10000, true, 8, 3000}},
        {2,
         44100,
         1,
         64,
         {4, 0, 1, 21, 5.5, 0.75, true, false, 0, false, 5,
          1500}},  // 1.45: level-dependent spreading
    };
    for (const Corner& c : corners) {
        SCOPED_TRACE(testing::Message() << "Layer " << c.layer << " " << c.sampleRate << " Hz "
                                        << c.channels << " ch " << c.kbps << " kbit/s");
        const AllRateTuning t =
            AllRateTuningFor(c.layer, c.sampleRate, c.channels, c.kbps * 1000.0);
        const AllRateTuning& e = c.expected;
        EXPECT_EQ(t.highRiseExponent, e.highRiseExponent);
        EXPECT_EQ(t.quietOffsetDb, e.quietOffsetDb);
        EXPECT_EQ(t.smrStretch, e.smrStretch);
        EXPECT_EQ(t.toneMaskingNoiseDb, e.toneMaskingNoiseDb);
        EXPECT_EQ(t.noiseMaskingToneDb, e.noiseMaskingToneDb);
        EXPECT_EQ(t.louderHalfWeight, e.louderHalfWeight);
        EXPECT_EQ(t.levelSpreading, e.levelSpreading);
        EXPECT_EQ(t.peaksAreTonal, e.peaksAreTonal);
        EXPECT_EQ(t.topHz, e.topHz);
        EXPECT_EQ(t.softTop, e.softTop);
        EXPECT_EQ(t.lowBoostDb, e.lowBoostDb);
        EXPECT_EQ(t.lowBoostTopHz, e.lowBoostTopHz);
    }
}

// The top frequency below 32 kHz rises with the bitrate per channel from 32 kbit/s up, and a
// stereo stream counts its bitrate per channel.
TEST(AllRateTuning, TopFrequencyFollowsTheBitratePerChannel) {
    EXPECT_EQ(AllRateTuningFor(2, 22050, 1, 32000.0).topHz, 8000.0);
    EXPECT_EQ(AllRateTuningFor(2, 22050, 1, 48000.0).topHz, 9000.0);
    EXPECT_EQ(AllRateTuningFor(2, 22050, 2, 96000.0).topHz, 9000.0);
    EXPECT_EQ(AllRateTuningFor(2, 32000, 1, 48000.0).topHz, 0.0);
}

}  // namespace
}  // namespace HalyxMpEncoder
