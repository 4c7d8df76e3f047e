// Placeholder selection until the SIMD kernels and the processor probe exist: the portable
// kernel serves every processor.
#include "dsp/DspSelect.h"

#include <new>

#include "dsp/DspKernelPortable.h"

namespace HalyxMpEncoder {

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

CHxDSP* CreateDspKernel() { return new (std::nothrow) CHxDSP_Imp(); }

std::vector<KernelKind> CompiledKernels() { return {KernelKind::Portable}; }

bool KernelRunsHere(KernelKind kind) { return kind == KernelKind::Portable; }

std::unique_ptr<CHxDSP> CreateNamedKernel(KernelKind kind) {
    if (!KernelRunsHere(kind)) return nullptr;
    return std::unique_ptr<CHxDSP>(new (std::nothrow) CHxDSP_Imp());
}

KernelKind KindOf(const CHxDSP& /*kernel*/) { return KernelKind::Portable; }

}  // namespace HalyxMpEncoder
