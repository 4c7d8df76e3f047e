// Layer II: fixed cost, noise-free estimate, joint-stereo decision and greedy distribution.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllocationFrame.h"
#include "allocation/BitAllocation.h"
#include "tables/Quantizer.h"

namespace HalyxMpEncoder::test {
namespace {

// Sums of nbal over the coded subbands of tables 0..4: 88, 94, 26, 38, 75.
constexpr int kHeader = 32;
constexpr int kFixedTable0Mono = kHeader + 88;
constexpr int kFixedTable0Stereo = kHeader + 2 * 88;
constexpr int kFixedTable0Bound4 = kHeader + 2 * 16 + (88 - 16);
constexpr int kFixedTable0Bound2 = kHeader + 2 * 8 + (88 - 8);
constexpr int kFixedTable4Stereo = kHeader + 2 * 75;

int Estimate(const CBitAllocator& allocator, const AllocationFrame& f) {
    return allocator.CountNoiseFreeBitsLayer2(f.smr, f.scfsi, f.params, kAllocationTables.t,
                                              kSnrTable);
}

void Distribute(CBitAllocator& allocator, AllocationFrame& f, int& budget) {
    allocator.DistributeBitsLayer2(f.smr, f.scfsi, f.allocation, budget, f.params,
                                   kAllocationTables.t, kSnrTable);
}

void Allocate(CBitAllocator& allocator, AllocationFrame& f, int& budget) {
    f.Apply(allocator.AllocateBitsLayer2(f.smr, f.scfsi, f.allocation, budget, f.params,
                                         kAllocationTables.t, kSnrTable));
}

struct SubbandSetting {
    int channel;
    int subband;
    double smr;
    int scfsi;
};

TEST(BitAllocationLayer2, NoiseFreeEstimate) {
    struct Case {
        const char* name;
        int table;
        int mode;
        int bound;  // -1: the table's subband limit
        bool crc;
        std::vector<SubbandSetting> settings;  // all other subbands: SMR -10 dB, scfsi 2
        int expected;
    };
    // clang-format off
    const Case cases[] = {
        {"nothing needed, stereo table 2", 2, kModeStereo, -1, false, {},
         kHeader + 2 * 26},
        {"the CRC word is counted", 2, kModeStereo, -1, true, {},
         kHeader + 16 + 2 * 26},
        // 3 levels: grouped, 5 bits a triple; its SNR 7 dB exactly reaches the SMR.
        {"SMR equal to an SNR", 0, kModeSingleChannel, -1, false, {{0, 3, 7.0, 0}},
         kFixedTable0Mono + 60 + 6 * 3 + 2},
        {"SMR just above it takes 5 levels", 0, kModeSingleChannel, -1, false, {{0, 3, 7.01, 0}},
         kFixedTable0Mono + 84 + 6 * 3 + 2},
        // nbal 4: index 14 (32767 levels, 15 bits a sample), never 15 (65535 levels).
        {"unreachable SMR, nbal 4", 0, kModeSingleChannel, -1, false, {{0, 0, 200.0, 2}},
         kFixedTable0Mono + 12 * 15 * 3 + 6 + 2},
        // nbal 2: index 2 (5 levels grouped, 7 bits), never 3 (65535 levels).
        {"unreachable SMR, nbal 2", 0, kModeSingleChannel, -1, false, {{0, 23, 200.0, 2}},
         kFixedTable0Mono + 12 * 7 + 6 + 2},
        {"each channel below the bound", 0, kModeStereo, -1, false,
         {{0, 3, 7.0, 0}, {1, 3, 7.01, 1}},
         kFixedTable0Stereo + (60 + 18 + 2) + (84 + 12 + 2)},
        // Joint region: one quantizer reaching both SMRs, both channels' scfsi and scale
        // factors.
        {"joint region, channel 1 louder", 0, kModeJointStereo, 4, false,
         {{0, 5, 7.0, 2}, {1, 5, 11.0, 0}},
         kFixedTable0Bound4 + 84 + 6 * (1 + 3) + 4},
        {"joint region, channel 0 louder", 0, kModeJointStereo, 4, false,
         {{0, 5, 11.0, 2}, {1, 5, 7.0, 0}},
         kFixedTable0Bound4 + 84 + 6 * (1 + 3) + 4},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AllocationFrame f;
        f.ConfigureLayer2(c.table, c.mode, c.crc);
        if (c.bound >= 0) f.params.bound = c.bound;
        f.FillSmr(-10.0);
        f.FillScfsi(2);
        for (const SubbandSetting& s : c.settings) {
            f.smr[s.channel][s.subband] = s.smr;
            f.scfsi[s.channel][s.subband] = s.scfsi;
        }
        CBitAllocator allocator;
        EXPECT_EQ(Estimate(allocator, f), c.expected);
    }
}

TEST(BitAllocationLayer2, JointStereoDecision) {
    // Table 0 with every SMR 30 dB: the estimate falls as the bound falls.
    AllocationFrame probe;
    probe.ConfigureLayer2(0, kModeJointStereo, false);
    probe.FillSmr(30.0);
    probe.FillScfsi(0);
    CBitAllocator estimator;
    auto estimateAt = [&](int bound) {
        probe.params.bound = bound;
        return Estimate(estimator, probe);
    };
    const int stereoBits = estimateAt(27);
    const int bound12Bits = estimateAt(12);
    ASSERT_GT(estimateAt(16), bound12Bits);
    ASSERT_GT(bound12Bits, estimateAt(8));

    struct Case {
        const char* name;
        int configuredMode;
        int budget;
        int mode;
        int modeExtension;
        int bound;
    };
    const Case cases[] = {
        {"noise-free stereo fits", kModeJointStereo, stereoBits, kModeStereo, 0, 27},
        {"bound 12 fits exactly", kModeJointStereo, bound12Bits, kModeJointStereo, 2, 12},
        {"one bit short of bound 12", kModeJointStereo, bound12Bits - 1, kModeJointStereo, 1, 8},
        {"nothing fits", kModeJointStereo, 800, kModeJointStereo, 0, 4},
        {"stereo configured", kModeStereo, 800, kModeStereo, 0, 27},
        {"dual channel configured", kModeDualChannel, 800, kModeDualChannel, 0, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AllocationFrame f;
        f.ConfigureLayer2(0, c.configuredMode, false);
        f.FillSmr(30.0);
        f.FillScfsi(0);
        // Leftovers of an earlier frame, which a joint-stereo frame replaces.
        if (c.configuredMode == kModeJointStereo) {
            f.header.mode = kModeJointStereo;
            f.header.modeExtension = 1;
            f.params.bound = 8;
        }
        CBitAllocator allocator;
        int budget = c.budget;
        Allocate(allocator, f, budget);
        EXPECT_EQ(f.header.mode, c.mode);
        EXPECT_EQ(f.header.modeExtension, c.modeExtension);
        EXPECT_EQ(f.params.bound, c.bound);
        EXPECT_EQ(f.params.mode, c.configuredMode);
        // The distribution ran with the chosen bound.
        EXPECT_EQ(budget, c.budget - WrittenBitsLayer2(f));
        for (int sb = f.params.bound; sb < f.params.sblimit; ++sb) {
            EXPECT_EQ(f.allocation[0][sb], f.allocation[1][sb]) << "subband " << sb;
        }
    }
}

// Allocation indices of channels 0 and 1 for subbands 0..3; every other subband must end at 0.
using FirstSubbands = std::vector<int>;

TEST(BitAllocationLayer2, GreedyOrderAndFitTest) {
    struct Case {
        const char* name;
        int table;
        int mode;
        int bound;  // -1: the table's subband limit
        double smr;
        int scfsi;
        std::vector<SubbandSetting> settings;
        int budget;
        FirstSubbands channel0;
        FirstSubbands channel1;
        int leftover;
    };
    // clang-format off
    const Case cases[] = {
        // Table 4 at 0 dB SMR everywhere (as at 22.05 kHz): every first step is 3 levels (60
        // sample bits) + scfsi 2 + one scale factor = 68 bits.
        {"ties: lowest subband first", 4, kModeStereo, -1, 0.0, 2, {},
         kFixedTable4Stereo + 68, {1, 0, 0, 0}, {0, 0, 0, 0}, 0},
        {"ties: then channel 1", 4, kModeStereo, -1, 0.0, 2, {},
         kFixedTable4Stereo + 2 * 68, {1, 0, 0, 0}, {1, 0, 0, 0}, 0},
        // After three first steps the 68-bit first steps no longer fit and close; the 24-bit
        // second steps (5 levels) of the open subbands are then taken in the same order.
        {"ties: then the cheaper second steps", 4, kModeStereo, -1, 0.0, 2, {},
         kFixedTable4Stereo + 3 * 68 + 67, {2, 1, 0, 0}, {2, 0, 0, 0}, 67 - 2 * 24},
        // Subband 0 (SMR 20) opens for 68 bits; subband 1 (SMR 15, scfsi 0: 80 bits) then does
        // not fit and is closed at 0; subband 0's next step (7 levels, 48 more bits) still
        // fits; its step after that (36 bits) does not.
        {"closed at 0, cheaper step taken", 0, kModeSingleChannel, -1, -10.0, 2,
         {{0, 0, 20.0, 2}, {0, 1, 15.0, 0}},
         kFixedTable0Mono + 68 + 48 + 10, {2, 0, 0, 0}, {0, 0, 0, 0}, 10},
        // Joint region from subband 2: the first step sends both scfsi and both channels'
        // scale factors (3 + 1), 60 + 4 + 24 = 88 bits, whichever channel is chosen.
        {"joint first step fits", 0, kModeJointStereo, 2, -50.0, 0,
         {{0, 3, 10.0, 0}, {1, 3, 12.0, 2}},
         kFixedTable0Bound2 + 88, {0, 0, 0, 1}, {0, 0, 0, 1}, 0},
        // Closed at 0; the 87 bits then open subband 0 of channel 0 (scfsi 0: 80 bits).
        {"joint first step one bit short", 0, kModeJointStereo, 2, -50.0, 0,
         {{0, 3, 10.0, 0}, {1, 3, 12.0, 2}},
         kFixedTable0Bound2 + 88 - 1, {1, 0, 0, 0}, {0, 0, 0, 0}, 7},
        // Then 5 levels: 24 more sample bits, once for both channels.
        {"joint second step", 0, kModeJointStereo, 2, -50.0, 0,
         {{0, 3, 10.0, 0}, {1, 3, 12.0, 2}},
         kFixedTable0Bound2 + 88 + 24, {0, 0, 0, 2}, {0, 0, 0, 2}, 0},
        {"budget below the fixed cost", 0, kModeStereo, -1, 40.0, 0, {},
         100, {0, 0, 0, 0}, {0, 0, 0, 0}, 100 - kFixedTable0Stereo},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AllocationFrame f;
        f.ConfigureLayer2(c.table, c.mode, false);
        if (c.bound >= 0) f.params.bound = c.bound;
        f.FillSmr(c.smr);
        f.FillScfsi(c.scfsi);
        for (const SubbandSetting& s : c.settings) {
            f.smr[s.channel][s.subband] = s.smr;
            f.scfsi[s.channel][s.subband] = s.scfsi;
        }
        f.FillAllocation(9);
        CBitAllocator allocator;
        int budget = c.budget;
        Distribute(allocator, f, budget);
        EXPECT_EQ(budget, c.leftover);
        const FirstSubbands* expected[2] = {&c.channel0, &c.channel1};
        for (int ch = 0; ch < f.params.channels; ++ch) {
            for (int sb = 0; sb < 32; ++sb) {
                const int want = sb < 4 ? (*expected[ch])[static_cast<size_t>(sb)] : 0;
                EXPECT_EQ(f.allocation[ch][sb], want) << "channel " << ch << " subband " << sb;
            }
        }
    }
}

TEST(BitAllocationLayer2, SingleChannelLeavesChannel1Alone) {
    AllocationFrame f;
    f.ConfigureLayer2(1, kModeSingleChannel, false);
    for (int sb = 0; sb < 32; ++sb) {
        f.smr[0][sb] = 40.0 - sb;
        f.scfsi[0][sb] = sb % 4;
    }
    f.FillAllocation(-7);
    CBitAllocator allocator;
    int budget = 2000;
    Allocate(allocator, f, budget);
    for (int sb = 0; sb < 32; ++sb) EXPECT_EQ(f.allocation[1][sb], -7) << "subband " << sb;
    for (int sb = 30; sb < 32; ++sb) EXPECT_EQ(f.allocation[0][sb], 0) << "subband " << sb;
    EXPECT_GT(f.allocation[0][0], 0);
    EXPECT_EQ(budget, 2000 - WrittenBitsLayer2(f));
}

TEST(BitAllocationLayer2, CrcAllowanceIsTakenOnceAndKept) {
    // With every SMR -10 dB no subband needs bits, and a budget of exactly the fixed cost
    // leaves no room for a step: the leftover shows the CRC bits the distribution subtracted.
    AllocationFrame f;
    f.ConfigureLayer2(2, kModeStereo, true);
    f.FillSmr(-10.0);
    f.FillScfsi(2);
    const int fixedWithCrc = kHeader + 16 + 2 * 26;

    CBitAllocator allocator;
    EXPECT_EQ(Estimate(allocator, f), fixedWithCrc);
    int budget = fixedWithCrc;
    Distribute(allocator, f, budget);
    EXPECT_EQ(budget, 0);

    // The estimate follows the header on every call; the distribution keeps what it took.
    f.header.errorProtection = 0;
    EXPECT_EQ(Estimate(allocator, f), fixedWithCrc - 16);
    budget = fixedWithCrc;
    Distribute(allocator, f, budget);
    EXPECT_EQ(budget, 0);

    CBitAllocator withoutCrc;
    budget = fixedWithCrc;
    Distribute(withoutCrc, f, budget);
    EXPECT_EQ(budget, 16);
}

}  // namespace
}  // namespace HalyxMpEncoder::test
