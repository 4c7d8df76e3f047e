#include "improved/AllRateTuning.h"

#include "frame/StreamGeometry.h"

namespace HalyxMpEncoder {

namespace {

// Terhardt's threshold rises as f^4 at the top of the band. Where the stream has the bits, this
// model takes a gentler rise, nearer the f^3.6 of the outer-ear weighting PEAQ uses, so that the
// octave from 14 kHz up is not taken for inaudible at normal listening levels. Layer II at 32 kHz
// and up keeps the steep rise up to kSteepTopUntil coded bits per sample (44.1 kHz stereo
// 96 kbit/s, mono 64) and takes the gentle one from kGentleTopFrom (44.1 kHz stereo 128), on a
// line between. Measurements: bench/TUNING.md entries 1, 30.
constexpr double kHighRiseExponentWide = 3.6;
constexpr double kHighRiseExponentNarrow = 4.0;
constexpr double kWideRate = 32000.0;
constexpr double kSteepTopUntil = 1.46;
constexpr double kGentleTopFrom = 1.93;

// Layer I spends three times Layer II's side information per sample on scale factors, so it takes
// the gentle top only from 2.5 coded bits per sample, on a line from 2.3. Measurements:
// bench/TUNING.md entry 2.
constexpr double kSteepTopUntilLayer1 = 2.3;
constexpr double kGentleTopFromLayer1 = 2.5;

// Layer II at 32 kHz and up takes the threshold in quiet this many dB lower (a louder listening
// level), on a line from none at kQuietOffsetFrom coded bits per sample (44.1 kHz mono
// 64 kbit/s, stereo 96) to all of it at kQuietOffsetFull. Measurements: bench/TUNING.md entry 3.
constexpr double kQuietOffsetDb = -2.0;
constexpr double kQuietOffsetFrom = 1.46;
constexpr double kQuietOffsetFull = 1.6;

// With bits to spare (44.1 and 48 kHz stereo 160 kbit/s and up) Layer II takes the threshold in
// quiet 3 dB lower, the tonal-masker SNR at 24 dB and the noise-masker SNR at 9 (without, 2, 21
// and 5.5), a model that leaves less noise under quiet and tonal passages where the bits are
// there. Measurements: bench/TUNING.md entry 4.
constexpr double kQuietOffsetDbManyBits = -3.0;
constexpr double kToneMaskingNoiseDbManyBits = 24.0;

// A stereo pair below 32 kHz and 2 bits per sample (24 kHz stereo 64 kbit/s and below) has more of
// its bits in the intensity region, and Layer II there takes a smaller low-band boost (5 dB, not
// 8), a noise-masker SNR of 11 dB (not 10) and the threshold in quiet 2 dB lower; on a line
// between kNarrowFewBitsFull and kNarrowFewBitsUntil, the two configurations these were measured
// at (22.05 kHz stereo 64 kbit/s, 16 kHz stereo 48). Measurements: bench/TUNING.md entry 5.
constexpr double kQuietOffsetDbFewBitsNarrowStereo = -2.0;
constexpr double kNoiseMaskingToneDbFewBitsNarrowStereo = 11.0;
constexpr double kLowBoostDbFewBitsNarrowStereo = 5.0;
constexpr double kNarrowFewBitsFull = 1.93;
constexpr double kNarrowFewBitsUntil = 2.0;

// The allocation evens out the noise-to-mask ratio over the subbands. Layer I stretches on a
// line from 1.45 to 1.6 coded bits per sample, Layer II below 32 kHz on the line of the few bits
// above, mono there no more from kSoftTopFrom to kSoftTopFull. Measurements: bench/TUNING.md
// entry 6.
constexpr double kSmrStretch = 1.15;
// Layer II at 32 kHz and up, where the louder of the two analyses decides, takes the SMRs
// 10 % flatter instead: the louder half's SMRs of loud tonal subbands stand higher than the
// mean's did, and a little of their lead goes to the subbands near their mask. Measurements:
// bench/TUNING.md entry 35.
constexpr double kSmrStretchWide = 0.9;
// Mono Layer II at 32 kHz and up between about 1.25 and 1.85 coded bits per sample (44.1 kHz
// mono 56 to 80 kbit/s) takes its SMRs 20 % flatter, on lines from the 10 % at kMonoFlatterFrom
// (44.1 kHz mono 48 lies below it) and back to it at kMonoFlatterGone (44.1 mono 96 lies above).
// It measured higher on both halves of the corpus at those rungs, lower or level at the others;
// 48 and 32 kHz mono take the same lines. Measurements: bench/TUNING.md entry 50.
constexpr double kMonoFlatterStretch = 0.8;
constexpr double kMonoFlatterFrom = 1.1;
constexpr double kMonoFlatterFull = 1.25;
constexpr double kMonoFlatterUntil = 1.85;
constexpr double kMonoFlatterGone = 2.15;
// Mono Layer II from 22.05 kHz up lets its stretch go from kMonoStretchGoneFrom coded bits per
// sample (24 kHz mono 48 kbit/s) instead of kSoftTopFrom, to none at kSoftTopFull as before; at
// 16 kHz it starts at kSoftTopFrom still, on a line in the sampling frequency between. 22.05 kHz
// mono 48 and 24 mono 56 measured higher on both halves of the corpus (the struck items nearer
// twolame). Measurements: bench/TUNING.md entry 57.
constexpr double kMonoStretchGoneFrom = 2.0;
constexpr double kStretchFromLayer1 = 1.45;
constexpr double kStretchFullLayer1 = 1.6;
// Layer II below 32 kHz with many bits stretches less, on a line from all of it at
// kManyBitsStretchFrom to none at kManyBitsStretchGone (22.05 and 24 kHz stereo 144 kbit/s and
// up), as mono there already does. Measurements: bench/TUNING.md entry 32.
constexpr double kManyBitsStretchFrom = 3.0;
constexpr double kManyBitsStretchGone = 4.0;

// Layer II: the subbands below this frequency get this many dB more SMR. Their masking threshold
// comes out too high for tonal low notes (organ, flute, bass): the noise this model left below 500
// Hz on organ sat well above twolame's, and PEAQ hears it. Measurements: bench/TUNING.md entry 7.
constexpr double kLowBoostDb = 5.0;
constexpr double kLowBoostTopHz = 1500.0;

// Below 32 kHz the boost is wider and stronger: there a subband spans 340 to 375 Hz, so the low
// notes and their first harmonics fill several subbands and the masking threshold comes out too
// high for them up to about 3 kHz. Measurements: bench/TUNING.md entry 8.
constexpr double kNarrowLowBoostDb = 8.0;
constexpr double kNarrowLowBoostTopHz = 3000.0;

// At 32 kHz and up, with the bits to spare, the 5 dB reach up to 6 kHz: the harmonics of low tonal
// notes gain from it as the fundamentals do, the bits it moves coming from the subbands above.
// Measurements: bench/TUNING.md entries 9, 63.
constexpr double kWideLowBoostTopHz = 6000.0;

// A stereo pair at 32 kHz with many bits takes the boost kManyBitsBoostDbWide strong, on a line
// from kLowBoostDb at kManyBitsBoostFromWide coded bits per sample (32 kHz stereo 192 kbit/s) to
// all of it at kManyBitsBoostFullWide (just above 224), and less at higher rates on a line in the
// sampling frequency to none at kManyBitsBoostGoneRate. There the bits left once every mask is met
// fell evenly over the band (rain coded subbands 12 to 29 alike, where twolame gives the lower ones
// more), and the stronger boost gives them to the band below 6 kHz; at 44.1 and 48 kHz stereo
// 320 and 384 kbit/s it measured lower. Measurements: bench/TUNING.md entry 70.
constexpr double kManyBitsBoostDbWide = 8.0;
constexpr double kManyBitsBoostFromWide = 4.0;
constexpr double kManyBitsBoostFullWide = 4.67;
constexpr double kManyBitsBoostGoneRate = 44100.0;

// How far a Layer II stream at 32 kHz and up has bits to spare: 0 up to kSpareBitsFrom coded bits
// per sample, 1 from kSpareBitsFull, on a line between (44.1 kHz stereo 112 kbit/s has none, 160
// all). The threshold in quiet, the two SNRs, the boost's reach and the tonal peaks move from
// their values without to those with by as much.
// Measurements: bench/TUNING.md entry 18.
constexpr double kSpareBitsFrom = 1.7;
constexpr double kSpareBitsFull = 2.4;

// Below 32 kHz the SMRs are cut above a top frequency that rises with the bitrate per channel:
// 8 kHz at 32 kbit/s and below, 62.5 Hz more per kbit/s above (9 kHz at 48, 10 kHz at 64; at
// 16 kHz the band ends first). With so few bits the allocation otherwise spent some on the octave
// below 12 kHz, whose lines stand above the threshold in quiet, and left the bands below noisier;
// PEAQ hears the noise more than the missing top. Measurements: bench/TUNING.md entry 10.
constexpr double kTopHzAt32Kbps = 8000.0;
constexpr double kTopHzPerKbps = 62.5;
constexpr double kTopKbpsFloor = 32.0;

// Below 32 kHz Layer II also cuts the SMRs above the band its bits carry: with b coded bits per
// sample and channel, the fraction b / kCarriedBits of the band, so that the subbands below
// the top get kCarriedBits bits per sample on average, but never below kCarriedTopFloorHz. Where
// the bitrate's top above lies higher, the allocation spread too few bits over the band and left
// noise in it that PEAQ hears more than the band: at 16 kHz stereo 32 and 40 kbit/s the
// reference encoding, whose allocation stops near 4 and 5 kHz, graded higher on every item. At
// 16 kHz the band carries less for its bits, so kCarriedBits is higher there, the more so for a
// stereo pair (4, its bits counted as 1.5 channels), on a line in the sampling frequency up to
// 22.05 kHz. Measurements: bench/TUNING.md entry 25.
constexpr double kCarriedBits = 2.0;
constexpr double kCarriedBitsAt16k = 3.0;
constexpr double kCarriedBitsAt16kStereo = 4.0;
constexpr double kCarriedBitsRate = 22050.0;
constexpr double kLowestRate = 16000.0;
constexpr double kCarriedTopFloorHz = 4000.0;
// The cut above that top grows over kCarriedTopCutWidth subbands: over half of one a subband's SMR
// moved 0.3 dB over 4 bit/s.
constexpr double kCarriedTopCutWidth = 2.5;

// Mono from 22.05 kHz up (on a line in the sampling frequency from none at 16 kHz) with the
// fewest bits carries a narrower band: kCarriedBitsFewestMono bits per sample up to
// kFewestCarriedUntil coded bits per sample (22.05 and 24 kHz mono 24 kbit/s, a 5 kHz band), back
// to kCarriedBits at kFewestCarriedGone (24 kHz mono 32, where the band meets the bitrate's top).
// There the band's top moves faster with the bitrate, so its cut grows over
// kCarriedTopCutWidthFewestMono subbands instead, up to kWideCarriedCutUntil (22.05 kHz mono 32),
// where the band has reached the top above and its ramp no longer cuts anything the top's does
// not. Measurements: bench/TUNING.md entry 53.
constexpr double kCarriedBitsFewestMono = 2.4;
constexpr double kFewestCarriedUntil = 1.09;
constexpr double kFewestCarriedGone = 1.33;
constexpr double kCarriedTopCutWidthFewestMono = 4.0;
constexpr double kWideCarriedCutUntil = 1.46;
constexpr double kWideCarriedCutGone = 1.5;

// The cut above the top: kAboveTopCutDbHard (more than a frame affords but with the fewest bits) up
// to kHardTopUntil coded bits per sample, kAboveTopCutDbFewBits and kAboveTopCutPerSubbandDb more
// per subband from kSoftTopFromFewBits, on a line between; where a frame's bits carry the subbands
// above the top once those below are coded, it codes them. Mono Layer II below 32 kHz from
// kSoftTopFull (22.05 kHz mono 64 kbit/s, 24 mono 64 and up; on a line from kSoftTopFrom) cuts the
// first subband above the top only by kAboveTopCutDb. Measurements: bench/TUNING.md entries 11, 19.
constexpr double kAboveTopCutDbHard = 60.0;
constexpr double kAboveTopCutDbFewBits = 25.0;
constexpr double kAboveTopCutPerSubbandDb = 3.0;
constexpr double kAboveTopCutDb = 3.0;
constexpr double kHardTopUntil = 2.0;
constexpr double kSoftTopFromFewBits = 2.2;
constexpr double kSoftTopFrom = 2.3;
constexpr double kSoftTopFull = 2.55;
// A stereo pair at 22.05 and 24 kHz takes the same soft cut at every bitrate; at 16 kHz none, on
// a line in the sampling frequency up to 22.05 kHz. With the harder cuts the subbands above the
// bitrate's top (from 8 kHz up at 24 kHz stereo 64 kbit/s and below, 9.5 at 112, 10.5 at 144)
// stayed empty in nearly every frame where twolame codes them, and the struck items (glock,
// chimes, castanet) graded below it. Measurements: bench/TUNING.md entry 60.

// The cut above the top grows from 0 to its value over kAboveTopCutWidth subbands of the top's
// fall below a subband's centre (bench/TUNING.md entry 19), but Layer II widens that ramp where
// it would make a subband's SMR rise faster than kSteepestTopCutDbPerKbps per kbit/s of the
// stream as the top rises past it: the top moves kTopHzPerKbps per kbit/s and channel, so in mono
// it crosses a subband twice as fast as in a stereo pair, and with the hard cut a mono SMR moved
// 27 dB per kbit/s at 24 kHz mono 48 kbit/s, where the top reaches the 9 kHz subband edge just
// as the hard cut starts to soften. Measurements: bench/TUNING.md entry 54.
constexpr double kAboveTopCutWidth = 0.5;
constexpr double kSteepestTopCutDbPerKbps = 17.0;

// Mono Layer II below 32 kHz with the fewest bits takes no low-band boost up to
// kFewestBitsBoostUntil coded bits per sample (24 kHz mono 32 kbit/s), all of it from
// kFewestBitsBoostFull (24 kHz mono 40), on a line between, and stretches its SMRs by
// kFewestBitsStretch (flatter) up to kFewestBitsStretchUntil (22.05 kHz mono 24 kbit/s), not
// at all from kFewestBitsStretchGone: with about a bit per sample the boost piled the bits into
// the lowest subbands and left the band above with holes that come and go from frame to frame,
// where the reference encoding, whose SMRs are all alike there, codes a steady band of 15 or 16
// subbands at the coarsest quantizer and graded higher. Measurements: bench/TUNING.md entry 37.
constexpr double kFewestBitsBoostUntil = 1.33;
constexpr double kFewestBitsBoostFull = 1.67;
constexpr double kFewestBitsStretch = 0.7;
constexpr double kFewestBitsStretchUntil = 1.1;
constexpr double kFewestBitsStretchGone = 1.33;

// A stereo pair below 32 kHz with the fewest bits takes its SMRs kFewestBitsStretchStereo times
// as steep (flatter) up to kFewestBitsStereoUntil coded bits per sample (24 kHz stereo 48 kbit/s,
// 16 kHz stereo 32), as steep as before from kFewestBitsStereoGone (24 kHz stereo 56), on a line
// between. Stereo keeps its low-band boost there: the choirs lost a grade without it, and the
// flatter SMRs are worth less than in mono. Measurements: bench/TUNING.md entry 38.
constexpr double kFewestBitsStretchStereo = 0.9;
constexpr double kFewestBitsStereoUntil = 1.33;
constexpr double kFewestBitsStereoGone = 1.56;

// Mono Layer II below 32 kHz with many bits takes the threshold in quiet
// kQuietOffsetDbManyBitsMono lower and its SMRs times kSmrStretchManyBitsMono (flatter, as at
// 32 kHz and up), on a line from none at kManyBitsMonoFrom coded bits per sample (24 kHz mono
// 64 kbit/s lies below it) to all of it at kManyBitsMonoFull (24 kHz mono 80). There subbands 11
// and up sit at the table's largest class (9 levels) in nearly every frame whatever the model,
// and how the rest of the bits fall over the subbands below decides: this measured higher on
// both halves of the corpus. Measurements: bench/TUNING.md entry 41.
constexpr double kQuietOffsetDbManyBitsMono = -10.0;
constexpr double kSmrStretchManyBitsMono = 0.9;
constexpr double kManyBitsMonoFrom = 2.7;
constexpr double kManyBitsMonoFull = 3.3;
// From 22.05 kHz up (on a line in the sampling frequency from none at 16 kHz) that stretch is
// kSmrStretchEightyMono instead, back to kSmrStretchManyBitsMono on the line of the boost's
// edge below (kBoostEdgeFrom to kBoostEdgeFull, 22.05 and 24 kHz mono 96 at its end): the
// 80 kbit/s rungs measured higher on both halves of the corpus, the 96 ones lower on the
// tuning half. Measurements: bench/TUNING.md entry 64.
constexpr double kSmrStretchEightyMono = 0.85;

// Mono Layer II from 22.05 kHz up (on a line in the sampling frequency from none at 16 kHz) with
// 4 coded bits per sample and more lets the low-band boost fall over kManyBitsBoostEdgeSubbands
// subbands about its top instead of at one subband's edge, on a line from none at
// kBoostEdgeFrom (22.05 kHz mono 80 kbit/s lies below it) to all of it at kBoostEdgeFull (24 kHz
// mono 96). There every encoder codes subbands 11 and up at the table's largest class, and
// twolame's allocation fell evenly over subbands 0 to 10 where this model's stepped down at the
// boost's top; a part of the boost's bits going to the three subbands above it measured higher on
// both halves of the corpus there, and lower at 80 kbit/s. Measurements: bench/TUNING.md
// entry 55.
constexpr double kManyBitsBoostEdgeSubbands = 6.0;
constexpr double kBoostEdgeFrom = 3.65;
constexpr double kBoostEdgeFull = 4.0;
// The same mono streams take a boost of kManyBitsBoostDbMono instead of kNarrowLowBoostDb, on a
// line from kManyBitsBoostFrom (22.05 kHz mono 64 kbit/s lies below it) to kManyBitsMonoFull
// (24 kHz mono 80): with subbands 11 and up at the table's cap, more of the bits left go to the
// lowest subbands, which measured higher on both halves of the corpus at 80 kbit/s and level at
// 96. Measurements: bench/TUNING.md entry 61.
constexpr double kManyBitsBoostDbMono = 10.0;
constexpr double kManyBitsBoostFrom = 3.0;

// Measurements: bench/TUNING.md entry 12.
constexpr double kPeakUnpredictability = 0.1;
constexpr double kNoiseMaskingToneDb = 5.5;

// Layer II takes a higher SNR under noise-like maskers where it has the bits, and below 32 kHz at
// every bitrate: the noise of crowds, drums and breath was left too near their threshold.
// Measurements: bench/TUNING.md entry 13.
constexpr double kNoiseMaskingToneDbNarrow = 10.0;

// Layer I takes 8 dB at every rate. Measurements: bench/TUNING.md entry 14.
constexpr double kNoiseMaskingToneDbLayer1 = 8.0;
constexpr double kNoiseMaskingToneDbWide = 9.0;

// Layer II at 32 kHz and up takes the louder of a frame's two analyses for the SMR (as model 2
// does): a short loud passage in one half of the frame (a tone burst, a struck bell, a
// consonant) is where the noise is heard first, and the mean in dB had left it under-coded.
// With the fewest bits the louder weighs 3/4 (44.1 kHz mono 64 kbit/s, stereo 96 and below),
// on a line up to kLouderHalfFull (44.1 stereo 112). Below 32 kHz both count alike (the mean in
// dB). Measurements: bench/TUNING.md entries 15, 27, 31.
constexpr double kLouderHalfWeightFewBits = 0.75;
constexpr double kLouderHalfWeightWide = 1.0;
constexpr double kLouderHalfFrom = 1.46;
constexpr double kLouderHalfFull = 1.69;
constexpr double kLouderHalfWeight = 0.5;
// Mono Layer II from 22.05 kHz up (on a line in the sampling frequency from none at 16 kHz)
// weighs the louder analysis kLouderHalfWeightMono, back to both alike on the line of the many
// bits in mono (kManyBitsMonoFrom to kManyBitsMonoFull, 22.05 and 24 kHz mono 80 and 96 lie
// above it). Measurements: bench/TUNING.md entry 59.
constexpr double kLouderHalfWeightMono = 0.625;

// A tonal masker's SNR, the same at every frequency: the textbook rise of a dB per Bark from 9 Bark
// up (to 40 dB at the top) kept bits in the high subbands of tonal music that PEAQ missed more
// below 2 kHz. Measurements: bench/TUNING.md entry 16.
constexpr double kToneMaskingNoiseDb = 24.5;

// Layer II takes 21 dB, since its SMRs are no longer stretched at 44.1 and 48 kHz. Measurements:
// bench/TUNING.md entry 17.
constexpr double kToneMaskingNoiseDbLayer2 = 21.0;
// Layer II at 32 kHz and up spreads by the masker's level up to kLevelSpreadingFull coded bits per
// sample (44.1 kHz mono 64 kbit/s, stereo 96), not at all from kLevelSpreadingUntil, on a line
// between (see kLoudMaskerDb in AllRatePsyModel.cpp).
constexpr double kLevelSlopeDb = 1.5;
constexpr double kLevelSpreadingFull = 1.46;
constexpr double kLevelSpreadingUntil = 1.6;

constexpr int kSubbands = 32;

// The whole number of subbands nearest to hz at sampleRate.
double SubbandsBelow(double hz, double sampleRate) {
    return static_cast<int>(hz * 2.0 * kSubbands / sampleRate + 0.5);
}

// Subbands per Hz at sampleRate.
double SubbandsPerHz(double sampleRate) { return 2.0 * kSubbands / sampleRate; }

}  // namespace

AllRateTuning AllRateTuningFor(int layer, double sampleRate, int channels, double bitrate) {
    const double b = CodedBitsPerSample(bitrate, sampleRate, channels);
    const bool narrow = sampleRate < kWideRate;
    const bool layer2 = layer == 2;
    const double spare =
        layer2 && !narrow ? OnLine(b, kSpareBitsFrom, kSpareBitsFull, 0.0, 1.0) : 0.0;
    const double fewNarrow = layer2 && narrow && channels == 2
                                 ? OnLine(b, kNarrowFewBitsFull, kNarrowFewBitsUntil, 1.0, 0.0)
                                 : 0.0;
    AllRateTuning t{};
    t.highRiseExponent = kHighRiseExponentWide;
    if (!narrow) {
        t.highRiseExponent = layer2 ? OnLine(b, kSteepTopUntil, kGentleTopFrom,
                                             kHighRiseExponentNarrow, kHighRiseExponentWide)
                                    : OnLine(b, kSteepTopUntilLayer1, kGentleTopFromLayer1,
                                             kHighRiseExponentNarrow, kHighRiseExponentWide);
    }
    t.quietOffsetDb = 0.0;
    if (layer2 && narrow) {
        t.quietOffsetDb = fewNarrow * kQuietOffsetDbFewBitsNarrowStereo;
        if (channels == 1) {
            t.quietOffsetDb =
                OnLine(b, kManyBitsMonoFrom, kManyBitsMonoFull, 0.0, kQuietOffsetDbManyBitsMono);
        }
    } else if (layer2) {
        t.quietOffsetDb = OnLine(b, kQuietOffsetFrom, kQuietOffsetFull, 0.0, kQuietOffsetDb) +
                          spare * (kQuietOffsetDbManyBits - kQuietOffsetDb);
    }
    t.smrStretch = 1.0;
    if (!layer2) {
        t.smrStretch = OnLine(b, kStretchFromLayer1, kStretchFullLayer1, 1.0, kSmrStretch);
    } else if (narrow) {
        t.smrStretch = OnLine(b, kNarrowFewBitsFull, kNarrowFewBitsUntil, 1.0, kSmrStretch);
        if (channels == 1) {
            const double goneFrom = OnLine(sampleRate, kLowestRate, kCarriedBitsRate, kSoftTopFrom,
                                           kMonoStretchGoneFrom);
            const double gone = OnLine(b, goneFrom, kSoftTopFull, kSmrStretch, 1.0);
            t.smrStretch = gone < t.smrStretch ? gone : t.smrStretch;
        }
        const double many = OnLine(b, kManyBitsStretchFrom, kManyBitsStretchGone, kSmrStretch, 1.0);
        t.smrStretch = many < t.smrStretch ? many : t.smrStretch;
        if (channels == 1) {
            t.smrStretch *=
                OnLine(b, kFewestBitsStretchUntil, kFewestBitsStretchGone, kFewestBitsStretch, 1.0);
            t.smrStretch *=
                OnLine(b, kManyBitsMonoFrom, kManyBitsMonoFull, 1.0,
                       kSmrStretchManyBitsMono +
                           OnLine(sampleRate, kLowestRate, kCarriedBitsRate, 0.0, 1.0) *
                               OnLine(b, kBoostEdgeFrom, kBoostEdgeFull,
                                      kSmrStretchEightyMono - kSmrStretchManyBitsMono, 0.0));
        }
        if (channels == 2) {
            t.smrStretch *= OnLine(b, kFewestBitsStereoUntil, kFewestBitsStereoGone,
                                   kFewestBitsStretchStereo, 1.0);
        }
    } else {
        t.smrStretch = kSmrStretchWide;
        if (channels == 1) {
            const double rising = OnLine(b, kMonoFlatterFrom, kMonoFlatterFull, 0.0, 1.0);
            const double falling = OnLine(b, kMonoFlatterUntil, kMonoFlatterGone, 1.0, 0.0);
            t.smrStretch +=
                (rising < falling ? rising : falling) * (kMonoFlatterStretch - kSmrStretchWide);
        }
    }
    t.toneMaskingNoiseDb =
        layer2 ? kToneMaskingNoiseDbLayer2 +
                     spare * (kToneMaskingNoiseDbManyBits - kToneMaskingNoiseDbLayer2)
               : kToneMaskingNoiseDb;
    if (!layer2) {
        t.noiseMaskingToneDb = kNoiseMaskingToneDbLayer1;
    } else if (narrow) {
        t.noiseMaskingToneDb =
            kNoiseMaskingToneDbNarrow +
            fewNarrow * (kNoiseMaskingToneDbFewBitsNarrowStereo - kNoiseMaskingToneDbNarrow);
    } else {
        t.noiseMaskingToneDb =
            kNoiseMaskingToneDb + spare * (kNoiseMaskingToneDbWide - kNoiseMaskingToneDb);
    }
    t.louderHalfWeight = narrow || !layer2
                             ? kLouderHalfWeight
                             : OnLine(b, kLouderHalfFrom, kLouderHalfFull, kLouderHalfWeightFewBits,
                                      kLouderHalfWeightWide);
    if (layer2 && narrow && channels == 1) {
        t.louderHalfWeight += OnLine(sampleRate, kLowestRate, kCarriedBitsRate, 0.0, 1.0) *
                              OnLine(b, kManyBitsMonoFrom, kManyBitsMonoFull,
                                     kLouderHalfWeightMono - kLouderHalfWeight, 0.0);
    }
    t.levelSlopeDb = layer2 && !narrow
                         ? OnLine(b, kLevelSpreadingFull, kLevelSpreadingUntil, kLevelSlopeDb, 0.0)
                         : 0.0;
    t.peakUnpredictability = 1.0;
    if (!narrow) {
        t.peakUnpredictability =
            layer2
                ? OnLine(b, kSpareBitsFrom, kSpareBitsFull, 1.0, kPeakUnpredictability)
                : OnLine(b, kSteepTopUntilLayer1, kGentleTopFromLayer1, 1.0, kPeakUnpredictability);
    }
    t.topHz = 0.0;
    t.carriedTopHz = 0.0;
    t.carriedTopCutWidth = 0.0;
    t.aboveTopCutDb = 0.0;
    t.aboveTopCutPerSubbandDb = 0.0;
    t.aboveTopCutWidth = 0.0;
    if (narrow) {
        const double kbps = bitrate / 1000.0 / channels;
        t.topHz =
            kTopHzAt32Kbps + kTopHzPerKbps * (kbps > kTopKbpsFloor ? kbps - kTopKbpsFloor : 0.0);
        if (layer2) {
            const double fewestMono =
                channels == 1 ? OnLine(sampleRate, kLowestRate, kCarriedBitsRate, 0.0, 1.0) : 0.0;
            const double carried =
                OnLine(sampleRate, kLowestRate, kCarriedBitsRate,
                       channels == 2 ? kCarriedBitsAt16kStereo : kCarriedBitsAt16k, kCarriedBits) +
                fewestMono * OnLine(b, kFewestCarriedUntil, kFewestCarriedGone,
                                    kCarriedBitsFewestMono - kCarriedBits, 0.0);
            const double carriedHz = b / carried * sampleRate / 2.0;
            t.carriedTopHz = carriedHz > kCarriedTopFloorHz ? carriedHz : kCarriedTopFloorHz;
            t.carriedTopCutWidth =
                kCarriedTopCutWidth +
                fewestMono * OnLine(b, kWideCarriedCutUntil, kWideCarriedCutGone,
                                    kCarriedTopCutWidthFewestMono - kCarriedTopCutWidth, 0.0);
        }
        // Layer I keeps the top as it was measured.
        t.aboveTopCutDb = layer2 ? OnLine(b, kHardTopUntil, kSoftTopFromFewBits, kAboveTopCutDbHard,
                                          kAboveTopCutDbFewBits)
                                 : kAboveTopCutDbHard;
        if (layer2 && channels == 1) {
            t.aboveTopCutDb =
                OnLine(b, kSoftTopFrom, kSoftTopFull, t.aboveTopCutDb, kAboveTopCutDb);
        }
        if (layer2 && channels == 2) {
            const double soft = OnLine(sampleRate, kLowestRate, kCarriedBitsRate, 0.0, 1.0);
            t.aboveTopCutDb += soft * (kAboveTopCutDb - t.aboveTopCutDb);
        }
        t.aboveTopCutPerSubbandDb = kAboveTopCutPerSubbandDb;
        t.aboveTopCutWidth = kAboveTopCutWidth;
        if (layer2) {
            // Subbands the top rises per kbit/s of the stream.
            const double topSpeed = kTopHzPerKbps / channels * SubbandsPerHz(sampleRate);
            const double width = t.aboveTopCutDb * topSpeed / kSteepestTopCutDbPerKbps;
            t.aboveTopCutWidth = width > kAboveTopCutWidth ? width : kAboveTopCutWidth;
        }
    }
    t.lowBoostDb = 0.0;
    t.lowBoostSubbands = 0.0;
    t.lowBoostEdgeSubbands = 0.0;
    if (layer2 && narrow && channels == 1) {
        t.lowBoostEdgeSubbands =
            OnLine(sampleRate, kLowestRate, kCarriedBitsRate, 0.0, 1.0) *
            OnLine(b, kBoostEdgeFrom, kBoostEdgeFull, 0.0, kManyBitsBoostEdgeSubbands);
    }
    if (layer2) {
        t.lowBoostDb = narrow ? kNarrowLowBoostDb +
                                    fewNarrow * (kLowBoostDbFewBitsNarrowStereo - kNarrowLowBoostDb)
                              : kLowBoostDb;
        if (!narrow && channels == 2) {
            t.lowBoostDb += OnLine(sampleRate, kWideRate, kManyBitsBoostGoneRate, 1.0, 0.0) *
                            OnLine(b, kManyBitsBoostFromWide, kManyBitsBoostFullWide, 0.0,
                                   kManyBitsBoostDbWide - kLowBoostDb);
        }
        if (narrow && channels == 1) {
            t.lowBoostDb *= OnLine(b, kFewestBitsBoostUntil, kFewestBitsBoostFull, 0.0, 1.0);
            t.lowBoostDb += OnLine(sampleRate, kLowestRate, kCarriedBitsRate, 0.0, 1.0) *
                            OnLine(b, kManyBitsBoostFrom, kManyBitsMonoFull, 0.0,
                                   kManyBitsBoostDbMono - kNarrowLowBoostDb);
        }
        // Whole subbands at the anchors: 2 at 44.1 and 48 kHz (9 and 8 with the bits to spare),
        // 8 at 24 kHz, 9 at 22.05 kHz; fractions between.
        const double few = SubbandsBelow(kLowBoostTopHz, sampleRate);
        t.lowBoostSubbands =
            narrow ? SubbandsBelow(kNarrowLowBoostTopHz, sampleRate)
                   : few + spare * (SubbandsBelow(kWideLowBoostTopHz, sampleRate) - few);
    }
    return t;
}

}  // namespace HalyxMpEncoder
