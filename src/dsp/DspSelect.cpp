// Kernel selection: the probe's flags pick the fastest kernel the processor and the system
// support. The probe runs on every call and nothing is remembered between calls.
#include "dsp/DspSelect.h"

#include <new>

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

// A new kernel of a compiled kind; null when out of memory.
CHxDSP* NewKernel(KernelKind kind) {
    switch (kind) {
        case KernelKind::Sse:
#if defined(MPENC_HAVE_SSE_KERNEL)
            return new (std::nothrow) CHxDSP_SSE();
#else
            break;
#endif
        case KernelKind::ThreeDNow:
#if defined(MPENC_HAVE_3DNOW_KERNEL)
            return new (std::nothrow) CHxDSP_3DNow();
#else
            break;
#endif
        case KernelKind::Portable:
            break;
    }
    return new (std::nothrow) CHxDSP_Imp();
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

CHxDSP* CreateDspKernel() { return NewKernel(SelectKernelKind(DetectCpuFeatures())); }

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

std::unique_ptr<CHxDSP> CreateNamedKernel(KernelKind kind) {
    if (!KernelRunsHere(kind)) return nullptr;
    return std::unique_ptr<CHxDSP>(NewKernel(kind));
}

KernelKind KindOf(const CHxDSP& kernel) {
#if defined(MPENC_HAVE_SSE_KERNEL)
    if (dynamic_cast<const CHxDSP_SSE*>(&kernel) != nullptr) return KernelKind::Sse;
#endif
#if defined(MPENC_HAVE_3DNOW_KERNEL)
    if (dynamic_cast<const CHxDSP_3DNow*>(&kernel) != nullptr) return KernelKind::ThreeDNow;
#endif
    static_cast<void>(kernel);
    return KernelKind::Portable;
}

}  // namespace HalyxMpEncoder
