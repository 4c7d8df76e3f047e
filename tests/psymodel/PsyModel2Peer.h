// Read access to CPsyModel2's tables and working state for the model's tests.
#pragma once

#include "psymodel/PsyModel2.h"

namespace HalyxMpEncoder {

// Forwards each call to a model's members without changing the model, so tests can recompute an
// analysis from its inputs and compare results exactly. Spectra are addressed by channel, slot and
// line. The scratch values are overwritten by later analyses, so they must be read before the next
// one. In the FFT buffer, line j has its real part at 2j and its imaginary part at 2j + 1.
struct PsyModel2TestPeer {
    using Model = CPsyModel2;

    static const float* FftWindow(const Model& m) { return m.fftWindow_; }
    static int PartitionLines(const Model& m, int p) { return m.partitionLines_[p]; }
    static double PartitionCentre(const Model& m, int p) { return m.partitionCentre_[p]; }
    static int LinePartition(const Model& m, int l) { return m.linePartition_[l]; }
    static float Spread(const Model& m, int r, int c) { return m.spreadMatrix_[r][c]; }
    static double SpreadRowSum(const Model& m, int r) { return m.spreadRowSum_[r]; }
    static double QuietThreshold(const Model& m, int l) { return m.quietThreshold_[l]; }
    static double ThresholdRatio(const Model& m, int p, double t) { return m.ThresholdRatio(p, t); }
    static double MinSnrTonality(const Model& m, int p) { return m.minSnrTonality_[p]; }
    static double MinSnrRatio(const Model& m, int p) { return m.minSnrRatio_[p]; }

    // After an analysis this is the slot just filled; until then it held the spectrum from two
    // analyses back, so a test of the prediction must copy it beforehand.
    static int WriteSlot(const Model& m) { return m.working_.writeSlot; }
    static int PreviousSlot(const Model& m) { return m.working_.previousSlot; }
    static double Magnitude(const Model& m, int ch, int slot, int l) {
        return m.working_.spectrum[ch][slot].magnitude[l];
    }
    static double Cosine(const Model& m, int ch, int slot, int l) {
        return m.working_.spectrum[ch][slot].cosine[l];
    }
    static double Sine(const Model& m, int ch, int slot, int l) {
        return m.working_.spectrum[ch][slot].sine[l];
    }
    static double PreviousLineThreshold(const Model& m, int ch, int l) {
        return m.PreviousLineThreshold(ch, l);
    }

    // Scratch of the last analysis.
    static float Bin(const Model& m, int k) { return m.fftBuffer_[k]; }
    static float LineEnergy(const Model& m, int l) { return m.lineEnergy_[l]; }
    static float PartitionEnergy(const Model& m, int p) { return m.partitionEnergy_[p]; }
    // Divided by the partition's energy, this gives its mean unpredictability, about 1.0 after a
    // first analysis.
    static float WeightedEnergy(const Model& m, int p) { return m.weightedEnergy_[p]; }
    static double LineThreshold(const Model& m, int l) { return m.lineThreshold_[l]; }
    static double LouderSmr(double a, double b) { return Model::LouderSmr(a, b); }
    static double SmrDb(double a) { return Model::SmrDb(a); }
    static double SmrRow(const Model& m, int row, int sb) {
        return Model::SmrDb(m.smrArguments_[row][sb]);
    }
};

}  // namespace HalyxMpEncoder
