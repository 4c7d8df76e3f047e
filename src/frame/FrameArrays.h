// The arrays the encoding stages exchange, and their dimensions.
#pragma once

namespace HalyxMpEncoder {

constexpr int kMaxChannels = 2;
constexpr int kParts = 3;      // Layer II frames have three parts of 12 granules
constexpr int kGranules = 12;  // granules (blocks of 32 subband samples) per part
constexpr int kSubbands = 32;

// One channel's subband samples: [part][granule][subband].
using ChannelSubbandSamples = float[kParts][kGranules][kSubbands];
using SubbandSamples = ChannelSubbandSamples[kMaxChannels];
using JointSubbandSamples = ChannelSubbandSamples;

// One channel's scale factor indices: [part][subband], 0..62, 63 above sblimit in Layer II.
using ChannelScaleFactorIndices = int[kParts][kSubbands];
using ScaleFactorIndices = ChannelScaleFactorIndices[kMaxChannels];
using JointScaleFactorIndices = ChannelScaleFactorIndices;

using ScfsiTable = int[kMaxChannels][kSubbands];
using SmrTable = double[kMaxChannels][kSubbands];  // dB
using BitAllocation = int[kMaxChannels][kSubbands];
using QuantizedSamples = unsigned int[kMaxChannels][kParts][kGranules][kSubbands];

}  // namespace HalyxMpEncoder
