// The frame header and the CRC word as they are written into the stream.
#pragma once

#include "bitstream/BitWriter.h"
#include "frame/FrameParams.h"

namespace HalyxMpEncoder {

// Sync word 0xFFF and the twelve fields of params.header.
void WriteHeader(BitWriter& writer, const FrameParams& params);
void WriteCrc(BitWriter& writer, int crc);

}  // namespace HalyxMpEncoder
