// Kernel selection: the factory the encoder uses, and an internal way for tests and benchmarks
// to make a named kernel and to ask which kernel an object is. Not part of the public ABI.
#pragma once

#include <memory>
#include <vector>

#include "dsp/CpuFeatures.h"
#include "dsp/DspKernel.h"
#include "dsp/VectorRoutines.h"

namespace HalyxMpEncoder {

enum class KernelKind { Portable, Sse, ThreeDNow };

// "portable", "sse" or "3dnow".
const char* KernelName(KernelKind kind);

// The fastest kernel this processor and operating system support; null when out of memory.
// The caller owns the object.
CHxDSP* CreateDspKernel();

// Every kernel compiled into this build, portable first.
std::vector<KernelKind> CompiledKernels();

// Whether this processor can run the kernel (portable: always).
bool KernelRunsHere(KernelKind kind);

// A kernel of the named kind; null when it is not compiled in, the processor lacks it, or
// memory cannot be obtained.
std::unique_ptr<CHxDSP> CreateNamedKernel(KernelKind kind);

// A kernel together with its kind and the vector routines chosen for it: what an encoder
// chooses once and keeps.
struct ChosenKernel {
    std::unique_ptr<CHxDSP> kernel;  // null when refused or out of memory
    KernelKind kind = KernelKind::Portable;
    VectorRoutines routines;
};

// The fastest kernel this processor and operating system support, with its routines.
ChosenKernel ChooseKernel();
// The named kernel with its routines; no kernel where CreateNamedKernel gives none.
ChosenKernel ChooseNamedKernel(KernelKind kind);

// The selection rule on its own: SSE if the flags allow it, else 3DNow!, else portable; a kind
// that is not compiled into this build falls through to the next.
KernelKind SelectKernelKind(const CpuFeatures& features);

// Whether this build contains the kernel (portable: always).
bool KernelCompiled(KernelKind kind);

}  // namespace HalyxMpEncoder
