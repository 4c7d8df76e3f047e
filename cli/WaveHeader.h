// MPEG audio in a RIFF/WAVE file, as broadcast playout systems keep it: a "fmt " chunk of
// format tag 0x0050 (WAVE_FORMAT_MPEG) with the MPEG-1 wave format fields after the
// WAVEFORMATEX ones, a "fact" chunk with the length in samples, and the frames as they are in
// the "data" chunk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace mpenc_cli {

// What the header says of the stream: the frame header's fields, fixed for the whole stream.
struct WaveStream {
    int layer = 2;
    int bitrate = 0;  // kbit/s
    int rate = 0;     // Hz
    int channels = 2;
    int mode = 1;  // the header's code: 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
    bool mpeg1 = true;
    bool crc = false;
    bool privateBit = false;
    bool copyright = false;
    bool original = true;
    int emphasis = 0;  // the header's code: 0 none, 1 50/15 us, 3 CCITT J.17
};

// RIFF header, "fmt " chunk of 18 + 22 bytes, "fact" chunk, "data" chunk header.
constexpr size_t kWaveHeaderBytes = 12 + 8 + 40 + 8 + 4 + 8;

// The largest stream the 32-bit sizes of RIFF can carry: the RIFF chunk counts everything
// after its own 8 bytes, the data's pad byte included.
constexpr uint64_t kWaveMaxDataBytes = 0xFFFFFFFFull - (kWaveHeaderBytes - 8) - 1;
// The fact chunk's sample count is 32 bits as well.
constexpr uint64_t kWaveMaxSamples = 0xFFFFFFFFull;

// The header of a file whose data chunk holds `dataBytes` of frames that decode to `samples`
// samples per channel. An odd `dataBytes` is followed by a pad byte, which the caller writes.
std::array<unsigned char, kWaveHeaderBytes> WaveHeader(const WaveStream& stream, uint64_t samples,
                                                       uint64_t dataBytes);

// True when an output name asks for a WAV file: it ends in .wav, in any case.
bool IsWaveName(const std::string& path);

}  // namespace mpenc_cli
