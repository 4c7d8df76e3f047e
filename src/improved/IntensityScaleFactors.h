// The improved mode's scale factors in the intensity region of a joint-stereo frame.
#pragma once

#include "dsp/VectorRoutines.h"
#include "frame/FrameArrays.h"
#include "frame/FrameParams.h"
#include "tables/AllocLayer2.h"

namespace HalyxMpEncoder {

// From the bound up both channels share the quantized samples of their mean, and a decoder
// scales them by each channel's own scale factors. The reference sends each channel's peak
// scale factors, so a channel comes out as loud as the mean's peaks allow: with the shared
// scale factor of a scfsi pattern, the loudest part's, the quieter parts come out too loud (a
// source whose level steps from part to part comes out 1.6 dB too loud), and a coarse quantizer,
// whose codes lose energy to its zero level, leaves them too quiet. Here each transmitted
// scale factor is the one that gives the parts it serves the channel's own energy, measured
// on the quantized mean as the decoder reconstructs it. Nothing else changes, neither the
// bits nor the samples.
//
// Measured with bench/quality against the peak scale factors: Layer II mean ODG +0.19 at
// 44.1 kHz stereo 128 kbit/s (every item at or above the reference), +0.26 at 48 stereo 128,
// +0.10 and +0.16 at 44.1 and 48 stereo 192, +0.02 and +0.01 at 256; Layer I (--layer 1) +0.01
// to +0.11 at every stereo configuration, 24 kHz included (+0.03, +0.08). Layer II below 32 kHz
// gains with the mean on one scale over a shared run (below) and the masked intensity of the
// stereo decision together: +0.09 to +0.63 at 22.05 and 24 kHz stereo from 48 kbit/s, +0.14 to
// +0.45 at 16 kHz stereo 80 and 96 (bench/TUNING.md); without the shared scale it had measured
// 0.15 lower at 24 kHz than the peak scale factors.
//
// layer 1 or 2; scfsi is read in Layer II only; allocationTables and the quantizer's
// reconstruction give the levels of each subband's quantizer; scaleFactorTable is the encoder's
// 64-entry table. Indices are rewritten from params.bound to params.sblimit where the frame
// codes the subband. In Layer II the mean's own indices (jointIndices, with which its samples
// are quantized) are rewritten there too: one factor, the largest, over each run of parts that
// either channel's scfsi sends one scale factor for. quantizedEnergy, where given, forms the
// quantized mean's energies (the same values as the scalar loop).
void MatchIntensityScaleFactors(int layer, const SubbandSamples& samples,
                                const JointSubbandSamples& joint,
                                JointScaleFactorIndices& jointIndices,
                                const BitAllocation& allocation, const ScfsiTable& scfsi,
                                const FrameParams& params, const AllocationTable* allocationTables,
                                const double* scaleFactorTable, ScaleFactorIndices& indices,
                                QuantizedEnergyFn quantizedEnergy = nullptr);

// How well each channel of each subband survives intensity coding: the SNR in dB of the channel
// rebuilt from the channels' mean at its own energy, as the scale factors above rebuild it,
// part by part (the least of the frame's parts; Layer II's three, Layer I's one). In a part
// the error leaves 2 (1 - r) of the channel's energy, r the correlation of channel and mean:
// a channel that is the other's copy at any level comes out exact, one whose mean is silent is
// lost (0 dB), one independent of the other worse still. Where the channel itself is silent its
// rebuilt copy is too, and the SNR is kLosslessIntensitySnrDb.
constexpr double kLosslessIntensitySnrDb = 100.0;

// The SNRs as the stereo decision reads them, subband by subband.
class IIntensitySnrs {
public:
    virtual double Snr(int channel, int sb) = 0;

protected:
    ~IIntensitySnrs() = default;
};

// The SNRs of one frame, each subband's pair computed when it is first read: the stereo decision
// reads a few subbands a frame at 24 kHz stereo 96 kbit/s and most of them at 22.05 kHz stereo
// 128, and the sums and logarithms of every subband from the lowest bound up had cost 5 % of
// the improved encoding below 32 kHz. A subband is computed with its neighbour of the pair
// from first up, the two side by side where the table has intensitySums.
class CIntensitySnrs final : public IIntensitySnrs {
public:
    CIntensitySnrs();
    void SetRoutine(IntensitySumsFn intensitySums) { intensitySums_ = intensitySums; }
    // A new frame: samples (which must stay as they are while its SNRs are read), layer 1 or
    // 2, the subbands first to sblimit - 1 that may be read.
    void Begin(int layer, const SubbandSamples& samples, int first, int sblimit);
    // The SNR of channel (0 or 1) in subband sb, first <= sb < sblimit.
    double Snr(int channel, int sb) override;

private:
    void Compute(int sb);

    double lossFloor_ = 0.0;
    IntensitySumsFn intensitySums_ = nullptr;
    const SubbandSamples* samples_ = nullptr;
    int parts_ = 0;
    int first_ = 0;
    int sblimit_ = 0;
    bool computed_[kSubbands] = {};
    double snr_[kMaxChannels][kSubbands] = {};
};

}  // namespace HalyxMpEncoder
