// Golden streams: a 64-bit FNV-1a hash of whole streams made with the portable kernel from fixed
// synthetic inputs, pinned in tests/golden/<name>.txt. Checked on x86-64 only, where the
// portable kernel's floating point is the reference. MPENC_UPDATE_GOLDEN=1 rewrites the files;
// a changed hash must come with the reason the output changed.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "RoundTrip.h"
#include "support/FrameChecker.h"
#include "support/Signals.h"

namespace HalyxMpEncoder::test {
namespace {

// `name` serves both as the golden file's stem and as the test's suffix in gtest, so it must be
// unique and hold only letters, digits and underscores. Renaming a case also means renaming its
// file.
struct GoldenCase {
    const char* name;
    StreamConfig config;
    StereoImage image;
};

// Fields not set here keep StreamConfig's defaults, so changing a default that reaches the stream
// changes the pinned hashes too.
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

// gtest finds this by argument-dependent lookup and prints the name in place of the struct's raw
// bytes.
void PrintTo(const GoldenCase& g, std::ostream* os) { *os << g.name; }

std::string GoldenPath(const char* name) {
    return std::string(MPENC_GOLDEN_DIR) + "/" + name + ".txt";
}

// The hash recorded in a golden file: the first line that is not a comment.
bool ReadGolden(const std::string& path, uint64_t* hash) {
    // A file that cannot be opened makes the first getline fail, so it ends in false like one
    // holding only comments.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The first candidate line decides: if it does not parse as hex, later lines are not
        // tried.
        return std::sscanf(line.c_str(), "%" SCNx64, hash) == 1;
    }
    return false;
}

bool UpdateRequested() {
    // Unset, empty, or anything starting with '0' means off; any other value, even "no", means on.
    const char* v = std::getenv("MPENC_UPDATE_GOLDEN");
    return v && *v && *v != '0';
}

class GoldenStream : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenStream, PortableKernelStreamHashIsPinned) {
#if !defined(__x86_64__)
    // The skip returns from the test body, so other platforms neither compare nor rewrite a hash.
    GTEST_SKIP() << "golden hashes are pinned for x86-64";
#endif
    const GoldenCase& g = GetParam();
    const StreamConfig& c = g.config;
    const int channels = InputChannels(c);
    const std::vector<int16_t> input =
        MakeProgramme(c.sampleRate, channels, c.sampleRate, g.image, 2024);
    const EncodedStream e = Encode(c, input, true);
    ASSERT_TRUE(e.initialized);
    // Checked before the update branch, so a stream the frame checker rejects is never recorded.
    ASSERT_TRUE(IsValidStream(e.bytes.data(), e.bytes.size()));
    const uint64_t hash = Fnv1a64(e.bytes);
    const std::string path = GoldenPath(g.name);

    if (UpdateRequested()) {
        std::ofstream out(path, std::ios::trunc);
        // The leading '#' makes ReadGolden pass over this line.
        out << "# FNV-1a 64 of the stream: " << Describe(c) << ", "
            << (channels == 1 ? "one channel"
                              : (g.image == StereoImage::Identical ? "identical channels"
                                                                   : "different channels"))
            << ", 1 s programme, seed 2024, portable kernel, " << e.bytes.size() << " bytes\n";
        char text[32];
        // Sixteen zero-padded digits, a newline and the terminator take 18 of the 32 bytes.
        std::snprintf(text, sizeof(text), "%016" PRIx64 "\n", hash);
        out << text;
        ASSERT_TRUE(out.good()) << "cannot write " << path;
        return;
    }
    uint64_t expected = 0;
    ASSERT_TRUE(ReadGolden(path, &expected))
        << "no hash in " << path << "; run with MPENC_UPDATE_GOLDEN=1 to record it";
    // gtest prints both operands in decimal; std::hex shows the new hash in the file's base,
    // without leading zeros.
    EXPECT_EQ(hash, expected) << std::hex << "stream hash " << hash << " differs from " << path
                              << "; if the change is intended, rerun with MPENC_UPDATE_GOLDEN=1";
}

INSTANTIATE_TEST_SUITE_P(Pinned, GoldenStream, ::testing::ValuesIn(kGoldenCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace HalyxMpEncoder::test
