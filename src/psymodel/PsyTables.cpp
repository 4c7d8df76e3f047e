// Model 2 tables: the FFT window, the partitions of a third of a Bark, the spreading function
// and the tonal masker SNR, built once per encoder object for its sampling rate.
#include <cmath>
#include <cstring>

#include "psymodel/PsyModel2.h"

namespace HalyxMpEncoder {

namespace {

constexpr double kPi = 3.141592653589793;

// A new partition opens once a line lies more than this many Bark above the partition's first.
constexpr double kPartitionWidthBark = 0.33;

// Critical band rate in Bark of frequency f in Hz, linear inside each band of kBandEdgeTable.
double BarkOfFrequency(double f) {
    if (f <= 100.0) {
        return f / 100.0;
    }
    int j = 2;
    // The top edge (30000 Hz) lies above half of every supported rate, so j stays in range.
    while (j < kCriticalBands - 1 && kBandEdgeTable[j] < f) {
        ++j;
    }
    const int i = j - 1;
    return i + (f - kBandEdgeTable[i]) / (kBandEdgeTable[i + 1] - kBandEdgeTable[i]);
}

// Spreading function of model 2 from a masker at Bark cm to a receiver at Bark cr, in double.
double Spreading(double cr, double cm) {
    const double t = 1.05 * (cr - cm);
    double x = 0.0;
    if (t >= 0.5 && t <= 2.5) {
        x = 8.0 * ((t - 0.5) * (t - 0.5) - 2.0 * (t - 0.5));
    }
    const double u = t + 0.474;
    const double y = 15.811389 + 7.5 * u - 17.5 * std::sqrt(1.0 + u * u);
    if (y <= -100.0) {
        return 0.0;
    }
    return std::exp((x + y) * 0.2302585093);  // 10^((x + y) / 10)
}

}  // namespace

CPsyModel2::CPsyModel2() = default;

void CPsyModel2::ResetWorkingState() { working_ = WorkingState{}; }

void CPsyModel2::SelectQuietThreshold(double* destination, int rateIndex) {
    if (destination == nullptr || rateIndex < 0 || rateIndex >= kModel2Rates) {
        return;
    }
    std::memcpy(destination, kQuietThreshold[rateIndex], sizeof(kQuietThreshold[rateIndex]));
}

void CPsyModel2::SetStartValues() {
    for (int ch = 0; ch < kChannels; ++ch) {
        for (int slot = 0; slot < 2; ++slot) {
            for (int j = 0; j < kLines; ++j) {
                // Both cosine and sine start at 1.0, not at a unit phasor: the second analysis
                // predicts from these values as the phase of two analyses back.
                working_.spectrum[ch][slot].magnitude[j] = 0.0;
                working_.spectrum[ch][slot].cosine[j] = 1.0;
                working_.spectrum[ch][slot].sine[j] = 1.0;
            }
        }
        for (int j = 0; j < kLines; ++j) {
            // Far above any threshold, so the first Layer I analysis is not held back.
            working_.previousLineThreshold[ch][j] = kAboveAnyThreshold;
        }
        working_.previousByPartition[ch] = false;
    }
}

void CPsyModel2::FormPartitions(double sampleRate) {
    // Bark of each line, with the rate as given (not rounded).
    double lineBark[kLines];
    const double lineSpacing = sampleRate / kFftLength;  // Hz per line
    for (int l = 0; l < kLines; ++l) {
        lineBark[l] = BarkOfFrequency(l * lineSpacing);
    }

    // Partitions: slots not formed keep 0 lines and centre 0 Bark.
    for (int p = 0; p < kPartitions; ++p) {
        partitionLines_[p] = 0;
        partitionCentre_[p] = 0.0;
    }
    int partition = 0;
    double startBark = lineBark[0];
    double barkSum = 0.0;
    int count = 0;
    for (int l = 0; l < kLines; ++l) {
        // The last slot takes every remaining line; the supported rates form at most 63.
        if (l > 0 && lineBark[l] - startBark > kPartitionWidthBark && partition + 1 < kPartitions) {
            partitionCentre_[partition] = barkSum / count;
            partitionLines_[partition] = count;
            ++partition;
            startBark = lineBark[l];
            barkSum = 0.0;
            count = 0;
        }
        barkSum += lineBark[l];
        ++count;
        linePartition_[l] = partition;
    }
    partitionCentre_[partition] = barkSum / count;
    partitionLines_[partition] = count;
}

bool CPsyModel2::BuildModel2Tables(double sampleRate, int layer) {
    working_.writeSlot = 0;
    working_.previousSlot = 1;

    // The rounded rate is compared as a double, so that no rate (not even NaN or infinity)
    // goes through an out-of-range integer conversion.
    const double rounded = std::floor(sampleRate + 0.5);
    int rateIndex;
    if (rounded == 32000.0) {
        rateIndex = 0;
    } else if (rounded == 44100.0) {
        rateIndex = 1;
    } else if (rounded == 48000.0) {
        rateIndex = 2;
    } else {
        return false;
    }

    SelectQuietThreshold(quietThreshold_, rateIndex);

    if (layer == 1) {
        historyShift_ = 384;  // one analysis per 384-sample frame
        historyLength_ = 1024;
        historyKept_ = 576;
    } else {
        historyShift_ = 576;  // two analyses per 1152-sample frame
        historyLength_ = 1056;
        historyKept_ = 480;
    }

    // Hann window shifted by half a sample, so entry 0 is small but not zero.
    for (int i = 0; i < kFftLength; ++i) {
        const double w = 0.5 * (1.0 - std::cos(2.0 * kPi * (i - 0.5) / kFftLength));
        fftWindow_[i] = static_cast<float>(w);
    }

    SetStartValues();

    FormPartitions(sampleRate);

    // Every slot, formed or not, takes part in the spreading and its row sums.
    for (int r = 0; r < kPartitions; ++r) {
        double rowSum = 0.0;
        for (int c = 0; c < kPartitions; ++c) {
            const float s = static_cast<float>(Spreading(partitionCentre_[r], partitionCentre_[c]));
            spreadMatrix_[r][c] = s;
            rowSum += static_cast<double>(s);
        }
        for (int c = kPartitions; c < kSpreadStride; ++c) {
            spreadMatrix_[r][c] = 0.0f;
        }
        tonalMaskerSnr_[r] = std::fmax(partitionCentre_[r] + 15.5, 24.5);
        // The lowest SNR of the critical band nearest the centre, fixed with the partitions
        // rather than looked up in every analysis.
        int band = static_cast<int>(std::floor(partitionCentre_[r] + 0.5));
        band = band < 0 ? 0 : (band >= kCriticalBands ? kCriticalBands - 1 : band);
        partitionMinSnr_[r] = kBandMinSnrTable[band];
        spreadRowSum_[r] = rowSum;
        partitionSpread_[r] = spreadRowSum_[r] * partitionLines_[r];
    }
    // The same matrix by columns for the batched dot product; row kPartitions is padding.
    for (int c = 0; c < kPartitions; ++c) {
        for (int r = 0; r < kSpreadStride; ++r) {
            spreadColumns_[c][r] = r < kPartitions ? spreadMatrix_[r][c] : 0.0f;
        }
    }

    SetClampedRatios();
    tablesBuilt_ = true;
    return true;
}

}  // namespace HalyxMpEncoder
