// What the MPEG audio format offers, as the command-line encoder needs it: the sampling rates,
// the bitrates of each layer and version, and the tool's defaults.
#pragma once

#include <string>
#include <vector>

namespace mpenc_cli {

// The six sampling rates the format carries, in Hz.
bool IsSupportedRate(int rate);

// The supported rate an unsupported input rate is resampled to: the nearest of its family
// (multiples of 11025 Hz go to 22050 or 44100 Hz, every other rate to 16000, 24000, 32000
// or 48000 Hz), the higher one on a tie.
int NearestSupportedRate(int rate);

// True for the MPEG-1 rates (32000, 44100, 48000 Hz), false for the MPEG-2 LSF ones.
bool IsMpeg1Rate(int rate);

// The bitrates in kbit/s that a layer (1 or 2) carries at MPEG-1 or MPEG-2 LSF rates.
const std::vector<int>& Bitrates(int layer, bool mpeg1);

// True when the bitrate is in either version's list for the layer.
bool IsLayerBitrate(int layer, int kbps);

// True for the Layer II bitrates ISO/IEC 11172-3 does not allow with the channel count at the
// MPEG-1 rates: one channel at 224, 256, 320 and 384 kbit/s, two at 32, 48, 56 and 80.
bool IsNonstandardPair(int layer, int rate, int codedChannels, int kbps);

// The default bitrate for a layer, a supported rate and a coded channel count (1 or 2).
int DefaultBitrate(int layer, int rate, int codedChannels);

// "32 48 56 ..." for a list of bitrates.
std::string JoinBitrates(const std::vector<int>& list);

}  // namespace mpenc_cli
