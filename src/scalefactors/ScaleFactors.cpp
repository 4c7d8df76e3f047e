// Scale factor indices (ISO/IEC 11172-3 Table 3-B.1 positions) per part and subband, and the
// left/right mean that joint stereo codes above its bound.
#include "scalefactors/ScaleFactors.h"

#include <cmath>

#include "tables/ScaleFactorTable.h"

namespace HalyxMpEncoder {

namespace {

// The searchable entries are 0..62; entry 63 is the marker value of uncoded subbands.
constexpr int kLastSearchedIndex = 62;

// The largest absolute sample of every subband over the part's 12 granules. In float: the
// magnitudes and their comparisons are exact, so each peak converts to the very double the
// double magnitudes would give (NaN handling included: a later NaN never replaces a peak, a
// NaN first granule stays), and the 32 subbands side by side make one vector loop.
void PeaksOf(const float (&part)[kGranules][kSubbands], float (&peaks)[kSubbands]) {
    for (int sb = 0; sb < kSubbands; ++sb) peaks[sb] = std::fabs(part[0][sb]);
    for (int g = 1; g < kGranules; ++g) {
        for (int sb = 0; sb < kSubbands; ++sb) {
            const float magnitude = std::fabs(part[g][sb]);
            peaks[sb] = magnitude > peaks[sb] ? magnitude : peaks[sb];
        }
    }
}

// Whether entries 0..62 never rise, as ISO/IEC 11172-3 Table 3-B.1 falls: the entries that
// cover a peak then form a run from index 0, which a bisection can measure.
bool SearchedEntriesNeverRise(const double* scaleFactorTable) {
    for (int n = 0; n < kLastSearchedIndex; ++n) {
        if (!(scaleFactorTable[n] >= scaleFactorTable[n + 1])) return false;
    }
    return true;
}

// The largest index (smallest scale factor) whose scale factor is not below the subband's
// largest absolute sample over the part's 12 granules. A maximum above the first entry (2.0)
// finds none and keeps index 0.
int FindScaleFactorIndex(double maximum, const double* scaleFactorTable) {
    for (int n = kLastSearchedIndex; n >= 0; --n) {
        if (scaleFactorTable[n] >= maximum) return n;
    }
    return 0;
}

// The same index from a table whose entries never rise: the length of the run of covering
// entries, found in six branch-free halvings (32 + 16 + ... + 1 = 63 entries), less one. A
// NaN peak is covered by no entry, as in the scan.
int BisectScaleFactorIndex(double maximum, const double* scaleFactorTable) {
    int covered = 0;
    for (int step = 32; step > 0; step /= 2) {
        covered += scaleFactorTable[covered + step - 1] >= maximum ? step : 0;
    }
    return covered > 0 ? covered - 1 : 0;
}

// The index of a peak by the search the table allows; the choice is made once per call of
// the stages below and inlined, not taken through a pointer per subband.
int SearchIndex(bool bisect, double maximum, const double* scaleFactorTable) {
    return bisect ? BisectScaleFactorIndex(maximum, scaleFactorTable)
                  : FindScaleFactorIndex(maximum, scaleFactorTable);
}

// Mean of the two channels, formed in double and rounded to float once: the sum of two large
// floats of one sign may not fit a float, their mean always does.
float JointSample(float left, float right) {
    return static_cast<float>((static_cast<double>(left) + static_cast<double>(right)) * 0.5);
}

}  // namespace

void ComputeScaleFactorsLayer1(const ChannelSubbandSamples* samples,
                               ChannelScaleFactorIndices* indices, int channels,
                               const double* scaleFactorTable) {
    // One part of 12 granules; all 32 subbands are coded in Layer I.
    const bool bisect = SearchedEntriesNeverRise(scaleFactorTable);
    for (int ch = 0; ch < channels; ++ch) {
        float peaks[kSubbands];
        PeaksOf(samples[ch][0], peaks);
        for (int sb = 0; sb < kSubbands; ++sb) {
            indices[ch][0][sb] =
                SearchIndex(bisect, static_cast<double>(peaks[sb]), scaleFactorTable);
        }
    }
}

void ComputeScaleFactorsLayer2(const ChannelSubbandSamples* samples,
                               ChannelScaleFactorIndices* indices, int channels, int sblimit,
                               const double* scaleFactorTable) {
    const bool bisect = SearchedEntriesNeverRise(scaleFactorTable);
    for (int ch = 0; ch < channels; ++ch) {
        for (int part = 0; part < kParts; ++part) {
            float peaks[kSubbands];
            PeaksOf(samples[ch][part], peaks);
            int sb = 0;
            for (; sb < sblimit; ++sb) {
                indices[ch][part][sb] =
                    SearchIndex(bisect, static_cast<double>(peaks[sb]), scaleFactorTable);
            }
            for (; sb < kSubbands; ++sb) indices[ch][part][sb] = kNoScaleFactorIndex;
        }
    }
}

void CombineJointStereoLayer1(const SubbandSamples& samples, JointSubbandSamples& joint) {
    for (int g = 0; g < kGranules; ++g) {
        for (int sb = 0; sb < kSubbands; ++sb) {
            joint[0][g][sb] = JointSample(samples[0][0][g][sb], samples[1][0][g][sb]);
        }
    }
}

void CombineJointStereoLayer2(const SubbandSamples& samples, JointSubbandSamples& joint,
                              int sblimit) {
    for (int part = 0; part < kParts; ++part) {
        for (int g = 0; g < kGranules; ++g) {
            for (int sb = 0; sb < sblimit; ++sb) {
                joint[part][g][sb] = JointSample(samples[0][part][g][sb], samples[1][part][g][sb]);
            }
        }
    }
}

}  // namespace HalyxMpEncoder
