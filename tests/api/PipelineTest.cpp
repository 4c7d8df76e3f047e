// EncodeFrame: padding schedule, results, argument and state rules, output framing.
#include <gtest/gtest.h>

#include <vector>

#include "EncoderTestSupport.h"

namespace HalyxMpEncoder::test {
namespace {

// Results of `frames` calls on a fresh encoder fed with test PCM.
std::vector<int> FrameResults(const EncoderConfig& config, int frames) {
    EncoderPtr e = NewInitialized(config);
    std::vector<int> results;
    if (!e) return results;
    const std::vector<short> pcm = TestPcm(e->GetFrameSampleCount());
    std::vector<unsigned char> out(4096);
    for (int i = 0; i < frames; ++i) results.push_back(e->EncodeFrame(pcm.data(), out.data()));
    return results;
}

std::vector<int> Pattern(std::initializer_list<std::pair<int, int>> runs) {
    std::vector<int> v;
    for (const auto& [value, count] : runs) v.insert(v.end(), static_cast<size_t>(count), value);
    return v;
}

TEST(Pipeline, PaddingSchedules) {
    struct Case {
        const char* name;
        EncoderConfig config;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"44.1k L2 192", MakeConfig(44100, 2, 192, 0),
         Pattern({{627, 15}, {626, 1}, {627, 15}, {626, 1}})},
        {"44.1k L1 192", MakeConfig(44100, 1, 192, 1),
         Pattern({{52, 3}, {53, 1}, {52, 3}, {53, 1}})},
        {"22.05k L2 64", MakeConfig(22050, 2, 64, 3, 1), Pattern({{418, 23}, {417, 1}})},
        {"48k L2 128", MakeConfig(48000, 2, 128, 2), Pattern({{384, 20}})},
        {"32k L1 64", MakeConfig(32000, 1, 64, 3, 1, 1), Pattern({{24, 20}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FrameResults(c.config, static_cast<int>(c.expected.size())), c.expected);
    }
}

// The padding bit of the header written at the start of the buffer.
int PaddingBit(const std::vector<unsigned char>& out) { return (out[2] >> 1) & 1; }

TEST(Pipeline, ConstantRatesNeverSetThePaddingBit) {
    for (int rate : {48000, 32000}) {
        SCOPED_TRACE(rate);
        EncoderPtr e = NewInitialized(MakeConfig(rate, 2, 192, 1));
        ASSERT_NE(e, nullptr);
        const std::vector<short> pcm = TestPcm(2304);
        std::vector<unsigned char> out(4096);
        for (int i = 0; i < 8; ++i) {
            ASSERT_GT(e->EncodeFrame(pcm.data(), out.data()), 0);
            EXPECT_EQ(PaddingBit(out), 0);
        }
    }
}

TEST(Pipeline, NullArgumentsEncodeNothingAndKeepTheSchedule) {
    EncoderPtr e = NewInitialized(MakeConfig(44100, 2, 192, 0));
    ASSERT_NE(e, nullptr);
    const std::vector<short> pcm = TestPcm(2304);
    std::vector<unsigned char> out(4096);
    for (int i = 0; i < 15; ++i) ASSERT_EQ(e->EncodeFrame(pcm.data(), out.data()), 627);
    EXPECT_EQ(e->EncodeFrame(nullptr, out.data()), 0);
    EXPECT_EQ(e->EncodeFrame(pcm.data(), nullptr), 0);
    EXPECT_EQ(e->EncodeFrame(pcm.data(), out.data()), 626);  // frame 16 is still the short one
}

TEST(Pipeline, NothingBeforeInitialize) {
    EncoderPtr e = NewEncoder();
    ASSERT_NE(e, nullptr);
    const std::vector<short> pcm = TestPcm(2304);
    std::vector<unsigned char> out(4096, 0xAA);
    EXPECT_EQ(e->EncodeFrame(pcm.data(), out.data()), 0);
    EXPECT_EQ(out[0], 0xAA);
    const EncoderConfig refused = MakeConfig(44100, 1, 32, 0);
    ASSERT_FALSE(e->Initialize(&refused));
    EXPECT_EQ(e->EncodeFrame(pcm.data(), out.data()), 0);
    EXPECT_EQ(out[0], 0xAA);
}

TEST(Pipeline, ZeroBytesAfterTheFrameUpToTheNextWord) {
    EncoderPtr e = NewInitialized(MakeConfig(44100, 2, 192, 0));
    ASSERT_NE(e, nullptr);
    const std::vector<short> pcm = TestPcm(2304);
    std::vector<unsigned char> out(4096, 0xAA);
    ASSERT_EQ(e->EncodeFrame(pcm.data(), out.data()), 627);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[627], 0x00);  // the final word store covers bytes 624..627
    EXPECT_EQ(out[628], 0xAA);
}

TEST(Pipeline, SingleChannelModeReadsOneValuePerInstant) {
    // channels 2 with mode 3 and channels 1 describe the same mono stream.
    const std::vector<short> pcm = TestPcm(1152 * 6, 7);
    std::vector<unsigned char> a(4096), b(4096);
    EncoderPtr viaMode = NewInitialized(MakeConfig(48000, 2, 96, 3, 2, 1));
    EncoderPtr viaChannels = NewInitialized(MakeConfig(48000, 2, 96, 0, 1, 1));
    ASSERT_NE(viaMode, nullptr);
    ASSERT_NE(viaChannels, nullptr);
    ASSERT_EQ(viaMode->GetFrameSampleCount(), 1152);
    for (int f = 0; f < 6; ++f) {
        const short* frame = pcm.data() + f * 1152;
        const int n = viaMode->EncodeFrame(frame, a.data());
        ASSERT_EQ(n, viaChannels->EncodeFrame(frame, b.data()));
        EXPECT_EQ(std::vector<unsigned char>(a.begin(), a.begin() + n),
                  std::vector<unsigned char>(b.begin(), b.begin() + n));
    }
}

// Whether any subband sample of channel 0, part `part`, is non-zero after the last frame.
bool AnySubbandSample(const CMpegAudioEncoder& e, int part) {
    for (const auto& granule : e.Subbands()[0][part]) {
        for (float v : granule) {
            if (v != 0.0f) return true;
        }
    }
    return false;
}

// Layer I analyses 64 samples behind its input: a frame whose only sound lies in its last 64
// samples gives silent subbands, and the sound appears in the next frame's analysis. Layer II
// analyses every sample of a frame in that frame.
TEST(Pipeline, Layer1AnalysisCarriesTheLast64Samples) {
    struct Case {
        const char* name;
        int layer, samples;
        bool soundInFirstFrame;
    };
    const Case cases[] = {
        {"Layer I", 1, 384, false},
        {"Layer II", 2, 1152, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncoderPtr e = NewInitialized(MakeConfig(48000, c.layer, 128, 3, 1));
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->GetFrameSampleCount(), c.samples);
        std::vector<short> tail(static_cast<size_t>(c.samples), 0);
        for (int i = c.samples - 64; i < c.samples; ++i) tail[static_cast<size_t>(i)] = 8000;
        const std::vector<short> silence(static_cast<size_t>(c.samples), 0);
        std::vector<unsigned char> out(4096);
        const int lastPart = c.layer == 1 ? 0 : 2;

        ASSERT_GT(e->EncodeFrame(tail.data(), out.data()), 0);
        EXPECT_EQ(AnySubbandSample(*e, lastPart), c.soundInFirstFrame);
        if (c.soundInFirstFrame) continue;  // the filterbank's history keeps it audible anyway
        ASSERT_GT(e->EncodeFrame(silence.data(), out.data()), 0);
        EXPECT_TRUE(AnySubbandSample(*e, 0));
    }
}

}  // namespace
}  // namespace HalyxMpEncoder::test
