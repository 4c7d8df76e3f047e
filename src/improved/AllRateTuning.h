// The all-rate model's tuning: the values its configuration takes for a stream, as a function
// of the layer, the sampling frequency, the coded channels and the coded bits per sample. Each
// value that depends on the bits per sample lies on straight lines between a few anchors, never
// switched at a threshold. The measurements that chose each value are in bench/TUNING.md, at the
// line each comment names.
#pragma once

namespace HalyxMpEncoder {

struct AllRateTuning {
    // Exponent of the threshold in quiet's rise at the top of the band (lines 11, 476).
    double highRiseExponent;
    // dB added to the threshold in quiet (lines 35, 44, 54, 705).
    double quietOffsetDb;
    // Factor on every SMR in dB (lines 65, 537, 585, 705, 857).
    double smrStretch;
    // SNR in dB of a tonal masker's threshold (lines 173, 183, 44).
    double toneMaskingNoiseDb;
    // SNR in dB of a noise-like masker's threshold (lines 137, 148, 159, 54).
    double noiseMaskingToneDb;
    // Layer II: weight of the louder analysis's SMR in a frame's two (lines 164, 408, 490).
    double louderHalfWeight;
    // dB per (scaled) Bark by which the spreading above a loud masker falls less, above a quiet
    // one more; 0: the spreading does not depend on the level (kLevelSlopeDb in
    // AllRateTuning.cpp).
    double levelSlopeDb;
    // The unpredictability a clear spectral peak and its neighbours take at most; 1: no peak
    // counts as a tone for being one (line 137).
    double peakUnpredictability;
    // Below 32 kHz: the top frequency, above which the SMRs are cut; 0 where there is no such
    // top (line 110).
    double topHz;
    // dB cut from the SMR of the first subband above the top, and more for each further one
    // (lines 126, 1111).
    double aboveTopCutDb;
    double aboveTopCutPerSubbandDb;
    // The low-band boost: dB more SMR in the lowest lowBoostSubbands subbands, the last of them
    // the fraction beyond the whole number (lines 80, 90, 100, 54, 585).
    double lowBoostDb;
    double lowBoostSubbands;
    // Layer II below 32 kHz: the top of the band the bits carry, above which the SMRs are cut as
    // above topHz but on a wider ramp; 0 where there is none (line 344).
    double carriedTopHz;
    // The width of that ramp in subbands; 0 where there is no such top (lines 344, 900).
    double carriedTopCutWidth;
    // The width in subbands over which the cut above topHz grows to aboveTopCutDb; 0 where
    // there is no such top (lines 218, 923).
    double aboveTopCutWidth;
    // The subbands over which the low-band boost's edge falls from all of it to none, centred on
    // lowBoostSubbands; 0: the edge of a single (fractional) subband (line 951).
    double lowBoostEdgeSubbands;
};

// v0 up to x0, v1 from x1, on a straight line between: how a tuning value moves with the bits
// per sample from one anchor to the next.
inline double OnLine(double x, double x0, double x1, double v0, double v1) {
    if (x <= x0) return v0;
    if (x >= x1) return v1;
    return v0 + (v1 - v0) * (x - x0) / (x1 - x0);
}

// The tuning of a stream: layer 1 or 2, sampleRate in Hz, channels 1 or 2, bitrate in bit/s.
AllRateTuning AllRateTuningFor(int layer, double sampleRate, int channels, double bitrate);

}  // namespace HalyxMpEncoder
