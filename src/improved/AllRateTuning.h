// The all-rate model's tuning: the values its configuration takes for a stream, as a function
// of the layer, the sampling frequency, the coded channels and the coded bits per sample. The
// measurements that chose each value are in bench/TUNING.md, at the line each comment names.
#pragma once

namespace HalyxMpEncoder {

struct AllRateTuning {
    // Exponent of the threshold in quiet's rise at the top of the band (line 11).
    double highRiseExponent;
    // dB added to the threshold in quiet (lines 35, 44, 54).
    double quietOffsetDb;
    // Factor on every SMR in dB (line 65).
    double smrStretch;
    // SNR in dB of a tonal masker's threshold (lines 173, 183, 44).
    double toneMaskingNoiseDb;
    // SNR in dB of a noise-like masker's threshold (lines 137, 148, 159, 54).
    double noiseMaskingToneDb;
    // Layer II: weight of the louder analysis's SMR in a frame's two (line 164).
    double louderHalfWeight;
    // Spreading above a masker that depends on its level (bench/TUNING.md has no entry; see
    // kLevelSlopeDb in AllRatePsyModel.cpp).
    bool levelSpreading;
    // Clear spectral peaks count as tones (line 137).
    bool peaksAreTonal;
    // Below 32 kHz: the allocation codes nothing above this frequency; 0 where there is no
    // such top (line 110).
    double topHz;
    // The subband just above the top is coded, at a lower SMR (line 126).
    bool softTop;
    // The low-band boost: dB more SMR in the subbands below lowBoostTopHz; 0 Hz: none
    // (lines 80, 90, 100, 54).
    double lowBoostDb;
    double lowBoostTopHz;
};

// The tuning of a stream: layer 1 or 2, sampleRate in Hz, channels 1 or 2, bitrate in bit/s.
AllRateTuning AllRateTuningFor(int layer, double sampleRate, int channels, double bitrate);

}  // namespace HalyxMpEncoder
