// The processor probe: what the identification instruction (CPUID) and the operating system
// say about the instruction sets the kernels use. The probe only reads raw register values;
// DecodeCpuFeatures turns them into flags, so every case can be tested without the hardware.
#pragma once

#include <cstdint>

#include "dsp/PlatformOs.h"

namespace HalyxMpEncoder {

struct CpuFeatures {
    bool mmx = false;
    bool cmov = false;
    bool threeDNow = false;
    bool threeDNowExt = false;
    bool sse = false;
    bool sse2 = false;
    bool sse3 = false;
    bool avx = false;  // the processor has AVX and the system saves the 256-bit registers
    // AVX-512 F, DQ, BW and VL, with the system saving the mask and 512-bit registers too
    bool avx512 = false;
    bool intel = false;
    bool amd = false;
};

// Bits of the identification leaves.
constexpr uint32_t kLeaf1EdxCmov = uint32_t{1} << 15;
constexpr uint32_t kLeaf1EdxMmx = uint32_t{1} << 23;
constexpr uint32_t kLeaf1EdxSse = uint32_t{1} << 25;
constexpr uint32_t kLeaf1EdxSse2 = uint32_t{1} << 26;
constexpr uint32_t kLeaf1EcxSse3 = uint32_t{1} << 0;
constexpr uint32_t kLeaf1EcxOsxsave = uint32_t{1} << 27;  // XGETBV usable, system uses XSAVE
constexpr uint32_t kLeaf1EcxAvx = uint32_t{1} << 28;
// XCR0 bits of the SSE (XMM) and AVX (upper YMM) register state the system saves.
constexpr uint64_t kXcr0SseAndAvxState = 0x6;
// Leaf 7 (subleaf 0) EBX bits of the AVX-512 subsets the 512-bit forms use.
constexpr uint32_t kLeaf7EbxAvx512F = uint32_t{1} << 16;
constexpr uint32_t kLeaf7EbxAvx512Dq = uint32_t{1} << 17;
constexpr uint32_t kLeaf7EbxAvx512Bw = uint32_t{1} << 30;
constexpr uint32_t kLeaf7EbxAvx512Vl = uint32_t{1} << 31;
constexpr uint32_t kLeaf7EbxAvx512Used =
    kLeaf7EbxAvx512F | kLeaf7EbxAvx512Dq | kLeaf7EbxAvx512Bw | kLeaf7EbxAvx512Vl;
constexpr uint32_t kStructuredFeatureLeaf = 7;
// XCR0 bits of the mask registers, the upper halves of ZMM0-15 and ZMM16-31.
constexpr uint64_t kXcr0Avx512State = 0xE0;
constexpr uint32_t kExtEdx3DNowExt = uint32_t{1} << 30;
constexpr uint32_t kExtEdx3DNow = uint32_t{1} << 31;
constexpr uint32_t kExtendedFeatureLeaf = 0x80000001u;

// Raw answers of the identification instruction and the operating system.
struct CpuidValues {
    bool hasCpuid = false;  // the ID bit (21) of EFLAGS could be toggled
    char vendor[13] = {};   // leaf 0: EBX, EDX, ECX, zero-terminated
    uint32_t leaf1Edx = 0;
    uint32_t leaf1Ecx = 0;
    uint32_t maxBasicLeaf = 0;     // leaf 0 EAX
    uint32_t leaf7Ebx = 0;         // leaf 7 subleaf 0 EBX; ignored unless that leaf exists
    uint32_t maxExtendedLeaf = 0;  // leaf 0x80000000 EAX
    uint32_t extendedEdx = 0;      // leaf 0x80000001 EDX; ignored unless that leaf exists
    uint64_t xcr0 = 0;             // XGETBV(0); read only when leaf 1 sets OSXSAVE
    OsVersion os;
};

// The flags the raw values mean, with the operating-system rule applied: a system up to
// version 4.10 keeps neither the SSE-family flags (AVX included) nor 3DNow! extensions. AVX
// also needs OSXSAVE and both register states enabled in XCR0; AVX-512 needs AVX, the four
// subsets and the three AVX-512 register states as well.
CpuFeatures DecodeCpuFeatures(const CpuidValues& raw);

// Reads the raw values of this processor and system (all zero without CPUID, or off x86).
CpuidValues ReadCpuidValues();

// DecodeCpuFeatures(ReadCpuidValues()).
CpuFeatures DetectCpuFeatures();

}  // namespace HalyxMpEncoder
