// Allocation fields, scale factor selection, scale factors and quantized samples of a frame.
#pragma once

#include "api/EncoderTypes.h"
#include "bitstream/BitWriter.h"
#include "tables/AllocLayer2.h"

namespace HalyxMpEncoder {

// The encoder's own copies of the tables the quantizers read.
struct QuantizerTables {
    const double* scaleFactors;               // 64 entries
    const double* quantCoeffA;                // 17 entries, by quantization class
    const double* quantCoeffB;                // 17 entries
    const AllocationTable* allocationTables;  // 5 tables (Layer II)
};

void WriteAllocationLayer1(BitWriter& writer, const BitAllocation& allocation,
                           const FrameParams& params);
void WriteScaleFactorsLayer1(BitWriter& writer, const ScaleFactorIndices& indices,
                             const BitAllocation& allocation, const FrameParams& params);
void QuantizeLayer1(const ScaleFactorIndices& indices, const SubbandSamples& samples,
                    const JointScaleFactorIndices& jointIndices,
                    const JointSubbandSamples& jointSamples, const BitAllocation& allocation,
                    QuantizedSamples& codes, const FrameParams& params,
                    const QuantizerTables& tables);
void WriteSamplesLayer1(BitWriter& writer, const QuantizedSamples& codes,
                        const BitAllocation& allocation, const FrameParams& params);

void WriteAllocationLayer2(BitWriter& writer, const BitAllocation& allocation,
                           const FrameParams& params, const AllocationTable* allocationTables);
void WriteScfsiAndScaleFactorsLayer2(BitWriter& writer, const BitAllocation& allocation,
                                     const ScfsiTable& scfsi, const ScaleFactorIndices& indices,
                                     const FrameParams& params);
void QuantizeLayer2(const ScaleFactorIndices& indices, const SubbandSamples& samples,
                    const JointScaleFactorIndices& jointIndices,
                    const JointSubbandSamples& jointSamples, const BitAllocation& allocation,
                    QuantizedSamples& codes, const FrameParams& params,
                    const QuantizerTables& tables);
void WriteSamplesLayer2(BitWriter& writer, const QuantizedSamples& codes,
                        const BitAllocation& allocation, const FrameParams& params,
                        const AllocationTable* allocationTables);

}  // namespace HalyxMpEncoder
