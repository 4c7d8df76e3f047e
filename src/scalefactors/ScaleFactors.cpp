// Scale factor indices (ISO/IEC 11172-3 Table 3-B.1 positions) per part and subband, and the
// left/right mean that joint stereo codes above its bound.
#include "scalefactors/ScaleFactors.h"

#include <cmath>

#include "tables/ScaleFactorTable.h"

namespace HalyxMpEncoder {

namespace {

// The searchable entries are 0..62; entry 63 is the marker value of uncoded subbands.
constexpr int kLastSearchedIndex = 62;

// The largest index (smallest scale factor) whose scale factor is not below the subband's
// largest absolute sample over the part's 12 granules. A maximum above the first entry (2.0)
// finds none and keeps index 0.
int FindScaleFactorIndex(const float (&part)[kGranules][kSubbands], int sb,
                         const double* scaleFactorTable) {
    double maximum = std::fabs(static_cast<double>(part[0][sb]));
    for (int g = 1; g < kGranules; ++g) {
        const double magnitude = std::fabs(static_cast<double>(part[g][sb]));
        if (magnitude > maximum) maximum = magnitude;
    }
    for (int n = kLastSearchedIndex; n >= 0; --n) {
        if (scaleFactorTable[n] >= maximum) return n;
    }
    return 0;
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
    for (int ch = 0; ch < channels; ++ch) {
        for (int sb = 0; sb < kSubbands; ++sb) {
            indices[ch][0][sb] = FindScaleFactorIndex(samples[ch][0], sb, scaleFactorTable);
        }
    }
}

void ComputeScaleFactorsLayer2(const ChannelSubbandSamples* samples,
                               ChannelScaleFactorIndices* indices, int channels, int sblimit,
                               const double* scaleFactorTable) {
    for (int ch = 0; ch < channels; ++ch) {
        for (int part = 0; part < kParts; ++part) {
            int sb = 0;
            for (; sb < sblimit; ++sb) {
                indices[ch][part][sb] =
                    FindScaleFactorIndex(samples[ch][part], sb, scaleFactorTable);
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
