// Independent decoders used as oracles for our streams: libmpg123 and libmad linked in, and the
// ffmpeg command run as a separate program. Each turns a whole stream into 16-bit PCM and
// reports what it saw of every frame's header and every complaint it made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace HalyxMpEncoder::test {

// Header fields of one decoded frame as the decoder understood them.
struct DecodedHeader {
    int layer = 0;
    int sampleRate = 0;  // Hz
    int bitrate = 0;     // kbit/s
    int mode = -1;       // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int modeExtension = -1;
    bool crc = false;
    bool privateBit = false;
    bool copyright = false;
    bool original = false;
    int emphasis = -1;
};

struct DecodeResult {
    std::vector<int16_t> pcm;  // interleaved when channels is 2
    int channels = 0;
    int sampleRate = 0;
    std::vector<DecodedHeader> frames;  // one entry per frame decoded without error
    std::vector<std::string> errors;    // every complaint, in order
    int lostSync = 0;                   // times the decoder had to search for a frame start
    bool refusedMode = false;           // a frame was refused for its bitrate/mode pair
    bool ran = true;                    // false when the decoder could not be run at all

    bool Clean() const { return errors.empty() && lostSync == 0 && !refusedMode; }
    size_t SamplesPerChannel() const {
        return channels > 0 ? pcm.size() / static_cast<size_t>(channels) : 0;
    }
};

// libmpg123 in feed mode, resynchronisation disabled so that any loss of sync is an error.
DecodeResult DecodeWithMpg123(const std::vector<uint8_t>& stream);

// libmad's low-level frame decoder with CRC checking on: a wrong CRC is an error.
DecodeResult DecodeWithMad(const std::vector<uint8_t>& stream);

// The ffmpeg program with -err_detect crccheck, through temporary files. Only pcm, channels
// (the expected count, which decides how its raw output is split), errors and ran are filled.
DecodeResult DecodeWithFfmpeg(const std::vector<uint8_t>& stream, int channels);

// The ffmpeg program found when the tests were configured, quoted for the shell.
std::string FfmpegCommand();

}  // namespace HalyxMpEncoder::test
