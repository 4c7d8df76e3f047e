// The Linux side of the Windows tests: decodes the streams the Windows host wrote (through
// mpenc.dll with the probed kernel, and through the linked-in library with the portable kernel)
// with independent decoders, and measures how far they are from this build's streams for the
// same input and kernel.
//
//   test_windows_streams --streams=DIR [gtest options]
// DIR holds dll/ and portable/ as the host programs wrote them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Decoders.h"
#include "RoundTrip.h"
#include "StreamSet.h"
#include "api/MpegAudioEncoder.h"

namespace HalyxMpEncoder::test {
namespace {

std::string gStreamDir;

enum class Source { Dll, Portable };

struct Case {
    const HostStream* stream;
    Source source;
};

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (const HostStream& s : HostStreams()) {
        cases.push_back({&s, Source::Dll});
        cases.push_back({&s, Source::Portable});
    }
    return cases;
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
    std::string name = std::string(info.param.stream->name) +
                       (info.param.source == Source::Dll ? "_dll" : "_portable");
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// This build's stream for the same input: the probed kernel for the DLL's streams, the
// portable kernel for the others.
std::vector<uint8_t> EncodeHere(const HostStream& stream, bool portable, KernelKind& kind) {
    std::vector<uint8_t> bytes;
    std::unique_ptr<CMpegAudioEncoder> encoder(new CMpegAudioEncoder());
    if (portable) encoder->ForceKernel(KernelKind::Portable);
    if (!encoder->Initialize(&stream.config)) return bytes;
    kind = encoder->ChosenKernel();
    const std::vector<int16_t> pcm = HostInput(stream);
    const size_t values = static_cast<size_t>(encoder->GetFrameSampleCount());
    std::vector<unsigned char> out(static_cast<size_t>(encoder->GetMaxFrameBytes()));
    const int slotBytes = stream.config.layer == 1 ? 4 : 1;
    for (int frame = 0; frame < stream.frames; ++frame) {
        const int slots = encoder->EncodeFrame(pcm.data() + frame * values, out.data());
        bytes.insert(bytes.end(), out.begin(), out.begin() + slots * slotBytes);
    }
    return bytes;
}

// Frame lengths in bytes, from the headers (the encoder's own frame arithmetic is not used).
std::vector<size_t> FrameLengths(const std::vector<uint8_t>& s, int layer, int sampleRate,
                                 int bitrate) {
    std::vector<size_t> lengths;
    size_t at = 0;
    while (at + 4 <= s.size()) {
        const bool padded = (s[at + 2] & 0x02) != 0;
        size_t bytes = 0;
        if (layer == 1) {
            bytes = static_cast<size_t>((12 * bitrate * 1000 / sampleRate + (padded ? 1 : 0)) * 4);
        } else {
            // Layer II: 1152 samples per frame in both versions, 144 = 1152 / 8 bytes per bit/s.
            bytes = static_cast<size_t>(144 * bitrate * 1000 / sampleRate + (padded ? 1 : 0));
        }
        lengths.push_back(bytes);
        at += bytes;
    }
    return lengths;
}

class WindowsStreams : public testing::TestWithParam<Case> {};

TEST_P(WindowsStreams, DecodeCleanlyAndMatchThisBuild) {
    const HostStream& stream = *GetParam().stream;
    const bool portable = GetParam().source == Source::Portable;
    const std::string path =
        gStreamDir + (portable ? "/portable/" : "/dll/") + HostFileName(stream);
    const std::vector<uint8_t> theirs = ReadFile(path);
    ASSERT_FALSE(theirs.empty()) << "no stream at " << path;

    KernelKind kind = KernelKind::Portable;
    const std::vector<uint8_t> ours = EncodeHere(stream, portable, kind);
    ASSERT_FALSE(ours.empty());

    const EncoderConfig& c = stream.config;
    const int channels = HostInputChannels(c);
    const size_t samples =
        static_cast<size_t>(stream.frames) * static_cast<size_t>(HostSamplesPerFrame(c));
    // The padding schedule and bitrate fix every frame's length: both builds must agree exactly.
    const std::vector<size_t> lengths = FrameLengths(theirs, c.layer, c.sampleRate, c.bitrate);
    ASSERT_EQ(lengths.size(), static_cast<size_t>(stream.frames));
    ASSERT_EQ(lengths, FrameLengths(ours, c.layer, c.sampleRate, c.bitrate));
    ASSERT_EQ(theirs.size(), ours.size());

    const std::vector<int16_t> input = HostInput(stream);
    const int delay = c.layer == 1 ? kLayer1Delay : kLayer2Delay;
    std::vector<int16_t> programme = input;
    programme.resize(static_cast<size_t>(HostProgrammeInstants(stream)) * channels);

    struct Decoder {
        const char* name;
        DecodeResult (*decode)(const std::vector<uint8_t>&);
    };
    const Decoder decoders[] = {{"libmpg123", DecodeWithMpg123}, {"libmad", DecodeWithMad}};
    DecodeResult theirsDecoded;
    DecodeResult oursDecoded;
    for (const Decoder& d : decoders) {
        SCOPED_TRACE(d.name);
        const DecodeResult r = d.decode(theirs);
        ASSERT_TRUE(r.ran);
        EXPECT_TRUE(r.Clean()) << (r.errors.empty() ? "lost sync" : r.errors.front());
        EXPECT_EQ(r.frames.size(), static_cast<size_t>(stream.frames));
        EXPECT_EQ(r.channels, channels);
        EXPECT_EQ(r.sampleRate, c.sampleRate);
        EXPECT_EQ(r.SamplesPerChannel(), samples);
        if (d.decode == DecodeWithMpg123) {
            theirsDecoded = r;
            oursDecoded = d.decode(ours);
        }
    }
    {
        const DecodeResult r = DecodeWithFfmpeg(theirs, channels);
        EXPECT_TRUE(r.ran && r.errors.empty()) << (r.errors.empty() ? "" : r.errors.front());
        EXPECT_EQ(r.SamplesPerChannel(), samples);
    }
    ASSERT_EQ(theirsDecoded.pcm.size(), oursDecoded.pcm.size());

    // How far apart the two builds are: frames with different bytes, and the decoded
    // difference relative to the input's level.
    int differentFrames = 0;
    size_t at = 0;
    for (size_t length : lengths) {
        if (!std::equal(theirs.begin() + at, theirs.begin() + at + length, ours.begin() + at)) {
            ++differentFrames;
        }
        at += length;
    }
    int maxDifference = 0;
    double differenceEnergy = 0.0;
    for (size_t i = 0; i < theirsDecoded.pcm.size(); ++i) {
        const int d = std::abs(theirsDecoded.pcm[i] - oursDecoded.pcm[i]);
        maxDifference = std::max(maxDifference, d);
        differenceEnergy += static_cast<double>(d) * d;
    }
    double signalEnergy = 0.0;
    for (int16_t v : programme) signalEnergy += static_cast<double>(v) * v;
    const double differenceDb =
        differenceEnergy == 0.0 ? 200.0 : 10.0 * std::log10(signalEnergy / differenceEnergy);

    for (int ch = 0; ch < channels; ++ch) {
        SCOPED_TRACE(ch);
        const double snrTheirs = SnrDb(programme, theirsDecoded.pcm, channels, ch, delay);
        const double snrOurs = SnrDb(programme, oursDecoded.pcm, channels, ch, delay);
        std::printf("%-26s %-8s ch%d  frames differing %2d/%2d  max |diff| %5d  "
                    "signal/difference %6.1f dB  SNR i686 %5.1f dB  x86-64 %5.1f dB\n",
                    stream.name, KernelName(kind), ch, differentFrames, stream.frames,
                    maxDifference, differenceDb, snrTheirs, snrOurs);
        // The 32-bit build may round differently in the last bits, which can move a bit of
        // allocation now and then; it must code as well as this build all the same.
        EXPECT_GT(snrTheirs, snrOurs - 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(HostStreams, WindowsStreams, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace HalyxMpEncoder::test

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--streams=", 10) == 0) {
            HalyxMpEncoder::test::gStreamDir = argv[i] + 10;
        }
    }
    if (HalyxMpEncoder::test::gStreamDir.empty()) {
        std::fprintf(stderr, "usage: %s --streams=DIR [gtest options]\n", argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}
