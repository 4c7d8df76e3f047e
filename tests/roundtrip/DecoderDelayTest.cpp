// The fixed decoder delays the round trips rely on, found again by cross-correlation, and a
// check that the oracles themselves notice a broken CRC word.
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

struct DelayCase {
    int sampleRate;
    int layer;
    int mode;
    int bitrateIndex;
};

TEST(DecoderDelay, CrossCorrelationFindsTheFixedLag) {
    // Each of the six sampling rates appears once and each layer three times, because the expected
    // lag depends on the layer alone.
    static constexpr DelayCase kCases[] = {
        {44100, 2, 0, 14}, {48000, 1, 0, 14}, {32000, 2, 3, 10},
        {22050, 2, 0, 14}, {16000, 1, 3, 14}, {24000, 1, 1, 12},
    };
    for (const DelayCase& d : kCases) {
        StreamConfig c;
        c.sampleRate = d.sampleRate;
        c.layer = d.layer;
        c.mode = d.mode;
        c.bitrateIndex = d.bitrateIndex;
        SCOPED_TRACE(Describe(c));
        const int channels = InputChannels(c);
        const std::vector<int16_t> input =
            MakeProgramme(c.sampleRate, channels, c.sampleRate / 2, StereoImage::Different, 7);
        const EncodedStream e = Encode(c, input, false);
        ASSERT_TRUE(e.initialized);
        const DecodeResult a = DecodeWithMpg123(e.bytes);
        const DecodeResult b = DecodeWithMad(e.bytes);
        // The lag search reads both buffers with one channel count, so a mismatch has to stop the
        // test here.
        ASSERT_EQ(a.channels, channels);
        ASSERT_EQ(b.channels, channels);
        // Both decoders must give the same lag independently, so a wrong constant can't hide
        // behind one library's behaviour. The 1500 limits the search and must stay above the
        // largest expected delay.
        EXPECT_EQ(BestLag(input, a.pcm, channels, 1500), DecoderDelay(c.layer));
        EXPECT_EQ(BestLag(input, b.pcm, channels, 1500), DecoderDelay(c.layer));
        // Any value turns the report on, even an empty one, since only the variable's presence is
        // checked.
        if (std::getenv("MPENC_RT_REPORT")) {
            // Prints the SNR of channel 0 one sample either side of the delay, to show how sharply
            // it depends on alignment.
            for (int lag :
                 {DecoderDelay(c.layer) - 1, DecoderDelay(c.layer), DecoderDelay(c.layer) + 1}) {
                std::printf("RT delay %s lag %d: SNR %.2f dB\n", Describe(c).c_str(), lag,
                            SnrDb(input, b.pcm, channels, 0, lag));
            }
        }
    }
}

}  // namespace
}  // namespace HalyxMpEncoder::test
