/*
 * Holds the encoder's constant tables to values written out here, to closed formulas and to the
 * frame checker's separate lists. Values that the tables' decimals represent in full are compared
 * exactly, while those that were rounded get a tolerance just above half a unit of the last
 * printed digit. ExpectedEntry rebuilds an allocation entry from its number of levels for the full
 * sweep of the Layer II tables. The last test compares the copies held by a CMPEGAudio object with
 * the same constants.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support/FrameChecker.h"
#include "tables/AllocLayer2.h"
#include "tables/AnalysisWindow.h"
#include "tables/Bitrates.h"
#include "tables/MpegAudio.h"
#include "tables/Quantizer.h"
#include "tables/ScaleFactorTable.h"

namespace HalyxMpEncoder {
namespace {

// The bitrate table is indexed by version (1 for the 32 to 48 kHz rates), layer minus one and
// bitrate index; the sampling rates are in kHz.
TEST(TablesTest, BitratesAndSampleRates) {
    EXPECT_EQ(kBitrateTable[1][1][10], 192);
    EXPECT_EQ(kBitrateTable[0][1][14], 160);
    EXPECT_EQ(kBitrateTable[1][0][14], 448);
    EXPECT_EQ(kSampleRateTable[0][2], 16.0);
    EXPECT_EQ(kSampleRateTable[1][3], 0.0);

    // The rows the encoder uses, index 1..14 in kbit/s; index 0 is free format.
    struct Row {
        int version, layer;
        int kbps[14];
    };
    const Row rows[] = {
        {1, 1, {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}},
        {1, 2, {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}},
        {0, 1, {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}},
        {0, 2, {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
        {0, 3, {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "version " << row.version << " layer " << row.layer);
        EXPECT_EQ(kBitrateTable[row.version][row.layer - 1][0], 0);
        for (int i = 1; i <= 14; ++i) {
            EXPECT_EQ(kBitrateTable[row.version][row.layer - 1][i], row.kbps[i - 1]) << i;
        }
    }
    // The columns follow the header's sampling frequency code, not ascending order: 44.1, 48, 32
    // and their halves. Code 3 has no rate and holds 0.
    const double rates[2][3] = {{22.05, 24.0, 16.0}, {44.1, 48.0, 32.0}};
    for (int v = 0; v < 2; ++v) {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(kSampleRateTable[v][i], rates[v][i]);
        EXPECT_EQ(kSampleRateTable[v][3], 0.0);
    }
}

TEST(TablesTest, ScaleFactors) {
    EXPECT_EQ(kScaleFactorTable[3], 1.0);
    EXPECT_EQ(kScaleFactorTable[63], 1.0e-20);
    EXPECT_EQ(kScaleFactorTable[0], 2.0);
    // Three steps halve the factor: index 0 is 2.0, index 3 is 1.0, index 6 is 0.5. Entry 63 stays
    // out of the loop because it holds 1.0e-20, where the formula would give 2^-20, about 9.5e-7.
    for (int i = 0; i < 63; ++i) {
        SCOPED_TRACE(i);
        // Printed to 14 decimals.
        EXPECT_NEAR(kScaleFactorTable[i], std::pow(2.0, 1.0 - i / 3.0), 6e-15);
        if (i > 0) {
            EXPECT_LT(kScaleFactorTable[i], kScaleFactorTable[i - 1]);
        }
    }
}

TEST(TablesTest, QuantizerCoefficientsAndSnr) {
    // The first four classes have 3, 5, 7 and 9 levels, an order that no power of two follows, so
    // they are listed. In each one A = 1 + B, for example 0.625 = 1 - 0.375.
    const double exactA[4] = {0.75, 0.625, 0.875, 0.5625};
    const double exactB[4] = {-0.25, -0.375, -0.125, -0.4375};
    for (int c = 0; c < 17; ++c) {
        SCOPED_TRACE(c);
        if (c < 4) {
            EXPECT_EQ(kQuantCoeffA[c], exactA[c]);
            EXPECT_EQ(kQuantCoeffB[c], exactB[c]);
        } else if (c <= 9) {
            // Equality can hold up to class 9, because 2^-9 = 0.001953125 still fits into nine
            // decimals.
            EXPECT_EQ(kQuantCoeffA[c], 1.0 - std::ldexp(1.0, -c));
            EXPECT_EQ(kQuantCoeffB[c], -std::ldexp(1.0, -c));
        } else {
            // Nine printed decimals; 2^-10 = 0.0009765625 sits exactly halfway and rounds up.
            EXPECT_NEAR(kQuantCoeffA[c], 1.0 - std::ldexp(1.0, -c), 5.01e-10);
            EXPECT_NEAR(kQuantCoeffB[c], -std::ldexp(1.0, -c), 5.01e-10);
        }
    }
    // The tolerance above would accept 0.999023437 as well as 0.999023438, so the direction of
    // rounding is pinned here.
    EXPECT_EQ(kQuantCoeffA[10], 0.999023438);
    EXPECT_EQ(kQuantCoeffB[10], -0.000976563);
    EXPECT_EQ(kQuantCoeffA[16], 0.999984741);
    EXPECT_EQ(kQuantCoeffB[16], -0.000015259);

    const double snr[18] = {0.00,  7.00,  11.00, 16.00, 20.84, 25.28, 31.59, 37.75, 43.84,
                            49.89, 55.93, 61.96, 67.98, 74.01, 80.03, 86.05, 92.01, 98.01};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(kSnrTable[i], snr[i]) << i;

    const int layer1Class[15] = {-1, 0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int a = 1; a <= 14; ++a) EXPECT_EQ(Layer1QuantClass(a), layer1Class[a]) << a;
}

TEST(TablesTest, JointStereoBound) {
    EXPECT_EQ(JointStereoBound(2, 0), 4);
    EXPECT_EQ(JointStereoBound(1, 3), 16);
    for (int layer = 1; layer <= 2; ++layer) {
        // The four mode extensions give bounds 4, 8, 12 and 16 in both layers; values on either
        // side of that range must give -1.
        for (int e = 0; e < 4; ++e) EXPECT_EQ(JointStereoBound(layer, e), 4 + 4 * e);
        EXPECT_EQ(JointStereoBound(layer, 4), -1);
        EXPECT_EQ(JointStereoBound(layer, -1), -1);
    }
}

TEST(TablesTest, AnalysisWindow) {
    EXPECT_EQ(kAnalysisWindow[0], 0.0);
    EXPECT_EQ(kAnalysisWindow[1], -0.000000477);
    EXPECT_EQ(kAnalysisWindow[256], 0.035780907);
    EXPECT_EQ(kAnalysisWindow[511], 0.000000477);
    // The window is odd about C[256], C[i] = -C[512 - i], except at the three multiples of 64
    // below 256, where the table's sign changes fall and C[i] = C[512 - i].
    for (int i = 1; i < 256; ++i) {
        // Index 0 is left out because its mirror, 512, lies past the table, and 256 because it is
        // its own mirror and is not zero.
        SCOPED_TRACE(i);
        if (i % 64 == 0) {
            EXPECT_EQ(kAnalysisWindow[i], kAnalysisWindow[512 - i]);
        } else {
            EXPECT_EQ(kAnalysisWindow[i], -kAnalysisWindow[512 - i]);
        }
    }
}

TEST(TablesTest, AllocationTableSpotValues) {
    // Entry 0 of a subband describes no quantizer: its bits field holds the width of the
    // allocation field itself.
    const AllocationEntry& nbal = kAllocationTables.t[0][0][0];
    EXPECT_EQ(nbal.bits, 4);
    const AllocationEntry& five = kAllocationTables.t[0][3][2];
    // With group 1, three samples share one code word: 5 * 5 * 5 = 125 combinations fit into 7
    // bits, and 9 * 9 * 9 = 729 into 10.
    EXPECT_EQ(five.steps, 5);
    EXPECT_EQ(five.group, 1);
    EXPECT_EQ(five.bits, 7);
    EXPECT_EQ(five.quantClass, 1);
    const AllocationEntry& nine = kAllocationTables.t[4][11][3];
    EXPECT_EQ(nine.steps, 9);
    EXPECT_EQ(nine.group, 1);
    EXPECT_EQ(nine.bits, 10);
    EXPECT_EQ(nine.quantClass, 3);
    for (int a = 0; a < kAllocationEntries; ++a) {
        // Subband 27 is the first one beyond the limit of table 0. The combined value is zero only
        // if all four fields are.
        const AllocationEntry& e = kAllocationTables.t[0][27][a];
        EXPECT_EQ(e.steps | e.bits | e.group | e.quantClass, 0) << a;
    }
}

// The entry a quantizer with `levels` levels has in every table.
AllocationEntry ExpectedEntry(int levels) {
    // The fields come in the order steps, bits, group, class. Seven levels need a case of their
    // own: they take 3 bits but belong to class 2, where the default would give class 3.
    switch (levels) {
        case 3:
            return {3, 5, 1, 0};
        case 5:
            return {5, 7, 1, 1};
        case 7:
            return {7, 3, 3, 2};
        case 9:
            return {9, 10, 1, 3};
        default: {
            // Finds the smallest width whose 2^c - 1 reaches the level count. 15 levels give c = 4
            // and the entry {15, 4, 3, 4}: three separate codes of 4 bits each, with the class
            // equal to the width.
            int c = 0;
            while ((1 << c) - 1 < levels) ++c;
            return {levels, c, 3, c};
        }
    }
}

// Every entry of the five tables against the tables as the standards list them (held in the
// frame checker, written apart from src/tables).
TEST(TablesTest, AllocationTablesMatchTheStandardsLists) {
    for (int table = 0; table < kAllocationTableCount; ++table) {
        EXPECT_EQ(kSblimitTable[table], test::Layer2Sblimit(table)) << table;
        for (int sb = 0; sb < 32; ++sb) {
            SCOPED_TRACE(testing::Message() << "table " << table << " subband " << sb);
            const int nbal = test::Layer2Nbal(table, sb);
            EXPECT_EQ(nbal == 0, sb >= kSblimitTable[table]);
            for (int a = 0; a < kAllocationEntries; ++a) {
                const AllocationEntry& e = kAllocationTables.t[table][sb][a];
                // Stays all zero for allocation values the field cannot express. With a 2-bit
                // field, values 1 to 3 have quantizers and 4 onwards must be empty; with no field
                // at all, every entry must be.
                AllocationEntry expected{0, 0, 0, 0};
                if (a == 0) {
                    expected.bits = nbal;
                } else if (a < (1 << nbal)) {
                    expected = ExpectedEntry(test::Layer2Levels(table, sb, a));
                }
                EXPECT_EQ(e.steps, expected.steps) << "a " << a;
                EXPECT_EQ(e.bits, expected.bits) << "a " << a;
                EXPECT_EQ(e.group, expected.group) << "a " << a;
                EXPECT_EQ(e.quantClass, expected.quantClass) << "a " << a;
            }
        }
    }
    // The lists themselves: every allocation value of a band has its levels, none beyond.
    for (int i = 0; i < test::kLayer2BandCount; ++i) {
        const test::Layer2Band& band = test::kLayer2Bands[i];
        for (int a = 1; a <= 15; ++a) {
            // Checks the reference itself, as a gap in its lists would weaken the comparison
            // above. A 3-bit band must fill levels[0] to levels[6] and leave the rest 0.
            EXPECT_EQ(band.levels[a - 1] != 0, a < (1 << band.nbal)) << i << " " << a;
        }
    }
}

TEST(TablesTest, EncoderCopiesEqualTheConstants) {
    const CMPEGAudio tables;
    // The byte count comes from the constant, so each member has to match it in element type and
    // layout as well as in values.
    EXPECT_EQ(std::memcmp(tables.SampleRateTable, kSampleRateTable, sizeof(kSampleRateTable)), 0);
    EXPECT_EQ(std::memcmp(tables.BitrateTable, kBitrateTable, sizeof(kBitrateTable)), 0);
    EXPECT_EQ(std::memcmp(tables.ScaleFactorTable, kScaleFactorTable, sizeof(kScaleFactorTable)),
              0);
    EXPECT_EQ(
        std::memcmp(tables.AllocationTables, kAllocationTables.t, sizeof(kAllocationTables.t)), 0);
    EXPECT_EQ(std::memcmp(tables.SblimitTable, kSblimitTable, sizeof(kSblimitTable)), 0);
}

}  // namespace
}  // namespace HalyxMpEncoder
