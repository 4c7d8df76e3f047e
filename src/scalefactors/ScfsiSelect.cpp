// Layer II scale factor selection information (ISO/IEC 11172-3, informative encoding annex):
// how many of a subband's three scale factors a frame carries, and which parts share one.
#include <algorithm>

#include "scalefactors/ScaleFactors.h"

namespace HalyxMpEncoder {

namespace {

// Transmission patterns: the hexadecimal digits name, for parts 0, 1 and 2, whose index the part
// uses (1: part 0's, 2: part 1's, 3: part 2's). 0x444 is one common index, the smallest of all.
constexpr int kPattern123 = 0x123;
constexpr int kPattern122 = 0x122;
constexpr int kPattern133 = 0x133;
constexpr int kPattern113 = 0x113;
constexpr int kPattern111 = 0x111;
constexpr int kPattern222 = 0x222;
constexpr int kPattern333 = 0x333;
constexpr int kPattern444 = 0x444;

// Pattern by the class of d0 = s0 - s1 (row) and of d1 = s1 - s2 (column).
constexpr int kPatternByClass[5][5] = {
    {kPattern123, kPattern122, kPattern122, kPattern133, kPattern123},
    {kPattern113, kPattern111, kPattern111, kPattern444, kPattern113},
    {kPattern111, kPattern111, kPattern111, kPattern333, kPattern113},
    {kPattern222, kPattern222, kPattern222, kPattern333, kPattern123},
    {kPattern123, kPattern122, kPattern122, kPattern133, kPattern123},
};

// Class of an index difference; three indices are one scale factor step of 2 (6 dB). A sum of
// comparisons, not a chain of branches: the classes of neighbouring subbands vary at random.
int DifferenceClass(int d) {
    return static_cast<int>(d > -3) + static_cast<int>(d >= 0) + static_cast<int>(d > 0) +
           static_cast<int>(d >= 3);
}

// The scfsi value a pattern is coded with.
constexpr int ScfsiOfPattern(int pattern) {
    switch (pattern) {
        case kPattern122:
        case kPattern133:
            return 3;
        case kPattern113:
            return 1;
        case kPattern111:
        case kPattern222:
        case kPattern333:
        case kPattern444:
            return 2;
        default:
            return 0;
    }
}

// A pattern as table lookups: for each part, which of (s0, s1, s2, the smaller of s0 and s2)
// it takes, and the scfsi value. 0x444 is only reached with s1 the largest index, so the
// smaller of s0 and s2 is the largest scale factor of the three and covers every part.
struct Selection {
    int from[3];
    int scfsi;
};
constexpr Selection SelectionOfPattern(int pattern) {
    return {{((pattern >> 8) & 0xF) - 1, ((pattern >> 4) & 0xF) - 1, (pattern & 0xF) - 1},
            ScfsiOfPattern(pattern)};
}
struct SelectionTable {
    Selection byClass[5][5];
};
constexpr SelectionTable MakeSelectionTable() {
    SelectionTable t{};
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 5; ++column) {
            t.byClass[row][column] = SelectionOfPattern(kPatternByClass[row][column]);
        }
    }
    return t;
}
constexpr SelectionTable kSelections = MakeSelectionTable();

}  // namespace

void SelectScfsiLayer2(ScaleFactorIndices& indices, ScfsiTable& scfsi, const FrameParams& params) {
    for (int ch = 0; ch < params.channels; ++ch) {
        for (int sb = 0; sb < params.sblimit; ++sb) {
            int& s0 = indices[ch][0][sb];
            int& s1 = indices[ch][1][sb];
            int& s2 = indices[ch][2][sb];
            const Selection& selection =
                kSelections.byClass[DifferenceClass(s0 - s1)][DifferenceClass(s1 - s2)];
            const int from[4] = {s0, s1, s2, std::min(s0, s2)};
            s0 = from[selection.from[0]];
            s1 = from[selection.from[1]];
            s2 = from[selection.from[2]];
            scfsi[ch][sb] = selection.scfsi;
        }
    }
}

}  // namespace HalyxMpEncoder
