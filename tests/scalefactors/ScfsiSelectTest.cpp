// Layer II scale factor selection: the pattern of every difference class pair and its merging.
#include <gtest/gtest.h>

#include "scalefactors/ScaleFactors.h"

namespace HalyxMpEncoder {
namespace {

// Lies outside 0..3, the selection values the case table expects, so an entry that still holds it
// was not written.
constexpr int kUntouchedScfsi = 99;

// One input triple and its expected result. In the rows, scfsi 0 goes with three separate indices,
// 1 with parts 0 and 1 sharing one, 2 with a single index for all three parts, and 3 with parts 1
// and 2 sharing one.
struct ScfsiCase {
    const char* name;
    int in[3];   // indices of parts 0, 1, 2
    int scfsi;   // expected selection value
    int out[3];  // expected indices afterwards
};

// Rows of the class table: s1 = 30 and s0 = 27, 29, 30, 32, 33 give d0 = -3, -1, 0, 2, 3
// (classes 0..4); columns: s2 = 34, 31, 30, 28, 23 give d1 = -4, -1, 0, 2, 7 (classes 0..4).
const ScfsiCase kCases[] = {
    {"class 0/0: 123", {27, 30, 34}, 0, {27, 30, 34}},
    {"class 0/1: 122", {27, 30, 31}, 3, {27, 30, 30}},
    {"class 0/2: 122", {27, 30, 30}, 3, {27, 30, 30}},
    {"class 0/3: 133", {27, 30, 28}, 3, {27, 28, 28}},
    {"class 0/4: 123", {27, 30, 23}, 0, {27, 30, 23}},
    {"class 1/0: 113", {29, 30, 34}, 1, {29, 29, 34}},
    {"class 1/1: 111", {29, 30, 31}, 2, {29, 29, 29}},
    {"class 1/2: 111", {29, 30, 30}, 2, {29, 29, 29}},
    {"class 1/3: 444", {29, 30, 28}, 2, {28, 28, 28}},
    {"class 1/4: 113", {29, 30, 23}, 1, {29, 29, 23}},
    {"class 2/0: 111", {30, 30, 34}, 2, {30, 30, 30}},
    {"class 2/1: 111", {30, 30, 31}, 2, {30, 30, 30}},
    {"class 2/2: 111", {30, 30, 30}, 2, {30, 30, 30}},
    {"class 2/3: 333", {30, 30, 28}, 2, {28, 28, 28}},
    {"class 2/4: 113", {30, 30, 23}, 1, {30, 30, 23}},
    {"class 3/0: 222", {32, 30, 34}, 2, {30, 30, 30}},
    {"class 3/1: 222", {32, 30, 31}, 2, {30, 30, 30}},
    {"class 3/2: 222", {32, 30, 30}, 2, {30, 30, 30}},
    {"class 3/3: 333", {32, 30, 28}, 2, {28, 28, 28}},
    {"class 3/4: 123", {32, 30, 23}, 0, {32, 30, 23}},
    {"class 4/0: 123", {33, 30, 34}, 0, {33, 30, 34}},
    {"class 4/1: 122", {33, 30, 31}, 3, {33, 30, 30}},
    {"class 4/2: 122", {33, 30, 30}, 3, {33, 30, 30}},
    {"class 4/3: 133", {33, 30, 28}, 3, {33, 28, 28}},
    {"class 4/4: 123", {33, 30, 23}, 0, {33, 30, 23}},
    // 444 with s0 the smaller: the common index is s0's.
    {"444 taking s0", {10, 12, 11}, 2, {10, 10, 10}},
    {"444 taking s2", {1, 2, 0}, 2, {0, 0, 0}},
    {"all equal", {10, 10, 10}, 2, {10, 10, 10}},
    {"d0 -1, d1 -2: 111", {10, 11, 13}, 2, {10, 10, 10}},
    {"d0 -15, d1 0: 122", {5, 20, 20}, 3, {5, 20, 20}},
    {"d0 15, d1 -25: 123", {20, 5, 30}, 0, {20, 5, 30}},
    {"d0 1, d1 0: 222", {11, 10, 10}, 2, {10, 10, 10}},
    {"d0 -2, d1 -3: 113", {8, 10, 13}, 1, {8, 8, 13}},
    {"d0 3, d1 1: 133", {13, 10, 9}, 3, {13, 9, 9}},
    {"extremes 0, 62, 0: 123", {0, 62, 0}, 0, {0, 62, 0}},
};

TEST(ScfsiSelectTest, PatternOfEveryClassPair) {
    FrameHeader header{};
    // Two channels and a limit of 27 make channel 1, subband 26 the last position that is
    // processed, so a loop that stops one short in either direction fails the rows.
    const FrameParams params{header, kModeStereo, 0, 2, 27, 27};
    for (const ScfsiCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Both tables start from zeros for each row, because the selection writes into them and a
        // result must not carry over to the next row.
        ScaleFactorIndices indices{};
        ScfsiTable scfsi{};
        // The case in channel 1, subband 26 (the last below the limit).
        for (int part = 0; part < kParts; ++part) indices[1][part][26] = c.in[part];
        // The indices are input and output at once. For 29, 30, 28 the differences are -1 and 2,
        // classes 1/3, so the smallest index 28 replaces all three parts and scfsi becomes 2.
        SelectScfsiLayer2(indices, scfsi, params);
        EXPECT_EQ(scfsi[1][26], c.scfsi);
        EXPECT_EQ(indices[1][0][26], c.out[0]);
        EXPECT_EQ(indices[1][1][26], c.out[1]);
        EXPECT_EQ(indices[1][2][26], c.out[2]);
    }
}

// Checks which positions the selection touches, rather than which pattern it picks: the whole of
// both tables is compared, inside and outside the channel count and the subband limit.
TEST(ScfsiSelectTest, SubbandLimitAndChannelCount) {
    struct LimitCase {
        int channels;
        int sblimit;
    };
    // The one-channel cases leave channel 1 to be found unchanged, and limit 0 must leave both
    // tables as they were filled.
    const LimitCase cases[] = {{1, 8}, {2, 8}, {2, 30}, {1, 27}, {2, 0}};
    FrameHeader header{};
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, sblimit " << c.sblimit);
        const FrameParams params{header, kModeStereo, 0, c.channels, c.sblimit, c.sblimit};
        ScaleFactorIndices indices;
        ScfsiTable scfsi;
        // Below the limit 20, 5, 30 (pattern 123, scfsi 0, unchanged) in odd subbands and
        // 10, 12, 11 (444, all become 10) in even ones; 63 from the limit up, as Layer II
        // stores it there.
        for (int ch = 0; ch < kMaxChannels; ++ch) {
            for (int sb = 0; sb < kSubbands; ++sb) {
                // Depends on the subband only. With one channel, channel 1 still gets mergeable
                // values, so a write beyond the channel count would show as 10, 12, 11 turning
                // into 10, 10, 10.
                const bool coded = sb < c.sblimit;
                indices[ch][0][sb] = !coded ? 63 : sb % 2 ? 20 : 10;
                indices[ch][1][sb] = !coded ? 63 : sb % 2 ? 5 : 12;
                indices[ch][2][sb] = !coded ? 63 : sb % 2 ? 30 : 11;
                scfsi[ch][sb] = kUntouchedScfsi;
            }
        }
        SelectScfsiLayer2(indices, scfsi, params);
        for (int ch = 0; ch < kMaxChannels; ++ch) {
            for (int sb = 0; sb < kSubbands; ++sb) {
                SCOPED_TRACE(testing::Message() << "ch " << ch << " sb " << sb);
                const bool selected = ch < c.channels && sb < c.sblimit;
                const bool coded = sb < c.sblimit;
                if (selected) {
                    // In odd subbands the indices come back unchanged, so only the 0 that replaces
                    // the sentinel proves that the selection ran there.
                    EXPECT_EQ(scfsi[ch][sb], sb % 2 ? 0 : 2);
                    EXPECT_EQ(indices[ch][0][sb], sb % 2 ? 20 : 10);
                    EXPECT_EQ(indices[ch][1][sb], sb % 2 ? 5 : 10);
                    EXPECT_EQ(indices[ch][2][sb], sb % 2 ? 30 : 10);
                } else {
                    EXPECT_EQ(scfsi[ch][sb], kUntouchedScfsi);
                    // Repeats the fill expressions from above; the two must be changed together.
                    EXPECT_EQ(indices[ch][0][sb], !coded ? 63 : sb % 2 ? 20 : 10);
                    EXPECT_EQ(indices[ch][1][sb], !coded ? 63 : sb % 2 ? 5 : 12);
                    EXPECT_EQ(indices[ch][2][sb], !coded ? 63 : sb % 2 ? 30 : 11);
                }
            }
        }
    }
}

}  // namespace
}  // namespace HalyxMpEncoder
