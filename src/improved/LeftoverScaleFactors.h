// The improved mode's use of the bits a Layer II frame leaves unspent.
#pragma once

#include "frame/FrameArrays.h"
#include "frame/FrameParams.h"

namespace HalyxMpEncoder {

// A Layer II frame: the greedy allocation ends with a few bits it cannot spend on any further
// quantizer step, the frame's zero fill. Where the scfsi sends one scale factor
// for several parts, the shared factor is the loudest part's, and the quieter parts are
// quantized on a coarser scale than their own; with the table's largest class in a subband
// (the 9 levels of subbands 11 and up below 32 kHz) no more bits can refine it. Here the unspent
// bits send the parts' own factors instead (scfsi 0), subband by subband, the most 2 dB steps
// gained per bit first (the lowest subband on a tie), while they last. partIndices are each
// part's own scale factor indices before the scfsi selection, indices and scfsi the selected
// ones, rewritten where a subband takes its own; frameBitBudget, the bits left unspent, goes
// down by the scale factors added. Both channels of a pair compete for the bits (channel 0 first
// on a tie); the subbands it codes jointly, from the bound up, keep the factors their intensity
// coding sets, and subbands the frame does not code are left.
// Measurements: bench/TUNING.md entry 45.
void SpendLeftoverOnScaleFactors(const BitAllocation& allocation,
                                 const ScaleFactorIndices& partIndices, const FrameParams& params,
                                 ScfsiTable& scfsi, ScaleFactorIndices& indices,
                                 int& frameBitBudget);

}  // namespace HalyxMpEncoder
