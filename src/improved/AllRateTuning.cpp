#include "improved/AllRateTuning.h"

#include "frame/StreamGeometry.h"

namespace HalyxMpEncoder {

namespace {

// Terhardt's threshold rises as f^4 at the top of the band. Where the stream has the bits, this
// model takes a gentler rise, nearer the f^3.6 of the outer-ear weighting PEAQ uses, so that the
// octave from 14 kHz up is not taken for inaudible at normal listening levels. Measurements:
// bench/TUNING.md line 11.
constexpr double kHighRiseExponentWide = 3.6;
constexpr double kHighRiseExponentNarrow = 4.0;
constexpr double kWideRate = 32000.0;
constexpr double kWideBitsPerSample = 1.9;

// Layer I spends three times Layer II's side information per sample on scale factors, so it takes
// the gentle top only from 2.5 coded bits per sample. Measurements: bench/TUNING.md line 27.
constexpr double kWideBitsPerSampleLayer1 = 2.5;

// Layer II at 32 kHz and up from 1.5 to 2.5 coded bits per sample takes the threshold in quiet this
// many dB lower (a louder listening level). Measurements: bench/TUNING.md line 35.
constexpr double kQuietOffsetDb = -2.0;
constexpr double kQuietOffsetFromBitsPerSample = 1.5;

// From 2.5 bits per sample (44.1 and 48 kHz stereo 192 and 256 kbit/s) Layer II takes the threshold
// in quiet 3 dB lower, the tonal-masker SNR at 24 dB and the noise-masker SNR at 9 (below, 0, 21
// and 8), a model that leaves less noise under quiet and tonal passages where the bits are there.
// Measurements: bench/TUNING.md line 44.
constexpr double kQuietOffsetDbManyBits = -3.0;
constexpr double kToneMaskingNoiseDbManyBits = 24.0;

// A stereo pair below 32 kHz and 2 bits per sample (24 kHz stereo 64 kbit/s and below) has more of
// its bits in the intensity region, and Layer II there takes a smaller low-band boost (5 dB, not
// 8), a noise-masker SNR of 11 dB (not 10) and the threshold in quiet 2 dB lower. Measurements:
// bench/TUNING.md line 54.
constexpr double kQuietOffsetDbFewBitsNarrowStereo = -2.0;
constexpr double kNoiseMaskingToneDbFewBitsNarrowStereo = 11.0;
constexpr double kLowBoostDbFewBitsNarrowStereo = 5.0;

// The allocation evens out the noise-to-mask ratio over the subbands. Measurements: bench/TUNING.md
// line 65.
constexpr double kSmrStretch = 1.15;
constexpr double kStretchBitsPerSample = 1.5;
constexpr double kNarrowStretchBitsPerSample = 2.0;

// Layer II: the subbands below this frequency get this many dB more SMR. Their masking threshold
// comes out too high for tonal low notes (organ, flute, bass): the noise this model left below 500
// Hz on organ sat well above twolame's, and PEAQ hears it. Measurements: bench/TUNING.md line 80.
constexpr double kLowBoostDb = 5.0;
constexpr double kLowBoostTopHz = 1500.0;

// Below 32 kHz the boost is wider and stronger: there a subband spans 340 to 375 Hz, so the low
// notes and their first harmonics fill several subbands and the masking threshold comes out too
// high for them up to about 3 kHz. Measurements: bench/TUNING.md line 90.
constexpr double kNarrowLowBoostDb = 8.0;
constexpr double kNarrowLowBoostTopHz = 3000.0;

// At 32 kHz and up, from this many coded bits per sample and channel (counted as for the threshold
// in quiet), the 5 dB reach up to 4 kHz: with the bits to spare, the harmonics of low tonal notes
// gain from it as the fundamentals do. Measurements: bench/TUNING.md line 100.
constexpr double kWideLowBoostTopHz = 4000.0;

// From this many coded bits per sample and channel (counted as above) a Layer II stream at 32 kHz
// and up has bits to spare: the boost's reach above, the noise-masking SNR and the weighting of the
// two analyses below change there.
constexpr double kManyBitsPerSample = 2.5;

// Below 32 kHz the allocation codes nothing above a top frequency that rises with the bitrate per
// channel: 8 kHz at 32 kbit/s and below, 62.5 Hz more per kbit/s above (9 kHz at 48, 10 kHz at 64;
// at 16 kHz the band ends first). With so few bits the allocation otherwise spent some on the
// octave below 12 kHz, whose lines stand above the threshold in quiet, and left the bands below
// noisier; PEAQ hears the noise more than the missing top. Measurements: bench/TUNING.md line 110.
constexpr double kTopHzAt32Kbps = 8000.0;
constexpr double kTopHzPerKbps = 62.5;
constexpr double kTopKbpsFloor = 32.0;

// From 2.5 coded bits per sample at 44.1 and 48 kHz a spectral peak that stands this far above the
// lines two and three away on both sides is taken for a tone, its line and both neighbours at most
// this unpredictable, whatever the phase prediction says: the prediction from analyses 576 samples
// apart misses partials that beat or glide, as a bell's do. Measurements: bench/TUNING.md line 137.
constexpr double kNoiseMaskingToneDb = 5.5;

// Layer II takes a higher SNR under noise-like maskers where it has the bits, and below 32 kHz at
// every bitrate: the noise of crowds, drums and breath was left too near their threshold.
// Measurements: bench/TUNING.md line 148.
constexpr double kNoiseMaskingToneDbNarrow = 10.0;

// Layer I takes 8 dB at every rate. Measurements: bench/TUNING.md line 159.
constexpr double kNoiseMaskingToneDbLayer1 = 8.0;
constexpr double kNoiseMaskingToneDbWide = 9.0;

// Layer II at 32 kHz and up, below 2.5 coded bits per sample, weighs the louder of a frame's two
// analyses 3/4 in the SMR, elsewhere both alike (the mean in dB): with few bits a short loud
// passage in one half of the frame is where the noise is heard first. Measurements: bench/TUNING.md
// line 164.
constexpr double kLouderHalfWeightFewBits = 0.75;
constexpr double kLouderHalfWeight = 0.5;

// A tonal masker's SNR, the same at every frequency: the textbook rise of a dB per Bark from 9 Bark
// up (to 40 dB at the top) kept bits in the high subbands of tonal music that PEAQ missed more
// below 2 kHz. Measurements: bench/TUNING.md line 173.
constexpr double kToneMaskingNoiseDb = 24.5;

// Layer II takes 21 dB, since its SMRs are no longer stretched at 44.1 and 48 kHz. Measurements:
// bench/TUNING.md line 183.
constexpr double kToneMaskingNoiseDbLayer2 = 21.0;
// Layer II at 32 kHz and up below this many coded bits per sample spreads by the masker's level
// (see kLevelSlopeDb in AllRatePsyModel.cpp).
constexpr double kLevelSpreadingBitsPerSample = 1.5;

}  // namespace

AllRateTuning AllRateTuningFor(int layer, double sampleRate, int channels, double bitrate) {
    const double bitsPerSample = CodedBitsPerSample(bitrate, sampleRate, channels);
    const bool narrow = sampleRate < kWideRate;
    const bool manyBits = layer == 2 && !narrow && bitsPerSample >= kManyBitsPerSample;
    const bool fewBitsNarrowStereo =
        layer == 2 && narrow && channels == 2 && bitsPerSample < kNarrowStretchBitsPerSample;
    AllRateTuning t{};
    t.highRiseExponent =
        narrow || bitsPerSample >= (layer == 1 ? kWideBitsPerSampleLayer1 : kWideBitsPerSample)
            ? kHighRiseExponentWide
            : kHighRiseExponentNarrow;
    t.quietOffsetDb = 0.0;
    if (fewBitsNarrowStereo) {
        t.quietOffsetDb = kQuietOffsetDbFewBitsNarrowStereo;
    } else if (manyBits) {
        t.quietOffsetDb = kQuietOffsetDbManyBits;
    } else if (layer == 2 && !narrow && bitsPerSample >= kQuietOffsetFromBitsPerSample) {
        t.quietOffsetDb = kQuietOffsetDb;
    }
    t.softTop = layer == 2 && narrow && channels == 1 && bitsPerSample >= kManyBitsPerSample;
    t.smrStretch =
        (layer == 1 ? bitsPerSample >= kStretchBitsPerSample
                    : narrow && bitsPerSample >= kNarrowStretchBitsPerSample && !t.softTop)
            ? kSmrStretch
            : 1.0;
    t.toneMaskingNoiseDb = layer == 2 ? kToneMaskingNoiseDbLayer2 : kToneMaskingNoiseDb;
    if (manyBits) t.toneMaskingNoiseDb = kToneMaskingNoiseDbManyBits;
    t.noiseMaskingToneDb = kNoiseMaskingToneDb;
    if (layer == 1) {
        t.noiseMaskingToneDb = kNoiseMaskingToneDbLayer1;
    } else if (narrow) {
        t.noiseMaskingToneDb = fewBitsNarrowStereo ? kNoiseMaskingToneDbFewBitsNarrowStereo
                                                   : kNoiseMaskingToneDbNarrow;
    } else if (manyBits) {
        t.noiseMaskingToneDb = kNoiseMaskingToneDbWide;
    }
    t.louderHalfWeight = !narrow && bitsPerSample < kManyBitsPerSample ? kLouderHalfWeightFewBits
                                                                       : kLouderHalfWeight;
    t.levelSpreading = layer == 2 && !narrow && bitsPerSample < kLevelSpreadingBitsPerSample;
    t.peaksAreTonal = !narrow && bitsPerSample >= kManyBitsPerSample;
    t.topHz = 0.0;
    if (narrow) {
        const double kbps = bitrate / 1000.0 / channels;
        t.topHz =
            kTopHzAt32Kbps + kTopHzPerKbps * (kbps > kTopKbpsFloor ? kbps - kTopKbpsFloor : 0.0);
    }
    t.lowBoostDb = narrow
                       ? (fewBitsNarrowStereo ? kLowBoostDbFewBitsNarrowStereo : kNarrowLowBoostDb)
                       : kLowBoostDb;
    t.lowBoostTopHz = 0.0;
    if (layer == 2) {
        t.lowBoostTopHz =
            narrow ? kNarrowLowBoostTopHz
                   : (bitsPerSample >= kManyBitsPerSample ? kWideLowBoostTopHz : kLowBoostTopHz);
    }
    return t;
}

}  // namespace HalyxMpEncoder
