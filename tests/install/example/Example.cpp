// Encodes a second of a tone through the installed library and checks the frames it returns.
#include <mpenc/MpEncoder.h>

#include <cmath>
#include <cstdio>
#include <vector>

// Runs one encoder from creation to release and returns 0 only if every frame passes its checks.
// The interface version is compared before the encoder is created, and the buffers are sized from
// the encoder once Initialize has succeeded. From creation on, each exit path calls Release.
int main() {
    if (GetInterfaceVersion() != 0x0101) {
        std::fprintf(stderr, "unexpected interface version %u\n", GetInterfaceVersion());
        return 1;
    }
    HalyxMpEncoder::IHxMpEncoder* encoder = CreateMpEncoder();
    if (encoder == nullptr) return 1;
    HalyxMpEncoder::EncoderConfig config{};
    config.channels = 2;
    config.sampleRate = 48000;
    config.layer = 2;
    config.bitrate = 192;
    config.original = 1;
    config.mode = 1;
    if (!encoder->Initialize(&config)) {
        std::fprintf(stderr, "Initialize failed\n");
        encoder->Release();
        return 1;
    }
    std::vector<short> pcm(static_cast<size_t>(encoder->GetFrameSampleCount()));
    std::vector<unsigned char> frame(static_cast<size_t>(encoder->GetMaxFrameBytes()));
    long total = 0;
    // 42 frames of 1152 samples make 48384 per channel, just over one second at 48 kHz.
    for (int n = 0; n < 42; ++n) {
        for (size_t i = 0; i < pcm.size(); ++i) {
            // Halving i gives both samples of a stereo pair the same value. The phase restarts at
            // zero in every frame.
            pcm[i] = static_cast<short>(8000.0 * std::sin(0.05 * static_cast<double>(i / 2)));
        }
        const int bytes = encoder->EncodeFrame(pcm.data(), frame.data());
        // 1152 samples at 48 kHz and 192 kbit/s: 576 bytes, never padded.
        if (bytes != 576 || frame[0] != 0xFF || (frame[1] & 0xF0) != 0xF0) {
            std::fprintf(stderr, "frame %d: %d bytes\n", n, bytes);
            encoder->Release();
            return 1;
        }
        total += bytes;
    }
    encoder->Release();
    std::printf("mpenc example: %ld bytes in 42 frames\n", total);
    return 0;
}
