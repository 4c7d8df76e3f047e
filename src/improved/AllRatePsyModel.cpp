// The all-rate model's tables and analysis. Everything is computed in double precision from
// formulae, so one code path serves every sampling rate.
#include "improved/AllRatePsyModel.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "frame/StreamGeometry.h"
#include "improved/AllRateTuning.h"
#include "tables/Model2Thresholds.h"

namespace HalyxMpEncoder {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kPcmFullScale = 32768.0;

// The critical bands of model 2: lower edges in Hz (inside a band the Bark scale is taken as
// linear) and the minimum SNR in dB a partition's threshold keeps below its energy, by its
// centre in whole Bark: the low bands need more, as their frequency resolution hides less.
constexpr const double (&kBandEdges)[kCriticalBands] = kBandEdgeTable;
constexpr int kBandEdgeCount = kCriticalBands;
constexpr const double (&kMinSnrDb)[kCriticalBands] = kBandMinSnrTable;
constexpr int kMinSnrBands = kCriticalBands;

// Spreading below this (-60 dB) is left out of the sums.
constexpr double kNegligibleSpread = 1e-6;

// A partition spans this many Bark at most.
constexpr double kPartitionWidthBark = 0.33;

// Moves a level in dB SPL onto the power-spectrum scale of the 1024-point FFT of 16-bit PCM (a
// full-scale sine then sits near 96 dB).
constexpr double kSplToEnergyDb = 41.837376;
// The threshold in quiet never exceeds this (dB SPL): near the top of the audible range the formula
// rises without bound, and a line above every level a 16-bit signal reaches is simply never coded.
constexpr double kQuietCeilingDb = 96.0;
// The cut above the top frequency reaches the tuning's first cut where a subband's centre lies
// this many subbands above the top, however wide the ramp over which it grows: a wider ramp
// starts lower, so that the subbands beyond it keep their cuts. Measurements: bench/TUNING.md
// entries 19, 54.
constexpr double kAboveTopCutEnd = 0.5;

constexpr double kTonalityMin = 0.05;
// Measurements: bench/TUNING.md entry 12.
constexpr double kPeakAboveNeighboursDb = 12.0;
constexpr double kTonalityMax = 0.5;

// Lines per subband in the SMR: its own 16 and the first of the next subband.
constexpr int kSubbandLines = 17;
// Below this subband the lowest line threshold decides, from it the sum of them.
constexpr int kFirstSummedSubband = 13;

// Layer I: a threshold may rise to this many times the previous analysis's at most, but never below
// this fraction of its own value.
constexpr double kThresholdRiseLimit = 32.0;
constexpr double kThresholdFloor = 0.00316;

double DbToRatio(double db) { return std::pow(10.0, db / 10.0); }

// ln(10) / 10: 10^(db / 10) as exp(db * kDbToExponent), which costs less than pow in the
// per-partition loop of every analysis.
constexpr double kDbToExponent = 0.23025850929940458;

// Extra fall in dB per (scaled) Bark of the spreading below a masker: the classic lower slope of
// about 25 dB per Bark let loud high partials mask the bands below them more than PEAQ hears.
// Measured with bench/quality (mean ODG): +0.01 to +0.03 at 192 and 256 kbit/s, 24 kHz stereo
// 96 and 22.05 kHz mono; -0.02 at 44.1 kHz stereo 128 and mono 64. 5 dB measured about the
// same on a subset, 3 dB more fall above the masker or 3 dB less cost more than they gained.
constexpr double kLowerSlopeExtraDb = 10.0;

// The level above which a masker counts as loud, in dB per line: the spreading above it falls
// the tuning's levelSlopeDb per (scaled) Bark less than above a quieter one, as masking spreads
// further upward from loud sounds. Measured with bench/quality at 44.1 kHz mono 64 kbit/s: a
// level of 50 to 70 dB measured alike (the slope's measurements: kLevelSlopeDb in
// AllRateTuning.cpp).
constexpr double kLoudMaskerDb = 60.0;

// Spreading of a masker at Bark cm onto a receiver at Bark cr, as an energy ratio; upperSlopeDb
// is added per scaled Bark above the masker.
double Spreading(double cr, double cm, double upperSlopeDb = 0.0) {
    const double t = 1.05 * (cr - cm);
    double x = 0.0;
    if (t >= 0.5 && t <= 2.5) x = 8.0 * ((t - 0.5) * (t - 0.5) - 2.0 * (t - 0.5));
    const double u = t + 0.474;
    const double y = 15.811389 + 7.5 * u - 17.5 * std::sqrt(1.0 + u * u) +
                     (t < 0.0 ? kLowerSlopeExtraDb * t : upperSlopeDb * t);
    return y <= -100.0 ? 0.0 : DbToRatio(x + y);
}

// Polar prediction of every line from the two previous analyses (m1, c1, s1 the previous one,
// m2, c2, s2 the one before it, overwritten with this one's): magnitude and phase extrapolated
// linearly; the distance of the actual line from the prediction, relative to both magnitudes,
// is 0 for a steady tone and near 1 for noise. re and im hold the lines' bins.
//
// The prediction runs in float: the unpredictability only weights the energies that decide a
// partition's tonality, where float's 24 bits are far finer than the measure itself, and float
// lines run four to a register. The arrays are distinct (restrict), and each divisor is kept from
// zero by a selection, not a branch, so the loop vectorises.
//
// wide, where the table has it, runs the lines it can in wider registers, bit for bit as this
// loop does (see dsp/DspLinePrediction.h); the loop runs the rest.
void PredictLines(const float* __restrict re, const float* __restrict im,
                  const float* __restrict m1, const float* __restrict c1s,
                  const float* __restrict s1s, float* __restrict m2, float* __restrict c2s,
                  float* __restrict s2s, float* __restrict out, FloatLinePredictionFn wide) {
    int first = 0;
    if (wide != nullptr) {
        first = wide({re, im, m1, c1s, s1s, m2, c2s, s2s, out}, CAllRatePsyModel::kLines);
    }
    for (int j = first; j < CAllRatePsyModel::kLines; ++j) {
        const float x = re[j];
        const float y = im[j];
        const float r = std::sqrt(x * x + y * y);
        // Phases as unit phasors (cosine, sine), so that the extrapolation 2 phi1 - phi2 is a
        // rotation of phi1 by phi1 - phi2 and needs no trigonometric function.
        const float c1 = c1s[j];
        const float s1 = s1s[j];
        const float c2 = c2s[j];
        const float s2 = s2s[j];
        const float cd = c1 * c2 + s1 * s2;
        const float sd = s1 * c2 - c1 * s2;
        const float rp = 2.0f * m1[j] - m2[j];
        const float dr = x - rp * (c1 * cd - s1 * sd);
        const float di = y - rp * (s1 * cd + c1 * sd);
        const float d = r + std::fabs(rp);
        // d is 0 only where this line and the prediction are both 0, and then so is the
        // distance: the quotient with a divisor of 1 is the unpredictability 0 of such a line.
        out[j] = std::sqrt(dr * dr + di * di) / (d > 0.0f ? d : 1.0f);
        // A line of no magnitude keeps the phasor (1, 0).
        const float inverse = 1.0f / (r > 0.0f ? r : 1.0f);
        m2[j] = r;
        c2s[j] = x * inverse + (r > 0.0f ? 0.0f : 1.0f);
        s2s[j] = y * inverse;
    }
}

// 10 log10(x) of a positive normal float, within 3e-5 dB: x = 2^e m with m in [sqrt(1/2),
// sqrt(2)), and ln m from the series of 2 atanh(t), t = (m - 1) / (m + 1), |t| < 0.172, up to
// its t^9 term (the rest is below 1e-9). In plain float and integer arithmetic, so that a loop of
// it vectorises: libm's log10, once per subband and analysis, cost about as much as all the
// model's subband sums.
inline float TenLog10(float x) {
    // The mantissa bits of sqrt(1/2) (0x3F3504F3) from those of 1: adding the difference
    // carries into the exponent exactly where m >= sqrt(2).
    constexpr uint32_t kToSqrtHalf = 0x3F800000u - 0x3F3504F3u;
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int32_t e = static_cast<int32_t>((bits + kToSqrtHalf) >> 23) - 127;
    bits -= static_cast<uint32_t>(e) << 23;
    float m;
    std::memcpy(&m, &bits, sizeof m);
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float series =
        1.0f + t2 * (1.0f / 3 + t2 * (1.0f / 5 + t2 * (1.0f / 7 + t2 * (1.0f / 9))));
    // 10 log10(2) and 1 / ln 2.
    constexpr float kDbPerOctave = 3.0102999566f;
    constexpr float kLog2E = 1.4426950409f;
    return kDbPerOctave * (static_cast<float>(e) + 2.0f * t * series * kLog2E);
}

// Four subbands' sums from sb0 on over their kSubbandLines lines, each in line order: the
// energies, and where asked the lowest line threshold and the thresholds' sum.
template <bool kLowest, bool kSummed>
void SubbandLineSums(const float* energy, const float* threshold, int sb0, float* e, float* minimum,
                     float* sum) {
    for (int j = 0; j < kSubbandLines; ++j) {
        for (int k = 0; k < 4; ++k) {
            const int line = 16 * (sb0 + k) + j;
            e[k] += energy[line];
            if (kLowest) minimum[k] = threshold[line] < minimum[k] ? threshold[line] : minimum[k];
            if (kSummed) sum[k] += threshold[line];
        }
    }
}

}  // namespace

double CAllRatePsyModel::BarkOf(double f) {
    if (f <= kBandEdges[1]) return f / kBandEdges[1];
    int i = 1;
    while (i + 2 < kBandEdgeCount && kBandEdges[i + 1] < f) ++i;
    return i + (f - kBandEdges[i]) / (kBandEdges[i + 1] - kBandEdges[i]);
}

double CAllRatePsyModel::QuietThresholdDb(double f, double exponent) {
    // Terhardt's approximation of the absolute threshold of hearing, f in kHz.
    const double k = (f < 10.0 ? 10.0 : f) / 1000.0;
    const double db = 3.64 * std::pow(k, -0.8) - 6.5 * std::exp(-0.6 * (k - 3.3) * (k - 3.3)) +
                      0.001 * std::pow(k, exponent);
    return db < kQuietCeilingDb ? db : kQuietCeilingDb;
}

bool CAllRatePsyModel::Configure(double sampleRate, int layer, double bitrate, int channels) {
    if (!(sampleRate >= 8000.0 && sampleRate <= 48000.0) || (layer != 1 && layer != 2) ||
        (channels != 1 && channels != 2)) {
        return false;
    }
    layer_ = layer;
    if (layer == 1) {
        historyShift_ = kLayer1FrameSamples;  // one analysis per frame
        historyLength_ = 1024;
        historyKept_ = 576;
    } else {
        historyShift_ = kLayer2FrameSamples / 2;  // two analyses per frame
        historyLength_ = 1056;
        historyKept_ = 480;
    }
    double windowEnergy = 0.0;
    for (int i = 0; i < kFftLength; ++i) {
        const float w =
            static_cast<float>(0.5 * (1.0 - std::cos(2.0 * kPi * (i + 0.5) / kFftLength)));
        window_[i % 2 * (kFftLength / 2) + i / 2] = w;
        windowEnergy += static_cast<double>(w) * w;
    }
    // White noise puts the PCM variance times the window's energy on each line, and a
    // thirty-second of the variance of the PCM scaled to +-1 into each subband's samples.
    subbandToSpectrum_ = windowEnergy * kSubbandLines * kSubbands * kPcmFullScale * kPcmFullScale;

    const AllRateTuning tuning = AllRateTuningFor(layer, sampleRate, channels, bitrate);
    smrStretch_ = tuning.smrStretch;
    toneMaskingNoiseDb_ = tuning.toneMaskingNoiseDb;
    noiseMaskingToneDb_ = tuning.noiseMaskingToneDb;
    louderHalfWeight_ = tuning.louderHalfWeight;
    levelSlopeDb_ = tuning.levelSlopeDb;
    levelSpreading_ = levelSlopeDb_ > 0.0;
    peakUnpredictability_ = static_cast<float>(tuning.peakUnpredictability);
    peaksAreTonal_ = tuning.peakUnpredictability < 1.0;
    peakRatio_ = static_cast<float>(DbToRatio(kPeakAboveNeighboursDb));
    loudMaskerEnergy_ = static_cast<float>(DbToRatio(kLoudMaskerDb + kSplToEnergyDb));
    BuildModelFftTables(fftTables_);
    BuildSmrOffsets(tuning, sampleRate);
    BuildPartitions(sampleRate / kFftLength, tuning.highRiseExponent, tuning.quietOffsetDb);
    BuildSpreading();
    ResetWorkingState();
    // The ratios at the ends of the tonality range, from the analysis's own function at run
    // time: read through a volatile, the ends are not constants the compiler could fold into
    // logarithms of its own.
    const volatile double ends[2] = {kTonalityMin, kTonalityMax};
    for (int end = 0; end < 2; ++end) endRatio_[end] = static_cast<float>(MaskingRatio(ends[end]));
    // Between the ends, the ratio is a power of the tonality (the SNR in dB is linear in its
    // logarithm), smooth enough for a table: linear interpolation over kRatioSteps steps is
    // within 4e-4 of the ratio (0.002 dB) for exponents up to 3, where the SNRs differ by 30 dB.
    for (int i = 0; i <= kRatioSteps; ++i) {
        ratioTable_[i] = static_cast<float>(
            MaskingRatio(kTonalityMin + (kTonalityMax - kTonalityMin) * i / kRatioSteps));
    }
    configured_ = true;
    return true;
}

void CAllRatePsyModel::BuildSmrOffsets(const AllRateTuning& tuning, double sampleRate) {
    for (int sb = 0; sb < kSubbands; ++sb) {
        // The low-band boost, its last subband the fraction beyond the whole number.
        // Over an edge of lowBoostEdgeSubbands the boost falls on a line centred on the same
        // point, so that the boost's sum over the subbands stays as it was.
        const double edge = tuning.lowBoostEdgeSubbands;
        const double boosted = (tuning.lowBoostSubbands - sb + 0.5 * edge) / (1.0 + edge);
        smrOffsetDb_[sb] = boosted >= 1.0 ? tuning.lowBoostDb
                                          : (boosted > 0.0 ? boosted * tuning.lowBoostDb : 0.0);
    }
    if (tuning.topHz <= 0.0) return;
    // The tops in subbands, a fraction where they fall inside one.
    const double top = tuning.topHz * 2.0 * kSubbands / sampleRate;
    const double carriedTop = tuning.carriedTopHz > 0.0
                                  ? tuning.carriedTopHz * 2.0 * kSubbands / sampleRate
                                  : static_cast<double>(kSubbands);
    // The cut of a subband whose centre lies above subbands over a top, on a ramp width
    // subbands wide.
    const auto cut = [&tuning](double above, double width) {
        if (above <= 0.0) return 0.0;
        return above < width
                   ? above / width * tuning.aboveTopCutDb
                   : tuning.aboveTopCutDb + tuning.aboveTopCutPerSubbandDb * (above - width);
    };
    // Where the top's ramp starts, in subbands above the top (below it where the ramp is wider
    // than kAboveTopCutEnd).
    const double rampStart = kAboveTopCutEnd - tuning.aboveTopCutWidth;
    for (int sb = 0; sb < kSubbands; ++sb) {
        const double atTop = cut(sb + 0.5 - top - rampStart, tuning.aboveTopCutWidth);
        const double atCarried = cut(sb + 0.5 - carriedTop, tuning.carriedTopCutWidth);
        smrOffsetDb_[sb] -= atTop > atCarried ? atTop : atCarried;
    }
}

// Partitions of at most a third of a Bark; each line's threshold in quiet is taken at the lower
// edge of the line (the more sensitive side), but at the first line's centre.
void CAllRatePsyModel::BuildPartitions(double spacing, double exponent, double quietOffset) {
    partitions_ = 0;
    double startBark = 0.0;
    double barkSum = 0.0;
    int count = 0;
    for (int l = 0; l < kLines; ++l) {
        const double bark = BarkOf(l * spacing);
        if (l > 0 && bark - startBark > kPartitionWidthBark && partitions_ + 1 < kMaxPartitions) {
            partitionBark_[partitions_] = barkSum / count;
            partitionLines_[partitions_] = count;
            ++partitions_;
            startBark = bark;
            barkSum = 0.0;
            count = 0;
        }
        barkSum += bark;
        ++count;
        linePartition_[l] = partitions_;
        const double f = l == 0 ? 0.5 * spacing : (l - 0.5) * spacing;
        quietThreshold_[l] = static_cast<float>(
            DbToRatio(QuietThresholdDb(f, exponent) + kSplToEnergyDb + quietOffset));
    }
    partitionBark_[partitions_] = barkSum / count;
    partitionLines_[partitions_] = count;
    ++partitions_;
}

void CAllRatePsyModel::BuildSpreading() {
    // All of each matrix, as the receivers' ranges below reach past the last partition.
    std::memset(spread_, 0, sizeof(spread_));
    std::memset(spreadLoud_, 0, sizeof(spreadLoud_));
    std::memset(spreadQuiet_, 0, sizeof(spreadQuiet_));
    for (int r = 0; r < partitions_; ++r) {
        double row[kMaxPartitions] = {};
        double loudRow[kMaxPartitions] = {};
        double quietRow[kMaxPartitions] = {};
        double sum = 0.0;
        for (int c = 0; c < partitions_; ++c) {
            row[c] = Spreading(partitionBark_[r], partitionBark_[c]);
            sum += row[c];
            if (levelSpreading_) {
                loudRow[c] = Spreading(partitionBark_[r], partitionBark_[c], levelSlopeDb_);
                quietRow[c] = Spreading(partitionBark_[r], partitionBark_[c], -levelSlopeDb_);
            }
        }
        // Maskers more than 60 dB down add nothing a threshold can show; the row's sums skip
        // them, which keeps the model's cost below the reference model's.
        // A loud masker reaches further up.
        const double* reach = levelSpreading_ ? loudRow : row;
        int first = 0;
        while (first < r && reach[first] < kNegligibleSpread) ++first;
        int end = partitions_;
        while (end > r + 1 && row[end - 1] < kNegligibleSpread) --end;
        // Stored by masker, 0 outside the row's range: a receiver's sum gains nothing there
        // (adding 0.0 leaves a sum as it is), so the sums may run masker by masker.
        for (int c = 0; c < partitions_; ++c) {
            const bool counts = c >= first && c < end;
            spread_[c][r] = counts ? static_cast<float>(row[c]) : 0.0f;
            spreadLoud_[c][r] = counts ? static_cast<float>(loudRow[c]) : 0.0f;
            spreadQuiet_[c][r] = counts ? static_cast<float>(quietRow[c]) : 0.0f;
        }
        spreadNorm_[r] = static_cast<float>(1.0 / (sum * partitionLines_[r]));
        int band = static_cast<int>(std::floor(partitionBark_[r] + 0.5));
        band = band < 0 ? 0 : (band >= kMinSnrBands ? kMinSnrBands - 1 : band);
        minSnrRatio_[r] = static_cast<float>(DbToRatio(-kMinSnrDb[band]));
    }
    // Each masker's receivers, rounded out to whole steps of kReceiverStep: the receivers beyond
    // its reach have a spreading of 0 there, and adding 0 leaves their sums as they are, so no
    // masker's sums end in a partial step.
    static_assert(kMaxPartitions % kReceiverStep == 0, "whole steps of receivers");
    for (int c = 0; c < partitions_; ++c) {
        int first = partitions_;
        int end = 0;
        for (int r = 0; r < partitions_; ++r) {
            if (spread_[c][r] != 0.0f || spreadLoud_[c][r] != 0.0f || spreadQuiet_[c][r] != 0.0f) {
                first = r < first ? r : first;
                end = r + 1;
            }
        }
        if (end == 0) first = 0;
        receiverFirst_[c] = first / kReceiverStep * kReceiverStep;
        receiverEnd_[c] = (end + kReceiverStep - 1) / kReceiverStep * kReceiverStep;
    }
}

void CAllRatePsyModel::ResetWorkingState() {
    std::memset(history_, 0, sizeof(history_));
    std::memset(peak_, 0, sizeof(peak_));
    std::memset(magnitude_, 0, sizeof(magnitude_));
    for (int ch = 0; ch < kChannels; ++ch) {
        for (int slot = 0; slot < 2; ++slot) {
            for (int l = 0; l < kLines; ++l) {
                cosine_[ch][slot][l] = 1.0f;
                sine_[ch][slot][l] = 0.0f;
            }
        }
    }
    for (int ch = 0; ch < kChannels; ++ch) {
        newest_[ch] = 0;
        for (int l = 0; l < kLines; ++l) previousThreshold_[ch][l] = 1e30f;
    }
}

void CAllRatePsyModel::Analyze(const short* pcm, const ChannelSubbandSamples& subbands, int channel,
                               double* smrOut, const VectorRoutines& routines) {
    if (!configured_ || pcm == nullptr || smrOut == nullptr || channel < 0 ||
        channel >= kChannels) {
        return;
    }
    short* history = history_[channel];
    const int fresh = historyLength_ - historyKept_;
    for (int a = 0; a < layer_; ++a) {
        std::memmove(history, history + historyShift_,
                     static_cast<size_t>(historyKept_) * sizeof(short));
        std::memcpy(history + historyKept_, pcm, static_cast<size_t>(fresh) * sizeof(short));
        pcm += fresh;
        AnalyzeBlock(channel, a, routines);
    }
    const int parts = layer_ == 2 ? kParts : 1;
    // Each subband's sum of squares over the frame's samples, in the order of the samples; the
    // subbands run side by side, as the samples are stored, four to an SSE2 register in float (at
    // most 36 squares a sum, to be compared with the spectrum's energy within a decibel).
    float subbandSquares[kSubbands] = {};
    for (int p = 0; p < parts; ++p) {
        for (int g = 0; g < kGranules; ++g) {
            for (int sb = 0; sb < kSubbands; ++sb) {
                const float v = subbands[p][g][sb];
                subbandSquares[sb] += v * v;
            }
        }
    }
    // How far the subband's samples are louder than its band in the spectrum (see below), in
    // loops of their own, so that each runs in vector registers.
    const double toSpectrum = subbandToSpectrum_ / (parts * kGranules);
    float louderBy[kSubbands];
    for (int sb = 0; sb < kSubbands; ++sb) {
        const double meanSquare = static_cast<double>(subbandSquares[sb]) * toSpectrum;
        const double bandEnergy =
            layer_ == 2 ? 0.5 * (static_cast<double>(bandEnergy_[0][sb]) + bandEnergy_[1][sb])
                        : static_cast<double>(bandEnergy_[0][sb]);
        louderBy[sb] = meanSquare > bandEnergy ? static_cast<float>(meanSquare / bandEnergy) : 1.0f;
    }
    float louderDb[kSubbands];
    for (int sb = 0; sb < kSubbands; ++sb) louderDb[sb] = TenLog10(louderBy[sb]);
    for (int sb = 0; sb < kSubbands; ++sb) {
        // Layer II codes both halves with one allocation: the louder half's SMR, or a weighted
        // mean of both in dB where that measured better (the tuning's louderHalfWeight).
        double smr = smrRows_[0][sb];
        if (layer_ == 2) {
            const double other = smrRows_[1][sb];
            const double louder = smr > other ? smr : other;
            const double quieter = smr > other ? other : smr;
            smr = louderHalfWeight_ * louder + (1.0 - louderHalfWeight_) * quieter;
        }
        smr = smrStretch_ * smr + smrOffsetDb_[sb];
        // The quantization noise follows the subband's samples, and a strong component just
        // beyond the subband's edge reaches far into them (the filterbank's neighbouring bands
        // overlap) while the spectrum counts it in the neighbour's lines only: a tone 76 Hz
        // above subband 4 of the organ item of bench/quality makes that subband's samples
        // 16 dB louder than its band in the spectrum, and its coding error stood 9 dB above
        // the signal there. Where the samples are the louder, the SMR rises by the difference.
        // Measured with bench/quality: mean ODG +0.004 (22.05 kHz mono 48 kbit/s) to +0.058
        // (24 stereo 64), up at every configuration; organ against twolame at 44.1 stereo 256
        // -0.42 to +0.09, against the reference at 24 stereo 64 -0.63 to -0.10; Layer I
        // (bench/quality --layer 1) +0.002 to +0.077.
        smrOut[sb] = smr + static_cast<double>(louderDb[sb]);
    }
}

float CAllRatePsyModel::TabulatedRatio(float tonality) const {
    constexpr float kMin = static_cast<float>(kTonalityMin);
    constexpr float kScale = static_cast<float>(kRatioSteps / (kTonalityMax - kTonalityMin));
    const float x = (tonality - kMin) * kScale;
    int i = static_cast<int>(x);
    i = i < 0 ? 0 : (i >= kRatioSteps ? kRatioSteps - 1 : i);
    const float fraction = x - static_cast<float>(i);
    return ratioTable_[i] + fraction * (ratioTable_[i + 1] - ratioTable_[i]);
}

double CAllRatePsyModel::MaskingRatio(double tonality) const {
    // Tonality index: 1 at 0.05 (a tone), 0 at 0.5 (noise).
    const double tb = -0.434294482 * std::log(tonality) - 0.301029996;
    const double snrDb = tb * toneMaskingNoiseDb_ + (1.0 - tb) * noiseMaskingToneDb_;
    return std::exp(-snrDb * kDbToExponent);
}

void CAllRatePsyModel::AnalyzeBlock(int channel, int half, const VectorRoutines& routines) {
    const ModelRealFftFn transform =
        routines.modelRealFft != nullptr ? routines.modelRealFft : ModelRealFft;
    transform(fftTables_, history_[channel], window_, binRe_, binIm_, energy_, fftScratch_);

    const int previous = newest_[channel];
    const int older = 1 - previous;
    float* oldMagnitude = magnitude_[channel][older];  // overwritten with this analysis
    float* oldCos = cosine_[channel][older];
    float* oldSin = sine_[channel][older];
    const float* prevMagnitude = magnitude_[channel][previous];
    const float* prevCos = cosine_[channel][previous];
    const float* prevSin = sine_[channel][previous];
    // The energies (from the transform) in float: a line of 16-bit PCM reaches about 3e14, far
    // inside float's range, and their 24 bits are far finer than any threshold the model draws
    // from them.
    PredictLines(binRe_, binIm_, prevMagnitude, prevCos, prevSin, oldMagnitude, oldCos, oldSin,
                 unpredictability_, routines.floatLinePrediction);
    newest_[channel] = older;
    // A clear spectral peak and its two neighbours count as tonal. The peaks are marked first,
    // then each line's energy is weighted by its (clamped) unpredictability, with no branch on
    // the data: a branch per line mispredicted often enough to cost more than all of the rest.
    if (peaksAreTonal_) {
        const float* __restrict e = energy_;
        float* __restrict peak = peak_;
        const float ratio = peakRatio_;
        for (int j = 3; j + 3 < kLines; ++j) {
            const float x = e[j];
            const bool isPeak = (x > e[j - 1]) & (x >= e[j + 1]) & (x > ratio * e[j - 2]) &
                                (x > ratio * e[j + 2]) & (x > ratio * e[j - 3]) &
                                (x > ratio * e[j + 3]);
            peak[j + 1] = isPeak ? 1.0f : 0.0f;
        }
    }
    const float peakU = peakUnpredictability_;
    if (peaksAreTonal_) {
        for (int l = 0; l < kLines; ++l) {
            const float u = unpredictability_[l];
            const bool nearPeak = peak_[l] + peak_[l + 1] + peak_[l + 2] > 0.0f;
            weightedLine_[l] = energy_[l] * (nearPeak && u > peakU ? peakU : u);
        }
    } else {
        // No line is marked: each weight is the line's unpredictability.
        for (int l = 0; l < kLines; ++l) weightedLine_[l] = energy_[l] * unpredictability_[l];
    }
    // Each partition's lines are adjacent: its sums run in registers, in line order.
    for (int p = 0, l = 0; p < partitions_; ++p) {
        float energy = 0.0f;
        float weighted = 0.0f;
        for (const int end = l + partitionLines_[p]; l < end; ++l) {
            energy += energy_[l];
            weighted += weightedLine_[l];
        }
        partitionEnergy_[p] = energy;
        weightedEnergy_[p] = weighted;
    }
    SpreadPartitionThresholds(routines);
    SubbandSmrs(channel, half);
}

// Each partition's threshold: the spread energies, weighted by the tonality they show.
void CAllRatePsyModel::SpreadPartitionThresholds(const VectorRoutines& routines) {
    if (levelSpreading_) {
        for (int p = 0; p < partitions_; ++p) {
            maskerIsLoud_[p] =
                partitionEnergy_[p] > loudMaskerEnergy_ * static_cast<float>(partitionLines_[p]);
        }
    }

    // Spreading, masker by masker: each receiver's two sums still add their terms in the order
    // of the maskers, and the receivers of one masker run side by side.
    for (int b = 0; b < kMaxPartitions; ++b) {
        spreadEnergy_[b] = 0.0f;
        spreadWeighted_[b] = 0.0f;
    }
    for (int k = 0; k < partitions_; ++k) {
        const float* __restrict column =
            levelSpreading_ ? (maskerIsLoud_[k] ? spreadLoud_[k] : spreadQuiet_[k]) : spread_[k];
        const float energy = partitionEnergy_[k];
        const float weighted = weightedEnergy_[k];
        if (routines.spreadMasker != nullptr) {
            routines.spreadMasker(column, energy, weighted, spreadEnergy_, spreadWeighted_,
                                  receiverFirst_[k], receiverEnd_[k]);
            continue;
        }
        float* __restrict ecb = spreadEnergy_;
        float* __restrict ct = spreadWeighted_;
        for (int b = receiverFirst_[k]; b < receiverEnd_[k]; ++b) {
            ecb[b] += column[b] * energy;
            ct[b] += column[b] * weighted;
        }
    }
    constexpr float kMin = static_cast<float>(kTonalityMin);
    constexpr float kMax = static_cast<float>(kTonalityMax);
    for (int b = 0; b < partitions_; ++b) {
        const float ecb = spreadEnergy_[b];
        const float ct = spreadWeighted_[b];
        const float tonality = ecb > 0.0f ? ct / (ecb > 0.0f ? ecb : 1.0f) : kMax;
        // About half of the partitions of music sit at an end of the range (noise-like ones
        // mostly), and which ones changes from one analysis to the next: a choice of the table's
        // value, with no branch, costs less than the branches mispredicted. The table's first
        // entry is the lower end's ratio; the upper end takes its own, as the table's last step
        // rounds.
        const float clamped = tonality < kMin ? kMin : (tonality > kMax ? kMax : tonality);
        const float tabulated = TabulatedRatio(clamped);
        float ratio = tonality >= kMax ? endRatio_[1] : tabulated;
        ratio = ratio > minSnrRatio_[b] ? minSnrRatio_[b] : ratio;
        partitionThreshold_[b] = ecb * ratio * spreadNorm_[b];
    }
}

// Each line's threshold (Layer I with its pre-echo control), then the subbands' SMRs of this
// analysis.
void CAllRatePsyModel::SubbandSmrs(int channel, int half) {
    if (layer_ == 1) {
        float* held = previousThreshold_[channel];
        for (int j = 0; j < kLines; ++j) {
            float t = partitionThreshold_[linePartition_[j]];
            if (t < quietThreshold_[j]) t = quietThreshold_[j];
            // Pre-echo control: a sudden rise may not lift the threshold at once.
            float h = t < held[j] ? t : held[j];
            const float floor = static_cast<float>(kThresholdFloor) * t;
            if (h < floor) h = floor;
            lineThreshold_[j] = h;
            held[j] = static_cast<float>(kThresholdRiseLimit) * t;
        }
    } else {
        // Each partition's threshold onto its lines, kThresholdSpan lines a store: a store may
        // run past the partition's last line into the next partitions' lines, which their own
        // stores then overwrite, as the partitions go upwards. Most partitions have a few lines,
        // and a loop per partition over exactly its lines cost more in set-up than in stores.
        for (int p = 0, start = 0; p < partitions_; ++p) {
            const float t = partitionThreshold_[p];
            const int end = start + partitionLines_[p];
            for (int j = start; j < end; j += kThresholdSpan) {
                for (int k = 0; k < kThresholdSpan; ++k) lineThreshold_[j + k] = t;
            }
            start = end;
        }
        // Then the threshold in quiet, in one loop over the lines.
        for (int j = 0; j < kLines; ++j) {
            const float t = lineThreshold_[j];
            lineThreshold_[j] = t < quietThreshold_[j] ? quietThreshold_[j] : t;
        }
    }

    // Every subband's lines lie inside the spectrum, and four subbands' sums run side by side:
    // each one's chains of additions overlap the others', each in its own line order. The groups
    // below the first summed subband form only the lowest line threshold, those above it only
    // the sum, the one holding it both.
    static_assert(16 * (kSubbands - 1) + kSubbandLines <= kLines, "subband lines");
    constexpr int kSide = 4;
    static_assert(kSubbands % kSide == 0, "subbands side by side");
    constexpr int kMixedGroup = kFirstSummedSubband / kSide * kSide;
    float ratio[kSubbands];
    for (int sb0 = 0; sb0 < kSubbands; sb0 += kSide) {
        const bool lowest = sb0 <= kMixedGroup;
        const bool summed = sb0 >= kMixedGroup;
        float e[kSide];
        float minimum[kSide];
        float sum[kSide];
        for (int k = 0; k < kSide; ++k) {
            e[k] = 1.0f;  // keeps a silent subband's SMR finite
            minimum[k] = 3e38f;
            sum[k] = 0.0f;
        }
        if (lowest && summed) {
            SubbandLineSums<true, true>(energy_, lineThreshold_, sb0, e, minimum, sum);
        } else if (lowest) {
            SubbandLineSums<true, false>(energy_, lineThreshold_, sb0, e, minimum, sum);
        } else {
            SubbandLineSums<false, true>(energy_, lineThreshold_, sb0, e, minimum, sum);
        }
        for (int k = 0; k < kSide; ++k) {
            const int sb = sb0 + k;
            const float mask =
                sb < kFirstSummedSubband ? minimum[k] * static_cast<float>(kSubbandLines) : sum[k];
            ratio[sb] = e[k] / mask;
            bandEnergy_[half][sb] = e[k];
        }
    }
    for (int sb = 0; sb < kSubbands; ++sb) smrRows_[half][sb] = TenLog10(ratio[sb]);
}

}  // namespace HalyxMpEncoder
