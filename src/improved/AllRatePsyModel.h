// The improved encoding's psychoacoustic model, the all-rate model: model 2's analysis (two
// 1024-point spectra per Layer II frame, unpredictability, spreading over partitions of a
// third of a Bark, a tonality-weighted threshold) at every sampling rate the encoder codes. Its
// tables are built from the critical-band scale and the absolute threshold of hearing for the rate
// at hand, so the lower sampling frequencies (16, 22.05, 24 kHz) get a masking threshold too, and
// the MPEG-1 rates, where the bitrate allows, a threshold in quiet that leaves their top octave
// audible.
#pragma once

#include "dsp/DspModelFft.h"
#include "dsp/VectorRoutines.h"
#include "frame/FrameArrays.h"
#include "improved/AllRateTuning.h"

namespace HalyxMpEncoder {

class CAllRatePsyModel {
public:
    static constexpr int kFftLength = 1024;
    static constexpr int kLines = kFftLength / 2 + 1;
    static constexpr int kMaxPartitions = 72;
    static constexpr int kSubbands = 32;
    static constexpr int kChannels = 2;
    // PCM samples of history each channel keeps between frames.
    static constexpr int kHistoryLength = 1344;

    // Builds the tables for sampleRate (Hz), layer (1 or 2), the stream's bitrate (bit/s) and
    // its coded channels (1 or 2) and clears the working state. False for a rate outside
    // 8..48 kHz, another layer or another channel count.
    bool Configure(double sampleRate, int layer, double bitrate, int channels);

    // One frame of one channel: pcm is the channel's staged frame (1152 samples in Layer II,
    // 448 in Layer I), subbands the frame's subband samples of that channel (three parts in
    // Layer II, the first in Layer I), smrOut receives the channel's 32 SMRs in dB. routines
    // are the encoder's vector routines; the results do not depend on which the table has
    // (the model's transform is its own, dsp/DspModelFft.h, not the kernel's).
    void Analyze(const short* pcm, const ChannelSubbandSamples& subbands, int channel,
                 double* smrOut, const VectorRoutines& routines);

    // Threshold in quiet in dB SPL at f Hz: Terhardt's absolute threshold of hearing with its
    // high-frequency term rising as f^exponent (kHz), capped at 96 dB.
    static double QuietThresholdDb(double f, double exponent);
    // Critical-band rate in Bark of f Hz.
    static double BarkOf(double f);

    int Partitions() const { return partitions_; }
    double QuietEnergy(int line) const { return quietThreshold_[line]; }

private:
    // The steps of Configure: the partitions and the threshold in quiet per line, the
    // spreading tables, and the working state of every channel.
    void BuildPartitions(double spacing, double exponent, double quietOffset);
    void BuildSpreading();
    void ResetWorkingState();
    // Each subband's SMR offset: the tuning's low-band boost and its cut above the top.
    void BuildSmrOffsets(const AllRateTuning& tuning, double sampleRate);
    void AnalyzeBlock(int channel, int half, const VectorRoutines& routines);
    // The steps of one analysis after the partitions' energies.
    void SpreadPartitionThresholds(const VectorRoutines& routines);
    void SubbandSmrs(int channel, int half);
    // 10^(-SNR / 10) of a partition's masking threshold at a tonality of 0.05 (a tone) to 0.5
    // (noise), before the partition's minimum SNR.
    double MaskingRatio(double tonality) const;
    // MaskingRatio between the ends, interpolated in ratioTable_.
    float TabulatedRatio(float tonality) const;
    static constexpr int kRatioSteps = 512;
    // The receivers of one masker are spread in whole steps of this many (the widest routine's).
    static constexpr int kReceiverStep = 8;

    bool configured_ = false;
    int layer_ = 2;
    int historyShift_ = 0;
    int historyLength_ = 0;
    int historyKept_ = 0;
    int partitions_ = 0;
    double smrStretch_ = 1.0;             // factor on every SMR in dB
    double toneMaskingNoiseDb_ = 0.0;     // SNR of a tonal masker's threshold
    double noiseMaskingToneDb_ = 0.0;     // SNR of a noise-like masker's threshold
    double louderHalfWeight_ = 0.5;       // Layer II: weight of the louder analysis's SMR
    double smrOffsetDb_[kSubbands] = {};  // dB added to each SMR: the boost, the cut above the top
    bool peaksAreTonal_ = false;          // clear spectral peaks count as tones
    float peakUnpredictability_ = 1.0f;   // the unpredictability of a peak's lines at most
    float peakRatio_ = 1.0f;              // how far such a peak stands above its neighbours
    double levelSlopeDb_ = 0.0;           // spreading's change with the masker's level, dB/Bark
    double subbandToSpectrum_ = 0.0;      // a subband's mean square on the scale of its band energy

    // Tables.
    alignas(32) float window_[kFftLength] = {};  // the even samples' weights, then the odd ones'
    ModelFftTables fftTables_;
    int linePartition_[kLines] = {};
    int partitionLines_[kMaxPartitions] = {};
    double partitionBark_[kMaxPartitions] = {};
    // [masker][receiver], 0 where the receiver's sums leave the masker out.
    float spread_[kMaxPartitions][kMaxPartitions] = {};
    float spreadNorm_[kMaxPartitions] = {};
    // Spreading of loud and of quiet maskers where it depends on the level.
    bool levelSpreading_ = false;
    float loudMaskerEnergy_ = 0.0f;  // per line, on the power-spectrum scale
    float spreadLoud_[kMaxPartitions][kMaxPartitions] = {};
    float spreadQuiet_[kMaxPartitions][kMaxPartitions] = {};
    int receiverFirst_[kMaxPartitions] = {};  // the receivers a masker reaches
    int receiverEnd_[kMaxPartitions] = {};
    float endRatio_[2] = {};                  // MaskingRatio at 0.05 and at 0.5
    float ratioTable_[kRatioSteps + 1] = {};  // MaskingRatio at steps of the tonality
    float minSnrRatio_[kMaxPartitions] = {};  // 10^(-min SNR / 10) of the partition's band
    float quietThreshold_[kLines] = {};       // on the power-spectrum scale of the FFT

    // Working state, per channel.
    short history_[kChannels][kHistoryLength] = {};
    float magnitude_[kChannels][2][kLines] = {};
    float cosine_[kChannels][2][kLines] = {};  // phase as a unit phasor
    float sine_[kChannels][2][kLines] = {};
    int newest_[kChannels] = {};                       // slot of the previous analysis
    float previousThreshold_[kChannels][kLines] = {};  // Layer I pre-echo control

    // Scratch of one analysis.
    alignas(32) float binRe_[kLines] = {};  // the transform's bins
    alignas(32) float binIm_[kLines] = {};
    alignas(32) float fftScratch_[2 * kFftLength] = {};
    float energy_[kLines] = {};
    float unpredictability_[kLines] = {};
    // 1 where line j - 1 is a clear spectral peak, else 0, at index j: a line of padding at
    // either end lets every line read both neighbours. Only lines 3 to kLines - 4 are marked.
    float peak_[kLines + 2] = {};
    float weightedLine_[kLines] = {};  // each line's energy times its unpredictability
    float partitionEnergy_[kMaxPartitions] = {};
    float weightedEnergy_[kMaxPartitions] = {};
    bool maskerIsLoud_[kMaxPartitions] = {};     // where the spreading depends on the level
    float spreadEnergy_[kMaxPartitions] = {};    // energy spread onto each partition
    float spreadWeighted_[kMaxPartitions] = {};  // and the unpredictability-weighted energy
    float partitionThreshold_[kMaxPartitions] = {};
    // The lines a store of a partition's threshold fills at once (see SubbandSmrs).
    static constexpr int kThresholdSpan = 8;
    float lineThreshold_[kLines + kThresholdSpan - 1] = {};
    double smrRows_[2][kSubbands] = {};    // unstretched SMRs in dB of each analysis
    float bandEnergy_[2][kSubbands] = {};  // each subband's spectral energy in each analysis
};

}  // namespace HalyxMpEncoder
