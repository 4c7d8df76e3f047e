// Model 2 analysis: unpredictability from the two previous spectra, spreading over partitions,
// a tonality-weighted masking threshold and the signal-to-mask ratio of each subband.
#include "psymodel/PsyModel2.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/DspBatch.h"
#include "dsp/DspLinePrediction.h"

namespace HalyxMpEncoder {

namespace {

// Lines per subband in the SMR sums: 16 of its own and the first line of the next one.
constexpr int kSubbandLines = 17;
// Below this subband the SMR compares with the lowest line threshold, from it with their sum.
constexpr int kFirstSummedSubband = 13;

// Layer I holds a line threshold to this many times the previous analysis's threshold ...
constexpr double kThresholdRiseLimit = 32.0;
// ... but to no less than this fraction of the current one (about -25 dB).
constexpr double kThresholdFloor = 0.00316;

constexpr double kTonalityMin = 0.05;    // fully tonal
constexpr double kTonalityMax = 0.5;     // fully noise-like
constexpr double kNoiseMaskerSnr = 5.5;  // dB

constexpr double kDbPerNeper = 4.342944819;   // 10 / ln 10
constexpr double kNeperPerDb = 0.2302585093;  // ln 10 / 10

// Two SMR arguments (energy over threshold) whose ratio is further from 1 than this keep their
// order through the logarithm and the product by kDbPerNeper: their logarithms differ by 2^-20
// or more, far beyond libm's rounding error on a result below 1024 in magnitude (a few units
// of 2^-43), and the product by a positive constant never reverses an order.
constexpr double kClearlyBelow = 1.0 - 1.0 / 1048576.0;

bool IsNormalFinite(double x) {
    return x >= std::numeric_limits<double>::min() && x <= std::numeric_limits<double>::max();
}

}  // namespace

double CPsyModel2::SmrDb(double argument) { return kDbPerNeper * std::log(argument); }

double CPsyModel2::LouderSmr(double argument0, double argument1) {
    // Only the louder analysis's logarithm is needed where the order is clear.
    if (IsNormalFinite(argument0) && IsNormalFinite(argument1)) {
        if (argument0 < argument1 * kClearlyBelow) return SmrDb(argument1);
        if (argument1 < argument0 * kClearlyBelow) return SmrDb(argument0);
    }
    // Both in double, as stored rows, whatever precision the arithmetic keeps in registers.
    const volatile double row0 = SmrDb(argument0);
    const volatile double row1 = SmrDb(argument1);
    const double smr0 = row0;
    const double smr1 = row1;
    return smr0 > smr1 ? smr0 : smr1;
}

void CPsyModel2::AnalyzeModel2(const short* pcm, short* history, int channel, int layer,
                               double* smrOut, double sampleRate, CHxDSP& kernel,
                               const VectorRoutines& routines) {
    if (!tablesBuilt_ && !BuildModel2Tables(sampleRate, layer)) {
        return;  // no tables at this rate: smrOut keeps what it holds
    }
    if (layer != 1 && layer != 2) {
        return;
    }
    // An out-of-range channel would index past the per-channel state.
    if (pcm == nullptr || history == nullptr || smrOut == nullptr || channel < 0 ||
        channel >= kChannels) {
        return;
    }

    const int fresh = historyLength_ - historyKept_;  // new pcm samples per analysis
    for (int a = 0; a < layer; ++a) {
        std::memmove(history, history + historyShift_,
                     static_cast<size_t>(historyKept_) * sizeof(short));
        std::memcpy(history + historyKept_, pcm, static_cast<size_t>(fresh) * sizeof(short));
        pcm += fresh;

        // Layer II turns the slots at every analysis. Layer I turns them only for channel 0,
        // so both channels of a frame share the slots and each alternates frame by frame.
        if (layer == 2 || channel == 0) {
            working_.writeSlot = 1 - working_.writeSlot;
            working_.previousSlot = 1 - working_.previousSlot;
        }
        AnalyzeBlock(history, channel, layer, smrArguments_[a], kernel, routines);
    }

    for (int sb = 0; sb < kSubbands; ++sb) {
        if (layer == 2) {
            // The louder of the two halves decides, so a transient in either raises the SMR.
            smrOut[sb] = LouderSmr(smrArguments_[0][sb], smrArguments_[1][sb]);
        } else {
            smrOut[sb] = SmrDb(smrArguments_[0][sb]);
        }
    }
}

double CPsyModel2::ThresholdRatio(int partition, double tonality) const {
    // Tonality index: 1 at 0.05 (tonal), 0 at 0.5 (noise-like).
    const double tb = -0.434294482 * std::log(tonality) - 0.301029996;
    double snr = tonalMaskerSnr_[partition] * tb + kNoiseMaskerSnr * (1.0 - tb);
    if (snr < partitionMinSnr_[partition]) {
#if defined(MPENC_MODEL2_CLAMPED_RATIOS)
        return minSnrRatio_[partition];  // the exponential below, of the table's own SNR
#else
        snr = partitionMinSnr_[partition];
#endif
    }
    return std::exp(-snr * kNeperPerDb);  // 10^(-snr / 10)
}

void CPsyModel2::SetClampedRatios() {
    // Read through volatile copies, so that the logarithms are those the analysis computes at
    // run time, never values the compiler folded.
    const volatile double ends[2] = {kTonalityMin, kTonalityMax};
    // First the ratio at each partition's minimum SNR, which ThresholdRatio then returns
    // wherever the SNR falls to that minimum, whatever the tonality.
    for (int i = 0; i < kPartitions; ++i) {
        const double snr = partitionMinSnr_[i];
        minSnrRatio_[i] = std::exp(-snr * kNeperPerDb);
    }
    for (int end = 0; end < 2; ++end) {
        for (int i = 0; i < kPartitions; ++i) clampedRatio_[end][i] = ThresholdRatio(i, ends[end]);
    }
    // The SNR is 5.5 + (T - 5.5) tb, T the tonal masker's SNR (24.5 dB or more), so it falls
    // below the minimum m exactly where tb < (m - 5.5) / (T - 5.5), that is above a tonality
    // tau. Above tau (1 + 2^-20) the exact SNR lies below m by (T - 5.5) 4e-7 dB or more,
    // which no rounding of the logarithm or of the SNR's three operations (errors near
    // 1e-14 dB) can bridge: the ratio there is minSnrRatio_, without a logarithm.
    for (int i = 0; i < kPartitions; ++i) {
        const double span = tonalMaskerSnr_[i] - kNoiseMaskerSnr;
        minSnrTonality_[i] = std::numeric_limits<double>::infinity();  // never without one
        if (span >= 1.0) {
            const double lowestIndex = (partitionMinSnr_[i] - kNoiseMaskerSnr) / span;
            const double tau = std::exp(-(lowestIndex + 0.301029996) / 0.434294482);
            if (tau == tau) minSnrTonality_[i] = tau * (1.0 + 1.0 / 1048576.0);
        }
    }
}

void CPsyModel2::AnalyzeBlock(const short* history, int channel, int layer, double* smrArguments,
                              CHxDSP& kernel, const VectorRoutines& routines) {
    PredictSpectrum(history, channel, kernel, routines);
    SpreadPartitionThresholds(kernel, routines);
    SubbandSmrs(channel, layer, smrArguments, routines);
}

// The windowed spectrum of the first 1024 history samples, its energies and each line's
// unpredictability.
void CPsyModel2::PredictSpectrum(const short* history, int channel, CHxDSP& kernel,
                                 const VectorRoutines& routines) {
    // Windowed 1024-point spectrum of the first 1024 history samples, as energies per line.
    if (routines.windowShorts != nullptr) {
        // Offered where the kernel multiplies floats as IEEE single operations (see
        // dsp/VectorRoutines.h), so its MultiplyVector is this routine's product; the
        // conversion of a short to float is exact.
        routines.windowShorts(history, fftWindow_, fftBuffer_, kFftLength);
    } else {
        for (int j = 0; j < kFftLength; ++j) {
            fftBuffer_[j] = static_cast<float>(history[j]);
        }
        kernel.MultiplyVector(fftWindow_, fftBuffer_, kFftLength);
    }
    kernel.RealFft(fftBuffer_, 10, -1);
    kernel.PowerSpectrum(fftBuffer_, lineEnergy_, kLines);

    SpectralLines& older = working_.spectrum[channel][working_.writeSlot];  // t-2, rewritten
    const SpectralLines& previous = working_.spectrum[channel][working_.previousSlot];  // t-1
    // The vector step takes the lines it can (none in builds without it); the loop below runs
    // the same arithmetic on the rest.
    const LinePredictionArrays arrays{fftBuffer_,      lineEnergy_,   previous.magnitude,
                                      previous.cosine, previous.sine, older.magnitude,
                                      older.cosine,    older.sine,    unpredictability_};
    const LinePredictionFn vectorStep = routines.linePrediction;
    for (int j = vectorStep != nullptr ? vectorStep(arrays, kLines) : 0; j < kLines; ++j) {
        const double re = static_cast<double>(fftBuffer_[2 * j]);
        const double im = static_cast<double>(fftBuffer_[2 * j + 1]);
        const double energy = static_cast<double>(lineEnergy_[j]);

        // Linear extrapolation of magnitude and phase from the two previous analyses.
        const double m1 = previous.magnitude[j];
        const double c1 = previous.cosine[j];
        const double s1 = previous.sine[j];
        const double m2 = older.magnitude[j];
        const double c2 = older.cosine[j];
        const double s2 = older.sine[j];
        const double predictedMagnitude = 2.0 * m1 - m2;
        const double cd = c1 * c2 + s1 * s2;
        const double sd = s1 * c2 - c1 * s2;
        const double predictedRe = predictedMagnitude * (c1 * cd - s1 * sd);
        const double predictedIm = predictedMagnitude * (s1 * cd + c1 * sd);

        const double magnitude = std::sqrt(energy);
        // Selections instead of branches (a divisor is replaced by 1 where its quotient is not
        // kept), so consecutive lines overlap their divisions; the kept quotients are unchanged.
        const bool hasMagnitude = magnitude > 0.0;
        const double magnitudeDivisor = hasMagnitude ? magnitude : 1.0;
        const double cosine = re / magnitudeDivisor;
        const double sine = im / magnitudeDivisor;
        older.magnitude[j] = magnitude;
        older.cosine[j] = hasMagnitude ? cosine : 1.0;
        older.sine[j] = hasMagnitude ? sine : 0.0;

        // Unpredictability: 0 for a perfectly predicted line, up to 1 and more for noise.
        const double d = magnitude + std::fabs(predictedMagnitude);
        const bool hasSum = d != 0.0;
        const double dr = predictedRe - re;
        const double di = predictedIm - im;
        const double sumDivisor = hasSum ? d : 1.0;
        const float quotient = static_cast<float>(std::sqrt(dr * dr + di * di) / sumDivisor);
        unpredictability_[j] = hasSum ? quotient : 0.0f;
    }
}

// Each partition's energy and tonality-weighted threshold.
void CPsyModel2::SpreadPartitionThresholds(CHxDSP& kernel, const VectorRoutines& routines) {
    // Single-precision sums, as the kernel's dot product takes floats. The weighted term is
    // rounded to float before it is added (a named float, so x87 builds round it too). A
    // partition's lines are consecutive, in partition order from line 0, so each sum runs in
    // registers over its own lines, from 0 upward in line order as it always has; slots not
    // formed have no lines and sum to 0.
    int line = 0;
    if (routines.multiplyAligned != nullptr) {
        // The weighted terms four at a time first (each a single float product, as the named
        // float below rounds it), so that the sums' chains carry only their additions.
        line = kLines / 4 * 4;
        routines.multiplyAligned(lineEnergy_, unpredictability_, weightedLine_, line);
    }
    for (; line < kLines; ++line) {
        const float weighted = lineEnergy_[line] * unpredictability_[line];
        weightedLine_[line] = weighted;
    }
    for (int p = 0, j = 0; p < kPartitions; ++p) {
        float energySum = 0.0f;
        float weightedSum = 0.0f;
        for (const int end = j + partitionLines_[p]; j < end; ++j) {
            energySum += lineEnergy_[j];
            weightedSum += weightedLine_[j];
        }
        partitionEnergy_[p] = energySum;
        weightedEnergy_[p] = weightedSum;
    }

    // Each spreading row against both energy vectors: by the kernel's batched dot product when
    // it has one (the same results, row by row), else by its DotProduct.
    if (routines.batchedDot != nullptr) {
        routines.batchedDot(&spreadColumns_[0][0], kSpreadStride, kPartitions, partitionEnergy_,
                            spreadSums_);
        routines.batchedDot(&spreadColumns_[0][0], kSpreadStride, kPartitions, weightedEnergy_,
                            weightedSums_);
    } else {
        for (int i = 0; i < kPartitions; ++i) {
            spreadSums_[i] = kernel.DotProduct(spreadMatrix_[i], partitionEnergy_, kPartitions);
            weightedSums_[i] = kernel.DotProduct(spreadMatrix_[i], weightedEnergy_, kPartitions);
        }
    }
    // The tonality of each partition: weighted over plain spread energy, 0 where that is 0.
    for (int i = 0; i < kPartitions; ++i) {
        spreadEnergy_[i] = static_cast<double>(spreadSums_[i]);
        tonality_[i] = static_cast<double>(weightedSums_[i]);
    }
    if (routines.quotientsOrZero != nullptr) {
        routines.quotientsOrZero(tonality_, spreadEnergy_, tonality_, kPartitions);
    } else {
        for (int i = 0; i < kPartitions; ++i) {
            tonality_[i] = spreadEnergy_[i] == 0.0 ? 0.0 : tonality_[i] / spreadEnergy_[i];
        }
    }

    for (int i = 0; i < kPartitions; ++i) {
        const double tonality = tonality_[i];
#if defined(MPENC_MODEL2_CLAMPED_RATIOS)
        // Most partitions sit at one end of the tonality range, where the ratio is the table's.
        if (tonality <= kTonalityMin) {
            thresholdRatio_[i] = clampedRatio_[0][i];
        } else if (tonality >= kTonalityMax) {
            thresholdRatio_[i] = clampedRatio_[1][i];
        } else if (tonality > minSnrTonality_[i]) {
            thresholdRatio_[i] = minSnrRatio_[i];  // ThresholdRatio's, without its logarithm
        } else {
            thresholdRatio_[i] = ThresholdRatio(i, tonality);
        }
#else
        double clamped = tonality;
        if (clamped < kTonalityMin) {
            clamped = kTonalityMin;
        } else if (clamped > kTonalityMax) {
            clamped = kTonalityMax;
        }
        // Tonality index: 1 at 0.05 (tonal), 0 at 0.5 (noise-like).
        const double tb = -0.434294482 * std::log(clamped) - 0.301029996;
        double snr = tonalMaskerSnr_[i] * tb + kNoiseMaskerSnr * (1.0 - tb);
        if (snr < partitionMinSnr_[i]) {
            snr = partitionMinSnr_[i];
        }
        thresholdRatio_[i] = std::exp(-snr * kNeperPerDb);  // 10^(-snr / 10)
#endif
#if defined(MPENC_MODEL2_CLAMPED_RATIOS)
        // The numerator here, divided by the table's spread below: double arithmetic rounds
        // the product and the spread alike wherever they are kept.
        partitionThreshold_[i] = spreadEnergy_[i] * thresholdRatio_[i];
#else
        // x87 arithmetic may keep the product and the spread unrounded in the division.
        const double spread = spreadRowSum_[i] * partitionLines_[i];
        partitionThreshold_[i] =
            spread == 0.0 ? 0.0 : spreadEnergy_[i] * thresholdRatio_[i] / spread;
#endif
    }
#if defined(MPENC_MODEL2_CLAMPED_RATIOS)
    if (routines.quotientsOrZero != nullptr) {
        routines.quotientsOrZero(partitionThreshold_, partitionSpread_, partitionThreshold_,
                                 kPartitions);
    } else {
        for (int i = 0; i < kPartitions; ++i) {
            const double spread = partitionSpread_[i];
            partitionThreshold_[i] = spread == 0.0 ? 0.0 : partitionThreshold_[i] / spread;
        }
    }
#endif
}

double CPsyModel2::RaisedToQuiet(const double* partitionValue, int line) const {
    double t = partitionValue[linePartition_[line]];
    if (t < quietThreshold_[line]) {
        t = quietThreshold_[line];
    }
    return t;
}

double CPsyModel2::PreviousLineThreshold(int channel, int line) const {
    if (!working_.previousByPartition[channel]) {
        return working_.previousLineThreshold[channel][line];
    }
    return kThresholdRiseLimit * RaisedToQuiet(working_.previousPartitionThreshold[channel], line);
}

// Each line's threshold (Layer I with its pre-echo control), then the arguments of the
// analysis's SMRs: each subband's energy over its threshold, whose logarithm the caller takes.
void CPsyModel2::SubbandSmrs(int channel, int layer, double* smrArguments,
                             const VectorRoutines& routines) {
    if (layer == 2) {
        // Nothing is held back. The previous thresholds a Layer I analysis would hold against
        // are kept as the partitions' thresholds, from which it forms them line by line.
        if (routines.lineThresholds != nullptr) {
            routines.lineThresholds(partitionThreshold_, linePartition_, quietThreshold_,
                                    lineThreshold_, kLines);
        } else {
            for (int j = 0; j < kLines; ++j) {
                lineThreshold_[j] = RaisedToQuiet(partitionThreshold_, j);
            }
        }
        std::memcpy(working_.previousPartitionThreshold[channel], partitionThreshold_,
                    sizeof(partitionThreshold_));
        working_.previousByPartition[channel] = true;
    } else {
        double* previousThreshold = working_.previousLineThreshold[channel];
        if (working_.previousByPartition[channel]) {
            for (int j = 0; j < kLines; ++j)
                previousThreshold[j] = PreviousLineThreshold(channel, j);
            working_.previousByPartition[channel] = false;
        }
        for (int j = 0; j < kLines; ++j) {
            const double t = RaisedToQuiet(partitionThreshold_, j);
            // Pre-echo control: a sudden rise may not lift the threshold at once.
            const double held = t < previousThreshold[j] ? t : previousThreshold[j];
            const double lowest = kThresholdFloor * t;
            lineThreshold_[j] = held > lowest ? held : lowest;
            previousThreshold[j] = kThresholdRiseLimit * t;
        }
    }

    if (routines.subbandArguments != nullptr) {
        routines.subbandArguments(lineEnergy_, lineThreshold_, kAboveAnyThreshold,
                                  kFirstSummedSubband, smrArguments);
        return;
    }
    for (int sb = 0; sb < kSubbands; ++sb) {
        const int first = 16 * sb;
        double energy = 1.0;  // keeps the SMR of a silent subband finite
        for (int j = first; j < first + kSubbandLines; ++j) {
            energy += static_cast<double>(lineEnergy_[j]);
        }
        if (sb < kFirstSummedSubband) {
            double minimum = kAboveAnyThreshold;  // start of the search for the lowest
            for (int j = first; j < first + kSubbandLines; ++j) {
                if (lineThreshold_[j] < minimum) {
                    minimum = lineThreshold_[j];
                }
            }
            smrArguments[sb] = energy / (kSubbandLines * minimum);
        } else {
            double sum = 0.0;
            for (int j = first; j < first + kSubbandLines; ++j) {
                sum += lineThreshold_[j];
            }
            smrArguments[sb] = energy / sum;
        }
    }
}

}  // namespace HalyxMpEncoder
