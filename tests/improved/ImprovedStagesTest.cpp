// The improved encoding's stages on small fixtures, without a decoder: what the all-rate model,
// the steady-stereo allocator and the intensity scale factors each must do.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "allocation/BitAllocation.h"
#include "frame/FrameArrays.h"
#include "frame/FrameParams.h"
#include "improved/AllRatePsyModel.h"
#include "improved/FittedScaleFactors.h"
#include "improved/IntensityScaleFactors.h"
#include "improved/LeftoverScaleFactors.h"
#include "improved/SteadyStereoAllocation.h"
#include "tables/AllocLayer2.h"
#include "tables/Quantizer.h"
#include "tables/ScaleFactorTable.h"

namespace HalyxMpEncoder {
namespace {

constexpr double kPi = 3.141592653589793;

// The header of a joint-stereo frame: MPEG-1 (version 1) or MPEG-2 LSF (0), Layer I or II.
FrameHeader JointStereoHeader(int version, int layer) {
    FrameHeader header{};
    header.version = version;
    header.layer = layer;
    header.mode = kModeJointStereo;
    return header;
}

// ---- The all-rate model ----

class AllRateModelTest : public testing::Test {
protected:
    void SetUp() override { model_ = std::make_unique<CAllRatePsyModel>(); }

    // The SMRs of the last of `frames` Layer II frames of a tone (0 Hz: silence) on channel 0.
    std::vector<double> SmrOfTone(double hz, double rate, int frames) {
        static const ChannelSubbandSamples kNoSubbands = {};
        std::vector<short> pcm(1152);
        std::vector<double> smr(32);
        long n = 0;
        for (int f = 0; f < frames; ++f) {
            for (short& s : pcm) {
                s = static_cast<short>(hz > 0.0 ? 16000.0 * std::sin(2.0 * kPi * hz * n / rate)
                                                : 0.0);
                ++n;
            }
            model_->Analyze(pcm.data(), kNoSubbands, 0, smr.data(), routines_);
        }
        return smr;
    }

    VectorRoutines routines_;  // none: the model's own loops
    std::unique_ptr<CAllRatePsyModel> model_;
};

TEST_F(AllRateModelTest, ConfiguresEveryCodedRateAndRefusesTheRest) {
    for (double rate : {16000.0, 22050.0, 24000.0, 32000.0, 44100.0, 48000.0}) {
        EXPECT_TRUE(model_->Configure(rate, 2, 128000.0, 2)) << rate;
        EXPECT_TRUE(model_->Configure(rate, 1, 128000.0, 1)) << rate;
    }
    EXPECT_FALSE(model_->Configure(7999.0, 2, 64000.0, 1));
    EXPECT_FALSE(model_->Configure(96000.0, 2, 64000.0, 1));
    EXPECT_FALSE(model_->Configure(44100.0, 3, 64000.0, 1));
    EXPECT_FALSE(model_->Configure(44100.0, 2, 64000.0, 3));
}

TEST_F(AllRateModelTest, ATonesSubbandNeedsTheMostBits) {
    ASSERT_TRUE(model_->Configure(44100.0, 2, 192000.0, 2));
    // 3790 Hz is the middle of subband 5 at 44.1 kHz (689 Hz a subband).
    const std::vector<double> smr = SmrOfTone(3790.0, 44100.0, 4);
    for (int sb = 0; sb < 32; ++sb) {
        ASSERT_TRUE(std::isfinite(smr[static_cast<size_t>(sb)])) << sb;
        if (sb != 5) {
            EXPECT_GT(smr[5], smr[static_cast<size_t>(sb)]) << sb;
        }
        if (sb < 4 || sb > 6) {
            EXPECT_GT(smr[5], smr[static_cast<size_t>(sb)] + 10.0) << sb;
        }
    }
}

TEST_F(AllRateModelTest, SilenceGivesFiniteLowSmrs) {
    ASSERT_TRUE(model_->Configure(48000.0, 2, 128000.0, 2));
    for (double v : SmrOfTone(0.0, 48000.0, 3)) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_LT(v, 0.0);
    }
}

// Below 32 kHz the SMRs above the bitrate's top frequency (8 kHz at 32 kbit/s, subband 23 of
// 32 at 22.05 kHz) are cut, with so few bits by 60 dB and 3 dB more per subband beyond the
// first; where the top lies above the band nothing is cut. The uncut SMRs come from a stereo
// pair with 81 kbit/s a channel, its top above the band and its model otherwise the mono
// stream's (mono with as many bits takes a lower threshold in quiet and flatter SMRs).
TEST_F(AllRateModelTest, CutAboveTheTopBelow32kHz) {
    ASSERT_TRUE(model_->Configure(22050.0, 2, 162000.0, 2));
    const std::vector<double> uncut = SmrOfTone(9500.0, 22050.0, 3);
    ASSERT_TRUE(model_->Configure(22050.0, 2, 32000.0, 1));
    const std::vector<double> smr = SmrOfTone(9500.0, 22050.0, 3);
    for (size_t sb = 24; sb < 32; ++sb) {
        EXPECT_LT(smr[sb], uncut[sb] - 60.0 - 3.0 * static_cast<double>(sb - 24)) << sb;
        EXPECT_GT(smr[sb], -1000.0) << sb;
    }
    EXPECT_LT(smr[23], uncut[23]);  // the top falls inside subband 23
}

// ---- The steady-stereo allocator ----

struct StereoFrame {
    FrameHeader header{};
    FrameParams params{header, kModeJointStereo, kNoAllocationTable, 2, 32, 32};
    SmrTable smr{};
    BitAllocation allocation{};

    StereoFrame() {
        header.version = 1;
        header.layer = 1;
        header.mode = kModeJointStereo;
    }
    void FillSmr(double db) {
        for (auto& row : smr)
            for (double& v : row) v = db;
    }
};

// A stream whose first frame is plain stereo keeps plain stereo in the second even where the
// second alone would code jointly; from the third frame on the decision is free.
TEST(SteadyStereoAllocator, SecondFrameKeepsTheFirstFramesMode) {
    CSteadyStereoAllocator allocator;
    StereoFrame f;
    int budget = 12000;
    f.FillSmr(-30.0);  // every subband below its mask: plain stereo fits
    EXPECT_EQ(allocator.AllocateLayer1(f.smr, f.allocation, budget, f.params, kSnrTable).mode,
              kModeStereo);
    f.FillSmr(60.0);  // far more than the frame can code
    budget = 2000;
    EXPECT_EQ(allocator.AllocateLayer1(f.smr, f.allocation, budget, f.params, kSnrTable).mode,
              kModeStereo);
    budget = 2000;
    const StereoLayout third =
        allocator.AllocateLayer1(f.smr, f.allocation, budget, f.params, kSnrTable);
    EXPECT_EQ(third.mode, kModeJointStereo);
    EXPECT_EQ(third.bound, JointStereoBound(1, third.modeExtension));
}

// A stream that opens jointly keeps joint stereo in its second frame, even where plain stereo
// would fit it.
TEST(SteadyStereoAllocator, JointOpeningStaysJoint) {
    CSteadyStereoAllocator allocator;
    StereoFrame f;
    int budget = 2000;
    f.FillSmr(60.0);
    EXPECT_EQ(allocator.AllocateLayer1(f.smr, f.allocation, budget, f.params, kSnrTable).mode,
              kModeJointStereo);
    f.FillSmr(-30.0);
    budget = 12000;
    const StereoLayout second =
        allocator.AllocateLayer1(f.smr, f.allocation, budget, f.params, kSnrTable);
    EXPECT_EQ(second.mode, kModeJointStereo);
    EXPECT_EQ(second.bound, 16);  // the highest bound: even plain stereo would code it
}

// Intensity SNRs given as a table.
class TableSnrs final : public IIntensitySnrs {
public:
    explicit TableSnrs(const SmrTable& snr) : snr_(snr) {}
    double Snr(int channel, int sb) override { return snr_[channel][sb]; }

private:
    const SmrTable& snr_;
};

// Layer II: where intensity coding leaves every channel's error below its mask, the frame codes
// those subbands jointly even where plain stereo fits, and the lowest bound whose joint region
// is all such subbands is taken. Where plain stereo fits with bits to spare, the error must lie
// below the mask by the SNR those bits would add to each sample coded apart.
TEST(SteadyStereoAllocator, MaskedIntensityLowersTheBound) {
    struct Case {
        double snrBelow12;  // intensity SNR in dB of subbands 0..11, and from 12 up
        double snrFrom12;
        int mode;
        int bound;
        double smrDb = 5.0;
        double spareDb = 0.0;  // the bits beyond plain stereo's noise-free ones, as SNR per sample
        int version = 1;  // 0: below 32 kHz, where the rules stand at the mask whatever the bits
    };
    const Case cases[] = {
        {100.0, 100.0, kModeJointStereo, 4},
        {0.0, 100.0, kModeJointStereo, 12},
        {0.0, 0.0, kModeStereo, 27},
        {100.0, 3.0, kModeStereo, 27},  // masked below 12 only: no bound codes just those
        // Alike channels (an SNR of 12 dB and up) may leave the error up to 12 dB above the
        // mask; unlike ones may not.
        {100.0, 12.0, kModeJointStereo, 4, 20.0},
        {100.0, 11.0, kModeStereo, 27, 20.0},
        {100.0, 12.0, kModeStereo, 27, 25.0},
        // 10 dB to spare: an SNR 5 dB above the SMR is no longer enough, 11 dB is; alike
        // channels may still leave the error 12 dB above the raised mask.
        {10.0, 10.0, kModeJointStereo, 4, 5.0, 0.0},
        {10.0, 10.0, kModeStereo, 27, 5.0, 10.0},
        {16.0, 16.0, kModeJointStereo, 4, 5.0, 10.0},
        {100.0, 12.0, kModeStereo, 27, 20.0, 10.0},
        {100.0, 20.0, kModeJointStereo, 4, 20.0, 10.0},
        {10.0, 10.0, kModeJointStereo, 4, 5.0, 10.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.snrBelow12 << " " << c.snrFrom12 << " " << c.spareDb
                                        << " version " << c.version);
        const FrameHeader header = JointStereoHeader(c.version, 2);
        FrameParams params{header, kModeJointStereo, 0, 2, 27, 27};
        SmrTable smr{};
        SmrTable snr{};
        ScfsiTable scfsi{};
        for (int ch = 0; ch < 2; ++ch) {
            for (int sb = 0; sb < kSubbands; ++sb) {
                smr[ch][sb] = c.smrDb;
                snr[ch][sb] = sb < 12 ? c.snrBelow12 : c.snrFrom12;
            }
        }
        BitAllocation allocation{};
        CBitAllocator plain;
        params.bound = 27;
        // Plain stereo fits, with the bits that give each of the 2 x 27 x 36 samples spareDb more.
        int budget =
            plain.CountNoiseFreeBitsLayer2(smr, scfsi, params, kAllocationTables.t, kSnrTable) +
            static_cast<int>(std::ceil(c.spareDb * 2.0 * 27.0 * 36.0 / 6.02));
        // The whole leftover counts from 3.5 bits per sample and channel (a pair as 1.5).
        if (c.spareDb > 0.0) {
            ASSERT_GE(budget, 3.5 * 1152 * 1.5);
        }
        CSteadyStereoAllocator allocator;
        TableSnrs snrs(snr);
        const StereoLayout layout = allocator.AllocateLayer2(smr, scfsi, allocation, budget, params,
                                                             kAllocationTables.t, kSnrTable, &snrs);
        EXPECT_EQ(layout.mode, c.mode);
        EXPECT_EQ(layout.bound, c.bound);
        EXPECT_GE(budget, 0);
    }
}

// Layer II below 32 kHz with many bits codes apart a frame whose plain-stereo noise-free bits
// exceed the budget by a little (5%); with fewer bits such a frame codes jointly.
TEST(SteadyStereoAllocator, ManyBitsBelow32kHzCodeApartNearTheBudget) {
    struct Case {
        int budget;  // bits of the frame: 3.47 and 2.78 bits per sample and channel
        int mode;
    };
    const Case cases[] = {{6000, kModeStereo}, {4800, kModeJointStereo}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        const FrameHeader header = JointStereoHeader(0, 2);
        FrameParams params{header, kModeJointStereo, 4, 2, 30, 30};
        ScfsiTable scfsi{};
        SmrTable smr{};
        // The lowest SMRs, falling with the frequency, whose plain-stereo noise-free bits
        // exceed the budget by 5% at least.
        CBitAllocator counter;
        int noiseFree = 0;
        for (double db = 0.0; db < 90.0 && noiseFree < c.budget * 1.05; db += 0.05) {
            for (int ch = 0; ch < 2; ++ch)
                for (int sb = 0; sb < kSubbands; ++sb) smr[ch][sb] = db - 0.7 * sb - 0.3 * ch;
            noiseFree = counter.CountNoiseFreeBitsLayer2(smr, scfsi, params, kAllocationTables.t,
                                                         kSnrTable);
        }
        ASSERT_GE(noiseFree, c.budget * 1.05);
        ASSERT_LT(noiseFree, c.budget * 1.1);
        CSteadyStereoAllocator allocator;
        for (int frame = 0; frame < 3; ++frame) {  // the third frame decides freely
            BitAllocation allocation{};
            int budget = c.budget;
            const StereoLayout layout = allocator.AllocateLayer2(
                smr, scfsi, allocation, budget, params, kAllocationTables.t, kSnrTable);
            if (frame == 2) {
                EXPECT_EQ(layout.mode, c.mode);
            }
            EXPECT_GE(budget, 0);
        }
    }
}

// Outside joint stereo the allocator is the reference one.
TEST(SteadyStereoAllocator, OtherModesAllocateAsTheReference) {
    CSteadyStereoAllocator steady;
    CBitAllocator reference;
    StereoFrame a;
    StereoFrame b;
    for (StereoFrame* f : {&a, &b}) {
        f->header.mode = kModeStereo;
        f->params.mode = kModeStereo;
        for (int ch = 0; ch < 2; ++ch)
            for (int sb = 0; sb < 32; ++sb) f->smr[ch][sb] = 40.0 - sb - 7.0 * ch;
    }
    int budgetA = 3000;
    int budgetB = 3000;
    steady.AllocateLayer1(a.smr, a.allocation, budgetA, a.params, kSnrTable);
    reference.AllocateBitsLayer1(b.smr, b.allocation, budgetB, b.params, kSnrTable);
    EXPECT_EQ(budgetA, budgetB);
    for (int ch = 0; ch < 2; ++ch)
        for (int sb = 0; sb < 32; ++sb) EXPECT_EQ(a.allocation[ch][sb], b.allocation[ch][sb]);
}

// ---- The intensity scale factors ----

// Layer I, joint stereo from subband 4: channel 1 is channel 0 at half the amplitude (6 dB,
// three scale factor steps of 2 dB). Each channel's scale factor in the joint region gives it
// its own energy from the shared samples; below the bound and where nothing is coded the
// indices stay as they were.
TEST(IntensityScaleFactors, EachChannelKeepsItsOwnLevel) {
    const FrameHeader header = JointStereoHeader(1, 1);
    FrameParams params{header, kModeJointStereo, kNoAllocationTable, 2, 4, 32};
    SubbandSamples samples{};
    JointSubbandSamples joint{};
    std::mt19937 rng(7u);
    std::uniform_real_distribution<float> dist(-0.4f, 0.4f);
    for (int g = 0; g < kGranules; ++g) {
        for (int sb = 0; sb < kSubbands; ++sb) {
            const float v = dist(rng);
            samples[0][0][g][sb] = v;
            samples[1][0][g][sb] = 0.5f * v;
            joint[0][g][sb] = 0.75f * v;
        }
    }
    // Peak scale factors: index 2 (about 0.63) for the joint samples and channel 0; channel 1
    // given the same on purpose, as the reference would send the mean's peak.
    JointScaleFactorIndices jointIndices{};
    ScaleFactorIndices indices{};
    for (int sb = 0; sb < kSubbands; ++sb) {
        jointIndices[0][sb] = 2;
        indices[0][0][sb] = 2;
        indices[1][0][sb] = 2;
    }
    BitAllocation allocation{};
    for (int sb = 0; sb < kSubbands; ++sb) allocation[0][sb] = sb == 20 ? 0 : 6;
    ScfsiTable scfsi{};
    MatchIntensityScaleFactors(1, samples, joint, jointIndices, allocation, scfsi, params,
                               kAllocationTables.t, kScaleFactorTable, indices);
    for (int sb = 0; sb < kSubbands; ++sb) {
        SCOPED_TRACE(sb);
        if (sb < 4 || sb == 20) {
            EXPECT_EQ(indices[0][0][sb], 2);
            EXPECT_EQ(indices[1][0][sb], 2);
            continue;
        }
        // Channel 1 is 6 dB below channel 0: three 2 dB steps more, give or take one.
        const int step = indices[1][0][sb] - indices[0][0][sb];
        EXPECT_GE(step, 2);
        EXPECT_LE(step, 4);
    }
}

// Layer II, joint stereo from subband 4, two equal channels whose level falls by a scale factor
// step (2 dB) from part to part, so that each channel's scfsi sends one factor for all three
// parts. The decoder scales the quantized mean of every part by that one factor, so each part
// has to come out at its own level: the mean quantized on one scale over the run, not on a
// factor of its own in each third of the frame, which left some of them 2 dB too loud or too
// quiet.
TEST(IntensityScaleFactors, SharedFactorKeepsEveryPartsLevel) {
    const FrameHeader header = JointStereoHeader(1, 2);
    constexpr int kSblimit = 27;
    FrameParams params{header, kModeJointStereo, 0, 2, 4, kSblimit};
    SubbandSamples samples{};
    JointSubbandSamples joint{};
    JointScaleFactorIndices jointIndices{};
    ScaleFactorIndices indices{};
    ScfsiTable scfsi{};
    BitAllocation allocation{};
    std::mt19937 rng(11u);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int sb = 0; sb < kSblimit; ++sb) {
        for (int p = 0; p < kParts; ++p) {
            // Peaks just below the factors of indices 6, 7 and 8, each the mean's own factor.
            const float level = 0.49f * std::pow(2.0f, -static_cast<float>(p) / 3.0f);
            for (int g = 0; g < kGranules; ++g) {
                const float v = g == 0 ? level : level * dist(rng);
                samples[0][p][g][sb] = v;
                samples[1][p][g][sb] = v;
                joint[p][g][sb] = v;
            }
            jointIndices[p][sb] = 6 + p;
            // Each channel's scfsi sends the largest factor for all three parts.
            indices[0][p][sb] = 6;
            indices[1][p][sb] = 6;
        }
        scfsi[0][sb] = 2;
        scfsi[1][sb] = 2;
        allocation[0][sb] = sb < 23 ? 6 : 3;  // 31 and 65535 levels
    }
    MatchIntensityScaleFactors(2, samples, joint, jointIndices, allocation, scfsi, params,
                               kAllocationTables.t, kScaleFactorTable, indices);
    for (int sb = 4; sb < kSblimit; ++sb) {
        SCOPED_TRACE(sb);
        for (int ch = 0; ch < 2; ++ch) {
            for (int p = 0; p < kParts; ++p) {
                SCOPED_TRACE(p);
                EXPECT_EQ(indices[ch][p][sb], indices[ch][0][sb]);
                // The decoder's gain on the mean of this part, in dB: the channel is the mean.
                const double gain = 20.0 * std::log10(kScaleFactorTable[indices[ch][p][sb]] /
                                                      kScaleFactorTable[jointIndices[p][sb]]);
                EXPECT_NEAR(gain, 0.0, 1.0);
            }
        }
    }
    // Below the bound nothing changes.
    EXPECT_EQ(jointIndices[2][3], 8);
}

// How well each channel survives intensity coding, per subband: a copy at another level is
// exact, a silent channel stays silent, opposite channels (a silent mean) and independent
// ones are lost.
TEST(IntensityScaleFactors, IntensitySnrFollowsTheChannelsLikeness) {
    SubbandSamples samples{};
    std::mt19937 rng(5u);
    std::normal_distribution<float> dist(0.0f, 0.1f);
    for (int p = 0; p < kParts; ++p) {
        for (int g = 0; g < kGranules; ++g) {
            const float a = dist(rng);
            const float b = dist(rng);
            samples[0][p][g][0] = a;  // a copy at half the level
            samples[1][p][g][0] = 0.5f * a;
            samples[0][p][g][1] = a;  // channel 1 silent
            samples[0][p][g][2] = a;  // opposite
            samples[1][p][g][2] = -a;
            samples[0][p][g][3] = a;  // independent
            samples[1][p][g][3] = b;
        }
    }
    CIntensitySnrs snr;
    snr.Begin(2, samples, 0, 5);
    EXPECT_GT(snr.Snr(0, 0), 60.0);
    EXPECT_GT(snr.Snr(1, 0), 60.0);
    EXPECT_GT(snr.Snr(0, 1), 60.0);
    EXPECT_EQ(snr.Snr(1, 1), kLosslessIntensitySnrDb);
    EXPECT_NEAR(snr.Snr(0, 2), 0.0, 0.01);  // a silent mean: all of the channel lost
    EXPECT_NEAR(snr.Snr(1, 2), 0.0, 0.01);
    EXPECT_LT(snr.Snr(0, 3), 6.0);
    EXPECT_LT(snr.Snr(1, 3), 6.0);
    EXPECT_EQ(snr.Snr(0, 4), kLosslessIntensitySnrDb);  // both silent
    // Computed when read, from the frame's samples as they are: a new frame reads its own.
    for (int p = 0; p < kParts; ++p)
        for (int g = 0; g < kGranules; ++g) samples[1][p][g][3] = samples[0][p][g][3];
    snr.Begin(2, samples, 0, 5);
    EXPECT_GT(snr.Snr(1, 3), 60.0);
}

// ---- The bits a mono frame leaves unspent ----

// A frame's allocation with the parts' own scale factors and those the scfsi selection kept, as
// SpendLeftoverOnScaleFactors takes them; Code sets one channel's subband.
struct LeftoverFrame {
    BitAllocation allocation{};
    ScfsiTable scfsi{};
    ScaleFactorIndices own{};
    ScaleFactorIndices selected{};

    void Code(int ch, int sb, int coded, int s, std::array<int, 3> parts,
              std::array<int, 3> shared) {
        allocation[ch][sb] = coded;
        scfsi[ch][sb] = s;
        for (int p = 0; p < kParts; ++p) {
            own[ch][p][sb] = parts[static_cast<size_t>(p)];
            selected[ch][p][sb] = shared[static_cast<size_t>(p)];
        }
    }
};

// Subband 3 shares one factor over its parts (scfsi 2; the parts' own 10, 14, 16: 10 steps for
// 12 bits), subband 7 over its first two (scfsi 1; 8, 11, 12: 3 steps for 6 bits); subband 9
// shares one it does not code, subband 12 one that all its parts have. The unspent bits go to
// the most steps per bit first, and never beyond what is left.
TEST(LeftoverScaleFactors, UnspentBitsSendThePartsOwnFactors) {
    struct Case {
        int budget;
        bool ownAt3;
        bool ownAt7;
        int left;
    };
    const Case cases[] = {
        {0, false, false, 0}, {5, false, false, 5}, {6, false, true, 0}, {11, false, true, 5},
        {12, true, false, 0}, {17, true, false, 5}, {18, true, true, 0}, {40, true, true, 22},
    };
    FrameHeader header{};
    header.version = 0;
    header.layer = 2;
    header.mode = kModeSingleChannel;
    const FrameParams params{header, kModeSingleChannel, 2, 1, 30, 30};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "budget " << c.budget);
        LeftoverFrame f;
        f.Code(0, 3, 5, 2, {10, 14, 16}, {10, 10, 10});
        f.Code(0, 7, 3, 1, {8, 11, 12}, {8, 8, 12});
        f.Code(0, 9, 0, 2, {20, 30, 40}, {20, 20, 20});
        f.Code(0, 12, 2, 2, {25, 25, 25}, {25, 25, 25});
        int budget = c.budget;
        SpendLeftoverOnScaleFactors(f.allocation, f.own, params, f.scfsi, f.selected, budget);
        EXPECT_EQ(budget, c.left);
        EXPECT_EQ(f.scfsi[0][3], c.ownAt3 ? 0 : 2);
        EXPECT_EQ(f.selected[0][2][3], c.ownAt3 ? 16 : 10);
        EXPECT_EQ(f.scfsi[0][7], c.ownAt7 ? 0 : 1);
        EXPECT_EQ(f.selected[0][1][7], c.ownAt7 ? 11 : 8);
        EXPECT_EQ(f.scfsi[0][9], 2);
        EXPECT_EQ(f.selected[0][1][9], 20);
        EXPECT_EQ(f.scfsi[0][12], 2);
    }
}

// A joint-stereo pair with the bound at 8: each channel's subbands below it take their own
// factors, channel 1's before channel 0's where it gains more per bit; the joint subbands keep
// the factors their intensity coding sets, whatever the bits.
TEST(LeftoverScaleFactors, AJointPairSpendsBelowTheBoundOnly) {
    struct Case {
        int budget;
        bool ownAt5;  // channel 0, 4 steps for 12 bits
        bool ownAt6;  // channel 1, 10 steps for 12 bits
        int left;
    };
    const Case cases[] = {{11, false, false, 11}, {12, false, true, 0}, {30, true, true, 6}};
    const FrameHeader header = JointStereoHeader(0, 2);
    const FrameParams params{header, kModeJointStereo, 2, 2, 8, 30};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "budget " << c.budget);
        LeftoverFrame f;
        // Coded at allocation 4, one factor (the first part's) sent for all three parts.
        const auto set = [&](int ch, int sb, std::array<int, 3> parts) {
            f.Code(ch, sb, 4, 2, parts, {parts[0], parts[0], parts[0]});
        };
        set(0, 5, {10, 12, 12});
        set(1, 6, {10, 15, 15});
        set(0, 9, {10, 20, 20});  // joint: 20 steps a channel
        set(1, 9, {10, 20, 20});
        int budget = c.budget;
        SpendLeftoverOnScaleFactors(f.allocation, f.own, params, f.scfsi, f.selected, budget);
        EXPECT_EQ(budget, c.left);
        EXPECT_EQ(f.scfsi[0][5], c.ownAt5 ? 0 : 2);
        EXPECT_EQ(f.selected[0][1][5], c.ownAt5 ? 12 : 10);
        EXPECT_EQ(f.scfsi[1][6], c.ownAt6 ? 0 : 2);
        EXPECT_EQ(f.selected[1][2][6], c.ownAt6 ? 15 : 10);
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_EQ(f.scfsi[ch][9], 2);
            EXPECT_EQ(f.selected[ch][2][9], 10);
        }
    }
}

// ---- Scale factors fitted to the quantizers ----

// A mono MPEG-2 LSF Layer II frame (table 4): subbands 0-3 code up to 3..65535 levels, 11 and
// up 3, 5 or 9.
struct FitFrame {
    FrameHeader header{};
    SubbandSamples samples{};
    BitAllocation allocation{};
    ScfsiTable scfsi{};
    ScaleFactorIndices indices{};

    FitFrame() {
        header.version = 0;
        header.layer = 2;
        header.mode = kModeSingleChannel;
    }
    // Part p of subband sb: twelve samples from level(g) times the factor at index.
    template <typename Level>
    void Fill(int ch, int sb, int p, int index, Level level) {
        for (int g = 0; g < kGranules; ++g) {
            samples[ch][p][g][sb] = static_cast<float>(level(g) * kScaleFactorTable[index]);
        }
        indices[ch][p][sb] = index;
    }
};

// The squared error of subband sb of channel 0 as a decoder rebuilds it from the codes of the
// Annex C quantizer (y = A x + B, its top bits with the first inverted, held to the valid
// codes): code c of an L-level quantizer is (2c - (L - 1)) / L of the factor.
double DecodedError(const FitFrame& f, const FrameParams& params, int sb) {
    const AllocationEntry& e = kAllocationTables.t[params.tableIndex][sb][f.allocation[0][sb]];
    unsigned m = 1;
    while (2 * m < static_cast<unsigned>(e.steps)) m *= 2;
    double sum = 0.0;
    for (int p = 0; p < kParts; ++p) {
        const double scale = kScaleFactorTable[f.indices[0][p][sb]];
        for (int g = 0; g < kGranules; ++g) {
            const double x = f.samples[0][p][g][sb];
            const double y = kQuantCoeffA[e.quantClass] * x / scale + kQuantCoeffB[e.quantClass];
            const double t = y >= 0.0 ? y * m + m : (y + 1.0) * m;
            const double c = std::min(std::max(std::floor(t), 0.0), e.steps - 1.0);
            const double error = x - scale * (2.0 * c - (e.steps - 1)) / e.steps;
            sum += error * error;
        }
    }
    return sum;
}

// Quiet samples spread over +-0.4 of the factor with one peak just above the next smaller
// factor: a smaller factor puts the levels nearer the quiet samples for a small clip of the
// peak, and the decoded error falls. Samples that lie on the factor's own levels keep it. A
// run of parts the scfsi shares keeps one factor; no factor moves more than the steps allowed.
TEST(FittedScaleFactors, EachSentFactorTakesTheLeastErrorForItsQuantizer) {
    struct Case {
        int sb;
        int allocation;  // table 4: subband 12 at 3 is 9 levels, subband 2 at 1 is 3, at 4 is 9
        int scfsi;
        int maxSteps;
        float acceptRatio;  // below 0.1 the smaller factor's gain falls short and none moves
    };
    const Case cases[] = {{12, 3, 2, 2, 1.0f}, {12, 3, 1, 2, 1.0f}, {2, 1, 0, 2, 1.0f},
                          {2, 4, 3, 1, 1.0f},  {12, 2, 2, 0, 1.0f}, {12, 3, 2, 1, 0.0f},
                          {12, 3, 2, 1, 0.05f}};
    const FitFrame empty;
    const FrameParams params{empty.header, kModeSingleChannel, 4, 1, 30, 30};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "subband " << c.sb << " scfsi " << c.scfsi);
        FitFrame f;
        f.allocation[0][c.sb] = c.allocation;
        f.scfsi[0][c.sb] = c.scfsi;
        const int levels = kAllocationTables.t[4][c.sb][c.allocation].steps;
        const auto quietWithPeak = [](int g) {
            return g == 5 ? 0.82 : 0.4 * std::sin(2.3 * g + 0.7);
        };
        const auto onLevels = [levels](int g) {
            return (2.0 * (g % levels) - (levels - 1)) / levels;
        };
        // The parts the scfsi's first factor covers take the quiet samples and the peak, the
        // rest (where the scfsi sends a second or third factor) samples on the levels.
        const int firstRun = c.scfsi == 2 ? 3 : (c.scfsi == 1 ? 2 : 1);
        for (int p = 0; p < kParts; ++p) {
            if (p < firstRun) {
                f.Fill(0, c.sb, p, 20, quietWithPeak);
            } else {
                f.Fill(0, c.sb, p, 24, onLevels);
            }
        }
        const double before = DecodedError(f, params, c.sb);
        FitScaleFactorsToQuantizers(f.samples, f.allocation, f.scfsi, params,
                                    kAllocationTables.t[4], kScaleFactorTable, c.maxSteps,
                                    c.acceptRatio, f.indices);
        const int fitted = f.indices[0][0][c.sb];
        if (c.maxSteps == 0 || c.acceptRatio < 0.1f) {
            EXPECT_EQ(fitted, 20);
        } else {
            EXPECT_GT(fitted, 20);
            EXPECT_LE(fitted, 20 + c.maxSteps);
            EXPECT_LT(DecodedError(f, params, c.sb), before);
        }
        for (int p = 1; p < kParts; ++p) {
            EXPECT_EQ(f.indices[0][p][c.sb], p < firstRun ? fitted : 24);
        }
        EXPECT_EQ(f.scfsi[0][c.sb], c.scfsi);
    }
}

// Coarse subbands far apart in one frame, with a finer one between them and one in the last
// group of lanes, each take the factor they take when coded alone; the finer one keeps its own.
TEST(FittedScaleFactors, CoarseSubbandsApartFitAsWhenAlone) {
    struct Coded {
        int sb;
        int allocation;  // table 4: 2 at 4, 12 and 29 at 3 are 9 levels, 6 at 5 is 31
    };
    const Coded coded[] = {{2, 4}, {6, 5}, {12, 3}, {29, 3}};
    const auto quietWithPeak = [](int g) { return g == 5 ? 0.82 : 0.4 * std::sin(2.3 * g + 0.7); };
    const FitFrame empty;
    const FrameParams params{empty.header, kModeSingleChannel, 4, 1, 30, 30};
    FitFrame all;
    int alone[4];
    for (int i = 0; i < 4; ++i) {
        FitFrame one;
        for (FitFrame* f : {&all, &one}) {
            f->allocation[0][coded[i].sb] = coded[i].allocation;
            f->scfsi[0][coded[i].sb] = 2;
            for (int p = 0; p < kParts; ++p) f->Fill(0, coded[i].sb, p, 20, quietWithPeak);
        }
        FitScaleFactorsToQuantizers(one.samples, one.allocation, one.scfsi, params,
                                    kAllocationTables.t[4], kScaleFactorTable, 1, 1.0f,
                                    one.indices);
        alone[i] = one.indices[0][0][coded[i].sb];
        EXPECT_EQ(alone[i] > 20, coded[i].sb != 6) << "subband " << coded[i].sb;
    }
    FitScaleFactorsToQuantizers(all.samples, all.allocation, all.scfsi, params,
                                kAllocationTables.t[4], kScaleFactorTable, 1, 1.0f, all.indices);
    for (int i = 0; i < 4; ++i) {
        for (int p = 0; p < kParts; ++p) {
            EXPECT_EQ(all.indices[0][p][coded[i].sb], alone[i]) << "subband " << coded[i].sb;
        }
    }
}

// A subband the frame does not code and one coded jointly keep their factors, whatever their
// samples.
TEST(FittedScaleFactors, UncodedAndJointSubbandsKeepTheirFactors) {
    FitFrame f;
    f.header.mode = kModeJointStereo;
    const FrameParams params{f.header, kModeJointStereo, 4, 2, 8, 30};
    const auto quietWithPeak = [](int g) { return g == 5 ? 0.82 : 0.4 * std::sin(2.3 * g + 0.7); };
    for (int ch = 0; ch < 2; ++ch) {
        for (int p = 0; p < kParts; ++p) {
            f.Fill(ch, 5, p, 20, quietWithPeak);   // below the bound, not coded
            f.Fill(ch, 12, p, 20, quietWithPeak);  // above the bound, coded jointly
        }
        f.scfsi[ch][5] = 2;
        f.scfsi[ch][12] = 2;
    }
    f.allocation[0][12] = 3;
    FitScaleFactorsToQuantizers(f.samples, f.allocation, f.scfsi, params, kAllocationTables.t[4],
                                kScaleFactorTable, 2, 1.0f, f.indices);
    for (int ch = 0; ch < 2; ++ch) {
        for (int p = 0; p < kParts; ++p) {
            EXPECT_EQ(f.indices[ch][p][5], 20);
            EXPECT_EQ(f.indices[ch][p][12], 20);
        }
    }
}

}  // namespace
}  // namespace HalyxMpEncoder
