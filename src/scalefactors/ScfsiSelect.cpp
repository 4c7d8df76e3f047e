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

// Class of an index difference; three indices are one scale factor step of 2 (6 dB).
int DifferenceClass(int d) {
    if (d <= -3) return 0;
    if (d < 0) return 1;
    if (d == 0) return 2;
    if (d < 3) return 3;
    return 4;
}

// Applies the pattern to the three indices and returns the scfsi value it is coded with.
int ApplyPattern(int pattern, int& s0, int& s1, int& s2) {
    switch (pattern) {
        case kPattern122:
            s2 = s1;
            return 3;
        case kPattern133:
            s1 = s2;
            return 3;
        case kPattern113:
            s1 = s0;
            return 1;
        case kPattern111:
            s1 = s0;
            s2 = s0;
            return 2;
        case kPattern222:
            s0 = s1;
            s2 = s1;
            return 2;
        case kPattern333:
            s0 = s2;
            s1 = s2;
            return 2;
        case kPattern444: {
            // Only reached with s1 the largest index, so the smaller of s0 and s2 is the
            // largest scale factor of the three and covers every part.
            const int common = std::min(s0, s2);
            s0 = common;
            s1 = common;
            s2 = common;
            return 2;
        }
        case kPattern123:
        default:
            return 0;
    }
}

}  // namespace

void SelectScfsiLayer2(ScaleFactorIndices& indices, ScfsiTable& scfsi, const FrameParams& params) {
    for (int ch = 0; ch < params.channels; ++ch) {
        for (int sb = 0; sb < params.sblimit; ++sb) {
            int& s0 = indices[ch][0][sb];
            int& s1 = indices[ch][1][sb];
            int& s2 = indices[ch][2][sb];
            const int pattern = kPatternByClass[DifferenceClass(s0 - s1)][DifferenceClass(s1 - s2)];
            scfsi[ch][sb] = ApplyPattern(pattern, s0, s1, s2);
        }
    }
}

}  // namespace HalyxMpEncoder
