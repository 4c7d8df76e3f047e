#include "improved/IntensityScaleFactors.h"

#include <cmath>

#include "tables/ScaleFactorTable.h"

namespace HalyxMpEncoder {

namespace {

constexpr int kLowestIndex = 0;
// Scale factor index i stands for 2^(1 - i/3).
constexpr double kIndicesPerOctave = 3.0;

// Quantization levels of allocation index a of subband sb: 2^(a+1) - 1 in Layer I, the
// allocation table's entry in Layer II.
int Levels(const AllocationTable* table, int sb, int a) {
    return table == nullptr ? (2 << a) - 1 : (*table)[sb][a].steps;
}

// Energy of one part's twelve samples of the mean after the quantizer of `levels` steps and
// the decoder's reconstruction, on the scale of samples normalized by the part's scale factor:
// a uniform quantizer of step 2/levels whose middle level is zero.
double QuantizedEnergy(const float* src, double scale, int levels) {
    const double half = 0.5 * levels;
    const double highest = 0.5 * (levels - 1);
    double energy = 0.0;
    for (int g = 0; g < kGranules; ++g) {
        double q = std::floor(src[g * kSubbands] / scale * half + 0.5);
        q = q > highest ? highest : (q < -highest ? -highest : q);
        const double r = q / half;
        energy += r * r;
    }
    return energy;
}

// The fractional scale factor index whose factor, applied to samples of energy `decoded`,
// gives `wanted`.
double IndexFor(double wanted, double decoded) {
    return kIndicesPerOctave * (1.0 - 0.5 * std::log2(wanted / decoded));
}

int Rounded(double index) {
    const int i = static_cast<int>(std::floor(index + 0.5));
    return i < kLowestIndex ? kLowestIndex
                            : (i > kLastScaleFactorIndex ? kLastScaleFactorIndex : i);
}

// The first part of the run of parts that each scfsi pattern sends one scale factor for, by
// part: 0 three, 1 one for the first two parts and one for the last, 2 one for all, 3 one for
// the first and one for the last two.
constexpr int kRunStart[4][kParts] = {{0, 1, 2}, {0, 0, 2}, {0, 0, 0}, {0, 1, 1}};

// The decoder scales a run of parts that shares a channel's scale factor by that one factor, so
// the quantized mean has to be on one scale over the run too: where the mean's own factors
// differ from part to part, a channel whose scfsi shares them came out a step of 2 dB or more
// too loud or too quiet in some of its parts (an SNR of about 20 dB, whatever the bits).
// Parts that either channel's scfsi joins take the largest of their factors (the lowest index),
// which keeps every sample of the mean within its scale.
void ShareJointScaleFactors(const ScfsiTable& scfsi, int sb, JointScaleFactorIndices& joint) {
    // joined[p]: part p shares a factor with part p - 1 in either channel.
    bool joined[kParts] = {};
    for (int ch = 0; ch < kMaxChannels; ++ch) {
        for (int p = 1; p < kParts; ++p) joined[p] = joined[p] || kRunStart[scfsi[ch][sb]][p] != p;
    }
    for (int p = 0; p < kParts;) {
        int end = p + 1;
        while (end < kParts && joined[end]) ++end;
        int lowest = joint[p][sb];
        for (int q = p + 1; q < end; ++q) lowest = joint[q][sb] < lowest ? joint[q][sb] : lowest;
        for (int q = p; q < end; ++q) joint[q][sb] = lowest;
        p = end;
    }
}

}  // namespace

void MatchIntensityScaleFactors(int layer, const SubbandSamples& samples,
                                const JointSubbandSamples& joint,
                                JointScaleFactorIndices& jointIndices,
                                const BitAllocation& allocation, const ScfsiTable& scfsi,
                                const FrameParams& params, const AllocationTable* allocationTables,
                                const double* scaleFactorTable, ScaleFactorIndices& indices,
                                QuantizedEnergyFn quantizedEnergy) {
    if (params.channels != 2) return;
    const int parts = layer == 2 ? kParts : 1;
    const AllocationTable* table = layer == 2 ? &allocationTables[params.tableIndex] : nullptr;
    for (int sb = params.bound; sb < params.sblimit; ++sb) {
        const int a = allocation[0][sb];
        if (a == 0) continue;
        const int levels = Levels(table, sb, a);
        if (layer == 2) ShareJointScaleFactors(scfsi, sb, jointIndices);
        double decoded[kParts] = {};
        double wanted[kMaxChannels][kParts] = {};
        for (int p = 0; p < parts; ++p) {
            const double scale = scaleFactorTable[jointIndices[p][sb]];
            decoded[p] = quantizedEnergy != nullptr
                             ? quantizedEnergy(&joint[p][0][sb], scale, levels)
                             : QuantizedEnergy(&joint[p][0][sb], scale, levels);
            for (int ch = 0; ch < kMaxChannels; ++ch) {
                for (int g = 0; g < kGranules; ++g) {
                    const double v = samples[ch][p][g][sb];
                    wanted[ch][p] += v * v;
                }
            }
        }
        for (int ch = 0; ch < kMaxChannels; ++ch) {
            int* part[kParts] = {&indices[ch][0][sb], &indices[ch][1][sb], &indices[ch][2][sb]};
            // One scale factor for parts first..last matches their energy together; where the
            // quantized mean is silent throughout there is nothing to scale.
            const auto share = [&](int first, int last) {
                double want = 0.0;
                double have = 0.0;
                for (int p = first; p <= last; ++p) {
                    want += wanted[ch][p];
                    have += decoded[p];
                }
                if (!(have > 0.0)) return;
                const int shared =
                    want > 0.0 ? Rounded(IndexFor(want, have)) : kLastScaleFactorIndex;
                for (int p = first; p <= last; ++p) *part[p] = shared;
            };
            // The parts each transmitted scale factor serves: Layer I sends one for its only
            // part; Layer II's scfsi 0 sends three, 1 one for the first two parts and one for
            // the last, 2 one for all, 3 one for the first and one for the last two.
            if (layer == 1) {
                share(0, 0);
                continue;
            }
            switch (scfsi[ch][sb]) {
                case 0:
                    share(0, 0);
                    share(1, 1);
                    share(2, 2);
                    break;
                case 1:
                    share(0, 1);
                    share(2, 2);
                    break;
                case 2:
                    share(0, 2);
                    break;
                default:
                    share(0, 0);
                    share(1, 2);
                    break;
            }
        }
    }
}

// A loss below this (1e-10) is rounding, not an error of the intensity coding.
CIntensitySnrs::CIntensitySnrs() : lossFloor_(std::pow(10.0, -kLosslessIntensitySnrDb / 10.0)) {}

void CIntensitySnrs::Begin(int layer, const SubbandSamples& samples, int first, int sblimit) {
    samples_ = &samples;
    parts_ = layer == 2 ? kParts : 1;
    first_ = first;
    sblimit_ = sblimit;
    for (bool& c : computed_) c = false;
}

double CIntensitySnrs::Snr(int channel, int sb) {
    if (samples_ == nullptr || sb < first_ || sb >= sblimit_ || channel < 0 ||
        channel >= kMaxChannels) {
        return 0.0;
    }
    if (!computed_[sb]) Compute(sb);
    return snr_[channel][sb];
}

void CIntensitySnrs::Compute(int sb) {
    const SubbandSamples& samples = *samples_;
    const int sb0 = first_ + (sb - first_) / 2 * 2;
    const int count = sb0 + 1 < sblimit_ ? 2 : 1;
    double worst[kMaxChannels][2] = {{lossFloor_, lossFloor_}, {lossFloor_, lossFloor_}};
    for (int p = 0; p < parts_; ++p) {
        // The sums over the part's granules of the channels' squares, their products with the
        // channels' mean and the mean's square, each in the order of the granules.
        double sums[kIntensitySums][2];
        if (count == 2 && intensitySums_ != nullptr) {
            intensitySums_(&samples[0][p][0][sb0], &samples[1][p][0][sb0], &sums[0][0]);
        } else {
            for (int k = 0; k < count; ++k) {
                double cc0 = 0.0;
                double cc1 = 0.0;
                double cm0 = 0.0;
                double cm1 = 0.0;
                double mm = 0.0;
                for (int g = 0; g < kGranules; ++g) {
                    const double l = samples[0][p][g][sb0 + k];
                    const double r = samples[1][p][g][sb0 + k];
                    const double m = 0.5 * (l + r);
                    cc0 += l * l;
                    cc1 += r * r;
                    cm0 += l * m;
                    cm1 += r * m;
                    mm += m * m;
                }
                sums[0][k] = cc0;
                sums[1][k] = cc1;
                sums[2][k] = cm0;
                sums[3][k] = cm1;
                sums[4][k] = mm;
            }
        }
        for (int k = 0; k < count; ++k) {
            const double mm = sums[4][k];
            for (int ch = 0; ch < kMaxChannels; ++ch) {
                const double cc = sums[ch][k];
                if (!(cc > 0.0)) continue;
                const double loss =
                    mm > 0.0 ? 2.0 * (1.0 - sums[2 + ch][k] / std::sqrt(cc * mm)) : 1.0;
                worst[ch][k] = loss > worst[ch][k] ? loss : worst[ch][k];
            }
        }
    }
    for (int k = 0; k < count; ++k) {
        for (int ch = 0; ch < kMaxChannels; ++ch) {
            snr_[ch][sb0 + k] = -10.0 * std::log10(worst[ch][k]);
        }
        computed_[sb0 + k] = true;
    }
}

}  // namespace HalyxMpEncoder
