// The improved mode's choice of a Layer II subband's scale factor for the quantizer it got.
#pragma once

#include "frame/FrameArrays.h"
#include "frame/FrameParams.h"
#include "tables/AllocLayer2.h"

namespace HalyxMpEncoder {

// The scale factor search takes the smallest factor at or above a part's peak, so that no
// sample clips. With a coarse quantizer that is seldom the factor of least error: the levels
// of a 3-, 5- or 9-step quantizer lie 2/3, 2/5 and 2/9 of the factor apart, and a factor a 2 dB
// step or two smaller puts them nearer most samples at the cost of clipping the few above it.
// Here each factor a frame sends for a subband coded with at most 9 levels below the bound (one
// per run of parts the scfsi shares) moves up to maxSteps table steps down (at most one) where
// the weighted squared error of the parts' samples, quantized to the subband's levels and held
// at the outermost, comes out below acceptRatio times the own factor's (1: smaller; 0: no
// factor moves). The scfsi and the bits stay as they are. scaleFactors is the 64-entry table.
// Measurements: bench/TUNING.md entry 58.
void FitScaleFactorsToQuantizers(const SubbandSamples& samples, const BitAllocation& allocation,
                                 const ScfsiTable& scfsi, const FrameParams& params,
                                 const AllocationTable& table, const double* scaleFactors,
                                 int maxSteps, float acceptRatio, ScaleFactorIndices& indices);

}  // namespace HalyxMpEncoder
