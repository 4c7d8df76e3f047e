#include "bitstream/FrameHeaderWriter.h"

namespace HalyxMpEncoder {

void WriteHeader(BitWriter& writer, const FrameParams& params) {
    const FrameHeader& h = params.header;
    writer.PutBits(0xFFF, 12);  // sync word, the same for MPEG-1 and the lower rates of MPEG-2
    writer.PutBits(static_cast<uint32_t>(h.version), 1);
    writer.PutBits(static_cast<uint32_t>(4 - h.layer), 2);  // Layer I is coded 3, Layer II 2
    // The protection bit is inverted: 0 announces the CRC word. Any non-zero setting counts.
    writer.PutBits(h.errorProtection != 0 ? 0u : 1u, 1);
    writer.PutBits(static_cast<uint32_t>(h.bitrateIndex), 4);
    writer.PutBits(static_cast<uint32_t>(h.samplingFrequency), 2);
    writer.PutBits(static_cast<uint32_t>(h.padding), 1);
    writer.PutBits(static_cast<uint32_t>(h.privateBit), 1);
    writer.PutBits(static_cast<uint32_t>(h.mode), 2);
    writer.PutBits(static_cast<uint32_t>(h.modeExtension), 2);
    writer.PutBits(static_cast<uint32_t>(h.copyright), 1);
    writer.PutBits(static_cast<uint32_t>(h.original), 1);
    writer.PutBits(static_cast<uint32_t>(h.emphasis), 2);
}

void WriteCrc(BitWriter& writer, int crc) {
    writer.PutBits(static_cast<uint32_t>(crc) & 0xFFFFu, 16);
}

}  // namespace HalyxMpEncoder
