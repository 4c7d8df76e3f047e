// The processor probe's decoding of raw CPUID and system-version values, every case without
// the hardware, and the probe on the machine that runs the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "dsp/CpuFeatures.h"
#include "dsp/PlatformOs.h"

namespace HalyxMpEncoder {
namespace {

// Builds CpuidValues records by hand, passes them to DecodeCpuFeatures and compares the resulting
// flags, so register combinations the test machine lacks can still be checked. Raw fills the
// common fields; the two AVX tests then set xcr0 on its result, and the AVX-512 one also the leaf
// 7 values. Describe packs nine flags into a string of digits, while avx, avx512 and the Linux
// release check read their field directly. The last test compares DetectCpuFeatures with a decode
// of what ReadCpuidValues returns on the running machine.
constexpr uint32_t kAllLeaf1Edx = kLeaf1EdxMmx | kLeaf1EdxCmov | kLeaf1EdxSse | kLeaf1EdxSse2;

// Sets hasCpuid, without which the decoder reports no flags. The fields with no parameter here,
// such as xcr0, maxBasicLeaf and leaf7Ebx, keep their initial values, so a test that depends on
// them must assign them afterwards.
CpuidValues Raw(const char* vendor, uint32_t edx, uint32_t ecx, uint32_t maxExt, uint32_t extEdx,
                OsVersion os) {
    CpuidValues raw;
    raw.hasCpuid = true;
    // Copies at most the 12 characters of a CPUID vendor string, without a terminator.
    std::memcpy(raw.vendor, vendor, std::min<size_t>(std::strlen(vendor), 12));
    raw.leaf1Edx = edx;
    raw.leaf1Ecx = ecx;
    raw.maxExtendedLeaf = maxExt;
    raw.extendedEdx = extEdx;
    raw.os = os;
    return raw;
}

// Gives one digit per flag, so a failed comparison shows the whole set at once. The expected
// strings depend on this order: MMX, CMOV and Intel alone give "110000010". The avx and avx512
// flags are not part of it.
std::string Describe(const CpuFeatures& f) {
    std::string s;
    const bool flags[] = {f.mmx,  f.cmov, f.threeDNow, f.threeDNowExt, f.sse,
                          f.sse2, f.sse3, f.intel,     f.amd};
    for (bool b : flags) s += b ? '1' : '0';
    return s;
}

TEST(CpuFeatures, DecodesRawValues) {
    // Flags in record order: MMX CMOV 3DNow! 3DNow!ext SSE SSE2 SSE3 Intel AMD.
    const uint32_t both3DNow = kExtEdx3DNow | kExtEdx3DNowExt;
    const OsVersion modern{5, 0};
    struct Case {
        const char* name;
        CpuidValues raw;
        const char* expected;
    };
    // Extended EDX counts only for AMD and only when the highest extended leaf reaches 0x80000001;
    // several rows set both 3DNow! bits and expect them ignored. The system version compares as a
    // pair, major number first: 3.51 is below 4.10 although 51 exceeds 10, and 5.0 is above it
    // although its minor number is 0.
    const Case cases[] = {
        {"Intel with everything",
         Raw("GenuineIntel", kAllLeaf1Edx, kLeaf1EcxSse3, 0x80000008u, 0, modern), "110011110"},
        {"Intel with the 3DNow! bits set: not 3DNow!",
         Raw("GenuineIntel", kLeaf1EdxMmx, 0, 0x80000001u, both3DNow, modern), "100000010"},
        {"AMD Athlon: 3DNow! without SSE",
         Raw("AuthenticAMD", kLeaf1EdxMmx | kLeaf1EdxCmov, 0, 0x80000001u, both3DNow, modern),
         "111100001"},
        {"AMD without leaf 0x80000001",
         Raw("AuthenticAMD", kLeaf1EdxMmx, 0, 0x80000000u, both3DNow, modern), "100000001"},
        {"AMD with extended leaves absent (0)", Raw("AuthenticAMD", 0, 0, 0, both3DNow, modern),
         "000000001"},
        {"other vendor with 3DNow! bits",
         Raw("CyrixInstead", kLeaf1EdxMmx, 0, 0x80000001u, both3DNow, modern), "100000000"},
        {"vendor compared on 12 characters",
         Raw("AuthenticAMX", 0, 0, 0x80000001u, kExtEdx3DNow, modern), "000000000"},
        {"SSE3 from leaf 1 ECX alone", Raw("GenuineIntel", 0, kLeaf1EcxSse3, 0, 0, modern),
         "000000110"},
        // The system rule: up to 4.10 clears SSE, SSE2, SSE3 and 3DNow! extensions only.
        {"system 4.10 clears the SSE family",
         Raw("AuthenticAMD", kAllLeaf1Edx, kLeaf1EcxSse3, 0x80000001u, both3DNow, OsVersion{4, 10}),
         "111000001"},
        {"system 4.0 clears the SSE family",
         Raw("GenuineIntel", kAllLeaf1Edx, kLeaf1EcxSse3, 0, 0, OsVersion{4, 0}), "110000010"},
        {"system 3.51 clears the SSE family",
         Raw("GenuineIntel", kAllLeaf1Edx, 0, 0, 0, OsVersion{3, 51}), "110000010"},
        {"system 4.90 keeps them",
         Raw("GenuineIntel", kAllLeaf1Edx, kLeaf1EcxSse3, 0, 0, OsVersion{4, 90}), "110011110"},
        {"system 4.11 keeps them", Raw("GenuineIntel", kAllLeaf1Edx, 0, 0, 0, OsVersion{4, 11}),
         "110011010"},
        {"system 5.0 keeps them",
         Raw("AuthenticAMD", kAllLeaf1Edx, kLeaf1EcxSse3, 0x80000001u, both3DNow, OsVersion{5, 0}),
         "111111101"},
        {"system 10.0 keeps them", Raw("GenuineIntel", kAllLeaf1Edx, 0, 0, 0, OsVersion{10, 0}),
         "110011010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Describe(DecodeCpuFeatures(c.raw)), c.expected);
    }
}

// Four conditions must hold together: the AVX bit, the OSXSAVE bit, the saved register states in
// XCR0, and a system above 4.10. Each failing row breaks just one of them.
TEST(CpuFeatures, AvxNeedsTheProcessorAndTheSystem) {
    struct Case {
        const char* name;
        uint32_t ecx;
        uint64_t xcr0;
        OsVersion os;
        bool avx;
    };
    const uint32_t both = kLeaf1EcxAvx | kLeaf1EcxOsxsave;
    // XCR0 bit 1 is the XMM state and bit 2 the upper YMM halves, so both bits of 0x6 must be set.
    // 0x3 lacks bit 2 and 0x4 lacks bit 1, while the extra bits in 0xE7 do no harm.
    const Case cases[] = {
        {"AVX, OSXSAVE, both states", both, 0x7, {10, 0}, true},
        {"more states saved", both, 0xE7, {10, 0}, true},
        {"upper halves not saved", both, 0x3, {10, 0}, false},
        {"XMM state not saved", both, 0x4, {10, 0}, false},
        {"no OSXSAVE", kLeaf1EcxAvx, 0x7, {10, 0}, false},
        {"no AVX", kLeaf1EcxOsxsave, 0x7, {10, 0}, false},
        {"system 4.10", both, 0x7, {4, 10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CpuidValues raw = Raw("GenuineIntel", kAllLeaf1Edx, c.ecx, 0, 0, c.os);
        raw.xcr0 = c.xcr0;
        EXPECT_EQ(DecodeCpuFeatures(raw).avx, c.avx);
    }
}

// The single avx512 flag answers for a set of subsets: dropping DQ, BW or VL clears it, so code
// that tests the flag may use these without asking again.
TEST(CpuFeatures, Avx512NeedsItsSubsetsAvxAndTheSystem) {
    struct Case {
        const char* name;
        uint32_t ecx;
        uint32_t maxBasicLeaf;
        uint32_t leaf7Ebx;
        uint64_t xcr0;
        OsVersion os;
        bool avx512;
    };
    const uint32_t avx = kLeaf1EcxAvx | kLeaf1EcxOsxsave;
    const uint32_t all = kLeaf7EbxAvx512Used;
    // XCR0 needs bits 5, 6 and 7 (mask registers, upper ZMM halves, ZMM16-31) on top of the AVX
    // states in bits 1 and 2. From 0xE7, clearing bit 5 gives 0xC7, bit 6 gives 0xA7, bit 7 gives
    // 0x67 and bit 2 gives 0xE3, and each loses the flag.
    const Case cases[] = {
        {"everything", avx, 0xD, all, 0xE7, {10, 0}, true},
        {"leaf 7 is the highest", avx, 7, all, 0xE7, {10, 0}, true},
        {"no leaf 7: its bits are not read", avx, 6, all, 0xE7, {10, 0}, false},
        {"no DQ", avx, 0xD, all & ~kLeaf7EbxAvx512Dq, 0xE7, {10, 0}, false},
        {"no BW", avx, 0xD, all & ~kLeaf7EbxAvx512Bw, 0xE7, {10, 0}, false},
        {"no VL", avx, 0xD, all & ~kLeaf7EbxAvx512Vl, 0xE7, {10, 0}, false},
        {"F alone", avx, 0xD, kLeaf7EbxAvx512F, 0xE7, {10, 0}, false},
        {"mask state not saved", avx, 0xD, all, 0xC7, {10, 0}, false},
        {"upper ZMM halves not saved", avx, 0xD, all, 0xA7, {10, 0}, false},
        {"ZMM16-31 not saved", avx, 0xD, all, 0x67, {10, 0}, false},
        {"no AVX state", avx, 0xD, all, 0xE3, {10, 0}, false},
        {"no OSXSAVE", kLeaf1EcxAvx, 0xD, all, 0xE7, {10, 0}, false},
        {"system 4.10", avx, 0xD, all, 0xE7, {4, 10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CpuidValues raw = Raw("AuthenticAMD", kAllLeaf1Edx, c.ecx, 0, 0, c.os);
        raw.maxBasicLeaf = c.maxBasicLeaf;
        raw.leaf7Ebx = c.leaf7Ebx;
        raw.xcr0 = c.xcr0;
        EXPECT_EQ(DecodeCpuFeatures(raw).avx512, c.avx512);
    }
}

// Every register value is all ones here, so hasCpuid alone must suppress the flags, the AMD vendor
// flag included. A value-initialized record must decode the same way.
TEST(CpuFeatures, NoIdentificationInstructionMeansNoFlags) {
    CpuidValues raw =
        Raw("AuthenticAMD", 0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu, {5, 0});
    raw.hasCpuid = false;
    EXPECT_EQ(Describe(DecodeCpuFeatures(raw)), "000000000");
    EXPECT_EQ(Describe(DecodeCpuFeatures(CpuidValues{})), "000000000");
}

// The release is checked through its effect on the decoder. Its numbers cannot serve as the
// OsVersion unchanged: 2.4 and 3.0 would both compare below 4.10 and lose SSE, yet they must keep
// it.
TEST(PlatformOs, LinuxReleasesFrom24OnSaveTheSseState) {
    struct Case {
        const char* release;
        bool keepsSse;
    };
    // The boundary lies between 2.3.99 and 2.4.0. An empty, unreadable or null release, or one
    // without a minor number such as "5", counts as a system that saves the state.
    const Case cases[] = {{"6.1.0-18-amd64", true}, {"2.4.0", true},
                          {"2.6.32", true},         {"3.0", true},
                          {"2.2.26", false},        {"2.3.99-pre9", false},
                          {"1.2.13", false},        {"", true},
                          {"garbage", true},        {"5", true},
                          {nullptr, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release == nullptr ? "null" : c.release);
        const OsVersion v = OsVersionForLinuxRelease(c.release);
        // SSE is the only feature bit set, so the outcome depends on the version alone.
        CpuidValues raw = Raw("GenuineIntel", kLeaf1EdxSse, 0, 0, 0, v);
        EXPECT_EQ(DecodeCpuFeatures(raw).sse, c.keepsSse);
    }
}

TEST(CpuFeatures, ProbeOfThisMachineIsConsistent) {
    const CpuidValues raw = ReadCpuidValues();
    const CpuFeatures f = DetectCpuFeatures();
    // Compares the nine flags in Describe, so the detection must agree with a separate read and
    // decode on the same machine.
    EXPECT_EQ(Describe(f), Describe(DecodeCpuFeatures(raw)));
#if defined(__x86_64__) || defined(__i386__)
    // Every processor that runs this test suite has CPUID (the C library needs a 686).
    ASSERT_TRUE(raw.hasCpuid);
    // Holds only if the probe leaves a terminator right after the 12 vendor characters.
    EXPECT_EQ(std::strlen(raw.vendor), 12u);
    EXPECT_TRUE(f.cmov);
#if defined(__x86_64__) && defined(__linux__)
    // x86-64 includes SSE and SSE2, and Linux saves their state.
    EXPECT_TRUE(f.sse);
    EXPECT_TRUE(f.sse2);
#endif
    // Both may be false, as for a third vendor, but one vendor string cannot match two names.
    EXPECT_FALSE(f.intel && f.amd);
    if (!f.amd) {
        // Extended bits from other vendors are ignored, as in the CyrixInstead row above.
        EXPECT_FALSE(f.threeDNow);
    }
#else
    // On other architectures the probe must report that CPUID is absent, which makes the decoder
    // return no flags.
    EXPECT_FALSE(raw.hasCpuid);
#endif
}

}  // namespace
}  // namespace HalyxMpEncoder
