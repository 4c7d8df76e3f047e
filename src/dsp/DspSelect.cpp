// Kernel selection: the probe's flags pick the fastest kernel the processor and the system
// support. The probe runs on every call and nothing is remembered between calls.
#include "dsp/DspSelect.h"

#include <new>
#include <utility>

#include "dsp/DspKernel3DNow.h"
#include "dsp/DspKernelPortable.h"
#include "dsp/DspKernelSse.h"

namespace HalyxMpEncoder {

namespace {

#if defined(MPENC_HAVE_SSE_KERNEL)
constexpr bool kSseCompiled = true;
#else
constexpr bool kSseCompiled = false;
#endif
#if defined(MPENC_HAVE_3DNOW_KERNEL)
constexpr bool k3DNowCompiled = true;
#else
constexpr bool k3DNowCompiled = false;
#endif

bool FeaturesAllow(KernelKind kind, const CpuFeatures& features) {
    switch (kind) {
        case KernelKind::Portable:
            return true;
        case KernelKind::Sse:
            return features.sse;
        case KernelKind::ThreeDNow:
            return features.threeDNow;
    }
    return false;
}

// The routines of a kernel this library made. Only the portable and the SSE kernel have a
// batched dot product that reproduces their DotProduct (the 3DNow! kernel, derived from the
// portable one, computes its own otherwise), and with it the element-wise helpers.
VectorRoutines RoutinesOf(const CHxDSP_Imp& kernel, KernelKind kind) {
    VectorRoutines r;
    r.linePrediction = kernel.LinePrediction();
    if (kind == KernelKind::Portable || kind == KernelKind::Sse) {
        r.batchedDot = kernel.BatchedDot();
        if (r.batchedDot != nullptr) {
            r.elementwise = {kernel.MultiplyFloats(), kernel.FoldBlocks(), kernel.WindowFold()};
        }
    }
#if defined(__x86_64__)
    // SSE2 is part of x86-64, and its scalar arithmetic is SSE2's: these forms round as the
    // scalar loops do for every kernel, except the window product, which stands for the
    // kernel's MultiplyVector where that is a single float multiplication.
    if (r.batchedDot != nullptr) r.windowShorts = WindowShortsSse2;
    r.multiplyAligned = MultiplyAlignedSse2;
    r.quotientsOrZero = QuotientsOrZeroSse2;
    r.scaleShortsReversed = ScaleShortsReversedSse2;
    r.lowestOfEight = LowestOfEightSse2;
    r.findLowestKey = FindLowestKeySse2;
    r.quantizePart = QuantizePartSse2;
    r.quantizedEnergy = QuantizedEnergySse2;
    r.intensitySums = IntensitySumsSse2;
#endif
#if defined(MPENC_HAVE_SSE_KERNEL) && defined(__x86_64__)
    // Single float operations in any register width: the same bits for every kernel.
    const CpuFeatures features = DetectCpuFeatures();
    if (features.avx) {
        r.floatLinePrediction = PredictLinesFloatAvx;
        r.spreadMasker = SpreadMaskerAvx;
        r.quantizePart = QuantizePartAvx;  // the SSE2 form's operations, four to a register
        r.modelRealFft = ModelRealFftAvx;
    }
    // The same index as the SSE2 form, every key and block minimum stored alike.
    if (features.avx512) {
        r.findLowestKey = FindLowestKeyAvx512;
        r.ladderSearch = LadderSearchAvx512;  // the same steps, the 64 keys kept in registers
        r.quantizeRows = QuantizeRowsAvx512;  // QuantizePartAvx's operations, by subband
        r.scaleFactorIndices = ScaleFactorIndicesAvx512;  // sixteen peaks to a register
    }
    // Each quotient one IEEE double division, each product one float multiplication, in any
    // register width.
    if (features.avx512) {
        r.quotientsOrZero = QuotientsOrZeroAvx512;
        if (r.windowShorts != nullptr) r.windowShorts = WindowShortsAvx512;
        r.multiplyAligned = MultiplyAlignedAvx512;
        r.subbandArguments = SubbandArgumentsAvx512;
        r.lineThresholds = LineThresholdsAvx512;
    }
#endif
    return r;
}

template <typename Kernel>
ChosenKernel Make(KernelKind kind) {
    ChosenKernel chosen;
    Kernel* kernel = new (std::nothrow) Kernel();
    if (kernel == nullptr) return chosen;
    chosen.kind = kind;
    chosen.routines = RoutinesOf(*kernel, kind);
    chosen.kernel.reset(kernel);
    return chosen;
}

// A new kernel of a compiled kind; no kernel when out of memory.
ChosenKernel NewKernel(KernelKind kind) {
    switch (kind) {
        case KernelKind::Sse:
#if defined(MPENC_HAVE_SSE_KERNEL)
            return Make<CHxDSP_SSE>(kind);
#else
            break;
#endif
        case KernelKind::ThreeDNow:
#if defined(MPENC_HAVE_3DNOW_KERNEL)
            return Make<CHxDSP_3DNow>(kind);
#else
            break;
#endif
        case KernelKind::Portable:
            break;
    }
    return Make<CHxDSP_Imp>(KernelKind::Portable);
}

}  // namespace

const char* KernelName(KernelKind kind) {
    switch (kind) {
        case KernelKind::Portable:
            return "portable";
        case KernelKind::Sse:
            return "sse";
        case KernelKind::ThreeDNow:
            return "3dnow";
    }
    return "unknown";
}

bool KernelCompiled(KernelKind kind) {
    switch (kind) {
        case KernelKind::Portable:
            return true;
        case KernelKind::Sse:
            return kSseCompiled;
        case KernelKind::ThreeDNow:
            return k3DNowCompiled;
    }
    return false;
}

KernelKind SelectKernelKind(const CpuFeatures& features) {
    // Best first.
    for (const KernelKind kind : {KernelKind::Sse, KernelKind::ThreeDNow}) {
        if (KernelCompiled(kind) && FeaturesAllow(kind, features)) return kind;
    }
    return KernelKind::Portable;
}

ChosenKernel ChooseKernel() { return NewKernel(SelectKernelKind(DetectCpuFeatures())); }

CHxDSP* CreateDspKernel() { return ChooseKernel().kernel.release(); }

std::vector<KernelKind> CompiledKernels() {
    std::vector<KernelKind> kinds{KernelKind::Portable};
    for (const KernelKind kind : {KernelKind::Sse, KernelKind::ThreeDNow}) {
        if (KernelCompiled(kind)) kinds.push_back(kind);
    }
    return kinds;
}

bool KernelRunsHere(KernelKind kind) {
    return KernelCompiled(kind) && FeaturesAllow(kind, DetectCpuFeatures());
}

ChosenKernel ChooseNamedKernel(KernelKind kind) {
    if (!KernelRunsHere(kind)) return ChosenKernel{};
    return NewKernel(kind);
}

std::unique_ptr<CHxDSP> CreateNamedKernel(KernelKind kind) {
    return std::move(ChooseNamedKernel(kind).kernel);
}

}  // namespace HalyxMpEncoder
