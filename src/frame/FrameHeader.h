// The frame header record: what every stage knows of the stream it codes.
#pragma once

namespace HalyxMpEncoder {

// Channel mode codes of the header.
constexpr int kModeStereo = 0;
constexpr int kModeJointStereo = 1;
constexpr int kModeDualChannel = 2;
constexpr int kModeSingleChannel = 3;

// The header fields after the sync word, in stream order.
struct FrameHeader {
    int version;            // 1 MPEG-1, 0 MPEG-2 lower sampling frequencies
    int layer;              // 1 or 2
    int errorProtection;    // non-zero: CRC present
    int bitrateIndex;       // 0..14
    int samplingFrequency;  // 0..2
    int padding;            // 0 or 1
    int privateBit;
    int mode;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int modeExtension;
    int copyright;
    int original;
    int emphasis;
};

}  // namespace HalyxMpEncoder
