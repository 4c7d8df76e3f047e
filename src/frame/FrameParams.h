// The stream description the stages read, and the per-frame stereo layout bit allocation
// decides.
#pragma once

#include "frame/FrameHeader.h"

namespace HalyxMpEncoder {

// Allocation table index of a stream for which none has been chosen yet.
constexpr int kNoAllocationTable = -1;

// The stream description derived by Initialize() from the configuration.
struct FrameParams {
    const FrameHeader& header;            // the encoder's header, which this record describes
    int mode = kModeStereo;               // the configured channel mode; never rewritten per frame
    int tableIndex = kNoAllocationTable;  // Layer II allocation table 0..4
    int channels = 0;                     // coded channels: 1 in single-channel mode, else 2
    int bound = 0;                        // first subband coded jointly; sblimit outside joint
    int sblimit = 0;                      // number of coded subbands
};

// How one frame codes its two channels: the header's mode and mode extension, and the first
// subband whose samples both channels share. Bit allocation chooses it per frame in joint
// stereo; in every other mode it is the configured one.
struct StereoLayout {
    int mode;
    int modeExtension;
    int bound;
};

// Channels that carry their own allocation field and samples in subband sb: from the bound up
// one set serves both channels, held in channel 0.
inline int CodedChannels(const FrameParams& params, int sb) {
    return sb < params.bound ? params.channels : 1;
}

// Whether subband sb lies in the joint region of a two-channel frame.
inline bool InJointRegion(const FrameParams& params, int sb) {
    return params.channels == 2 && sb >= params.bound;
}

}  // namespace HalyxMpEncoder
