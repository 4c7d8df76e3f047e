// Checks of the oracles themselves and of the configurations that cannot make a valid frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Decoders.h"
#include "RoundTrip.h"
#include "support/FrameChecker.h"
#include "support/Signals.h"

namespace HalyxMpEncoder::test {
namespace {

bool ReportRequested() { return std::getenv("MPENC_RT_REPORT") != nullptr; }

// A wrong CRC word must be noticed, or the round trips would prove nothing about our CRCs.
TEST(Oracles, BrokenCrcWordIsReported) {
    struct Case {
        int sampleRate;
        int layer;
        int mode;
        int bitrateIndex;
    };
    static constexpr Case kCases[] = {
        {44100, 2, 1, 10}, {48000, 1, 0, 12}, {22050, 2, 3, 8}, {16000, 1, 2, 10}};
    for (const Case& k : kCases) {
        StreamConfig c;
        c.sampleRate = k.sampleRate;
        c.layer = k.layer;
        c.mode = k.mode;
        c.crc = true;
        c.bitrateIndex = k.bitrateIndex;
        SCOPED_TRACE(Describe(c));
        const int channels = InputChannels(c);
        const std::vector<int16_t> input =
            MakeProgramme(c.sampleRate, channels, c.sampleRate / 4, StereoImage::Different, 3);
        EncodedStream e = Encode(c, input, false);
        ASSERT_TRUE(e.initialized);
        ASSERT_GT(e.frameBytes.size(), 5u);
        ASSERT_TRUE(IsValidStream(e.bytes.data(), e.bytes.size()));
        ASSERT_TRUE(DecodeWithMad(e.bytes).Clean());

        // Flip one bit of the CRC word (bytes 4 and 5 of the frame) of frame 3.
        size_t offset = 0;
        for (int f = 0; f < 3; ++f) offset += static_cast<size_t>(e.frameBytes[f]);
        e.bytes[offset + 5] ^= 0x01;

        EXPECT_FALSE(IsValidStream(e.bytes.data(), e.bytes.size()));
        const DecodeResult mad = DecodeWithMad(e.bytes);
        ASSERT_FALSE(mad.errors.empty());
        EXPECT_NE(mad.errors.front().find("CRC"), std::string::npos) << mad.errors.front();
        EXPECT_EQ(mad.frames.size(), e.frameBytes.size() - 1);
        if (ReportRequested()) {
            const DecodeResult mpg = DecodeWithMpg123(e.bytes);
            std::printf("RT broken CRC %s: mad \"%s\"; mpg123 %s\n", Describe(c).c_str(),
                        mad.errors.front().c_str(),
                        mpg.Clean() ? "decodes it without complaint" : mpg.errors.front().c_str());
            const DecodeResult ff = DecodeWithFfmpeg(e.bytes, channels);
            std::printf(
                "RT broken CRC %s: ffmpeg %s\n", Describe(c).c_str(),
                ff.errors.empty() ? "decodes it without complaint" : ff.errors.back().c_str());
        }
    }
}

// Initialize refuses exactly the configurations whose header, CRC and allocation fields alone
// do not fit their shortest frame; joint stereo may fall back to bound 4, so only that counts.
TEST(Refusal, FixedFieldsMustFitTheShortestFrame) {
    struct Case {
        int sampleRate;
        int layer;
        int mode;
        bool crc;
        int bitrateIndex;
        bool refused;
    };
    // Layer I at 32 kbit/s: 8 slots (256 bits) at 44.1 and 48 kHz, 12 slots at 32 kHz.
    static constexpr Case kCases[] = {
        {48000, 1, 0, false, 1, true},   // 32 + 4 * 64 = 288 > 256
        {48000, 1, 2, true, 1, true},    // 304 > 256
        {44100, 1, 0, false, 1, true},   // unpadded frames are 256 bits too
        {48000, 1, 1, true, 1, false},   // joint stereo at bound 4: 32 + 16 + 4 * 36 = 192
        {48000, 1, 3, true, 1, false},   // one channel: 32 + 16 + 128 = 176
        {32000, 1, 2, true, 1, false},   // 304 <= 384
        {48000, 1, 0, false, 2, false},  // 64 kbit/s: 512 bits
        {24000, 2, 0, true, 1, false},   // 8 kbit/s, 48 bytes: 32 + 16 + 2 * 75 = 198 <= 384
    };
    for (const Case& k : kCases) {
        StreamConfig c;
        c.sampleRate = k.sampleRate;
        c.layer = k.layer;
        c.mode = k.mode;
        c.crc = k.crc;
        c.bitrateIndex = k.bitrateIndex;
        SCOPED_TRACE(Describe(c));
        EXPECT_EQ(ExpectRefused(c), k.refused);
        const std::vector<int16_t> input(static_cast<size_t>(InputChannels(c)) * 2000, 0);
        const EncodedStream e = Encode(c, input, false);
        EXPECT_EQ(e.initialized, !k.refused);
        if (e.initialized) {
            EXPECT_TRUE(IsValidStream(e.bytes.data(), e.bytes.size()));
        }
    }
}

}  // namespace
}  // namespace HalyxMpEncoder::test
