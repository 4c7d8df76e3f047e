// The C interface's option checks: every field of an mpenc_options record against what the
// reference encoder can make, with a message for the first one refused.
#pragma once

#include <cstddef>

#include "mpenc/MpEncoder.h"
#include "mpenc/mpenc.h"

namespace HalyxMpEncoder {

// The bytes of the first revision's record, which ends before ancillary_bytes.
constexpr size_t kOptionsRevision1Size = offsetof(mpenc_options, ancillary_bytes);

// What a record that passed the checks describes.
struct CheckedOptions {
    mpenc_options options;  // as given, with MPENC_MODE_AUTO resolved
    EncoderConfig config;   // the five-slot configuration of the same stream
    int frameSamples;       // sampling instants per frame
    int delay;              // decoder output lag in samples
    size_t maxFrameBytes;   // the longest frame: whole slots plus a padding slot
};

// MPENC_OK and `checked` filled, or the first fault's code with its sentence written into
// message[0..messageSize) (nothing written when message is null or messageSize is 0).
int CheckOptions(const mpenc_options* options, CheckedOptions& checked, char* message,
                 size_t messageSize) noexcept;

}  // namespace HalyxMpEncoder
