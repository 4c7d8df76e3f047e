// What stream one input becomes: the channel mode, the coded channels, the sampling rate and
// the bitrate, chosen from the options and what the input is, or refused with the reason.
#pragma once

#include <string>

#include "Console.h"
#include "Options.h"

namespace mpenc_cli {

struct StreamPlan {
    int mode = kModeJoint;  // as the header codes it
    int coded = 2;          // channels the encoder is given: 1 or 2
    int rate = 0;           // Hz, one the format carries
    int bitrate = 0;        // kbit/s, one the layer carries at that rate
    bool mpeg1 = true;      // MPEG-1 rate, or MPEG-2 LSF
};

// Plans the stream for an input of `channels` channels at `rate` Hz, saying on the console
// what happens to it. On a refusal reports it against `in` (the input's name) and returns
// false.
bool PlanStream(const Options& o, int channels, int rate, const std::string& in, CConsole& console,
                StreamPlan& plan);

const char* LayerName(int layer);

// "MPEG-1 Layer II, 44100 Hz, joint stereo, 192 kbit/s".
std::string DescribeStream(const StreamPlan& plan, int layer);

}  // namespace mpenc_cli
