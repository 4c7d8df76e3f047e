// What the fuzz harnesses hold every encoder to, worked out from the configuration record
// alone: whether Initialize must accept it, the header every frame must carry, and the state of
// the output buffer after each EncodeFrame call. A failed check prints what failed with the
// configuration and aborts, which libFuzzer reports as a crash and keeps the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mpenc/MpEncoder.h"

namespace HalyxMpEncoder::test {

// Byte the harnesses fill the output buffer with before each call, so that any byte the
// library writes past what it promises shows.
constexpr uint8_t kCanary = 0xA5;

// The stream a configuration record describes.
struct ExpectedStream {
    bool widthsFit = false;     // every copied header value fits its field and is not reserved
    bool coded = false;         // layer 1 or 2: frames are written
    bool mustAccept = false;    // Initialize must return true
    int effectiveRate = 44100;  // the rate the stream is labelled with
    int version = 1;
    int layer = 0;
    int protectionBit = 1;
    int bitrateIndex = 14;
    int samplingFrequency = 0;
    int privateBit = 0;
    int mode = 0;  // as configured; joint stereo frames may also be plain stereo
    int modeExtension = 0;
    int copyright = 0;
    int original = 0;
    int emphasis = 0;
    int samplesPerCall = 0;  // GetFrameSampleCount once configured
    int slotBytes = 1;
    bool neverPadded = false;  // the bitrate divides into whole slots at this rate
};

ExpectedStream Expect(const EncoderConfig& config);

std::string DescribeRecord(const EncoderConfig& config);

[[noreturn]] void FuzzFailure(const EncoderConfig& config, const std::string& what);

// The call wrote nothing: every byte still holds the canary.
void CheckUntouched(const EncoderConfig& config, const uint8_t* out, size_t bytes);

// One frame of `slots` slots in an output buffer of `bufferBytes` bytes: its header is the
// expected one, its length the one the header announces, the bytes from its end to the next
// multiple of four are zero, every byte after them still holds the canary, and our frame
// checker accepts its CRC and audio data. Returns the frame's bytes.
int CheckFrame(const EncoderConfig& config, const ExpectedStream& expected, const uint8_t* out,
               size_t bufferBytes, int slots);

}  // namespace HalyxMpEncoder::test
