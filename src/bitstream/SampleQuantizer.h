// Quantization of the subband samples to the codes of their allocated quantizers.
#pragma once

#include "dsp/VectorRoutines.h"
#include "frame/FrameArrays.h"
#include "frame/FrameParams.h"
#include "tables/AllocLayer2.h"

namespace HalyxMpEncoder {

// The encoder's own copies of the tables the quantizers read.
struct QuantizerTables {
    const double* scaleFactors;               // 64 entries
    const double* quantCoeffA;                // 17 entries, by quantization class
    const double* quantCoeffB;                // 17 entries
    const AllocationTable* allocationTables;  // 5 tables (Layer II)
    QuantizePartFn quantizePart;              // the vector form chosen with the kernel, or null
    QuantizeRowsFn quantizeRows = nullptr;    // by rows of subbands, where there is one
};

// Codes of every allocated sample; in the joint region the one set of channel 0 is made from
// the joint samples and their scale factors. Layer II also clears the codes from sblimit up.
void QuantizeLayer1(const ScaleFactorIndices& indices, const SubbandSamples& samples,
                    const JointScaleFactorIndices& jointIndices,
                    const JointSubbandSamples& jointSamples, const BitAllocation& allocation,
                    QuantizedSamples& codes, const FrameParams& params,
                    const QuantizerTables& tables);
void QuantizeLayer2(const ScaleFactorIndices& indices, const SubbandSamples& samples,
                    const JointScaleFactorIndices& jointIndices,
                    const JointSubbandSamples& jointSamples, const BitAllocation& allocation,
                    QuantizedSamples& codes, const FrameParams& params,
                    const QuantizerTables& tables);

}  // namespace HalyxMpEncoder
