// Psychoacoustic model 2: per channel and frame, the signal-to-mask ratio of each subband.
#pragma once

#include "dsp/DspKernel.h"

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
                       double sampleRate, CHxDSP& kernel);

private:
    bool tablesBuilt_ = false;
    // The implementation adds its tables and working state here.
};

}  // namespace HalyxMpEncoder
