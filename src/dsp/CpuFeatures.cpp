// The processor probe. Only this file executes CPUID.
#include "dsp/CpuFeatures.h"

#include <cstring>

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#include <cpuid.h>
#define MPENC_PROBE_CPUID 1
#endif

namespace HalyxMpEncoder {

namespace {

#if defined(MPENC_PROBE_CPUID)

// Whether the processor has the identification instruction: only then can bit 21 of EFLAGS be
// changed. Every x86-64 processor has it.
bool HasCpuidInstruction() {
#if defined(__i386__)
    constexpr uint32_t kEflagsId = uint32_t{1} << 21;  // the ID flag
    uint32_t original;
    uint32_t toggled;
    // Flip ID, write EFLAGS, read it back, then restore the original flags. Only registers and
    // the stack are used, so this is safe in position-independent code.
    __asm__ __volatile__(
        "pushfl\n\t"
        "popl %0\n\t"
        "movl %0, %1\n\t"
        "xorl %2, %1\n\t"
        "pushl %1\n\t"
        "popfl\n\t"
        "pushfl\n\t"
        "popl %1\n\t"
        "pushl %0\n\t"
        "popfl"
        : "=&r"(original), "=&r"(toggled)
        : "i"(kEflagsId)
        : "cc");
    return ((original ^ toggled) & kEflagsId) != 0;
#else
    return true;
#endif
}

// One identification leaf (subleaf 0 where the leaf has subleaves). <cpuid.h> keeps EBX intact
// where position-independent 32-bit code reserves it.
void Cpuid(uint32_t leaf, uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx) {
    unsigned int a = 0;
    unsigned int b = 0;
    unsigned int c = 0;
    unsigned int d = 0;
    __cpuid_count(leaf, 0, a, b, c, d);
    eax = a;
    ebx = b;
    ecx = c;
    edx = d;
}

// Extended control register 0: the register states the system saves. Only with OSXSAVE set.
uint64_t ReadXcr0() {
    uint32_t low = 0;
    uint32_t high = 0;
    __asm__ __volatile__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<uint64_t>(high) << 32) | low;
}

#endif

}  // namespace

CpuFeatures DecodeCpuFeatures(const CpuidValues& raw) {
    CpuFeatures f;
    if (!raw.hasCpuid) return f;

    const uint32_t edx = raw.leaf1Edx;
    f.mmx = (edx & kLeaf1EdxMmx) != 0;
    f.cmov = (edx & kLeaf1EdxCmov) != 0;
    f.sse = (edx & kLeaf1EdxSse) != 0;
    f.sse2 = (edx & kLeaf1EdxSse2) != 0;
    f.sse3 = (raw.leaf1Ecx & kLeaf1EcxSse3) != 0;
    const uint32_t avxBits = kLeaf1EcxAvx | kLeaf1EcxOsxsave;
    f.avx = (raw.leaf1Ecx & avxBits) == avxBits &&
            (raw.xcr0 & kXcr0SseAndAvxState) == kXcr0SseAndAvxState;
    const uint32_t leaf7Ebx = raw.maxBasicLeaf >= kStructuredFeatureLeaf ? raw.leaf7Ebx : 0;
    f.avx512 = f.avx && (leaf7Ebx & kLeaf7EbxAvx512Used) == kLeaf7EbxAvx512Used &&
               (raw.xcr0 & kXcr0Avx512State) == kXcr0Avx512State;

    const uint32_t extEdx = raw.maxExtendedLeaf >= kExtendedFeatureLeaf ? raw.extendedEdx : 0;
    // Only the first 12 characters count; other vendors' extended bits mean other things.
    if (std::memcmp(raw.vendor, "AuthenticAMD", 12) == 0) {
        f.amd = true;
        f.threeDNow = (extEdx & kExtEdx3DNow) != 0;
        f.threeDNowExt = (extEdx & kExtEdx3DNowExt) != 0;
    } else if (std::memcmp(raw.vendor, "GenuineIntel", 12) == 0) {
        f.intel = true;
    }

    // Systems up to 4.10 do not save the SSE registers across task switches, so nothing that
    // keeps state in them is safe there. MMX, CMOV and 3DNow! use the x87 state and stay.
    const bool oldSystem = raw.os.major < 4 || (raw.os.major == 4 && raw.os.minor <= 10);
    if (oldSystem) {
        f.threeDNowExt = false;
        f.sse = false;
        f.sse2 = false;
        f.sse3 = false;
        f.avx = false;
        f.avx512 = false;
    }
    return f;
}

CpuidValues ReadCpuidValues() {
    CpuidValues raw;
#if defined(MPENC_PROBE_CPUID)
    if (!HasCpuidInstruction()) return raw;
    raw.hasCpuid = true;

    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
    Cpuid(0, eax, ebx, ecx, edx);
    raw.maxBasicLeaf = eax;
    std::memcpy(raw.vendor, &ebx, 4);
    std::memcpy(raw.vendor + 4, &edx, 4);
    std::memcpy(raw.vendor + 8, &ecx, 4);
    raw.vendor[12] = '\0';

    Cpuid(1, eax, ebx, ecx, edx);
    raw.leaf1Edx = edx;
    raw.leaf1Ecx = ecx;
    if ((ecx & kLeaf1EcxOsxsave) != 0) raw.xcr0 = ReadXcr0();
    if (raw.maxBasicLeaf >= kStructuredFeatureLeaf) {
        Cpuid(kStructuredFeatureLeaf, eax, ebx, ecx, edx);
        raw.leaf7Ebx = ebx;
    }

    Cpuid(0x80000000u, eax, ebx, ecx, edx);
    raw.maxExtendedLeaf = eax;
    if (raw.maxExtendedLeaf >= kExtendedFeatureLeaf) {
        Cpuid(kExtendedFeatureLeaf, eax, ebx, ecx, edx);
        raw.extendedEdx = edx;
    }
    raw.os = QueryOsVersion();
#endif
    return raw;
}

CpuFeatures DetectCpuFeatures() { return DecodeCpuFeatures(ReadCpuidValues()); }

}  // namespace HalyxMpEncoder
