// Golden streams: a 64-bit FNV-1a hash of whole streams made from fixed synthetic inputs by each
// kernel, pinned in tests/golden/<name>[.<kernel>].txt (no suffix: portable). Checked on x86-64
// and 32-bit x86. The kernels differ by design (the order and width in which their dot products
// round), so each has its own hashes; none may change without a reason. MPENC_UPDATE_GOLDEN=1
// rewrites the files of the kernels that run here; a changed hash must come with the reason the
// output changed.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "RoundTrip.h"
#include "support/FrameChecker.h"
#include "support/Signals.h"

namespace HalyxMpEncoder::test {
namespace {

struct GoldenCase {
    const char* name;
    StreamConfig config;
    StereoImage image;
};

StreamConfig Make(int sampleRate, int layer, int mode, bool crc, int bitrateIndex) {
    StreamConfig c;
    c.sampleRate = sampleRate;
    c.layer = layer;
    c.mode = mode;
    c.crc = crc;
    c.bitrateIndex = bitrateIndex;
    c.original = 1;
    return c;
}

const GoldenCase kGoldenCases[] = {
    {"l2_44100_joint_192_crc", Make(44100, 2, 1, true, 10), StereoImage::Different},
    {"l1_48000_stereo_384", Make(48000, 1, 0, false, 12), StereoImage::Different},
    {"l2_22050_mono_64", Make(22050, 2, 3, false, 8), StereoImage::Different},
    {"l2_32000_dual_192_crc", Make(32000, 2, 2, true, 10), StereoImage::Different},
    {"l1_16000_joint_128", Make(16000, 1, 1, false, 8), StereoImage::Identical},
    {"l2_48000_joint_64", Make(48000, 2, 1, false, 4), StereoImage::Identical},
};

void PrintTo(const GoldenCase& g, std::ostream* os) { *os << g.name; }

// Where a kernel's hash is pinned: the file's suffix after the case's name, or null where the
// kernel's streams are not pinned. The 32-bit x87 build (every double and float assignment
// rounded through memory) gives the x86-64 streams bit for bit, so both check the same files.
// The 3DNow! kernel runs only on 32-bit AMD processors of its time; its hashes are those of
// qemu-i386's emulation, whose reciprocal square-root estimate (PFRSQRT) is exact where the
// hardware's has about 15 bits, so they are checked only where MPENC_3DNOW_EMULATED says the
// processor is qemu's.
const char* GoldenSuffix(TestKernel kernel) {
#if defined(__x86_64__) || defined(__i386__)
    switch (kernel) {
        case TestKernel::Portable:
            return "";
        case TestKernel::Sse:
            return ".sse";
        case TestKernel::ThreeDNow: {
            const char* emulated = std::getenv("MPENC_3DNOW_EMULATED");
            return emulated && *emulated && *emulated != '0' ? ".3dnow-qemu" : nullptr;
        }
        default:
            return nullptr;
    }
#else
    (void)kernel;
    return nullptr;
#endif
}

std::string GoldenPath(const char* name, const char* suffix) {
    return std::string(MPENC_GOLDEN_DIR) + "/" + name + suffix + ".txt";
}

// The hash recorded in a golden file: the first line that is not a comment.
bool ReadGolden(const std::string& path, uint64_t* hash) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        return std::sscanf(line.c_str(), "%" SCNx64, hash) == 1;
    }
    return false;
}

bool UpdateRequested() {
    const char* v = std::getenv("MPENC_UPDATE_GOLDEN");
    return v && *v && *v != '0';
}

constexpr TestKernel kPinnedKernels[] = {TestKernel::Portable, TestKernel::Sse,
                                         TestKernel::ThreeDNow};

class GoldenStream : public ::testing::TestWithParam<std::tuple<GoldenCase, TestKernel>> {};

TEST_P(GoldenStream, StreamHashIsPinned) {
    const GoldenCase& g = std::get<0>(GetParam());
    const TestKernel kernel = std::get<1>(GetParam());
    if (!TestKernelRunsHere(kernel)) {
        GTEST_SKIP() << "the " << TestKernelName(kernel) << " kernel does not run here";
    }
    const char* suffix = GoldenSuffix(kernel);
    if (!suffix) {
        GTEST_SKIP() << "no pinned " << TestKernelName(kernel)
                     << " streams here (3DNow!: set MPENC_3DNOW_EMULATED=1 under qemu-i386)";
    }
    const StreamConfig& c = g.config;
    const int channels = InputChannels(c);
    const std::vector<int16_t> input =
        MakeProgramme(c.sampleRate, channels, c.sampleRate, g.image, 2024);
    const EncodedStream e = Encode(c, input, kernel);
    ASSERT_TRUE(e.initialized);
    ASSERT_TRUE(IsValidStream(e.bytes.data(), e.bytes.size()));
    const uint64_t hash = Fnv1a64(e.bytes);
    const std::string path = GoldenPath(g.name, suffix);

    if (UpdateRequested()) {
        std::ofstream out(path, std::ios::trunc);
        out << "# FNV-1a 64 of the stream: " << Describe(c) << ", "
            << (channels == 1 ? "one channel"
                              : (g.image == StereoImage::Identical ? "identical channels"
                                                                   : "different channels"))
            << ", 1 s programme, seed 2024, " << TestKernelName(kernel) << " kernel"
            << (kernel == TestKernel::ThreeDNow ? " as qemu-i386 emulates it" : "") << ", "
            << e.bytes.size() << " bytes\n";
        char text[32];
        std::snprintf(text, sizeof(text), "%016" PRIx64 "\n", hash);
        out << text;
        ASSERT_TRUE(out.good()) << "cannot write " << path;
        return;
    }
    uint64_t expected = 0;
    ASSERT_TRUE(ReadGolden(path, &expected))
        << "no hash in " << path << "; run with MPENC_UPDATE_GOLDEN=1 to record it";
    EXPECT_EQ(hash, expected) << std::hex << "stream hash " << hash << " differs from " << path
                              << "; if the change is intended, rerun with MPENC_UPDATE_GOLDEN=1";
}

INSTANTIATE_TEST_SUITE_P(
    Pinned, GoldenStream,
    ::testing::Combine(::testing::ValuesIn(kGoldenCases), ::testing::ValuesIn(kPinnedKernels)),
    [](const ::testing::TestParamInfo<std::tuple<GoldenCase, TestKernel>>& param) {
        return std::string(std::get<0>(param.param).name) + "_" +
               TestKernelName(std::get<1>(param.param));
    });

}  // namespace
}  // namespace HalyxMpEncoder::test
