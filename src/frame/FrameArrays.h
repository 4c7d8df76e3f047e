// Types shared by the encoding stages.
#pragma once

#include "bitstream/FrameHeader.h"

namespace HalyxMpEncoder {

constexpr int kMaxChannels = 2;
constexpr int kParts = 3;      // Layer II frames have three parts of 12 granules
constexpr int kGranules = 12;  // granules (blocks of 32 subband samples) per part
constexpr int kSubbands = 32;

// Channel mode codes of the header.
constexpr int kModeStereo = 0;
constexpr int kModeJointStereo = 1;
constexpr int kModeDualChannel = 2;
constexpr int kModeSingleChannel = 3;

// The stream description derived by Initialize() from the configuration.
struct FrameParams {
    FrameHeader& header;  // the encoder's header, which this record describes
    int mode;             // the configured channel mode; never rewritten per frame
    int tableIndex;       // Layer II allocation table 0..4; -1 before one is chosen
    int channels;         // coded channels: 1 in single-channel mode, else 2
    int bound;            // first subband coded jointly; sblimit outside joint stereo
    int sblimit;          // number of coded subbands
};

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
