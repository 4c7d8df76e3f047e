// Shared pieces of the C interface's tests: option records, an owning encoder handle, and whole
// streams encoded through the C interface and, for comparison, through the five-slot one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mpenc/mpenc.h"

namespace HalyxMpEncoder::test {

struct DestroyEncoder {
    void operator()(mpenc_encoder* e) const { mpenc_destroy(e); }
};
using CEncoderPtr = std::unique_ptr<mpenc_encoder, DestroyEncoder>;

// Defaults in the reference encoding with the given layer, rate, mode, bitrate and CRC;
// channels follow the mode.
mpenc_options MakeOptions(int layer, int sampleRate, int mode, int bitrate, int crc = 0);
std::string Describe(const mpenc_options& o);

// A new encoder, or null with the failure recorded as a test failure.
CEncoderPtr Create(const mpenc_options& o);

// Encodes `pcm` (o.channels interleaved values per instant) in calls of the given lengths in
// instants, cycling through them, then flushes; every call must succeed. Buffers are sized by
// mpenc_encode_bound and mpenc_flush_bound.
std::vector<uint8_t> EncodeThroughC(const mpenc_options& o, const std::vector<int16_t>& pcm,
                                    const std::vector<size_t>& callLengths);

// The same programme through CreateMpEncoder/Initialize/EncodeFrame, one frame a call, `frames`
// frames, the input padded with silence.
std::vector<uint8_t> EncodeThroughFiveSlots(const mpenc_options& o, const std::vector<int16_t>& pcm,
                                            size_t frames);

// Frames the flush rule gives for `instants` input instants.
size_t ExpectedFrames(int layer, size_t instants);
int FrameInstants(int layer);
int Delay(int layer);

}  // namespace HalyxMpEncoder::test
