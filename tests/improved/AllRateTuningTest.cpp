// The all-rate model's tuning table at its corners (both layers, the lowest and the highest
// rate, one and two channels, the fewest and the most bits) and at the anchors and between them
// on the lines the measurements drew: a change of any value is a change of the improved streams and
// of the measurements behind it (bench/TUNING.md), never made by accident.
#include <gtest/gtest.h>

#include <cmath>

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
    // {layer, Hz, channels, kbit/s, {exponent, quiet offset, stretch, tonal SNR, noise SNR,
    //  louder weight, level slope, peak unpredictability, top Hz, cut above the top, cut per
    //  subband, boost dB, boost subbands, carried top Hz, its cut's width, the top's cut's
    //  width, the boost's edge}}
    // clang-format off
    const Corner corners[] = {
        // lowest Layer I bits, below 32 kHz
        {1, 16000, 1, 32, {3.6, 0, 1.15, 24.5, 8, 0.5, 0, 1, 8000, 60, 3, 0, 0, 0, 0, 0.5, 0}},
        {1, 16000, 2, 256, {3.6, 0, 1.15, 24.5, 8, 0.5, 0, 1, 14000, 60, 3, 0, 0, 0, 0, 0.5, 0}},
        // lowest Layer I bits at 48 kHz: the steep top
        {1, 48000, 1, 32, {4, 0, 1, 24.5, 8, 0.5, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {1, 48000, 2, 448, {3.6, 0, 1.15, 24.5, 8, 0.5, 0, 0.1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {1, 16000, 2, 32, {3.6, 0, 1, 24.5, 8, 0.5, 0, 1, 8000, 60, 3, 0, 0, 0, 0, 0.5, 0}},
        {1, 48000, 1, 448, {3.6, 0, 1.15, 24.5, 8, 0.5, 0, 0.1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // the lowest bitrate of all
        {2, 16000, 1, 8, {3.6, 0, 0.7, 21, 10, 0.5, 0, 1, 8000, 60, 3, 0, 12, 4000, 2.5, 0.882353, 0}},
        {2, 16000, 2, 160, {3.6, 0, 1, 21, 10, 0.5, 0, 1, 11000, 25, 3, 8, 12, 13333.3, 2.5, 0.5, 0}},
        {2, 48000, 1, 32, {4, 0, 0.9, 21, 5.5, 0.75, 1.5, 1, 0, 0, 0, 5, 2, 0, 0, 0, 0}},
        // the most bits: all of the spare bits
        {2, 48000, 2, 384, {3.6, -3, 0.9, 24, 9, 1, 0, 0.1, 0, 0, 0, 5, 8, 0, 0, 0, 0}},
        // mono below 32 kHz with bits to spare: the soft top, the threshold in quiet 10 dB
        // lower and the SMRs 10 % flatter
        {2, 16000, 1, 160, {3.6, -10, 0.9, 21, 10, 0.5, 0, 1, 16000, 3, 3, 8, 12, 26666.7, 2.5, 0.5, 0}},
        {2, 48000, 2, 32, {4, 0, 0.9, 21, 5.5, 0.75, 1.5, 1, 0, 0, 0, 5, 2, 0, 0, 0, 0}},
        // 1.93 bits per sample: the gentle top, a third of the spare bits
        {2, 44100, 2, 128, {3.6, -2.33571, 0.9, 22.0071, 6.67498, 1, 0, 0.697862, 0, 0, 0, 5, 4.34996, 0, 0, 0, 0}},
        // 1.78: on the line to the gentle top
        {2, 48000, 2, 128, {3.72955, -2.11111, 0.9, 21.3333, 5.88889, 1, 0, 0.9, 0, 0, 0, 5, 2.66667, 0, 0, 0, 0}},
        // a stereo pair below 32 kHz with few bits
        {2, 24000, 2, 64, {3.6, -2, 1, 21, 11, 0.5, 0, 1, 8000, 3, 3, 5, 8, 10666.7, 2.5, 0.5, 0}},
        {2, 22050, 1, 64, {3.6, -3.37491, 0.949376, 21, 10, 0.582814, 0, 1, 10000, 3, 3, 8, 9, 16000, 2.5, 0.5, 0}},
        // mono below 32 kHz with the fewest bits: flatter SMRs and no low-band boost, each
        // back on its line (1.09, 1.27, 1.45 bits per sample)
        {2, 22050, 1, 24, {3.6, 0, 0.7, 21, 10, 0.625, 0, 1, 8000, 60, 3, 0, 9, 5000, 4, 0.640256, 0}},
        {2, 22050, 1, 28, {3.6, 0, 0.921532, 21, 10, 0.625, 0, 1, 8000, 60, 3, 0, 9, 6665.83, 4, 0.640256, 0}},
        {2, 22050, 1, 32, {3.6, 0, 1, 21, 10, 0.625, 0, 1, 8000, 60, 3, 2.85287, 9, 8000, 4, 0.640256, 0}},
        // a stereo pair below 32 kHz with the fewest bits: SMRs 10 % flatter, back on the line
        // (1.33, 1.45 bits per sample)
        {2, 24000, 2, 48, {3.6, -2, 0.901449, 21, 11, 0.5, 0, 1, 8000, 3, 3, 5, 8, 8000, 2.5, 0.5, 0}},
        {2, 22050, 2, 48, {3.6, -2, 0.952716, 21, 11, 0.5, 0, 1, 8000, 3, 3, 5, 9, 8000, 2.5, 0.5, 0}},
        // 1.45: level-dependent spreading; mono's SMRs 20 % flatter
        {2, 44100, 1, 64, {4, 0, 0.8, 21, 5.5, 0.75, 1.5, 1, 0, 0, 0, 5, 2, 0, 0, 0, 0}},
        // 2.0: mono's flatter SMRs half way back to 10 %
        {2, 48000, 1, 96, {3.6, -2.42857, 0.85, 22.2857, 7, 1, 0, 0.614286, 0, 0, 0, 5, 4.57143, 0, 0, 0, 0}},
        // a stereo pair at 32 kHz with many bits: the stronger low-band boost
        {2, 32000, 2, 256, {3.6, -3, 0.9, 24, 9, 1, 0, 0.1, 0, 0, 0, 8, 12, 0, 0, 0, 0}},
        // 2.42: all of the spare bits
        {2, 44100, 2, 160, {3.6, -3, 0.9, 24, 9, 1, 0, 0.1, 0, 0, 0, 5, 9, 0, 0, 0, 0}},
        {2, 44100, 2, 192, {3.6, -3, 0.9, 24, 9, 1, 0, 0.1, 0, 0, 0, 5, 9, 0, 0, 0, 0}},
        // mono from 22.05 kHz up at 2.33 bits per sample: the stretch on its way out
        {2, 24000, 1, 56, {3.6, 0, 1.05909, 21, 10, 0.625, 0, 1, 9500, 22.0667, 3, 8, 8, 14000, 2.5, 0.5, 0}},
        // mono below 32 kHz with 4 bits per sample: a 10 dB boost, its edge over 6 subbands
        {2, 24000, 1, 96, {3.6, -10, 0.9, 21, 10, 0.5, 0, 1, 12000, 3, 3, 10, 8, 24000, 2.5, 0.5, 6}},
        // a stereo pair from 22.05 kHz up: the band above the top cut by 3 dB at every bitrate
        // (16 kHz keeps the 25 dB, above)
        {2, 22050, 2, 128, {3.6, 0, 1.0195, 21, 10, 0.5, 0, 1, 10000, 3, 3, 8, 9, 21333.3, 2.5, 0.5, 0}},
        // 2.18: on the line between
        {2, 44100, 2, 144, {3.6, -2.68124, 0.9, 23.0437, 7.88435, 1, 0, 0.38688, 0, 0, 0, 5, 6.76871, 0, 0, 0, 0}},
    };
    // clang-format on
    for (const Corner& c : corners) {
        SCOPED_TRACE(testing::Message() << "Layer " << c.layer << " " << c.sampleRate << " Hz "
                                        << c.channels << " ch " << c.kbps << " kbit/s");
        const AllRateTuning t =
            AllRateTuningFor(c.layer, c.sampleRate, c.channels, c.kbps * 1000.0);
        const AllRateTuning& e = c.expected;
        // The values between anchors are pinned to six digits.
        const auto near = [](double value, double expected) {
            return std::fabs(value - expected) <= 1e-5 * (1.0 + std::fabs(expected));
        };
        EXPECT_PRED2(near, t.highRiseExponent, e.highRiseExponent);
        EXPECT_PRED2(near, t.quietOffsetDb, e.quietOffsetDb);
        EXPECT_PRED2(near, t.smrStretch, e.smrStretch);
        EXPECT_PRED2(near, t.toneMaskingNoiseDb, e.toneMaskingNoiseDb);
        EXPECT_PRED2(near, t.noiseMaskingToneDb, e.noiseMaskingToneDb);
        EXPECT_PRED2(near, t.louderHalfWeight, e.louderHalfWeight);
        EXPECT_PRED2(near, t.levelSlopeDb, e.levelSlopeDb);
        EXPECT_PRED2(near, t.peakUnpredictability, e.peakUnpredictability);
        EXPECT_PRED2(near, t.topHz, e.topHz);
        EXPECT_PRED2(near, t.aboveTopCutDb, e.aboveTopCutDb);
        EXPECT_PRED2(near, t.aboveTopCutPerSubbandDb, e.aboveTopCutPerSubbandDb);
        EXPECT_PRED2(near, t.lowBoostDb, e.lowBoostDb);
        EXPECT_PRED2(near, t.lowBoostSubbands, e.lowBoostSubbands);
        EXPECT_PRED2(near, t.carriedTopHz, e.carriedTopHz);
        EXPECT_PRED2(near, t.carriedTopCutWidth, e.carriedTopCutWidth);
        EXPECT_PRED2(near, t.aboveTopCutWidth, e.aboveTopCutWidth);
        EXPECT_PRED2(near, t.lowBoostEdgeSubbands, e.lowBoostEdgeSubbands);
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

// Below 32 kHz Layer II also cuts above the band its bits carry: 2 bits per sample on average
// from 22.05 kHz up (2.4 in mono with the fewest bits), 3 at 16 kHz (4 for a stereo pair), never
// below 4 kHz; Layer I and 32 kHz up have no such top.
TEST(AllRateTuning, CarriedTopFollowsTheBitsPerSample) {
    struct Case {
        int layer;
        int sampleRate;
        int channels;
        int kbps;
        double carriedTopHz;
    };
    const Case cases[] = {
        {2, 22050, 1, 24, 5000.0},       // 1.09 bits per sample, 2.4 each in mono
        {2, 24000, 1, 24, 5000.0},       // 1.0
        {2, 24000, 1, 32, 8000.0},       // 1.33: 2 each again, the bitrate's top
        {2, 22050, 2, 36, 6000.0},       // 1.09 for a stereo pair: 2 each
        {2, 24000, 2, 48, 8000.0},       // 1.33: the bitrate's top as well
        {2, 16000, 2, 48, 4000.0},       // 2.0, 4 each for a stereo pair
        {2, 16000, 2, 64, 16000.0 / 3},  // 2.67
        {2, 16000, 2, 32, 4000.0},       // 1.33: the floor
        {2, 16000, 1, 32, 16000.0 / 3},  // 2.0, 3 each for mono
        {2, 16000, 1, 16, 4000.0},      {1, 16000, 2, 32, 0.0}, {2, 32000, 2, 64, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Layer " << c.layer << " " << c.sampleRate << " Hz "
                                        << c.channels << " ch " << c.kbps << " kbit/s");
        EXPECT_NEAR(
            AllRateTuningFor(c.layer, c.sampleRate, c.channels, c.kbps * 1000.0).carriedTopHz,
            c.carriedTopHz, 1e-6);
    }
}

}  // namespace
}  // namespace HalyxMpEncoder
