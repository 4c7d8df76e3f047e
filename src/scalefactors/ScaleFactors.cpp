// Scale factor indices (ISO/IEC 11172-3 Table 3-B.1 positions) per part and subband, and the
// left/right mean that joint stereo codes above its bound.
#include "scalefactors/ScaleFactors.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "tables/ScaleFactorTable.h"

namespace HalyxMpEncoder {

namespace {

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
    for (int n = 0; n < kLastScaleFactorIndex; ++n) {
        if (!(scaleFactorTable[n] >= scaleFactorTable[n + 1])) return false;
    }
    return true;
}

// The largest index (smallest scale factor) whose scale factor is not below the subband's
// largest absolute sample over the part's 12 granules. A maximum above the first entry (2.0)
// finds none and keeps index 0.
int FindScaleFactorIndex(double maximum, const double* scaleFactorTable) {
    for (int n = kLastScaleFactorIndex; n >= 0; --n) {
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

// A float peak's binary exponent brackets it: a peak in [2^e, 2^(e+1)) is covered by every
// entry at or above 2^(e+1) and by none below 2^e. For entries that never rise, the covering
// entries are a run from index 0, so the run's length is the count of entries at or above the
// binade's top plus the count of the binade's own entries (three in Table 3-B.1) that cover
// the peak: a few independent comparisons in place of the bisection's chain of six. Peaks
// above the first entry's binade are covered by none, peaks below the last one's by all 63.
// Zero and subnormal peaks lie below every normal float and so below that binade too, as
// long as it is not itself subnormal in float; infinity and NaN take the bisection.
class ExponentSearch {
public:
    ExponentSearch() = default;  // not usable
    // Usable when the entries never rise (the caller has checked), the last is positive, the
    // first finite and no binade holds more than kPerBinade entries.
    explicit ExponentSearch(const double* scaleFactorTable) {
        const double first = scaleFactorTable[0];
        const double last = scaleFactorTable[kLastScaleFactorIndex];
        if (!(last > 0.0) || !(first <= kLargestFinite)) return;
        top_ = ExponentOf(first);
        bottom_ = ExponentOf(last);
        if (bottom_ < kFloatMinExponent || top_ - bottom_ >= kMaxBinades) return;
        int n = 0;
        for (int e = top_; e >= bottom_; --e) {
            const int i = top_ - e;
            const double binadeBottom = PowerOfTwo(e);
            above_[i] = n;  // every entry before n is at or above 2^(e+1)
            int k = 0;
            for (; n <= kLastScaleFactorIndex && scaleFactorTable[n] >= binadeBottom; ++n, ++k) {
                if (k == kPerBinade) return;
                within_[i][k] = scaleFactorTable[n];
            }
            // Below every peak of the binade, so never counted.
            for (; k < kPerBinade; ++k) within_[i][k] = 0.0;
        }
        usable_ = true;
    }

    bool Usable() const { return usable_; }

    // The searched index of a peak (a float's magnitude, or NaN), as the bisection finds it.
    int Index(float peak, const double* scaleFactorTable) const {
        uint32_t bits;
        std::memcpy(&bits, &peak, sizeof bits);
        const int biased = static_cast<int>(bits >> kFloatMantissaBits);
        if (biased == kFloatSpecialExponent) {
            return BisectScaleFactorIndex(static_cast<double>(peak), scaleFactorTable);
        }
        const int e = biased - kFloatExponentBias;
        if (e > top_) return 0;
        if (e < bottom_) return kLastScaleFactorIndex;
        const int i = top_ - e;
        const double p = static_cast<double>(peak);
        int covered = above_[i];
        for (int k = 0; k < kPerBinade; ++k) covered += within_[i][k] >= p ? 1 : 0;
        return covered > 0 ? covered - 1 : 0;
    }

private:
    static constexpr int kPerBinade = 4;
    static constexpr int kMaxBinades = 32;  // Table 3-B.1 spans 22
    static constexpr int kFloatMantissaBits = 23;
    static constexpr int kFloatExponentBias = 127;
    static constexpr int kFloatSpecialExponent = 255;  // infinity and NaN
    static constexpr int kFloatMinExponent = -126;     // of the smallest normal float
    static constexpr double kLargestFinite = 1.79769313486231570815e308;

    // The binary exponent of a positive finite double: x in [2^e, 2^(e+1)).
    static int ExponentOf(double x) {
        uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        const int biased = static_cast<int>(bits >> 52);
        // A subnormal double lies below 2^-1022, far below any float peak's binade.
        return biased == 0 ? -1023 : biased - 1023;
    }
    // 2^e for -1022 <= e <= 1023, exactly.
    static double PowerOfTwo(int e) {
        const uint64_t bits = static_cast<uint64_t>(e + 1023) << 52;
        double x;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    }

    bool usable_ = false;
    int top_ = 0;     // the first entry's binade
    int bottom_ = 0;  // the last searched entry's binade
    // Per binade from the top: the entries above it, and its own entries padded with zeros.
    // Filled only up to the bottom binade, and only when usable.
    int above_[kMaxBinades];
    double within_[kMaxBinades][kPerBinade];
};

// The index of a peak by the search the table allows; the choice is made once per call of
// the stages below and inlined, not taken through a pointer per subband.
int SearchIndex(bool bisect, const ExponentSearch& exponent, float peak,
                const double* scaleFactorTable) {
    if (exponent.Usable()) return exponent.Index(peak, scaleFactorTable);
    const double maximum = static_cast<double>(peak);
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
                               const double* scaleFactorTable, ScaleFactorIndicesFn vector) {
    // One part of 12 granules; all 32 subbands are coded in Layer I.
    const bool bisect = SearchedEntriesNeverRise(scaleFactorTable);
    if (bisect && vector != nullptr) {
        for (int ch = 0; ch < channels; ++ch) {
            float peaks[kSubbands];
            PeaksOf(samples[ch][0], peaks);
            vector(peaks, scaleFactorTable, indices[ch][0]);
        }
        return;
    }
    const ExponentSearch exponent = bisect ? ExponentSearch(scaleFactorTable) : ExponentSearch();
    for (int ch = 0; ch < channels; ++ch) {
        float peaks[kSubbands];
        PeaksOf(samples[ch][0], peaks);
        for (int sb = 0; sb < kSubbands; ++sb) {
            indices[ch][0][sb] = SearchIndex(bisect, exponent, peaks[sb], scaleFactorTable);
        }
    }
}

void ComputeScaleFactorsLayer2(const ChannelSubbandSamples* samples,
                               ChannelScaleFactorIndices* indices, int channels, int sblimit,
                               const double* scaleFactorTable, ScaleFactorIndicesFn vector) {
    const bool bisect = SearchedEntriesNeverRise(scaleFactorTable);
    if (bisect && vector != nullptr) {
        for (int ch = 0; ch < channels; ++ch) {
            for (int part = 0; part < kParts; ++part) {
                float peaks[kSubbands];
                PeaksOf(samples[ch][part], peaks);
                vector(peaks, scaleFactorTable, indices[ch][part]);
                for (int sb = sblimit; sb < kSubbands; ++sb) {
                    indices[ch][part][sb] = kNoScaleFactorIndex;
                }
            }
        }
        return;
    }
    const ExponentSearch exponent = bisect ? ExponentSearch(scaleFactorTable) : ExponentSearch();
    for (int ch = 0; ch < channels; ++ch) {
        for (int part = 0; part < kParts; ++part) {
            float peaks[kSubbands];
            PeaksOf(samples[ch][part], peaks);
            int sb = 0;
            for (; sb < sblimit; ++sb) {
                indices[ch][part][sb] = SearchIndex(bisect, exponent, peaks[sb], scaleFactorTable);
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
