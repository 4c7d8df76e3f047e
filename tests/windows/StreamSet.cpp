/*
 * Holds the fixed table of test streams and derives each one's input samples, frame size and file
 * name from its entry. The encoding host and the checking test both call these functions, so after
 * a change here the streams must be encoded again before they are checked.
 */
#include "StreamSet.h"

#include "support/Signals.h"

namespace HalyxMpEncoder::test {

namespace {

// channels, sampleRate, layer, errorProtection, bitrate, privateBit, copyright, original,
// emphasis, reserved, mode, modeExtension
EncoderConfig Config(int channels, int sampleRate, int layer, int crc, int bitrate, int mode) {
    return EncoderConfig{channels, sampleRate, layer, crc, bitrate, 0, 0, 1, 0, 0, mode, 0};
}

}  // namespace

const std::vector<HostStream>& HostStreams() {
    // Built once on the first call; the test cases keep pointers to these elements.
    static const std::vector<HostStream> streams = {
        {"l2-44100-stereo-192", Config(2, 44100, 2, 0, 192, 0), 40},
        {"l2-48000-joint-128-crc", Config(2, 48000, 2, 1, 128, 1), 40},
        {"l2-32000-mono-64", Config(1, 32000, 2, 0, 64, 3), 30},
        {"l2-44100-dual-256-crc", Config(2, 44100, 2, 1, 256, 2), 30},
        {"l2-22050-joint-64", Config(2, 22050, 2, 0, 64, 1), 30},
        {"l1-44100-stereo-384-crc", Config(2, 44100, 1, 1, 384, 0), 90},
        {"l1-24000-mono-96", Config(1, 24000, 1, 0, 96, 3), 60},
    };
    return streams;
}

// Goes by mode and ignores the channels field, so each table entry must keep the two in step.
int HostInputChannels(const EncoderConfig& config) { return config.mode == 3 ? 1 : 2; }

int HostSamplesPerFrame(const EncoderConfig& config) { return config.layer == 1 ? 384 : 1152; }

// 40 Layer II frames give 39 * 1152 = 44928 instants.
int HostProgrammeInstants(const HostStream& stream) {
    return (stream.frames - 1) * HostSamplesPerFrame(stream.config);
}

std::vector<int16_t> HostInput(const HostStream& stream) {
    const int channels = HostInputChannels(stream.config);
    std::vector<int16_t> pcm =
        MakeProgramme(stream.config.sampleRate, channels, HostProgrammeInstants(stream),
                      StereoImage::Different, static_cast<uint64_t>(stream.config.bitrate));
    // Callers read whole frames up to the last: 40 stereo Layer II frames need 40 * 1152 * 2 =
    // 92160 values.
    pcm.resize(static_cast<size_t>(stream.frames) *
                   static_cast<size_t>(HostSamplesPerFrame(stream.config)) *
                   static_cast<size_t>(channels),
               0);
    return pcm;
}

std::string HostFileName(const HostStream& stream) {
    return std::string(stream.name) + (stream.config.layer == 1 ? ".mp1" : ".mp2");
}

}  // namespace HalyxMpEncoder::test
