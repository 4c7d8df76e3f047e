// Helpers for the encoder tests: configurations and an owning handle.
#pragma once

#include <memory>
#include <new>
#include <vector>

#include "api/MpegAudioEncoder.h"

namespace HalyxMpEncoder::test {

inline EncoderConfig MakeConfig(int sampleRate, int layer, int bitrate, int mode, int channels = 2,
                                int crc = 0) {
    EncoderConfig c{};
    c.channels = channels;
    c.sampleRate = sampleRate;
    c.layer = layer;
    c.errorProtection = crc;
    c.bitrate = bitrate;
    c.mode = mode;
    return c;
}

struct ReleaseEncoder {
    void operator()(CMpegAudioEncoder* e) const { e->Release(); }
};
using EncoderPtr = std::unique_ptr<CMpegAudioEncoder, ReleaseEncoder>;

// A new encoder on the portable kernel, so results do not depend on the processor.
inline EncoderPtr NewEncoder() {
    EncoderPtr e(new (std::nothrow) CMpegAudioEncoder());
    if (e) e->ForceKernel(KernelKind::Portable);
    return e;
}

inline EncoderPtr NewInitialized(const EncoderConfig& config) {
    EncoderPtr e = NewEncoder();
    if (!e || !e->Initialize(&config)) return nullptr;
    return e;
}

// Deterministic PCM: a two-tone signal with a little noise, per channel slightly different.
inline std::vector<short> TestPcm(int values, unsigned seed = 1) {
    std::vector<short> pcm(static_cast<size_t>(values));
    unsigned state = seed;
    for (int i = 0; i < values; ++i) {
        state = state * 1664525u + 1013904223u;
        const int noise = static_cast<int>(state >> 24) - 128;
        const int tone = ((i / 7) % 64) * 150 - 4800 + ((i / 2) % 20) * 300;
        pcm[static_cast<size_t>(i)] = static_cast<short>(tone + noise);
    }
    return pcm;
}

}  // namespace HalyxMpEncoder::test
