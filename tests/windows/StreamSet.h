// The streams the Windows host encodes and the Linux side checks: a few configurations, each
// with its own programme built in code, so that both sides make the same input without files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mpenc/MpEncoder.h"

namespace HalyxMpEncoder::test {

struct HostStream {
    const char* name;  // file name without extension
    EncoderConfig config;
    int frames;  // EncodeFrame calls
};

// Layer I and II, MPEG-1 and MPEG-2 rates, every mode, with and without CRC.
const std::vector<HostStream>& HostStreams();

// Input channels of the configuration: 1 in single-channel mode, else 2.
int HostInputChannels(const EncoderConfig& config);
// Sampling instants per frame: 384 in Layer I, 1152 in Layer II.
int HostSamplesPerFrame(const EncoderConfig& config);
// The 16-bit values for all of the stream's frames, interleaved: a programme followed by one
// frame of silence, so that the decoded output covers every input instant after the delay.
std::vector<int16_t> HostInput(const HostStream& stream);
// The instants of HostInput that carry the programme (the rest is the silent last frame).
int HostProgrammeInstants(const HostStream& stream);
// "<name>.mp1" or "<name>.mp2".
std::string HostFileName(const HostStream& stream);

}  // namespace HalyxMpEncoder::test
