// bench_quality_encode: encodes raw 16-bit little-endian PCM through the library in the
// reference or the improved mode, for bench/quality. Not part of the installed tools.
//   bench_quality_encode --rate=HZ --channels=1|2 --layer=1|2 --bitrate=KBPS --mode=s|j|d|m
//                        [--improved] IN.raw OUT.mp2
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "api/MpegAudioEncoder.h"

using namespace HalyxMpEncoder;

namespace {

// Returns 2 so that main can print the text and leave with one statement; failures after the
// arguments are accepted give 1.
int Usage() {
    std::fprintf(stderr,
                 "usage: bench_quality_encode --rate=HZ --channels=1|2 --layer=1|2 "
                 "--bitrate=KBPS --mode=s|j|d|m [--improved] IN.raw OUT.mp2\n");
    return 2;
}

}  // namespace

// Parses the options, loads the whole input into memory, pads it with silence and encodes it frame
// by frame. The input is raw and has no header, so rate and channel count come from the options
// alone, with 44100 Hz and two channels as defaults.
int main(int argc, char** argv) {
    EncoderConfig config{};
    config.layer = 2;
    config.bitrate = 192;
    config.sampleRate = 44100;
    config.channels = 2;
    bool improved = false;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        // An option without an equals sign yields 0, as does text that atoi cannot read.
        const int number = eq == std::string::npos ? 0 : std::atoi(arg.c_str() + eq + 1);
        if (name == "--rate") {
            config.sampleRate = number;
        } else if (name == "--channels") {
            config.channels = number;
        } else if (name == "--layer") {
            config.layer = number;
        } else if (name == "--bitrate") {
            // The value must be exactly one character. A longer or empty one fails this test,
            // matches no later branch either and ends in the usage text.
            config.bitrate = number;
        } else if (name == "--mode" && eq != std::string::npos && arg.size() == eq + 2) {
            const char* modes = "sjdm";
            const char* found = std::strchr(modes, arg[eq + 1]);
            if (!found) return Usage();
            config.mode = static_cast<int>(found - modes);
        } else if (arg == "--improved") {
            improved = true;
        } else if (!arg.empty() && arg[0] != '-') {
            files.push_back(arg);
        } else {
            return Usage();
        }
    }
    // The channel count is checked here because it is a divisor further down.
    if (files.size() != 2 || (config.channels != 1 && config.channels != 2)) return Usage();

    std::FILE* in = std::fopen(files[0].c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "bench_quality_encode: cannot read %s\n", files[0].c_str());
        return 1;
    }
    std::vector<short> pcm;
    short buffer[4096];
    size_t got;
    // Counts whole 16-bit samples, taken in the byte order of the host; a single odd byte at the
    // end of the file is not counted.
    while ((got = std::fread(buffer, sizeof(short), 4096, in)) > 0) {
        pcm.insert(pcm.end(), buffer, buffer + got);
    }
    std::fclose(in);

    auto* encoder =
        new (std::nothrow) CMpegAudioEncoder(improved ? Encoding::Improved : Encoding::Reference);
    if (!encoder) return 1;
    if (!encoder->Initialize(&config)) {
        std::fprintf(stderr, "bench_quality_encode: the encoder refuses this configuration\n");
        encoder->Release();
        return 1;
    }
    // Opened only once the encoder has accepted the configuration, so a refusal leaves an existing
    // output file as it was.
    std::FILE* out = std::fopen(files[1].c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "bench_quality_encode: cannot write %s\n", files[1].c_str());
        encoder->Release();
        return 1;
    }
    // This count covers all channels, while perFrame is for one; the delay and the frame count
    // below are reckoned per channel.
    const size_t values = static_cast<size_t>(encoder->GetFrameSampleCount());
    const size_t perFrame = values / static_cast<size_t>(config.channels);
    const size_t delay = config.layer == 1 ? 481 + 64 : 481;
    // Rounds up so that the frames hold the input and the codec delay. One second of 48000 Hz mono
    // in Layer I, with 384 samples per frame, gives (48000 + 545 + 383) / 384 = 127 frames. Empty
    // input still produces output, since the delay alone needs at least one frame.
    const size_t frames = (pcm.size() / config.channels + delay + perFrame - 1) / perFrame;
    // This only ever lengthens the buffer, as the frames cover more than the input; the zeros are
    // the silence that pushes the last samples through the encoder.
    pcm.resize(frames * values, 0);
    std::vector<unsigned char> stream(static_cast<size_t>(encoder->GetMaxFrameBytes()));
    int status = 0;
    for (size_t f = 0; f < frames && status == 0; ++f) {
        const int slots = encoder->EncodeFrame(pcm.data() + f * values, stream.data());
        const size_t bytes = static_cast<size_t>(slots) * (config.layer == 1 ? 4 : 1);
        if (slots <= 0 || bytes > stream.size() ||
            std::fwrite(stream.data(), 1, bytes, out) != bytes) {
            status = 1;
        }
    }
    // Buffered data is written out on closing, so an error here counts as a failed encode.
    if (std::fclose(out) != 0) status = 1;
    encoder->Release();
    return status;
}
