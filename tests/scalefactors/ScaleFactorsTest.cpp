// Scale factor index search of both layers and the joint-stereo mean.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "dsp/DspSelect.h"
#include "scalefactors/ScaleFactors.h"
#include "tables/ScaleFactorTable.h"

namespace HalyxMpEncoder {
namespace {

constexpr int kUnwritten = -1;            // sentinel for index cells a routine must not touch
constexpr float kUnwrittenSample = 7.0f;  // sentinel for joint samples that must stay

struct Buffers {
    SubbandSamples samples{};
    JointSubbandSamples joint{};
    ScaleFactorIndices indices{};
    JointScaleFactorIndices jointIndices{};

    void FillIndices(int value) {
        for (auto& channel : indices)
            for (auto& part : channel)
                for (int& index : part) index = value;
        for (auto& part : jointIndices)
            for (int& index : part) index = value;
    }
    void FillJoint(float value) {
        for (auto& part : joint)
            for (auto& granule : part)
                for (float& sample : granule) sample = value;
    }
    // Seeded samples of up to full scale in every cell.
    void FillRandom(uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        for (auto& channel : samples)
            for (auto& part : channel)
                for (auto& granule : part)
                    for (float& sample : granule) sample = dist(rng);
    }
};

class ScaleFactorsTest : public ::testing::Test {
protected:
    void SetUp() override { b_ = std::make_unique<Buffers>(); }
    std::unique_ptr<Buffers> b_;
};

// Largest absolute sample of a subband's 12 granules and the index it must get.
struct IndexCase {
    const char* name;
    float peak;       // sample value at peakGranule
    int peakGranule;  // the other granules hold peak / 4 with alternating signs
    int expected;
};

const float kAboveOne = std::nextafter(1.0f, 2.0f);
const float kBelowHalf = std::nextafter(0.5f, 0.0f);
const float kAboveHalf = std::nextafter(0.5f, 1.0f);

const IndexCase kIndexCases[] = {
    {"silence", 0.0f, 0, 62},
    {"exactly 1.0 takes entry 3", 1.0f, 3, 3},
    {"-1.0 counts by magnitude", -1.0f, 7, 3},
    {"just above 1.0", kAboveOne, 0, 2},
    {"exactly 2.0 takes entry 0", 2.0f, 11, 0},
    {"above 2.0 keeps 0", 2.5f, 5, 0},
    {"huge keeps 0", -1.0e30f, 1, 0},
    {"exactly 0.5 takes entry 6", 0.5f, 11, 6},
    {"just below 0.5 still entry 6", kBelowHalf, 2, 6},
    {"just above 0.5", kAboveHalf, 9, 5},
    {"0.25 takes entry 9", -0.25f, 0, 9},
    {"below the smallest entry", 1.0e-6f, 4, 62},
    {"between entries 61 and 62", 1.3e-6f, 6, 61},
    // Entry 54 is printed as 0.00000762939453, just below 2^-17, so 2^-17 needs entry 53.
    {"2^-17 lies above its printed entry", 0.00000762939453125f, 10, 53},
};

void PlaceCase(ChannelSubbandSamples& channel, int part, int sb, const IndexCase& c) {
    for (int g = 0; g < kGranules; ++g) {
        const float other = (g % 2 == 0 ? 0.25f : -0.25f) * c.peak;
        channel[part][g][sb] = g == c.peakGranule ? c.peak : other;
    }
}

TEST_F(ScaleFactorsTest, IndexSearchBothLayers) {
    for (const IndexCase& c : kIndexCases) {
        SCOPED_TRACE(c.name);
        b_->FillIndices(kUnwritten);
        // The case sits in channel 1, subband 17, every part; the rest is silence.
        for (int part = 0; part < kParts; ++part) PlaceCase(b_->samples[1], part, 17, c);

        ComputeScaleFactorsLayer1(b_->samples, b_->indices, 2, kScaleFactorTable);
        EXPECT_EQ(b_->indices[1][0][17], c.expected);
        EXPECT_EQ(b_->indices[1][0][16], 62);

        ComputeScaleFactorsLayer2(b_->samples, b_->indices, 2, 30, kScaleFactorTable);
        for (int part = 0; part < kParts; ++part) {
            EXPECT_EQ(b_->indices[1][part][17], c.expected) << "part " << part;
            EXPECT_EQ(b_->indices[0][part][17], 62) << "part " << part;
        }
        for (int part = 0; part < kParts; ++part)
            PlaceCase(b_->samples[1], part, 17, {"", 0, 0, 0});
    }
}

TEST_F(ScaleFactorsTest, IndexSearchUsesTheGivenTable) {
    // The encoder passes its own copy; the search must read it, not a built-in one.
    double table[64];
    for (int n = 0; n < 64; ++n) table[n] = kScaleFactorTable[n];
    table[40] = 1.0;  // now the largest index whose entry covers 1.0
    b_->samples[0][0][0][4] = 1.0f;
    ComputeScaleFactorsLayer1(b_->samples, b_->indices, 1, table);
    EXPECT_EQ(b_->indices[0][0][4], 40);
}

// The index is the largest whose entry covers the peak, checked against that definition read
// as a scan, at every entry of the standard table, one float step either side of it, and at 0,
// NaN, infinity, subnormal peaks, either side of every power of two the entries span, and
// peaks beyond the first entry; with entries that rise, where no run of covering entries from
// index 0 can be assumed; with a run of equal entries (more to one binary exponent than the
// standard table has); and with a last entry too small for a float's exponent range.
TEST(ScaleFactorIndexSearch, LargestCoveringIndexAtEveryBoundary) {
    double rising[64];
    double crowded[64];
    double tiny[64];
    for (int n = 0; n < 64; ++n) rising[n] = crowded[n] = tiny[n] = kScaleFactorTable[n];
    rising[50] = 0.5;
    rising[7] = 1.9;
    for (int n = 10; n <= 20; ++n) crowded[n] = 0.2;
    tiny[62] = 1.0e-300;
    // Entries that never rise, past float range at the top and through zero and -infinity at
    // the bottom, and entries a hair off a float (the vector form compares in float).
    double wide[64];
    for (int n = 0; n < 64; ++n) wide[n] = kScaleFactorTable[n];
    wide[0] = HUGE_VAL;
    wide[1] = 1.0e300;
    wide[2] = static_cast<double>(FLT_MAX) * 1.5;
    wide[5] = std::nextafter(static_cast<double>(static_cast<float>(wide[5])), 4.0);
    wide[6] = std::nextafter(static_cast<double>(static_cast<float>(wide[6])), 0.0);
    wide[59] = 0.0;
    wide[60] = -0.0;
    wide[61] = -1.0e-300;
    wide[62] = -HUGE_VAL;
    // Each form of the search: the scalar one and the vector form of each kernel's table.
    std::vector<std::pair<const char*, ScaleFactorIndicesFn>> forms = {{"scalar", nullptr}};
    for (KernelKind kind : CompiledKernels()) {
        if (!KernelRunsHere(kind)) continue;
        const ScaleFactorIndicesFn vector = ChooseNamedKernel(kind).routines.scaleFactorIndices;
        if (vector != nullptr) forms.emplace_back(KernelName(kind), vector);
    }
    std::vector<float> peaks = {0.0f,
                                -0.0f,
                                std::nanf(""),
                                2.5f,
                                -3.0f,
                                FLT_MAX,
                                HUGE_VALF,
                                FLT_MIN,
                                1.0e-40f,
                                0.2f,
                                std::nextafter(0.2f, 1.0f)};
    for (int n = 0; n < 63; ++n) {
        const float at = static_cast<float>(kScaleFactorTable[n]);
        peaks.insert(peaks.end(), {at, std::nextafter(at, 0.0f), std::nextafter(at, 4.0f), -at});
    }
    for (int e = -24; e <= 3; ++e) {
        const float power = std::ldexp(1.0f, e);
        peaks.insert(peaks.end(), {power, std::nextafter(power, 0.0f)});
    }
    for (const auto& [form, vector] : forms)
        for (const double* table :
             {static_cast<const double*>(kScaleFactorTable), static_cast<const double*>(rising),
              static_cast<const double*>(crowded), static_cast<const double*>(tiny),
              static_cast<const double*>(wide)}) {
            SCOPED_TRACE(form);
            for (size_t first = 0; first < peaks.size(); first += kSubbands) {
                ChannelSubbandSamples samples = {};  // the peaks in the frame's first third
                for (int sb = 0; sb < kSubbands && first + static_cast<size_t>(sb) < peaks.size();
                     ++sb) {
                    samples[0][static_cast<int>(first / kSubbands) % kGranules][sb] =
                        peaks[first + static_cast<size_t>(sb)];
                }
                ChannelScaleFactorIndices indices{};
                ComputeScaleFactorsLayer1(&samples, &indices, 1, table, vector);
                for (int sb = 0; sb < kSubbands; ++sb) {
                    double peak = 0.0;
                    for (int g = 0; g < kGranules; ++g) {
                        const double m = std::fabs(static_cast<double>(samples[0][g][sb]));
                        if (m > peak || std::isnan(m)) peak = m;
                    }
                    int want = 0;
                    for (int n = 62; n >= 0; --n) {
                        if (table[n] >= peak) {
                            want = n;
                            break;
                        }
                    }
                    SCOPED_TRACE(::testing::Message() << "peak " << peak << " table "
                                                      << (table == rising    ? "rising"
                                                          : table == crowded ? "crowded"
                                                          : table == tiny    ? "tiny"
                                                          : table == wide    ? "wide"
                                                                             : "standard"));
                    EXPECT_EQ(indices[0][sb], want);
                }
            }
        }
}

TEST_F(ScaleFactorsTest, Layer2SubbandLimitGivesNoScaleFactorIndex) {
    const int limits[] = {0, 8, 12, 27, 30, 32};
    for (int sblimit : limits) {
        SCOPED_TRACE(sblimit);
        b_->FillRandom(1234u + static_cast<uint32_t>(sblimit));
        b_->FillIndices(kUnwritten);
        ScaleFactorIndices layer1{};
        CombineJointStereoLayer2(b_->samples, b_->joint, 32);

        ComputeScaleFactorsLayer2(b_->samples, b_->indices, 2, sblimit, kScaleFactorTable);
        ComputeScaleFactorsLayer2(&b_->joint, &b_->jointIndices, 1, sblimit, kScaleFactorTable);
        for (int part = 0; part < kParts; ++part) {
            SCOPED_TRACE(part);
            // Layer I's search on the same part is the reference for the coded subbands.
            for (int ch = 0; ch < 2; ++ch) {
                ChannelSubbandSamples one{};
                for (int g = 0; g < kGranules; ++g)
                    for (int sb = 0; sb < kSubbands; ++sb)
                        one[0][g][sb] = b_->samples[ch][part][g][sb];
                ComputeScaleFactorsLayer1(&one, &layer1[ch], 1, kScaleFactorTable);
                for (int sb = 0; sb < kSubbands; ++sb) {
                    const int expected = sb < sblimit ? layer1[ch][0][sb] : kNoScaleFactorIndex;
                    EXPECT_EQ(b_->indices[ch][part][sb], expected) << "ch " << ch << " sb " << sb;
                }
            }
            for (int sb = 0; sb < kSubbands; ++sb) {
                if (sb < sblimit) {
                    EXPECT_GE(b_->jointIndices[part][sb], 0) << "sb " << sb;
                    EXPECT_LE(b_->jointIndices[part][sb], 62) << "sb " << sb;
                } else {
                    EXPECT_EQ(b_->jointIndices[part][sb], kNoScaleFactorIndex) << "sb " << sb;
                }
            }
        }
    }
}

TEST_F(ScaleFactorsTest, Layer1WritesPartZeroOnlyAndNever63) {
    // Large samples in the high subbands too: Layer I codes all 32 whatever the limit.
    b_->FillRandom(99u);
    b_->FillIndices(kUnwritten);
    CombineJointStereoLayer1(b_->samples, b_->joint);
    ComputeScaleFactorsLayer1(b_->samples, b_->indices, 2, kScaleFactorTable);
    ComputeScaleFactorsLayer1(&b_->joint, &b_->jointIndices, 1, kScaleFactorTable);
    for (int sb = 0; sb < kSubbands; ++sb) {
        SCOPED_TRACE(sb);
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_GE(b_->indices[ch][0][sb], 0);
            EXPECT_LE(b_->indices[ch][0][sb], 62);
            EXPECT_EQ(b_->indices[ch][1][sb], kUnwritten);
            EXPECT_EQ(b_->indices[ch][2][sb], kUnwritten);
        }
        EXPECT_GE(b_->jointIndices[0][sb], 0);
        EXPECT_LE(b_->jointIndices[0][sb], 62);
        EXPECT_EQ(b_->jointIndices[1][sb], kUnwritten);
        EXPECT_EQ(b_->jointIndices[2][sb], kUnwritten);
    }
}

TEST_F(ScaleFactorsTest, MonoTouchesChannelZeroOnly) {
    b_->FillRandom(7u);
    b_->FillIndices(kUnwritten);
    ComputeScaleFactorsLayer1(b_->samples, b_->indices, 1, kScaleFactorTable);
    ComputeScaleFactorsLayer2(b_->samples, b_->indices, 1, 27, kScaleFactorTable);
    for (int part = 0; part < kParts; ++part) {
        for (int sb = 0; sb < kSubbands; ++sb) {
            EXPECT_NE(b_->indices[0][part][sb], kUnwritten);
            EXPECT_EQ(b_->indices[1][part][sb], kUnwritten);
        }
    }
}

struct JointCase {
    const char* name;
    float left;
    float right;
    float expected;
};

const JointCase kJointCases[] = {
    {"equal channels", 0.75f, 0.75f, 0.75f},
    {"right = -left", 0.3f, -0.3f, 0.0f},
    {"plain mean", 1.0f, 0.5f, 0.75f},
    // A float sum would overflow to infinity; the mean itself fits.
    {"largest floats", FLT_MAX, FLT_MAX, FLT_MAX},
    {"largest negative floats", -FLT_MAX, -FLT_MAX, -FLT_MAX},
    // Exact mean 0.5 + 2^-25 lies halfway between floats; the single rounding goes to even.
    {"halfway rounds to even", 1.0f, 0.000000059604644775390625f, 0.5f},
    // Exact mean 2^-150, half the smallest subnormal, rounds to even (zero).
    {"below the smallest subnormal", 1.4012984643e-45f, 0.0f, 0.0f},
};

TEST_F(ScaleFactorsTest, JointMeanRoundedOnce) {
    for (const JointCase& c : kJointCases) {
        SCOPED_TRACE(c.name);
        b_->samples[0][2][11][29] = c.left;
        b_->samples[1][2][11][29] = c.right;
        b_->samples[0][0][5][31] = c.left;
        b_->samples[1][0][5][31] = c.right;
        CombineJointStereoLayer2(b_->samples, b_->joint, 30);
        CombineJointStereoLayer1(b_->samples, b_->joint);
        EXPECT_EQ(b_->joint[2][11][29], c.expected);
        EXPECT_EQ(b_->joint[0][5][31], c.expected);
    }
}

TEST_F(ScaleFactorsTest, JointCombinationCoverage) {
    b_->FillRandom(5u);
    // Layer I: part 0, all subbands; parts 1 and 2 are left alone.
    b_->FillJoint(kUnwrittenSample);
    CombineJointStereoLayer1(b_->samples, b_->joint);
    for (int part = 0; part < kParts; ++part)
        for (int g = 0; g < kGranules; ++g)
            for (int sb = 0; sb < kSubbands; ++sb) {
                if (part == 0)
                    EXPECT_NE(b_->joint[part][g][sb], kUnwrittenSample);
                else
                    EXPECT_EQ(b_->joint[part][g][sb], kUnwrittenSample);
            }
    // Layer II: every part below the limit; the subbands above it keep what they held.
    b_->FillJoint(kUnwrittenSample);
    CombineJointStereoLayer2(b_->samples, b_->joint, 12);
    for (int part = 0; part < kParts; ++part)
        for (int g = 0; g < kGranules; ++g)
            for (int sb = 0; sb < kSubbands; ++sb) {
                if (sb < 12)
                    EXPECT_NE(b_->joint[part][g][sb], kUnwrittenSample);
                else
                    EXPECT_EQ(b_->joint[part][g][sb], kUnwrittenSample);
            }
}

TEST_F(ScaleFactorsTest, OppositeChannelsGiveSilentJointIndices) {
    b_->FillRandom(11u);
    for (int part = 0; part < kParts; ++part)
        for (int g = 0; g < kGranules; ++g)
            for (int sb = 0; sb < kSubbands; ++sb)
                b_->samples[1][part][g][sb] = -b_->samples[0][part][g][sb];

    CombineJointStereoLayer2(b_->samples, b_->joint, 30);
    ComputeScaleFactorsLayer2(&b_->joint, &b_->jointIndices, 1, 30, kScaleFactorTable);
    for (int part = 0; part < kParts; ++part)
        for (int sb = 0; sb < kSubbands; ++sb)
            EXPECT_EQ(b_->jointIndices[part][sb], sb < 30 ? 62 : kNoScaleFactorIndex);

    CombineJointStereoLayer1(b_->samples, b_->joint);
    ComputeScaleFactorsLayer1(&b_->joint, &b_->jointIndices, 1, kScaleFactorTable);
    for (int sb = 0; sb < kSubbands; ++sb) EXPECT_EQ(b_->jointIndices[0][sb], 62);
}

}  // namespace
}  // namespace HalyxMpEncoder
