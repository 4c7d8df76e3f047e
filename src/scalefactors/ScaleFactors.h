// Scale factor indices per part and subband, and the joint-stereo mean of two channels.
#pragma once

#include "dsp/VectorRoutines.h"
#include "frame/FrameArrays.h"
#include "frame/FrameParams.h"

namespace HalyxMpEncoder {

// samples and indices point at `channels` consecutive channel layouts (a SubbandSamples and a
// ScaleFactorIndices, or a JointSubbandSamples and a JointScaleFactorIndices with channels 1).
// scaleFactorTable is the encoder's 64-entry copy; vector, the table's form of the search
// where it has one (the same indices), is taken for tables whose entries never rise.
void ComputeScaleFactorsLayer1(const ChannelSubbandSamples* samples,
                               ChannelScaleFactorIndices* indices, int channels,
                               const double* scaleFactorTable,
                               ScaleFactorIndicesFn vector = nullptr);
void ComputeScaleFactorsLayer2(const ChannelSubbandSamples* samples,
                               ChannelScaleFactorIndices* indices, int channels, int sblimit,
                               const double* scaleFactorTable,
                               ScaleFactorIndicesFn vector = nullptr);
void CombineJointStereoLayer1(const SubbandSamples& samples, JointSubbandSamples& joint);
void CombineJointStereoLayer2(const SubbandSamples& samples, JointSubbandSamples& joint,
                              int sblimit);

// Layer II scale factor selection: fills scfsi below sblimit and merges the indices in place.
void SelectScfsiLayer2(ScaleFactorIndices& indices, ScfsiTable& scfsi, const FrameParams& params);

}  // namespace HalyxMpEncoder
