// Writing a frame's audio data: allocation fields, scale factor selection, scale factors and
// the quantized sample codes.
#pragma once

#include "bitstream/BitWriter.h"
#include "frame/FrameArrays.h"
#include "frame/FrameParams.h"
#include "tables/AllocLayer2.h"

namespace HalyxMpEncoder {

// Sends 4 bits per coded channel of each subband, zero allocations included.
void WriteAllocationLayer1(BitWriter& writer, const BitAllocation& allocation,
                           const FrameParams& params);
// Sends a 6-bit index only where the allocation is non-zero, so pass the same allocation as was
// written.
void WriteScaleFactorsLayer1(BitWriter& writer, const ScaleFactorIndices& indices,
                             const BitAllocation& allocation, const FrameParams& params);
// A non-zero allocation a means codes of a + 1 bits: 3 gives 4-bit codes.
void WriteSamplesLayer1(BitWriter& writer, const QuantizedSamples& codes,
                        const BitAllocation& allocation, const FrameParams& params);

// The field width varies by subband, read from entry 0 of its table row; nothing is sent from
// sblimit up.
void WriteAllocationLayer2(BitWriter& writer, const BitAllocation& allocation,
                           const FrameParams& params, const AllocationTable* allocationTables);
// All the 2-bit selections go out before the first scale factor. Selection 0 sends three indices,
// 2 sends one, 1 and 3 send two.
void WriteScfsiAndScaleFactorsLayer2(BitWriter& writer, const BitAllocation& allocation,
                                     const ScfsiTable& scfsi, const ScaleFactorIndices& indices,
                                     const FrameParams& params);
// Codes go in triples from three successive granules. Grouped codes must be below the step count:
// with 3 steps, codes 2, 1, 0 merge into 2 + 1*3 + 0*9 = 5.
void WriteSamplesLayer2(BitWriter& writer, const QuantizedSamples& codes,
                        const BitAllocation& allocation, const FrameParams& params,
                        const AllocationTable* allocationTables);

}  // namespace HalyxMpEncoder
