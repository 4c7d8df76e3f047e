// Psychoacoustic model 2: per channel and frame, the signal-to-mask ratio of each subband.
#pragma once

#include "dsp/DspKernel.h"
#include "dsp/VectorRoutines.h"
#include "tables/Model2Thresholds.h"

// Builds whose double arithmetic is SSE2's (or any IEEE unit's without extended registers) take
// the threshold ratio of a partition at either end of the tonality range from a table built
// with the others; the same values, as that arithmetic rounds every step to double. The x87
// build computes each one where it is used.
#if !(defined(__i386__) && !defined(__SSE2_MATH__))
#define MPENC_MODEL2_CLAMPED_RATIOS 1
#endif

namespace HalyxMpEncoder {

// PCM samples of history each channel keeps between frames.
constexpr int kModel2HistoryLength = 1344;

class CPsyModel2 {
public:
    // Everything zero; tables not built.
    CPsyModel2();

    // What configuration zeroes: the spectral state, previous thresholds and slot indices.
    // Neither the built tables (and their mark) nor any channel's history are touched.
    void ResetWorkingState();

    // Builds the tables for a rate that rounds to 32000, 44100 or 48000 Hz; false (nothing
    // built) at any other rate. Also sets the history geometry for the layer and the start
    // values of the spectral state.
    bool BuildModel2Tables(double sampleRate, int layer);
    bool TablesBuilt() const { return tablesBuilt_; }

    // One frame of one channel: pcm is the channel's staged frame (1152 samples in Layer II,
    // 448 in Layer I), history the channel's kModel2HistoryLength-sample history, smrOut the
    // channel's 32 SMRs in dB (untouched at an unsupported rate).
    void AnalyzeModel2(const short* pcm, short* history, int channel, int layer, double* smrOut,
                       double sampleRate, CHxDSP& kernel, const VectorRoutines& routines);

    // Copies the 513 threshold-in-quiet energies of rate index 0 (32000 Hz), 1 (44100 Hz) or
    // 2 (48000 Hz) into destination; any other index copies nothing.
    static void SelectQuietThreshold(double* destination, int rateIndex);

    static constexpr int kFftLength = 1024;
    static constexpr int kLines = kSpectrumLines;  // 513
    static constexpr int kPartitions = 63;
    static constexpr int kSubbands = 32;
    static constexpr int kChannels = 2;

private:
    friend struct PsyModel2TestPeer;  // tests read the tables and working state

    // Spreading rows are padded to 64 floats so every row starts 16-byte aligned; the kernel's
    // dot product then sees the same operand alignment for every row, run after run.
    static constexpr int kSpreadStride = 64;

    // An energy far above any threshold a 16-bit signal can produce on the model's scale.
    static constexpr double kAboveAnyThreshold = 60802371420160.0;

    // The lines of one analysis: magnitude and the phase as cosine and sine, each quantity in
    // an array of its own so that neighbouring lines sit side by side.
    struct SpectralLines {
        double magnitude[kLines];
        double cosine[kLines];
        double sine[kLines];
    };

    // What configuration zeroes and the first table build sets to its start values.
    struct WorkingState {
        SpectralLines spectrum[kChannels][2];  // [channel][slot]
        // The previous analysis's line thresholds times the rise limit, which Layer I holds
        // against; after a Layer II analysis, which holds nothing back, they are kept as its
        // partition thresholds instead (previousByPartition), formed when a Layer I one needs
        // them.
        double previousLineThreshold[kChannels][kLines];
        double previousPartitionThreshold[kChannels][kPartitions];
        bool previousByPartition[kChannels];
        int writeSlot;     // slot the coming analysis writes; holds the analysis two back
        int previousSlot;  // slot of the previous analysis
    };

    void SetStartValues();
    // A line's threshold from its partition's value, raised to the threshold in quiet.
    double RaisedToQuiet(const double* partitionValue, int line) const;
    // What Layer I holds line's threshold to, in either form of the working state.
    double PreviousLineThreshold(int channel, int line) const;
    // Groups the lines into partitions of kPartitionWidthBark and sets each one's centre.
    void FormPartitions(double sampleRate);
    // 10^(-SNR / 10) of a partition's masking threshold at a tonality of 0.05 .. 0.5.
    double ThresholdRatio(int partition, double tonality) const;
    // clampedRatio_ from the tables just built.
    void SetClampedRatios();
    // An SMR in dB from its argument (a subband's energy over its threshold).
    static double SmrDb(double argument);
    // The larger of two arguments' SMRs, taking one logarithm where the order is plain.
    static double LouderSmr(double argument0, double argument1);
    // One analysis of the first 1024 history samples into smrArguments (32 SMR arguments).
    // The steps of one analysis.
    void PredictSpectrum(const short* history, int channel, CHxDSP& kernel,
                         const VectorRoutines& routines);
    void SpreadPartitionThresholds(CHxDSP& kernel, const VectorRoutines& routines);
    void SubbandSmrs(int channel, int layer, double* smrArguments, const VectorRoutines& routines);
    void AnalyzeBlock(const short* history, int channel, int layer, double* smrArguments,
                      CHxDSP& kernel, const VectorRoutines& routines);

    bool tablesBuilt_ = false;

    // History geometry for the layer: each analysis drops historyShift_ samples, keeps
    // historyKept_ of them and fills the history up to historyLength_ samples from the pcm.
    int historyShift_ = 0;
    int historyLength_ = 0;
    int historyKept_ = 0;

    // Tables, built once.
    alignas(16) float fftWindow_[kFftLength] = {};
    alignas(16) float spreadMatrix_[kPartitions][kSpreadStride] = {};  // [receiver][masker]
    // [masker][receiver]: the matrix by columns, receivers padded to kSpreadStride, for the
    // kernel's batched dot product.
    alignas(16) float spreadColumns_[kPartitions][kSpreadStride] = {};
    int linePartition_[kLines] = {};
    int partitionLines_[kPartitions] = {};
    double partitionCentre_[kPartitions] = {};  // Bark
    double tonalMaskerSnr_[kPartitions] = {};   // dB
    double partitionMinSnr_[kPartitions] = {};  // dB, of the band nearest the centre
    double spreadRowSum_[kPartitions] = {};
    // The divisor of a partition's threshold: its row sum times its lines.
    double partitionSpread_[kPartitions] = {};
    // ThresholdRatio at the tonality range's ends (0.05, 0.5), which most partitions take.
    double clampedRatio_[2][kPartitions] = {};
    // ThresholdRatio of a partition whose SNR is raised to partitionMinSnr_ (built before
    // clampedRatio_, which may take it).
    double minSnrRatio_[kPartitions] = {};
    // Above this tonality ThresholdRatio surely raises the SNR to its minimum (+inf: never).
    double minSnrTonality_[kPartitions] = {};
    double quietThreshold_[kLines] = {};  // energy on the power-spectrum scale

    WorkingState working_ = {};

    // Scratch of one analysis, kept here so that nothing lives on the stack per call and the
    // kernel's operands have fixed alignment.
    alignas(16) float fftBuffer_[kFftLength + 2] = {};  // bins 0 .. 512 as (re, im)
    alignas(16) float lineEnergy_[kLines] = {};
    alignas(16) float unpredictability_[kLines] = {};  // per line, 0 for a perfectly predicted one
    alignas(16) float weightedLine_[kLines] = {};      // energy x unpredictability, per line
    alignas(16) float partitionEnergy_[kSpreadStride] = {};
    alignas(16) float weightedEnergy_[kSpreadStride] = {};
    float spreadSums_[kSpreadStride] = {};    // batched dot products of the energies
    float weightedSums_[kSpreadStride] = {};  // and of the weighted energies
    double spreadEnergy_[kPartitions] = {};
    double tonality_[kPartitions] = {};
    double thresholdRatio_[kPartitions] = {};
    double partitionThreshold_[kPartitions] = {};
    double lineThreshold_[kLines] = {};
    // One row per analysis of the call: each subband's SMR argument, whose logarithm is taken
    // only where it can decide the output.
    double smrArguments_[2][kSubbands] = {};
};

}  // namespace HalyxMpEncoder
