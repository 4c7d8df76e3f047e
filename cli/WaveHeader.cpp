#include "WaveHeader.h"

#include <cctype>
#include <filesystem>

namespace mpenc_cli {

namespace {

// WAVE_FORMAT_MPEG, the format tag of MPEG-1 and MPEG-2 audio Layers I and II.
constexpr uint16_t kFormatMpeg = 0x0050;
// The bytes of the MPEG-1 wave format fields that follow WAVEFORMATEX (its cbSize).
constexpr uint16_t kMpegFieldsBytes = 22;

// fwHeadLayer: one bit per layer.
constexpr uint16_t kLayer1 = 0x0001;
constexpr uint16_t kLayer2 = 0x0002;
// fwHeadMode: one bit per mode, in the order of the header's codes (stereo, joint stereo, dual
// channel, single channel).
constexpr uint16_t kModeBits[4] = {0x0001, 0x0002, 0x0004, 0x0008};
// fwHeadModeExt: one bit per mode extension a joint stereo stream may use; the encoder picks
// one per frame, so every one may occur.
constexpr uint16_t kAllModeExtensions = 0x000F;
// fwHeadFlags.
constexpr uint16_t kFlagPrivate = 0x0001;
constexpr uint16_t kFlagCopyright = 0x0002;
constexpr uint16_t kFlagOriginal = 0x0004;
constexpr uint16_t kFlagProtected = 0x0008;  // frames carry a CRC
constexpr uint16_t kFlagMpeg1 = 0x0010;

class CWriter {
public:
    explicit CWriter(std::array<unsigned char, kWaveHeaderBytes>& out) : out_(out) {}
    void Tag(const char* tag) {
        for (int i = 0; i < 4; ++i) out_[at_++] = static_cast<unsigned char>(tag[i]);
    }
    void U16(uint32_t v) {
        out_[at_++] = static_cast<unsigned char>(v & 0xff);
        out_[at_++] = static_cast<unsigned char>((v >> 8) & 0xff);
    }
    void U32(uint64_t v) {
        U16(static_cast<uint32_t>(v & 0xffff));
        U16(static_cast<uint32_t>((v >> 16) & 0xffff));
    }
    size_t At() const { return at_; }

private:
    std::array<unsigned char, kWaveHeaderBytes>& out_;
    size_t at_ = 0;
};

}  // namespace

std::array<unsigned char, kWaveHeaderBytes> WaveHeader(const WaveStream& s, uint64_t samples,
                                                       uint64_t dataBytes) {
    std::array<unsigned char, kWaveHeaderBytes> header{};
    CWriter w(header);
    const uint64_t pad = dataBytes & 1;
    const uint32_t bitsPerSecond = static_cast<uint32_t>(s.bitrate) * 1000u;
    // The frame's length without the padding slot: 12 four-byte slots per 384 samples in
    // Layer I, 144 bytes per 1152 samples in Layer II, each per bit/s per Hz.
    const uint32_t frameBytes = s.layer == 1
                                    ? 4u * (12u * bitsPerSecond / static_cast<uint32_t>(s.rate))
                                    : 144u * bitsPerSecond / static_cast<uint32_t>(s.rate);
    uint16_t flags = 0;
    if (s.privateBit) flags |= kFlagPrivate;
    if (s.copyright) flags |= kFlagCopyright;
    if (s.original) flags |= kFlagOriginal;
    if (s.crc) flags |= kFlagProtected;
    if (s.mpeg1) flags |= kFlagMpeg1;

    w.Tag("RIFF");
    w.U32(kWaveHeaderBytes - 8 + dataBytes + pad);
    w.Tag("WAVE");
    w.Tag("fmt ");
    w.U32(18 + kMpegFieldsBytes);
    // WAVEFORMATEX
    w.U16(kFormatMpeg);
    w.U16(static_cast<uint32_t>(s.channels));
    w.U32(static_cast<uint32_t>(s.rate));
    w.U32(bitsPerSecond / 8);  // nAvgBytesPerSec
    w.U16(frameBytes);         // nBlockAlign
    w.U16(0);                  // wBitsPerSample: not a PCM format
    w.U16(kMpegFieldsBytes);   // cbSize
    // MPEG1WAVEFORMAT's own fields
    w.U16(s.layer == 1 ? kLayer1 : kLayer2);      // fwHeadLayer
    w.U32(bitsPerSecond);                         // dwHeadBitrate
    w.U16(kModeBits[s.mode & 3]);                 // fwHeadMode
    w.U16(s.mode == 1 ? kAllModeExtensions : 0);  // fwHeadModeExt
    // wHeadEmphasis counts from 1: none, 50/15 us, reserved, CCITT J.17.
    w.U16(static_cast<uint32_t>(s.emphasis) + 1);
    w.U16(flags);  // fwHeadFlags
    w.U32(0);      // dwPTSLow: no presentation time stamp
    w.U32(0);      // dwPTSHigh
    w.Tag("fact");
    w.U32(4);
    w.U32(samples);
    w.Tag("data");
    w.U32(dataBytes);
    return header;
}

bool IsWaveName(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".wav";
}

}  // namespace mpenc_cli
