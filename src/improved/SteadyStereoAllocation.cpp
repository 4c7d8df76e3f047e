#include "improved/SteadyStereoAllocation.h"

#include "frame/StreamGeometry.h"
#include "improved/AllRateTuning.h"
#include "tables/Quantizer.h"

namespace HalyxMpEncoder {

namespace {

// Layer II with bits to spare codes jointly from subband 4 only when bound 8 would leave far
// more audible quantization noise than its bits cover: the frame takes bound 8 while the bits
// that code it without audible noise exceed its budget by at most a fraction that rises on a
// line from 0 at kNarrowBoundUntil bits per sample and channel (a joint-stereo pair counting
// as 1.5 channels) to kWideBoundTolerance at kWideBoundFrom. It had been a switch at 2.5: the
// lowest bound 8 from there, whatever the noise. Intensity coding from 4 (3 kHz at 48 kHz)
// flattens the stereo image of tonal music more than the extra noise hurts: measured with
// bench/quality, mean ODG +0.12 at 48 kHz stereo 192 kbit/s (organ +0.79), +0.07 at 24 kHz
// stereo 96, -0.03 at 44.1 kHz stereo 192 (organ -0.29, flute +0.17), level at 256. Below it
// the narrow bound still measured better: at 44.1 stereo 128 the same floor cost 0.17 on
// average, at 48 stereo 128 and 24 stereo 64 up to 0.4 on an item. The line against that
// switch: bench/TUNING.md entry 20.
constexpr double kNarrowBoundUntil = 2.0;
constexpr double kWideBoundFrom = 2.4;
constexpr double kWideBoundTolerance = 3.0;

// Layer II below 32 kHz with many bits takes plain stereo, and the bounds above 8, while the bits
// that code them without audible noise exceed the budget by at most a fraction that rises on a
// line from 0 at kSeparateFrom bits per sample and channel (counted as above) to
// kSeparateTolerance at kSeparateFull: with the budget alone as the limit, 22.05 kHz stereo
// 128 kbit/s coded most frames jointly from subband 16 where twolame coded them apart, and graded
// below it. Measured with bench/quality: bench/TUNING.md entry 28.
constexpr double kSeparateFrom = 2.9;
constexpr double kSeparateFull = 3.4;
constexpr double kSeparateTolerance = 0.3;

// Layer II codes a subband jointly whatever the budget where intensity coding leaves each
// channel an SNR this far above its SMR: the error of the channel rebuilt from the mean then
// lies no higher than its mask, and the subband's bits go to the others. Measured with
// bench/quality: bench/TUNING.md entry 24.
constexpr double kMaskedIntensityMarginDb = 0.0;
// Where the channels are alike, each the other's copy but for this many dB (the rebuilt
// channel's SNR), the error may stand up to kAlikeAboveMaskDb above the mask: a nearly mono
// recording (a plucked guitar, a glockenspiel) graded higher with its bits spent elsewhere, and
// its stereo image, nearly none, does not narrow. Measurements: bench/TUNING.md entry 29.
constexpr double kAlikeChannelsSnrDb = 12.0;
constexpr double kAlikeAboveMaskDb = 12.0;
// Where plain stereo fits the budget with bits left over, the masked and alike rules count
// the SNR those bits would add to each sample coded apart: kDbPerBit per bit, the bits shared
// over the kSamplesPerSubband samples of each channel's coded subbands. On a line from none at
// kSpareMarginFrom bits per sample and channel (counted as above; 48 kHz stereo 224 kbit/s is
// 3.1) to all of it at kSpareMarginFull (48 stereo 256): with fewer bits the leftover of a
// quiet frame is no measure of the noise plain stereo leaves, and all of it cost 44.1 kHz stereo
// 96 kbit/s 0.02. Twice as much measured lower at 32 kHz. Measurements: bench/TUNING.md entry 39.
constexpr double kDbPerBit = 6.02;
constexpr double kSamplesPerSubband = 36.0;
constexpr double kSpareMarginFrom = 3.0;
constexpr double kSpareMarginFull = 3.5;

}  // namespace

template <typename Count, typename Fixed, typename Masked>
StereoLayout CSteadyStereoAllocator::Decide(int layer, int separateBound, int frameBitBudget,
                                            double wideBoundTolerance, double separateTolerance,
                                            Count countAtBound, Fixed fixedAtBound,
                                            Masked intensityMasked) {
    const int frame = framesDecided_ < 2 ? framesDecided_++ : 2;
    StereoLayout layout{kModeStereo, 0, separateBound};
    if (frame == 1 && firstMode_ == kModeStereo && fixedAtBound(separateBound) <= frameBitBudget) {
        return layout;
    }
    const bool stereoAllowed = frame != 1 || firstMode_ == kModeStereo;
    const double separateAllowed = frameBitBudget * (1.0 + separateTolerance);
    const int separateBits = countAtBound(separateBound);
    if (!stereoAllowed || separateBits > separateAllowed) {
        layout.mode = kModeJointStereo;
        for (int extension = 3;; --extension) {
            layout.modeExtension = extension;
            layout.bound = JointStereoBound(layer, extension);
            const double allowed =
                extension == 1 ? frameBitBudget * (1.0 + wideBoundTolerance) : separateAllowed;
            if (extension == 0 || countAtBound(layout.bound) <= allowed) break;
        }
    }
    // Subbands whose intensity coding leaves no audible error cost the frame nothing coded
    // jointly, and the bits they no longer take go to the others. Where plain stereo fits the
    // budget with bits left over, those bits lower every subband's noise below its mask by about
    // as many dB as they give each sample: intensity coding must leave its error that far below
    // the mask too, or the frame codes less well jointly than apart (48 kHz stereo 384 kbit/s
    // coded the speech items jointly from subband 4 and graded below plain stereo).
    const double spareDb = separateBits < frameBitBudget
                               ? kDbPerBit * (frameBitBudget - separateBits) /
                                     (kSamplesPerSubband * 2.0 * separateBound)
                               : 0.0;
    for (int extension = layout.mode == kModeJointStereo ? layout.modeExtension - 1 : 3;
         extension >= 0; --extension) {
        const int bound = JointStereoBound(layer, extension);
        if (bound >= separateBound) continue;
        const int above = layout.mode == kModeJointStereo ? layout.bound : separateBound;
        bool masked = true;
        for (int sb = bound; sb < above && masked; ++sb) {
            masked = intensityMasked(sb, spareDb);
        }
        if (!masked) break;
        layout = {kModeJointStereo, extension, bound};
    }
    if (frame == 0) firstMode_ = layout.mode;
    return layout;
}

StereoLayout CSteadyStereoAllocator::AllocateLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                                                    BitAllocation& allocation, int& frameBitBudget,
                                                    const FrameParams& params,
                                                    const AllocationTable* allocationTables,
                                                    const double* snrTable,
                                                    IIntensitySnrs* intensitySnr) {
    if (params.mode != kModeJointStereo) {
        return base_.AllocateBitsLayer2(smr, scfsi, allocation, frameBitBudget, params,
                                        allocationTables, snrTable);
    }
    FrameParams frame = params;
    const AllocationTable& table = allocationTables[params.tableIndex];
    const double bitsPerSample =
        CodedBitsPerSample(frameBitBudget, kLayer2FrameSamples, params.channels);
    // Below 32 kHz the leftover's margin measured lower at every rung it reaches (22.05 and 24
    // kHz stereo 112 to 160 kbit/s, 16 kHz stereo 96), so the rules there stand at the mask.
    const double spareWeight = params.header.version == 1 ? OnLine(bitsPerSample, kSpareMarginFrom,
                                                                   kSpareMarginFull, 0.0, 1.0)
                                                          : 0.0;
    const int crcBits = CrcBits(params.header.errorProtection);
    const int lowestBound = JointStereoBound(2, 0);
    int apartBits[kSubbands] = {};
    int jointBits[kSubbands] = {};
    bool apartCounted = false;
    bool jointCounted = false;
    const StereoLayout layout = Decide(
        2, params.sblimit, frameBitBudget,
        OnLine(bitsPerSample, kNarrowBoundUntil, kWideBoundFrom, 0.0, kWideBoundTolerance),
        params.header.version == 0
            ? OnLine(bitsPerSample, kSeparateFrom, kSeparateFull, 0.0, kSeparateTolerance)
            : 0.0,
        [&](int bound) {
            // The count of CBitAllocator::CountNoiseFreeBitsLayer2 from each subband's part
            // coded apart and jointly, each worked out once for all the bounds tried.
            if (!apartCounted) {
                for (int sb = 0; sb < params.sblimit; ++sb) {
                    apartBits[sb] = CBitAllocator::NoiseFreeSubbandBitsLayer2(
                        smr, scfsi, table, sb, params.channels, false, snrTable);
                }
                apartCounted = true;
            }
            if (!jointCounted && bound < params.sblimit) {
                for (int sb = lowestBound; sb < params.sblimit; ++sb) {
                    jointBits[sb] = CBitAllocator::NoiseFreeSubbandBitsLayer2(
                        smr, scfsi, table, sb, params.channels, params.channels == 2, snrTable);
                }
                jointCounted = true;
            }
            int bits = FixedFieldBitsLayer2(crcBits, params.channels, bound, params.sblimit, table);
            for (int sb = 0; sb < params.sblimit; ++sb) {
                bits += sb < bound ? apartBits[sb] : jointBits[sb];
            }
            return bits;
        },
        [&](int bound) {
            return FixedFieldBitsLayer2(crcBits, params.channels, bound, params.sblimit, table);
        },
        [&](int sb, double spareDb) {
            if (intensitySnr == nullptr) return false;
            for (int ch = 0; ch < 2; ++ch) {
                const double snr = intensitySnr->Snr(ch, sb);
                const double needed = smr[ch][sb] + spareWeight * spareDb;
                const bool masked = snr >= needed + kMaskedIntensityMarginDb;
                const bool alike = snr >= kAlikeChannelsSnrDb && snr >= needed - kAlikeAboveMaskDb;
                if (!masked && !alike) return false;
            }
            return true;
        });
    frame.bound = layout.bound;
    base_.DistributeBitsLayer2(smr, scfsi, allocation, frameBitBudget, frame, allocationTables,
                               snrTable);
    return layout;
}

StereoLayout CSteadyStereoAllocator::AllocateLayer1(const SmrTable& smr, BitAllocation& allocation,
                                                    int& frameBitBudget, const FrameParams& params,
                                                    const double* snrTable) {
    if (params.mode != kModeJointStereo) {
        return base_.AllocateBitsLayer1(smr, allocation, frameBitBudget, params, snrTable);
    }
    FrameParams frame = params;
    const StereoLayout layout = Decide(
        1, kSubbands, frameBitBudget, 0.0, 0.0,
        [&](int bound) {
            frame.bound = bound;
            return base_.CountNoiseFreeBitsLayer1(smr, frame, snrTable);
        },
        [&](int bound) {
            return FixedFieldBitsLayer1(CrcBits(params.header.errorProtection), params.channels,
                                        bound);
        },
        [](int, double) { return false; });
    frame.bound = layout.bound;
    base_.DistributeBitsLayer1(smr, allocation, frameBitBudget, frame, snrTable);
    return layout;
}

}  // namespace HalyxMpEncoder
