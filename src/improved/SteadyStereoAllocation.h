// The improved encoding's bit allocation, the steady-stereo allocator: the reference distribution,
// with a joint-stereo decision that keeps the stream's opening frames alike.
#pragma once

#include "allocation/BitAllocation.h"
#include "frame/FrameArrays.h"
#include "frame/FrameParams.h"
#include "improved/IntensityScaleFactors.h"
#include "tables/AllocLayer2.h"

namespace HalyxMpEncoder {

// Raw MPEG audio demuxers find a stream's start by comparing the first frame's header with the
// next one's, channel mode included: a stream whose first two frames differ in mode (plain
// stereo, then joint stereo) loses its first frame there as junk. So in joint stereo the second
// frame takes the first frame's mode: plain stereo again, or joint stereo with the widest
// bound that codes it without audible noise (the highest bound when even plain stereo would).
// From the third frame on the decision is free.
//
// Layer II given each subband's intensity SNR (IIntensitySnrs) also codes jointly, whatever the
// budget, the subbands where intensity coding leaves each channel's error no higher than its mask
// (the mono-like stretches of a recording, or one channel silent): the lowest bound whose
// joint region holds only such subbands, if it is lower than the one the bits chose. With many
// bits, where plain stereo fits with bits to spare, the error must lie below the mask by the SNR
// those bits would add.
class CSteadyStereoAllocator {
public:
    void SetKeySearch(const KeySearchRoutines& routines) { base_.SetKeySearch(routines); }
    StereoLayout AllocateLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                                BitAllocation& allocation, int& frameBitBudget,
                                const FrameParams& params, const AllocationTable* allocationTables,
                                const double* snrTable, IIntensitySnrs* intensitySnr = nullptr);
    // intensitySnr: the frame's intensity SNRs, or null to decide by the bits alone.
    StereoLayout AllocateLayer1(const SmrTable& smr, BitAllocation& allocation, int& frameBitBudget,
                                const FrameParams& params, const double* snrTable);

private:
    // The decision for a joint-stereo stream. countAtBound(bound) gives the noise-free bits of
    // the frame with that bound in force, fixedAtBound(bound) its header and allocation bits;
    // the second-lowest bound is taken while its noise-free bits exceed the budget by at most
    // the fraction wideBoundTolerance, plain stereo and the higher bounds while theirs exceed
    // it by at most separateTolerance.
    template <typename Count, typename Fixed, typename Masked>
    StereoLayout Decide(int layer, int separateBound, int frameBitBudget, double wideBoundTolerance,
                        double separateTolerance, Count countAtBound, Fixed fixedAtBound,
                        Masked intensityMasked);

    CBitAllocator base_;
    int framesDecided_ = 0;
    int firstMode_ = kModeStereo;
};

}  // namespace HalyxMpEncoder
