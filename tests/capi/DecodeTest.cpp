// Flush and delay through decoders that are not ours: after mpenc_flush, libmpg123 and libmad
// return every input sample, delayed by mpenc_get_delay(), and the stream has the frame count
// of the tail rule, in both encodings.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CapiSupport.h"
#include "Decoders.h"
#include "mpenc/mpenc.h"
#include "support/FrameChecker.h"
#include "support/Signals.h"

namespace HalyxMpEncoder::test {
namespace {

// SNR in dB of input instants [first, end) against decoded instants shifted by the delay.
double TailSnrDb(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded,
                 size_t channels, size_t delay, size_t first) {
    double signal = 0.0, noise = 0.0;
    for (size_t i = first * channels; i < input.size(); ++i) {
        const size_t at = i + delay * channels;
        const double d = at < decoded.size() ? decoded[at] : 0.0;
        signal += static_cast<double>(input[i]) * input[i];
        noise += (input[i] - d) * (input[i] - d);
    }
    return noise == 0.0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

struct DecodeCase {
    int layer;
    int rate;
    int mode;
    int bitrate;
};

TEST(CInterfaceDecode, EveryInputSampleComesOutOfTheDecoders) {
    constexpr DecodeCase kCases[] = {
        {2, 44100, MPENC_MODE_JOINT_STEREO, 256}, {2, 48000, MPENC_MODE_MONO, 192},
        {2, 22050, MPENC_MODE_STEREO, 160},       {1, 48000, MPENC_MODE_STEREO, 448},
        {1, 32000, MPENC_MODE_MONO, 256},         {1, 24000, MPENC_MODE_JOINT_STEREO, 256},
    };
    for (const DecodeCase& dc : kCases) {
        for (int encoding : {MPENC_ENCODING_REFERENCE, MPENC_ENCODING_IMPROVED}) {
            mpenc_options o = MakeOptions(dc.layer, dc.rate, dc.mode, dc.bitrate);
            o.encoding = encoding;
            const size_t s = static_cast<size_t>(FrameInstants(dc.layer));
            const size_t delay = static_cast<size_t>(Delay(dc.layer));
            // Lengths around the frame and delay boundaries, where a tail is lost most easily.
            const size_t lengths[] = {1,   100, s - 1, s, s + 1, 2 * s - delay, 2 * s - delay + 1,
                                      5000};
            for (size_t instants : lengths) {
                SCOPED_TRACE(Describe(o) + ", " + std::to_string(instants) + " instants");
                // A tone, loud up to the last sample, so that a missing tail shows as lost energy.
                const std::vector<int16_t> pcm =
                    MakeSine(dc.rate, o.channels, static_cast<int>(instants), 997.0, 12000.0);
                const std::vector<uint8_t> stream = EncodeThroughC(o, pcm, {1151});
                std::vector<FrameInfo> frames;
                std::string error;
                ASSERT_TRUE(ParseFrames(stream.data(), stream.size(), frames, error)) << error;
                EXPECT_EQ(frames.size(), ExpectedFrames(dc.layer, instants));

                const DecodeResult decoders[] = {DecodeWithMpg123(stream), DecodeWithMad(stream)};
                for (const DecodeResult& r : decoders) {
                    EXPECT_TRUE(r.Clean());
                    ASSERT_EQ(r.channels, o.channels);
                    EXPECT_GE(r.SamplesPerChannel(), instants + delay);
                    // The last input samples (all of a short input) at the delay.
                    const size_t first = instants > 256 ? instants - 256 : 0;
                    if (instants >= 100) {
                        EXPECT_GT(
                            TailSnrDb(pcm, r.pcm, static_cast<size_t>(o.channels), delay, first),
                            15.0);
                    }
                }
            }
        }
    }
}

TEST(CInterfaceDecode, FrameCountFollowsTheTailRule) {
    // No audio, no frame; otherwise two at least, and exactly enough to pass the delay.
    for (int layer : {1, 2}) {
        const mpenc_options o = MakeOptions(layer, 44100, MPENC_MODE_STEREO, 192);
        const size_t s = static_cast<size_t>(FrameInstants(layer));
        const size_t delay = static_cast<size_t>(Delay(layer));
        const size_t cases[][2] = {{0, 0},
                                   {1, 2},
                                   {s, layer == 1 ? 3u : 2u},
                                   {2 * s - delay, 2},
                                   {2 * s - delay + 1, 3},
                                   {10 * s, 10 + (delay + s - 1) / s},
                                   {10 * s - delay, 10}};
        for (const auto& c : cases) {
            SCOPED_TRACE("layer " + std::to_string(layer) + ", " + std::to_string(c[0]) +
                         " instants");
            const std::vector<int16_t> pcm(c[0] * 2, 0);
            const std::vector<uint8_t> stream = EncodeThroughC(o, pcm, {777});
            std::vector<FrameInfo> frames;
            std::string error;
            ASSERT_TRUE(ParseFrames(stream.data(), stream.size(), frames, error)) << error;
            EXPECT_EQ(frames.size(), c[1]);
        }
    }
}

TEST(CInterfaceDecode, DefaultStreamKeepsItsFirstFrameInFfmpeg) {
    // The defaults' first stream: 440 Hz left, 660 Hz right, 10 s at 44.1 kHz, 128 kbit/s.
    // ffmpeg drops a first frame whose channel mode differs from the second's, so it returns
    // as many frames as libmpg123 only when the encoding keeps the two alike.
    mpenc_options o;
    ASSERT_EQ(mpenc_options_init(&o), MPENC_OK);
    o.bitrate = 128;
    constexpr int kInstants = 441000;
    const std::vector<int16_t> left = MakeSine(44100, 1, kInstants, 440.0, 16000.0);
    const std::vector<int16_t> right = MakeSine(44100, 1, kInstants, 660.0, 16000.0);
    std::vector<int16_t> pcm(2 * kInstants);
    for (size_t i = 0; i < kInstants; ++i) {
        pcm[2 * i] = left[i];
        pcm[2 * i + 1] = right[i];
    }
    const std::vector<uint8_t> stream = EncodeThroughC(o, pcm, {4096});
    const DecodeResult mpg123 = DecodeWithMpg123(stream);
    const DecodeResult ffmpeg = DecodeWithFfmpeg(stream, 2);
    ASSERT_TRUE(mpg123.Clean());
    ASSERT_TRUE(ffmpeg.errors.empty()) << ffmpeg.errors.front();
    EXPECT_EQ(mpg123.frames.size(), ExpectedFrames(2, kInstants));
    EXPECT_EQ(ffmpeg.SamplesPerChannel(), mpg123.frames.size() * 1152);
    EXPECT_EQ(mpg123.SamplesPerChannel(), mpg123.frames.size() * 1152);
}

}  // namespace
}  // namespace HalyxMpEncoder::test
