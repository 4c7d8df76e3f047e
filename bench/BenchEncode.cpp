// Whole-encode throughput per kernel, reported as x realtime (seconds of audio per second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "api/MpegAudioEncoder.h"

namespace {

using namespace HalyxMpEncoder;

struct Setup {
    const char* name;
    int sampleRate, layer, bitrate, mode;
};

constexpr Setup kSetups[] = {
    {"L2_44k1_192_joint", 44100, 2, 192, 1},
    {"L2_44k1_192_stereo", 44100, 2, 192, 0},
    {"L1_44k1_384_stereo", 44100, 1, 384, 0},
};

// Ten seconds of a chord with a little noise, interleaved stereo.
std::vector<short> MakeSignal(int sampleRate, int seconds) {
    std::vector<short> pcm(static_cast<size_t>(sampleRate) * seconds * 2);
    unsigned state = 12345;
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(state >> 16) / 65536.0 - 0.5) * 400.0;
        const double left = 6000 * std::sin(2 * M_PI * 220 * t) + 4000 * std::sin(2 * M_PI * 277 * t) +
                            3000 * std::sin(2 * M_PI * 3300 * t) + noise;
        const double right = 6000 * std::sin(2 * M_PI * 330 * t) + 2000 * std::sin(2 * M_PI * 5000 * t) +
                             noise;
        pcm[2 * i] = static_cast<short>(left);
        pcm[2 * i + 1] = static_cast<short>(right);
    }
    return pcm;
}

void EncodeWhole(benchmark::State& state, Setup setup, KernelKind kind) {
    constexpr int kSeconds = 10;
    const std::vector<short> pcm = MakeSignal(setup.sampleRate, kSeconds);
    std::vector<unsigned char> out(4096);
    for (auto _ : state) {
        auto* encoder = new (std::nothrow) CMpegAudioEncoder();
        encoder->ForceKernel(kind);
        EncoderConfig config{};
        config.channels = 2;
        config.sampleRate = setup.sampleRate;
        config.layer = setup.layer;
        config.bitrate = setup.bitrate;
        config.mode = setup.mode;
        if (!encoder->Initialize(&config)) {
            state.SkipWithError("Initialize failed");
            encoder->Release();
            return;
        }
        const size_t step = static_cast<size_t>(encoder->GetFrameSampleCount());
        long bytes = 0;
        for (size_t pos = 0; pos + step <= pcm.size(); pos += step) {
            bytes += encoder->EncodeFrame(pcm.data() + pos, out.data());
        }
        benchmark::DoNotOptimize(bytes);
        encoder->Release();
    }
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

int RegisterAll() {
    for (KernelKind kind : CompiledKernels()) {
        if (!KernelRunsHere(kind)) continue;
        for (const Setup& setup : kSetups) {
            const std::string name = std::string("Encode/") + setup.name + "/" + KernelName(kind);
            benchmark::RegisterBenchmark(name.c_str(), EncodeWhole, setup, kind)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(2.0);
        }
    }
    return 0;
}

const int kRegistered = RegisterAll();

}  // namespace

BENCHMARK_MAIN();
