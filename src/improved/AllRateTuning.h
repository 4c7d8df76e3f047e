// The all-rate model's tuning: the values its configuration takes for a stream, as a function
// of the layer, the sampling frequency, the coded channels and the coded bits per sample. Each
// value that depends on the bits per sample lies on straight lines between a few anchors, never
// switched at a threshold. The measurements that chose each value are in bench/TUNING.md, in the
// numbered entries each comment names.
#pragma once

namespace HalyxMpEncoder {

struct AllRateTuning {
    // Exponent of the threshold in quiet's rise at the top of the band (entries 1, 30).
    double highRiseExponent;
    // dB added to the threshold in quiet (entries 3, 4, 5, 41).
    double quietOffsetDb;
    // Factor on every SMR in dB (entries 6, 35, 37, 41, 50).
    double smrStretch;
    // SNR in dB of a tonal masker's threshold (entries 16, 17, 4).
    double toneMaskingNoiseDb;
    // SNR in dB of a noise-like masker's threshold (entries 12, 13, 14, 5).
    double noiseMaskingToneDb;
    // Layer II: weight of the louder analysis's SMR in a frame's two (entries 15, 27, 31).
    double louderHalfWeight;
    // dB per (scaled) Bark by which the spreading above a loud masker falls less, above a quiet
    // one more; 0: the spreading does not depend on the level (kLevelSlopeDb in
    // AllRateTuning.cpp).
    double levelSlopeDb;
    // The unpredictability a clear spectral peak and its neighbours take at most; 1: no peak
    // counts as a tone for being one (entry 12).
    double peakUnpredictability;
    // Below 32 kHz: the top frequency, above which the SMRs are cut; 0 where there is no such
    // top (entry 10).
    double topHz;
    // dB cut from the SMR of the first subband above the top, and more for each further one
    // (entries 11, 60).
    double aboveTopCutDb;
    double aboveTopCutPerSubbandDb;
    // The low-band boost: dB more SMR in the lowest lowBoostSubbands subbands, the last of them
    // the fraction beyond the whole number (entries 7, 8, 9, 5, 37).
    double lowBoostDb;
    double lowBoostSubbands;
    // Layer II below 32 kHz: the top of the band the bits carry, above which the SMRs are cut as
    // above topHz but on a wider ramp; 0 where there is none (entry 25).
    double carriedTopHz;
    // The width of that ramp in subbands; 0 where there is no such top (entries 25, 53).
    double carriedTopCutWidth;
    // The width in subbands over which the cut above topHz grows to aboveTopCutDb; 0 where
    // there is no such top (entries 19, 54).
    double aboveTopCutWidth;
    // The subbands over which the low-band boost's edge falls from all of it to none, centred on
    // lowBoostSubbands; 0: the edge of a single (fractional) subband (entry 55).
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
