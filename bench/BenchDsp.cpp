// Kernel operations at the sizes the encoder uses, registered once per kernel that this
// processor runs, named "<operation>/<size>/<kernel>" so that kernels compare line by line
// (e.g. RealFft/order10/portable against RealFft/order10/sse).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dsp/DspKernel.h"
#include "dsp/DspSelect.h"

namespace HalyxMpEncoder {
namespace {

// Buffers as the encoder holds them: 16-byte aligned, large enough for a 1024-point real
// transform (1026 floats) and a 1024-value complex array.
struct Workspace {
    static constexpr size_t kFloats = 2048 + 2;
    alignas(16) std::array<float, kFloats> a;
    alignas(16) std::array<float, kFloats> b;
    alignas(16) std::array<float, kFloats> signal;  // reloaded before each transform

    Workspace() {
        std::mt19937 rng(1234u);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        for (size_t i = 0; i < kFloats; ++i) {
            // Unit magnitudes keep repeated in-place products from drifting into subnormals.
            a[i] = (i & 1) ? -1.0f : 1.0f;
            b[i] = dist(rng);
            signal[i] = dist(rng);
        }
    }
};

using Kernel = std::shared_ptr<CHxDSP>;
using Body = std::function<void(benchmark::State&, CHxDSP&, Workspace&)>;

struct Entry {
    const char* operation;
    const char* size;
    int64_t items;  // elements (or samples) per call, for the items/s column
    Body body;
};

// One call per iteration, its result kept alive.
template <typename Call>
Body Loop(Call call) {
    return [call](benchmark::State& state, CHxDSP& dsp, Workspace& w) {
        for (auto _ : state) {
            call(dsp, w);
            benchmark::ClobberMemory();
        }
    };
}

// Transforms work in place and an unscaled forward transform grows its data, so the input is
// reloaded each time; the copy (about 4 KiB) is part of the measured time.
template <typename Call>
Body TransformLoop(size_t floats, Call call) {
    return [floats, call](benchmark::State& state, CHxDSP& dsp, Workspace& w) {
        for (auto _ : state) {
            std::memcpy(w.b.data(), w.signal.data(), floats * sizeof(float));
            call(dsp, w);
            benchmark::ClobberMemory();
        }
    };
}

const std::vector<Entry>& Entries() {
    using W = Workspace;
    static const std::vector<Entry> entries = {
        // The encoder's calls: filterbank windowing, partial sums and matrixing; model 2's
        // window, transform, power spectrum and spreading dot products.
        {"MultiplyVector", "n512", 512,
         Loop([](CHxDSP& k, W& w) { k.MultiplyVector(w.a.data(), w.b.data(), 512); })},
        {"MultiplyVector", "n1024", 1024,
         Loop([](CHxDSP& k, W& w) { k.MultiplyVector(w.a.data(), w.b.data(), 1024); })},
        {"AddVector", "n64", 64,
         Loop([](CHxDSP& k, W& w) { k.AddVector(w.a.data(), w.b.data(), 64); })},
        {"DotProduct", "n64", 64, Loop([](CHxDSP& k, W& w) {
             benchmark::DoNotOptimize(k.DotProduct(w.a.data(), w.b.data(), 64));
         })},
        {"DotProduct", "n63", 63, Loop([](CHxDSP& k, W& w) {
             benchmark::DoNotOptimize(k.DotProduct(w.a.data(), w.b.data(), 63));
         })},
        {"RealFft", "order10", 1024,
         TransformLoop(1026, [](CHxDSP& k, W& w) { k.RealFft(w.b.data(), 10, -1); })},
        {"PowerSpectrum", "n513", 513,
         Loop([](CHxDSP& k, W& w) { k.PowerSpectrum(w.signal.data(), w.a.data(), 513); })},
        // The other operations the SIMD kernels replace.
        {"ComplexFft", "order9", 512,
         TransformLoop(1024, [](CHxDSP& k, W& w) { k.ComplexFft(w.b.data(), 9, -1); })},
        {"InverseRealFft", "order10", 1024,
         TransformLoop(1026, [](CHxDSP& k, W& w) { k.InverseRealFft(w.b.data(), 10, 1); })},
        {"AddScalar", "n512", 512,
         Loop([](CHxDSP& k, W& w) { k.AddScalar(0.5f, w.b.data(), 512); })},
        {"SubtractScalar", "n512", 512,
         Loop([](CHxDSP& k, W& w) { k.SubtractScalar(0.5f, w.b.data(), 512); })},
        {"ScaleVector", "n512", 512,
         Loop([](CHxDSP& k, W& w) { k.ScaleVector(-1.0f, w.b.data(), 512); })},
        {"SubtractVector", "n512", 512,
         Loop([](CHxDSP& k, W& w) { k.SubtractVector(w.a.data(), w.b.data(), 512); })},
        {"Magnitude", "n513", 513,
         Loop([](CHxDSP& k, W& w) { k.Magnitude(w.signal.data(), w.a.data(), 513); })},
        {"MagnitudeApprox", "n513", 513,
         Loop([](CHxDSP& k, W& w) { k.MagnitudeApprox(w.signal.data(), w.a.data(), 513); })},
    };
    return entries;
}

void RegisterKernelBenchmarks() {
    // Entry by entry, each kernel in turn, so a kernel's line follows the portable one.
    std::vector<std::pair<KernelKind, Kernel>> kernels;
    for (KernelKind kind : CompiledKernels()) {
        if (!KernelRunsHere(kind)) continue;
        Kernel kernel(CreateNamedKernel(kind).release());
        if (kernel) kernels.emplace_back(kind, kernel);
    }
    for (const Entry& entry : Entries()) {
        for (const auto& [kind, kernel] : kernels) {
            const std::string name =
                std::string(entry.operation) + "/" + entry.size + "/" + KernelName(kind);
            auto workspace = std::make_shared<Workspace>();
            const Body body = entry.body;
            const int64_t items = entry.items;
            Kernel k = kernel;
            benchmark::RegisterBenchmark(name.c_str(),
                                         [body, items, k, workspace](benchmark::State& state) {
                                             body(state, *k, *workspace);
                                             state.SetItemsProcessed(state.iterations() * items);
                                         });
        }
    }
}

}  // namespace
}  // namespace HalyxMpEncoder

int main(int argc, char** argv) {
    HalyxMpEncoder::RegisterKernelBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
