// The stages in which the encodings differ: the psychoacoustic model, bit allocation and the
// step that follows it. An encoder is assembled from one set, chosen when it is made; the
// pipeline around them is the same for both, and an encoder carries the state of its own set
// only.
#pragma once

#include <memory>

#include "dsp/DspKernel.h"
#include "dsp/VectorRoutines.h"
#include "frame/FrameArrays.h"
#include "frame/FrameParams.h"
#include "tables/AllocLayer2.h"

namespace HalyxMpEncoder {

// Reference: the defined behaviour, pinned bit for bit. Improved: a psychoacoustic model at
// every sampling rate and the allocation changes of src/improved.
enum class Encoding { Reference, Improved };

// The staged PCM of one frame, per channel: 1152 samples in Layer II, the 64 carried over and
// 384 new ones in Layer I.
using FrameInput = short[kMaxChannels][1152];

// What allocation leaves for the step after it to read and rewrite.
struct AllocatedFrame {
    const SubbandSamples& samples;
    const JointSubbandSamples& jointSamples;
    JointScaleFactorIndices& jointIndices;
    const BitAllocation& allocation;
    ScfsiTable& scfsi;
    const FrameParams& params;
    const AllocationTable* allocationTables;
    const double* scaleFactorTable;
    ScaleFactorIndices& indices;
    // Each part's own scale factor indices before the scfsi selection (Layer II), and the bits
    // the allocation left unspent, the frame's zero fill.
    const ScaleFactorIndices& partIndices;
    int& frameBitBudget;
};

class IEncodingStages {
public:
    virtual ~IEncodingStages() = default;

    // Prepares the set for a configured stream of a coded layer; false refuses it. Runs on
    // every configuration attempt. sampleRate in Hz, bitrate in bit/s; routines are the ones
    // chosen with the encoder's kernel.
    virtual bool Configure(const FrameParams& params, double sampleRate, double bitrate,
                           const VectorRoutines& routines) = 0;
    // The SMRs of each of the frame's coded channels.
    virtual void Analyze(const FrameInput& input, const SubbandSamples& subbands, int channels,
                         SmrTable& smr, CHxDSP& kernel, const VectorRoutines& routines) = 0;
    virtual StereoLayout AllocateLayer1(const SmrTable& smr, BitAllocation& allocation,
                                        int& frameBitBudget, const FrameParams& params,
                                        const double* snrTable) = 0;
    virtual StereoLayout AllocateLayer2(const SmrTable& smr, const ScfsiTable& scfsi,
                                        BitAllocation& allocation, int& frameBitBudget,
                                        const FrameParams& params,
                                        const AllocationTable* allocationTables,
                                        const double* snrTable) = 0;
    // After allocation, before the side information is written: the scale factors and the
    // scfsi may be rewritten where the allocation codes a subband, the bits this adds taken
    // from frame.frameBitBudget.
    virtual void AfterAllocation(const AllocatedFrame& frame) = 0;
};

// A new stage set of the encoding; null when its memory cannot be obtained.
std::unique_ptr<IEncodingStages> CreateEncodingStages(Encoding encoding);

}  // namespace HalyxMpEncoder
