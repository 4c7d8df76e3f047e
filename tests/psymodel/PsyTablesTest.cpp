// Model 2 tables: threshold in quiet, partitions, spreading, window and the accepted rates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "PsyModel2Peer.h"
#include "tables/Model2Thresholds.h"

namespace HalyxMpEncoder {
namespace {

using Peer = PsyModel2TestPeer;
constexpr int kLines = CPsyModel2::kLines;
constexpr int kPartitions = CPsyModel2::kPartitions;
constexpr double kRates[kModel2Rates] = {32000.0, 44100.0, 48000.0};

// A value-returning helper can't use ASSERT, so a failed build is only recorded here and the model
// is still returned. Later checks in the same test then run on a model without tables.
std::unique_ptr<CPsyModel2> Built(double rate, int layer = 2) {
    auto model = std::make_unique<CPsyModel2>();
    EXPECT_TRUE(model->BuildModel2Tables(rate, layer));
    return model;
}

// Terhardt's threshold in quiet in dB at f kHz.
double Terhardt(double f) {
    return 3.64 * std::pow(f, -0.8) - 6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) +
           0.001 * std::pow(f, 4.0);
}

// End (exclusive) of the run of lines sharing one threshold value that contains line l.
int RunEnd(int l) {
    if (l < 48) return l + 1;
    if (l < 96) return 48 + 2 * ((l - 48) / 2) + 2;
    if (l < 192) return 96 + 4 * ((l - 96) / 4) + 4;
    return 192 + 8 * ((l - 192) / 8) + 8;
}

double EnergyOfDb(double db) { return std::pow(10.0, (db + 41.837376) / 10.0); }

TEST(QuietThreshold, TellingRows) {
    // Energies listed to compare with: they are single-precision values a few float steps
    // below the formula's exact value, so they are checked to a relative 1e-6.
    struct Case {
        int rate;
        // Both ends are inclusive, and each line in the range must hold the same value.
        int first, last;
        double db;
        double energy;  // 0: not listed
    };
    const Case cases[] = {
        {0, 0, 0, 58.23, 10156347392.0},
        {0, 1, 1, 33.44, 33708348.0},
        {0, 104, 107, -4.97, 0.0},
        {1, 0, 0, 45.05, 488357088.0},
        {1, 76, 77, -4.98, 0.0},
        {2, 0, 0, 42.10, 247592464.0},
        {2, 68, 69, -4.98, 0.0},
        {0, 480, 512, 96.0, 60776765194240.0},
        {1, 464, 512, 96.0, 60776765194240.0},
        {2, 428, 512, 96.0, 60776765194240.0},
    };
    for (const Case& c : cases) {
        for (int l = c.first; l <= c.last; ++l) {
            SCOPED_TRACE(testing::Message() << "rate index " << c.rate << " line " << l);
            // The dB values are two-decimal constants, so they must match exactly; only the
            // energies get a tolerance.
            EXPECT_EQ(kQuietThresholdDb[c.rate][l], c.db);
            if (c.energy != 0.0) {
                EXPECT_NEAR(kQuietThreshold[c.rate][l], c.energy, c.energy * 1e-6);
            }
        }
    }
    // The listed minima are the lowest values of their tables, and only there.
    const struct { int rate, first, last; } minima[] = {{0, 104, 107}, {1, 76, 77}, {2, 68, 69}};
    for (const auto& m : minima) {
        SCOPED_TRACE(testing::Message() << "rate index " << m.rate);
        for (int l = 0; l < kLines; ++l) {
            if (l < m.first || l > m.last) {
                EXPECT_GT(kQuietThresholdDb[m.rate][l], kQuietThresholdDb[m.rate][m.first]) << l;
            }
        }
    }
}

// Every entry follows the rule (rounded to 0.01 dB at the top frequency of its run) except the
// overridden top lines and the listed corrections, and every energy follows from its dB value.
TEST(QuietThreshold, FollowsRuleExceptListedLines) {
    struct Override {
        int rate, first, last;
        double db;
    };
    const Override overrides[] = {
        {0, 472, 479, 51.03}, {0, 480, 512, 96.00}, {1, 50, 51, -1.37},   {1, 100, 103, -1.33},
        {1, 144, 147, 2.45},  {1, 248, 255, 15.30}, {1, 264, 271, 19.33}, {1, 304, 311, 33.04},
        {1, 312, 319, 36.51}, {1, 320, 327, 40.24}, {1, 328, 335, 44.26}, {1, 336, 343, 48.58},
        {1, 344, 351, 53.21}, {1, 352, 359, 58.17}, {1, 360, 367, 63.48}, {1, 368, 463, 69.13},
        {1, 464, 512, 96.00}, {2, 328, 331, 61.94}, {2, 332, 427, 68.00}, {2, 428, 512, 96.00},
    };
    for (int r = 0; r < kModel2Rates; ++r) {
        for (int l = 0; l < kLines; ++l) {
            SCOPED_TRACE(testing::Message() << "rate index " << r << " line " << l);
            const Override* hit = nullptr;
            for (const Override& o : overrides) {
                if (o.rate == r && l >= o.first && l <= o.last) hit = &o;
            }
            const double db = kQuietThresholdDb[r][l];
            if (hit != nullptr) {
                EXPECT_EQ(db, hit->db);
            } else {
                // Run end times line spacing (rate / 1024 Hz), turned into kHz because the formula
                // takes kHz.
                const double exact = Terhardt(RunEnd(l) * kRates[r] / 1024.0 / 1000.0);
                // Rounding to 0.01 dB moves a value by at most 0.005; the 1e-9 absorbs the error
                // of holding decimals in binary.
                EXPECT_LE(std::fabs(db - exact), 0.005 + 1e-9);
            }
            const double e = EnergyOfDb(db);
            // The absolute 0.005 matters for small energies. At 96 dB the energy is about 6.1e13,
            // where doubles themselves are coarser, so the relative term adds about 0.06.
            EXPECT_LE(std::fabs(kQuietThreshold[r][l] - e), 0.005 + e * 1e-15);
        }
    }
}

TEST(QuietThreshold, SelectCopiesOneVariantOrNothing) {
    double dst[kLines];
    for (int r = 0; r < kModel2Rates; ++r) {
        CPsyModel2::SelectQuietThreshold(dst, r);
        for (int l = 0; l < kLines; ++l) ASSERT_EQ(dst[l], kQuietThreshold[r][l]) << r << " " << l;
    }
    for (int bad : {3, 4, -1}) {
        // Energies are positive, so a leftover -7 proves that an index outside 0 to 2 wrote
        // nothing, not even part of a row.
        for (double& d : dst) d = -7.0;
        CPsyModel2::SelectQuietThreshold(dst, bad);
        for (double d : dst) ASSERT_EQ(d, -7.0) << bad;
    }
}

TEST(Model2Tables, PartitionsPerRate) {
    struct Case {
        double rate;
        int formed;
        int leading;       // partitions at the start that hold ...
        int leadingLines;  // ... this many lines each
    };
    const Case cases[] = {{32000.0, 59, 18, 2}, {44100.0, 63, 15, 1}, {48000.0, 63, 16, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        auto model = Built(c.rate);
        int formed = 0, lines = 0;
        for (int p = 0; p < kPartitions; ++p) {
            if (Peer::PartitionLines(*model, p) > 0) ++formed;
            lines += Peer::PartitionLines(*model, p);
        }
        EXPECT_EQ(formed, c.formed);
        EXPECT_EQ(lines, kLines);
        for (int p = 0; p < c.leading; ++p) {
            EXPECT_EQ(Peer::PartitionLines(*model, p), c.leadingLines) << p;
        }
        // The leading group must end exactly here, so a longer run of equal partitions fails too.
        EXPECT_NE(Peer::PartitionLines(*model, c.leading), c.leadingLines);
        // Starting at the counted number also proves there are no gaps: if the slots from there on
        // are empty, the ones before it must all be filled.
        for (int p = formed; p < kPartitions; ++p) {
            EXPECT_EQ(Peer::PartitionLines(*model, p), 0) << p;
            EXPECT_EQ(Peer::PartitionCentre(*model, p), 0.0) << p;
        }
        // Lines fill the partitions in order, each partition's lines adjacent.
        int expected = 0, left = Peer::PartitionLines(*model, 0);
        for (int l = 0; l < kLines; ++l) {
            if (left == 0) left = Peer::PartitionLines(*model, ++expected);
            ASSERT_EQ(Peer::LinePartition(*model, l), expected) << l;
            --left;
        }
    }
}

// Above each partition's bound the analysis takes the ratio at the minimum SNR without its
// logarithm: ThresholdRatio must give that ratio there, just above the bound and far above it.
TEST(Model2Tables, MinimumSnrBoundLiesInsideTheClampedRange) {
#if !defined(MPENC_MODEL2_CLAMPED_RATIOS)
    GTEST_SKIP() << "x87 builds compute every ratio where it is used";
#endif
    int bounded = 0;
    for (const double rate : {32000.0, 44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        auto model = std::make_unique<CPsyModel2>();
        ASSERT_TRUE(model->BuildModel2Tables(rate, 2));
        for (int p = 0; p < kPartitions; ++p) {
            const double bound = Peer::MinSnrTonality(*model, p);
            // Only tonalities below 0.5 are tried, so a bound at or above that leaves nothing to
            // test. The negated form skips a NaN bound as well.
            if (!(bound < 0.5)) continue;
            ++bounded;
            for (int step = 0; step <= 40; ++step) {
                // The factor runs from 1 + 2^-52, the smallest step above 1 in a double, to 1 +
                // 2^-12. Bounds under 0.05 are raised to 0.05 first, so the steps start there
                // instead.
                const double t = std::fmax(bound, 0.05) * (1.0 + std::ldexp(1.0, -52 + step));
                if (t >= 0.5) break;
                ASSERT_EQ(Peer::ThresholdRatio(*model, p, t), Peer::MinSnrRatio(*model, p))
                    << p << " " << t;
            }
        }
    }
    // Keeps the test from passing without comparing anything, should most bounds be skipped above.
    EXPECT_GT(bounded, 20);
}

TEST(Model2Tables, SpreadingAt32kHzCountsEmptySlots) {
    auto model = Built(32000.0);
    EXPECT_EQ(Peer::PartitionCentre(*model, 0), 0.15625);  // lines 0 and 1: 0 and 0.3125 Bark
    double formedSum = 0.0;
    for (int c = 0; c < 59; ++c) formedSum += Peer::Spread(*model, 0, c);
    double emptySum = 0.0;
    // Empty slots keep a centre of 0 Bark, close to partition 0 at 0.15625, so their spreading
    // factor is near 1 and they add noticeably to the row sum. Three slots could give at most
    // 2.91, so the 3.8 below needs at least four.
    for (int c = 59; c < kPartitions; ++c) {
        EXPECT_NEAR(Peer::Spread(*model, 0, c), 0.96, 0.01) << c;
        emptySum += Peer::Spread(*model, 0, c);
    }
    EXPECT_NEAR(Peer::SpreadRowSum(*model, 0), formedSum + emptySum, 1e-9);
    EXPECT_GT(emptySum, 3.8);
    // A masker spreads with 0 dB onto itself.
    for (int p = 0; p < kPartitions; ++p) EXPECT_NEAR(Peer::Spread(*model, p, p), 1.0, 1e-4) << p;
}

TEST(Model2Tables, FftWindowStartsAboveZero) {
    auto model = Built(44100.0);
    const float* w = Peer::FftWindow(*model);
    // The window is taken half a sample early, at -0.5 for the first entry, which gives about
    // 2.35e-6 instead of 0.
    const double first = 0.5 * (1.0 - std::cos(2.0 * 3.141592653589793 * -0.5 / 1024.0));
    EXPECT_EQ(w[0], static_cast<float>(first));
    EXPECT_NEAR(w[0], 2.4e-6, 0.1e-6);
    EXPECT_NEAR(w[512], 1.0f, 1e-5f);
}

TEST(Model2Tables, AcceptedAndRefusedRates) {
    // Each rate is accepted from 0.5 Hz below its nominal value up to, but not including, 0.5 Hz
    // above: 31999.5 passes and 31999.49 is refused.
    const double accepted[] = {31999.5, 32000.49, 44099.5, 44099.6, 44100.49, 47999.5, 48000.49};
    for (double rate : accepted) {
        SCOPED_TRACE(rate);
        CPsyModel2 model;
        ASSERT_TRUE(model.BuildModel2Tables(rate, 2));
        EXPECT_TRUE(model.TablesBuilt());
        int lines = 0;
        for (int p = 0; p < kPartitions; ++p) lines += Peer::PartitionLines(model, p);
        EXPECT_EQ(lines, kLines);
        EXPECT_EQ(Peer::LinePartition(model, 0), 0);
    }
    const double refused[] = {22050.0,
                              16000.0,
                              24000.0,
                              31999.49,
                              48000.5,
                              0.0,
                              -44100.0,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              1e300};
    for (double rate : refused) {
        SCOPED_TRACE(rate);
        CPsyModel2 model;
        EXPECT_FALSE(model.BuildModel2Tables(rate, 2));
        EXPECT_FALSE(model.TablesBuilt());
        EXPECT_EQ(Peer::PartitionLines(model, 0), 0);
        // Entry 512 is close to 1 in a built window, so zero here shows that a refused rate left
        // the window unfilled.
        EXPECT_EQ(Peer::FftWindow(model)[512], 0.0f);
    }
}

TEST(Model2Tables, BarkUsesTheUnroundedRate) {
    auto model = Built(44099.6);
    auto reference = Built(44100.0);
    // Line 1 forms partition 1 alone; below 100 Hz its Bark is f / 100.
    ASSERT_EQ(Peer::PartitionLines(*model, 1), 1);
    // 44099.6 / 1024 is 43.0660 Hz, or 0.430660 Bark, against 0.430664 at 44100. The comparison is
    // exact, so the order of operations matters.
    EXPECT_EQ(Peer::PartitionCentre(*model, 1), 1 * (44099.6 / 1024) / 100.0);
    EXPECT_NE(Peer::PartitionCentre(*model, 1), Peer::PartitionCentre(*reference, 1));
    // The quiet threshold, by contrast, comes from the nominal rate: 44099.6 still selects the
    // 44100 row unchanged.
    for (int l = 0; l < kLines; ++l) {
        ASSERT_EQ(Peer::QuietThreshold(*model, l), kQuietThreshold[1][l]) << l;
    }
}

TEST(Model2Tables, StartValuesAndGeometryAfterBuild) {
    auto model = Built(48000.0, 1);
    EXPECT_EQ(Peer::WriteSlot(*model), 0);
    EXPECT_EQ(Peer::PreviousSlot(*model), 1);
    for (int ch = 0; ch < 2; ++ch) {
        for (int slot = 0; slot < 2; ++slot) {
            for (int l : {0, 100, 512}) {
                EXPECT_EQ(Peer::Magnitude(*model, ch, slot, l), 0.0);
                // Cosine and sine both start at 1, which is no real angle, so these are fixed
                // start values and not the result of an analysis.
                EXPECT_EQ(Peer::Cosine(*model, ch, slot, l), 1.0);
                EXPECT_EQ(Peer::Sine(*model, ch, slot, l), 1.0);
            }
        }
        // Slightly above the 96 dB energy that tops the quiet threshold tables, so this start
        // value is not a copy of a table entry.
        EXPECT_EQ(Peer::PreviousLineThreshold(*model, ch, 7), 60802371420160.0);
    }
}

}  // namespace
}  // namespace HalyxMpEncoder
