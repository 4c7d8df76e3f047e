// Over many random frames: the bits the chosen allocation needs, counted from the coding rules,
// never exceed the frame and leave exactly the returned leftover.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "AllocationFrame.h"
#include "allocation/BitAllocation.h"
#include "dsp/DspSelect.h"
#include "tables/Bitrates.h"
#include "tables/Quantizer.h"

namespace HalyxMpEncoder::test {
namespace {

constexpr int kModes[4] = {kModeStereo, kModeJointStereo, kModeDualChannel, kModeSingleChannel};
constexpr int kSentinel = -7;

// A frame length in bits of a real stream: the layer's slots for a listed bitrate and sampling
// rate, padded or not.
int RealFrameBits(std::mt19937& rng, int layer) {
    const int version = static_cast<int>(rng() % 2);
    const int bitrateIndex = 1 + static_cast<int>(rng() % 14);
    const double kHz = kSampleRateTable[version][rng() % 3];
    const int kbps = kBitrateTable[version][layer - 1][bitrateIndex];
    const int padding = static_cast<int>(rng() % 2);
    if (layer == 1) return (static_cast<int>(12.0 * kbps / kHz) + padding) * 32;
    const double slotsPerKbps = version == 1 ? 144.0 : 72.0;
    return (static_cast<int>(slotsPerKbps * kbps / kHz) + padding) * 8;
}

// SMRs of every kind the model produces, plus values exactly on an SNR and above every SNR.
double RandomSmr(std::mt19937& rng) {
    const int kind = static_cast<int>(rng() % 10);
    if (kind == 0) return 0.0;
    if (kind == 1) return kSnrTable[rng() % 18];
    if (kind == 2) return std::uniform_real_distribution<double>(99.0, 130.0)(rng);
    return std::uniform_real_distribution<double>(-30.0, 100.0)(rng);
}

struct Outcome {
    int layer;
    int budget;
    int leftover;
};

// Checks the allocation of one frame against the coding rules.
void CheckFrame(AllocationFrame& f, const Outcome& o) {
    const FrameParams& p = f.params;
    const int written = o.layer == 1 ? WrittenBitsLayer1(f) : WrittenBitsLayer2(f);
    ASSERT_EQ(o.leftover, o.budget - written);

    // Only a frame whose fixed part (header, CRC, allocation fields) exceeds the budget
    // overruns it, and then nothing is coded at all.
    bool anyCoded = false;
    for (int ch = 0; ch < p.channels; ++ch)
        for (int sb = 0; sb < 32; ++sb) anyCoded = anyCoded || f.allocation[ch][sb] != 0;
    if (o.leftover < 0) {
        EXPECT_FALSE(anyCoded) << "overran the budget by " << -o.leftover;
    }

    for (int ch = 0; ch < p.channels; ++ch) {
        for (int sb = 0; sb < 32; ++sb) {
            const int a = f.allocation[ch][sb];
            if (o.layer == 1) {
                EXPECT_TRUE(a >= 0 && a <= 14) << a;
            } else if (sb < p.sblimit) {
                const int nbal = kAllocationTables.t[p.tableIndex][sb][0].bits;
                EXPECT_TRUE(a >= 0 && a < (1 << nbal)) << a;
            } else {
                EXPECT_EQ(a, 0) << "subband " << sb << " above the limit";
            }
        }
    }
    if (p.channels == 2) {
        for (int sb = p.bound; sb < 32; ++sb)
            EXPECT_EQ(f.allocation[0][sb], f.allocation[1][sb]) << "joint subband " << sb;
    } else {
        for (int sb = 0; sb < 32; ++sb) EXPECT_EQ(f.allocation[1][sb], kSentinel);
    }

    // Layer II ends only when no further step fits: every entry below its highest index was
    // refused a step that would still not fit in the leftover bits.
    if (o.layer == 2 && o.leftover >= 0) {
        for (int sb = 0; sb < p.sblimit; ++sb) {
            const int highest = (1 << kAllocationTables.t[p.tableIndex][sb][0].bits) - 1;
            const bool joint = p.channels == 2 && sb >= p.bound;
            for (int ch = 0; ch < (joint ? 1 : p.channels); ++ch) {
                if (f.allocation[ch][sb] >= highest) continue;
                ++f.allocation[ch][sb];
                if (joint) ++f.allocation[1][sb];
                const int stepBits = WrittenBitsLayer2(f) - written;
                --f.allocation[ch][sb];
                if (joint) --f.allocation[1][sb];
                EXPECT_GT(stepBits, o.leftover) << "channel " << ch << " subband " << sb;
            }
        }
    }
}

TEST(BitAllocationInvariant, BitsCountedEqualBitsWritten) {
    std::mt19937 rng(20240611);
    for (int frame = 0; frame < 4000; ++frame) {
        const int layer = 1 + frame % 2;
        const int mode = kModes[rng() % 4];
        const bool crc = rng() % 2 == 0;
        const int table = static_cast<int>(rng() % kAllocationTableCount);

        AllocationFrame f;
        if (layer == 1) {
            f.ConfigureLayer1(mode, crc);
        } else {
            f.ConfigureLayer2(table, mode, crc);
        }
        for (auto& row : f.smr)
            for (double& v : row) v = RandomSmr(rng);
        for (auto& row : f.scfsi)
            for (int& v : row) v = static_cast<int>(rng() % 4);
        f.FillAllocation(kSentinel);

        // Joint stereo runs the decision, or half of the time the distribution alone with any
        // bound, as a bound left over from an earlier frame would be.
        const bool decide = mode != kModeJointStereo || rng() % 2 == 0;
        if (!decide) f.params.bound = JointStereoBound(layer, static_cast<int>(rng() % 4));

        const int budget = RealFrameBits(rng, layer);
        int leftover = budget;
        CBitAllocator allocator;
        if (layer == 1) {
            if (decide) {
                f.Apply(allocator.AllocateBitsLayer1(f.smr, f.allocation, leftover, f.params,
                                                     kSnrTable));
            } else {
                allocator.DistributeBitsLayer1(f.smr, f.allocation, leftover, f.params, kSnrTable);
            }
        } else if (decide) {
            f.Apply(allocator.AllocateBitsLayer2(f.smr, f.scfsi, f.allocation, leftover, f.params,
                                                 kAllocationTables.t, kSnrTable));
        } else {
            allocator.DistributeBitsLayer2(f.smr, f.scfsi, f.allocation, leftover, f.params,
                                           kAllocationTables.t, kSnrTable);
        }

        SCOPED_TRACE(testing::Message() << "frame " << frame << ": layer " << layer << ", mode "
                                        << mode << ", crc " << crc << ", table " << table
                                        << ", bound " << f.params.bound << ", budget " << budget);
        if (mode == kModeJointStereo && decide) {
            const int sblimit = f.params.sblimit;
            if (f.header.mode == kModeStereo) {
                EXPECT_EQ(f.header.modeExtension, 0);
                EXPECT_EQ(f.params.bound, sblimit);
            } else {
                ASSERT_EQ(f.header.mode, kModeJointStereo);
                EXPECT_EQ(f.params.bound, JointStereoBound(layer, f.header.modeExtension));
            }
        } else {
            EXPECT_EQ(f.header.mode, mode);
        }
        CheckFrame(f, {layer, budget, leftover});
        if (HasFailure()) break;
    }
}

// Every form of the Layer II search this processor runs (the tournament, the block scans of
// each kernel's table, the whole search in registers) gives the same allocation and leftover:
// frames of every table and mode, any bound, budgets from below the fixed part to more than
// every subband can take, and SMRs with many ties, infinities and NaN.
TEST(BitAllocationInvariant, EverySearchFormChoosesAlike) {
    std::vector<std::pair<std::string, KeySearchRoutines>> forms;
    for (KernelKind kind : CompiledKernels()) {
        if (!KernelRunsHere(kind)) continue;
        const VectorRoutines r = ChooseNamedKernel(kind).routines;
        if (r.findLowestKey == nullptr) continue;
        forms.emplace_back(std::string(KernelName(kind)) + " scan",
                           KeySearchRoutines{r.lowestOfEight, r.findLowestKey, nullptr});
        if (r.ladderSearch != nullptr) {
            forms.emplace_back(std::string(KernelName(kind)) + " ladder",
                               KeySearchRoutines{r.lowestOfEight, r.findLowestKey, r.ladderSearch});
        }
    }
    if (forms.empty()) GTEST_SKIP() << "no vector search on this processor";
    constexpr double kInf = std::numeric_limits<double>::infinity();
    std::mt19937 rng(20261225u);
    for (int frame = 0; frame < 3000; ++frame) {
        const int mode = kModes[rng() % 4];
        const int table = static_cast<int>(rng() % kAllocationTableCount);
        AllocationFrame f;
        f.ConfigureLayer2(table, mode, rng() % 2 == 0);
        if (mode == kModeJointStereo)
            f.params.bound = JointStereoBound(2, static_cast<int>(rng() % 4));
        const int kind = frame % 4;
        for (auto& row : f.smr) {
            for (double& v : row) {
                const int pick = static_cast<int>(rng() % 40);
                // A few values only, so that keys tie; or any value; now and then an infinity
                // or NaN.
                v = pick == 0   ? kInf
                    : pick == 1 ? -kInf
                    : pick == 2 ? std::numeric_limits<double>::quiet_NaN()
                    : kind == 0 ? static_cast<double>(rng() % 4) * 6.0
                                : RandomSmr(rng);
            }
        }
        for (auto& row : f.scfsi)
            for (int& v : row) v = static_cast<int>(rng() % 4);
        const int budget = kind == 1   ? static_cast<int>(rng() % 400)
                           : kind == 2 ? 40000
                                       : RealFrameBits(rng, 2);
        SCOPED_TRACE(testing::Message()
                     << "frame " << frame << ": mode " << mode << ", table " << table << ", bound "
                     << f.params.bound << ", budget " << budget);
        CBitAllocator tournament;
        int expectedLeftover = budget;
        tournament.DistributeBitsLayer2(f.smr, f.scfsi, f.allocation, expectedLeftover, f.params,
                                        kAllocationTables.t, kSnrTable);
        BitAllocation expected;
        std::memcpy(expected, f.allocation, sizeof expected);
        for (const auto& [name, routines] : forms) {
            SCOPED_TRACE(name);
            CBitAllocator allocator;
            allocator.SetKeySearch(routines);
            f.FillAllocation(kSentinel);
            int leftover = budget;
            allocator.DistributeBitsLayer2(f.smr, f.scfsi, f.allocation, leftover, f.params,
                                           kAllocationTables.t, kSnrTable);
            ASSERT_EQ(leftover, expectedLeftover);
            for (int ch = 0; ch < f.params.channels; ++ch) {
                for (int sb = 0; sb < kSubbands; ++sb) {
                    ASSERT_EQ(f.allocation[ch][sb], expected[ch][sb]) << ch << " " << sb;
                }
            }
        }
    }
}

}  // namespace
}  // namespace HalyxMpEncoder::test
