// Layer I: noise-free estimate, joint-stereo decision and greedy distribution.
#include <gtest/gtest.h>

#include <vector>

#include "AllocationFrame.h"
#include "allocation/BitAllocation.h"
#include "tables/Quantizer.h"

namespace HalyxMpEncoder::test {
namespace {

// Header and 4-bit allocation fields: 32 for channel 0, channel 1's below the bound.
constexpr int kFixedMono = 32 + 4 * 32;
constexpr int kFixedStereo = kFixedMono + 4 * 32;
constexpr int kFixedBound4 = kFixedMono + 4 * 4;

int Estimate(const CBitAllocator& allocator, const AllocationFrame& f) {
    return allocator.CountNoiseFreeBitsLayer1(f.smr, f.params, kSnrTable);
}

void Distribute(CBitAllocator& allocator, AllocationFrame& f, int& budget) {
    allocator.DistributeBitsLayer1(f.smr, f.allocation, budget, f.params, kSnrTable);
}

void Allocate(CBitAllocator& allocator, AllocationFrame& f, int& budget) {
    f.Apply(allocator.AllocateBitsLayer1(f.smr, f.allocation, budget, f.params, kSnrTable));
}

struct SmrSetting {
    int channel;
    int subband;
    double smr;
};

void SetUpFrame(AllocationFrame& f, int mode, int bound, bool crc, double smr,
                const std::vector<SmrSetting>& settings) {
    f.ConfigureLayer1(mode, crc);
    if (bound >= 0) f.params.bound = bound;
    f.FillSmr(smr);
    for (const SmrSetting& s : settings) f.smr[s.channel][s.subband] = s.smr;
}

TEST(BitAllocationLayer1, NoiseFreeEstimate) {
    struct Case {
        const char* name;
        int mode;
        int bound;  // -1: 32
        bool crc;
        std::vector<SmrSetting> settings;  // all other subbands: SMR -1 dB
        int expected;
    };
    // clang-format off
    const Case cases[] = {
        {"nothing needed, mono", kModeSingleChannel, -1, false, {}, kFixedMono},
        {"nothing needed, stereo", kModeStereo, -1, false, {}, kFixedStereo},
        {"nothing needed, bound 4", kModeJointStereo, 4, false, {}, kFixedBound4},
        {"the CRC word counts", kModeSingleChannel, -1, true, {}, kFixedMono + 16},
        // 32767 levels (92.01 dB), index 14, 15 bits a sample: reachable by the estimate.
        {"unreachable SMR takes index 14", kModeSingleChannel, -1, false, {{0, 5, 200.0}},
         kFixedMono + 12 * 15 + 6},
        {"SMR equal to index 14's SNR", kModeSingleChannel, -1, false, {{0, 5, 92.01}},
         kFixedMono + 12 * 15 + 6},
        {"SMR equal to index 13's SNR", kModeSingleChannel, -1, false, {{0, 5, 86.05}},
         kFixedMono + 12 * 14 + 6},
        // Layer I's second quantizer has 7 levels (16 dB); there is no 5-level one.
        {"between 3 and 7 levels", kModeSingleChannel, -1, false, {{0, 5, 11.0}},
         kFixedMono + 12 * 3 + 6},
        {"joint region reaches both SMRs", kModeJointStereo, 4, false,
         {{0, 10, 7.0}, {1, 10, 16.0}}, kFixedBound4 + 12 * 3 + 2 * 6},
        {"each channel below the bound", kModeStereo, -1, false,
         {{0, 10, 7.0}, {1, 10, 16.0}}, kFixedStereo + (24 + 6) + (36 + 6)},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AllocationFrame f;
        SetUpFrame(f, c.mode, c.bound, c.crc, -1.0, c.settings);
        CBitAllocator allocator;
        EXPECT_EQ(Estimate(allocator, f), c.expected);
    }
}

TEST(BitAllocationLayer1, JointStereoDecision) {
    struct Case {
        const char* name;
        int configuredMode;
        bool crc;
        double smr;
        int budget;
        int mode;
        int modeExtension;
        int bound;
    };
    const Case cases[] = {
        {"noise-free stereo fits", kModeJointStereo, false, -1.0, kFixedStereo, kModeStereo, 0, 32},
        // Every subband needs 3 levels (30 bits a channel), shared ones 24 + 12.
        {"bound 16 fits exactly", kModeJointStereo, false, 5.0,
         kFixedMono + 4 * 16 + 16 * 2 * 30 + 16 * 36, kModeJointStereo, 3, 16},
        {"nothing fits", kModeJointStereo, false, 5.0, 600, kModeJointStereo, 0, 4},
        // The CRC word counts in the decision too: plain stereo would overrun this frame.
        {"CRC in the decision", kModeJointStereo, true, -1.0, kFixedStereo, kModeJointStereo, 3,
         16},
        {"stereo configured", kModeStereo, false, 5.0, 600, kModeStereo, 0, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AllocationFrame f;
        SetUpFrame(f, c.configuredMode, -1, c.crc, c.smr, {});
        if (c.configuredMode == kModeJointStereo) {
            f.header.mode = kModeJointStereo;
            f.header.modeExtension = 2;
            f.params.bound = 12;
        }
        CBitAllocator allocator;
        int budget = c.budget;
        Allocate(allocator, f, budget);
        EXPECT_EQ(f.header.mode, c.mode);
        EXPECT_EQ(f.header.modeExtension, c.modeExtension);
        EXPECT_EQ(f.params.bound, c.bound);
        EXPECT_EQ(budget, c.budget - WrittenBitsLayer1(f));
    }
}

TEST(BitAllocationLayer1, EstimateAndDistributionBothCountTheCrcWord) {
    AllocationFrame f;
    SetUpFrame(f, kModeStereo, -1, true, -1.0, {});
    CBitAllocator allocator;
    EXPECT_EQ(Estimate(allocator, f), kFixedStereo + 16);
    int budget = kFixedStereo + 16 + 29;  // one bit short of any first step
    Distribute(allocator, f, budget);
    EXPECT_EQ(budget, 29);
}

struct Coded {
    int channel;
    int subband;
    int index;
};

TEST(BitAllocationLayer1, StepCostsAndSearch) {
    struct Case {
        const char* name;
        int mode;
        int bound;
        double smr;
        std::vector<SmrSetting> settings;
        int budget;
        std::vector<Coded> coded;  // every other entry must end at 0
        int leftover;
    };
    // Entries at -50 dB SMR are candidates too, but no first step of theirs fits unless said.
    // clang-format off
    const Case cases[] = {
        {"first step 24 + 6", kModeSingleChannel, 32, -50.0, {{0, 7, 10.0}},
         kFixedMono + 30, {{0, 7, 1}}, 0},
        {"first step one bit short", kModeSingleChannel, 32, -50.0, {{0, 7, 10.0}},
         kFixedMono + 29, {}, 29},
        {"further step 12", kModeSingleChannel, 32, -50.0, {{0, 7, 10.0}},
         kFixedMono + 42, {{0, 7, 2}}, 0},
        {"channel 1 below the bound", kModeStereo, 32, -50.0, {{1, 7, 10.0}},
         kFixedStereo + 30, {{1, 7, 1}}, 0},
        {"joint first step 24 + 12", kModeJointStereo, 4, -50.0, {{0, 7, 10.0}, {1, 7, 12.0}},
         kFixedBound4 + 36, {{0, 7, 1}, {1, 7, 1}}, 0},
        // Closed at 0; the 35 bits then open subband 0 of channel 0 (30 bits).
        {"joint first step one bit short", kModeJointStereo, 4, -50.0,
         {{0, 7, 10.0}, {1, 7, 12.0}},
         kFixedBound4 + 35, {{0, 0, 1}}, 5},
        {"joint further step 12", kModeJointStereo, 4, -50.0, {{0, 7, 10.0}, {1, 7, 12.0}},
         kFixedBound4 + 48, {{0, 7, 2}, {1, 7, 2}}, 0},
        // Highest index: 30 + 13 x 12 bits; the 29 bits left buy no first step elsewhere.
        {"highest index 14", kModeSingleChannel, 32, -50.0, {{0, 3, 200.0}},
         kFixedMono + 30 + 13 * 12 + 29, {{0, 3, 14}}, 29},
        {"ties: subband 0, channel 0", kModeStereo, 32, 0.0, {},
         kFixedStereo + 30, {{0, 0, 1}}, 0},
        {"ties: then channel 1", kModeStereo, 32, 0.0, {},
         kFixedStereo + 60, {{0, 0, 1}, {1, 0, 1}}, 0},
        // Subband 1 (SMR 20) takes three steps (54 bits); subband 0 (SMR 0) then fails its
        // first step and is closed at MNR 0 dB, so the search bound stays at 1 dB and subband
        // 1 (MNR 5.28 dB) is not served again although 29 bits remain for two 12-bit steps.
        {"subband 0 closed early ends the frame", kModeSingleChannel, 32, -50.0,
         {{0, 0, 0.0}, {0, 1, 20.0}},
         kFixedMono + 83, {{0, 1, 3}}, 29},
        // The same budget with subband 0 open: subband 1 goes on to index 5.
        {"subband 0 not closed", kModeSingleChannel, 32, -50.0, {{0, 1, 20.0}},
         kFixedMono + 83, {{0, 1, 5}}, 5},
        {"budget below the fixed cost", kModeStereo, 32, 40.0, {},
         200, {}, 200 - kFixedStereo},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AllocationFrame f;
        SetUpFrame(f, c.mode, c.bound, false, c.smr, c.settings);
        f.FillAllocation(9);
        CBitAllocator allocator;
        int budget = c.budget;
        Distribute(allocator, f, budget);
        EXPECT_EQ(budget, c.leftover);
        BitAllocation expected{};
        for (const Coded& e : c.coded) expected[e.channel][e.subband] = e.index;
        for (int ch = 0; ch < f.params.channels; ++ch) {
            for (int sb = 0; sb < 32; ++sb) {
                EXPECT_EQ(f.allocation[ch][sb], expected[ch][sb])
                    << "channel " << ch << " subband " << sb;
            }
        }
        if (f.params.channels == 1) {
            for (int sb = 0; sb < 32; ++sb) EXPECT_EQ(f.allocation[1][sb], 9);
        }
    }
}

}  // namespace
}  // namespace HalyxMpEncoder::test
