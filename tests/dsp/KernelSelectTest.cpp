// Kernel selection: the rule from flags to kernel, the named-kernel switch, and the kernel
// the factory picks on the machine (or emulated processor) that runs the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dsp/CpuFeatures.h"
#include "dsp/DspKernel.h"
#include "dsp/DspSelect.h"

namespace HalyxMpEncoder {
namespace {

CpuFeatures Flags(bool sse, bool threeDNow) {
    CpuFeatures f;
    f.sse = sse;
    f.threeDNow = threeDNow;
    return f;
}

TEST(KernelSelect, SseBeats3DNowWhichBeatsPortable) {
    struct Case {
        const char* name;
        CpuFeatures features;
        KernelKind expected;
    };
    CpuFeatures everythingElse;  // every flag the rule does not read
    everythingElse.mmx = everythingElse.cmov = everythingElse.threeDNowExt = true;
    everythingElse.sse2 = everythingElse.sse3 = everythingElse.amd = true;
    const Case cases[] = {
        {"nothing", Flags(false, false), KernelKind::Portable},
        {"SSE", Flags(true, false), KernelKind::Sse},
        {"3DNow! without SSE", Flags(false, true), KernelKind::ThreeDNow},
        {"SSE and 3DNow!", Flags(true, true), KernelKind::Sse},
        {"only flags the rule ignores", everythingElse, KernelKind::Portable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KernelKind expected = c.expected;
        // A kind missing from this build falls through to the next one.
        if (expected == KernelKind::Sse && !KernelCompiled(KernelKind::Sse)) {
            expected = c.features.threeDNow ? KernelKind::ThreeDNow : KernelKind::Portable;
        }
        if (expected == KernelKind::ThreeDNow && !KernelCompiled(KernelKind::ThreeDNow)) {
            expected = KernelKind::Portable;
        }
        EXPECT_EQ(SelectKernelKind(c.features), expected);
    }
}

TEST(KernelSelect, ProbeThroughRuleForTheSystemCases) {
    // Raw values to kernel: an SSE processor on a system of version 4.0 gets 3DNow! if it has
    // it, else the portable kernel; an Intel processor with the extended bit 31 set and no SSE
    // gets the portable kernel.
    struct Case {
        const char* name;
        const char* vendor;
        uint32_t edx;
        uint32_t extEdx;
        OsVersion os;
        KernelKind expected;
    };
    const Case cases[] = {
        {"AMD, SSE and 3DNow!, system 4.0",
         "AuthenticAMD",
         kLeaf1EdxSse,
         kExtEdx3DNow,
         {4, 0},
         KernelKind::ThreeDNow},
        {"Intel, SSE, system 4.0", "GenuineIntel", kLeaf1EdxSse, 0, {4, 0}, KernelKind::Portable},
        {"Intel, bit 31 set, no SSE",
         "GenuineIntel",
         kLeaf1EdxMmx,
         kExtEdx3DNow,
         {5, 0},
         KernelKind::Portable},
        {"AMD, SSE and 3DNow!, system 5.0",
         "AuthenticAMD",
         kLeaf1EdxSse,
         kExtEdx3DNow,
         {5, 0},
         KernelKind::Sse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CpuidValues raw;
        raw.hasCpuid = true;
        std::copy(c.vendor, c.vendor + 12, raw.vendor);
        raw.leaf1Edx = c.edx;
        raw.maxExtendedLeaf = kExtendedFeatureLeaf;
        raw.extendedEdx = c.extEdx;
        raw.os = c.os;
        const KernelKind kind = SelectKernelKind(DecodeCpuFeatures(raw));
        if (KernelCompiled(c.expected)) {
            EXPECT_EQ(kind, c.expected);
        }
    }
}

TEST(KernelSelect, CompiledKernelsListPortableFirst) {
    const std::vector<KernelKind> kinds = CompiledKernels();
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), KernelKind::Portable);
    for (KernelKind kind : {KernelKind::Portable, KernelKind::Sse, KernelKind::ThreeDNow}) {
        SCOPED_TRACE(KernelName(kind));
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), kind), KernelCompiled(kind) ? 1 : 0);
    }
#if defined(__GNUC__) && !defined(__clang__) && (defined(__i386__) || defined(__x86_64__))
    EXPECT_TRUE(KernelCompiled(KernelKind::Sse));
    EXPECT_TRUE(KernelCompiled(KernelKind::ThreeDNow));
#endif
    EXPECT_STREQ(KernelName(KernelKind::Portable), "portable");
    EXPECT_STREQ(KernelName(KernelKind::Sse), "sse");
    EXPECT_STREQ(KernelName(KernelKind::ThreeDNow), "3dnow");
}

TEST(KernelSelect, NamedKernelsAreMadeOnlyWhereTheyRun) {
    const CpuFeatures here = DetectCpuFeatures();
    for (KernelKind kind : {KernelKind::Portable, KernelKind::Sse, KernelKind::ThreeDNow}) {
        SCOPED_TRACE(KernelName(kind));
        const bool runs = kind == KernelKind::Portable || (kind == KernelKind::Sse && here.sse) ||
                          (kind == KernelKind::ThreeDNow && here.threeDNow);
        EXPECT_EQ(KernelRunsHere(kind), KernelCompiled(kind) && runs);
        EXPECT_EQ(CreateNamedKernel(kind) != nullptr, KernelRunsHere(kind));
        const ChosenKernel chosen = ChooseNamedKernel(kind);
        const std::unique_ptr<CHxDSP>& kernel = chosen.kernel;
        if (!KernelRunsHere(kind)) {
            EXPECT_EQ(kernel, nullptr);
            continue;
        }
        ASSERT_NE(kernel, nullptr);
        EXPECT_EQ(chosen.kind, kind);
        // Only the portable and the SSE kernel reproduce their dot product in batches.
        if (kind == KernelKind::ThreeDNow) {
            EXPECT_EQ(chosen.routines.batchedDot, nullptr);
        }
        // A fresh kernel starts as a fresh portable kernel: no error.
        EXPECT_EQ(kernel->GetError(), kDspNoError);
        EXPECT_FALSE(kernel->HasError());
    }
}

TEST(KernelSelect, FactoryFollowsTheProbe) {
    const ChosenKernel chosen = ChooseKernel();
    ASSERT_NE(chosen.kernel, nullptr);
    EXPECT_EQ(chosen.kind, SelectKernelKind(DetectCpuFeatures()));
    EXPECT_EQ(chosen.kernel->GetError(), kDspNoError);
    EXPECT_TRUE(KernelRunsHere(chosen.kind));
    EXPECT_NE(std::unique_ptr<CHxDSP>(CreateDspKernel()), nullptr);
}

// The emulated runs name the kernel the emulated processor must get.
TEST(KernelSelect, FactoryChoosesTheExpectedKernel) {
    const char* expected = std::getenv("MPENC_EXPECT_KERNEL");
    if (expected == nullptr || *expected == '\0') {
        GTEST_SKIP() << "MPENC_EXPECT_KERNEL is not set";
    }
    const ChosenKernel chosen = ChooseKernel();
    ASSERT_NE(chosen.kernel, nullptr);
    EXPECT_STREQ(KernelName(chosen.kind), expected);
}

}  // namespace
}  // namespace HalyxMpEncoder
