// Initialize: header fields, table choice, subband limit, bound and frame size arithmetic.
#include <gtest/gtest.h>

#include "EncoderTestSupport.h"

namespace HalyxMpEncoder::test {
namespace {

struct ConfigCase {
    const char* name;
    EncoderConfig config;
    int version, samplingFrequency, bitrateIndex, headerMode, channels;
    int tableIndex, sblimit, bound;
    double averageSlots;
    int samplesPerCall;
};

// Changes its own copy of the record. It is needed because MakeConfig has no argument for
// modeExtension and leaves it 0.
EncoderConfig Joint(EncoderConfig c, int modeExtension) {
    c.modeExtension = modeExtension;
    return c;
}

TEST(Configuration, MapsTheRecordOntoTheStream) {
    // A bitrate that is zero or not in the list takes index 14, the highest rate: 384 / 8 = 48 in
    // Layer II, 448 / 32 = 14 in Layer I. Mode extension 2 puts the bound at (2 + 1) x 4 = 12.
    // Either channels 1 or mode 3 is enough to give header mode 3 and one channel.
    const ConfigCase cases[] = {
        {"44.1k L2 192 stereo", MakeConfig(44100, 2, 192, 0), 1, 0, 10, 0, 2, 1, 30, 30,
         1152 / 44.1 * 24, 2304},
        {"44.1k L1 192 stereo", MakeConfig(44100, 1, 192, 0), 1, 0, 6, 0, 2, -1, 32, 32,
         384 / 44.1 * 6, 768},
        {"11025 Hz labelled 44.1k", MakeConfig(11025, 2, 192, 0), 1, 0, 10, 0, 2, 1, 30, 30,
         1152 / 44.1 * 24, 2304},
        {"unlisted bitrate", MakeConfig(44100, 2, 200, 0), 1, 0, 14, 0, 2, 1, 30, 30,
         1152 / 44.1 * 48, 2304},
        {"zero bitrate", MakeConfig(48000, 1, 0, 0), 1, 1, 14, 0, 2, -1, 32, 32, 384 / 48.0 * 14,
         768},
        {"48k mono 48", MakeConfig(48000, 2, 48, 0, 1), 1, 1, 2, 3, 1, 2, 8, 8, 1152 / 48.0 * 6,
         1152},
        {"48k stereo 112", MakeConfig(48000, 2, 112, 0), 1, 1, 7, 0, 2, 0, 27, 27,
         1152 / 48.0 * 14, 2304},
        {"44.1k stereo 96", MakeConfig(44100, 2, 96, 0), 1, 0, 6, 0, 2, 2, 8, 8,
         1152 / 44.1 * 12, 2304},
        {"32k stereo 96", MakeConfig(32000, 2, 96, 0), 1, 2, 6, 0, 2, 3, 12, 12,
         1152 / 32.0 * 12, 2304},
        {"32k L2 384: 1728 slots", MakeConfig(32000, 2, 384, 0), 1, 2, 14, 0, 2, 1, 30, 30, 1728,
         2304},
        {"22.05k L2 64", MakeConfig(22050, 2, 64, 0), 0, 0, 8, 0, 2, 4, 30, 30,
         1152 / 22.05 * 8, 2304},
        {"22.05k L2 160", MakeConfig(22050, 2, 160, 0), 0, 0, 14, 0, 2, 4, 30, 30,
         1152 / 22.05 * 20, 2304},
        {"16k L1 mono", MakeConfig(16000, 1, 32, 3), 0, 2, 1, 3, 1, -1, 32, 32, 384 / 16.0,
         384},
        {"joint stereo ext 2", Joint(MakeConfig(44100, 2, 192, 1), 2), 1, 0, 10, 1, 2, 1, 30, 12,
         1152 / 44.1 * 24, 2304},
        {"channels 1 forces mono", MakeConfig(44100, 2, 96, 0, 1), 1, 0, 6, 3, 1, 1, 30, 30,
         1152 / 44.1 * 12, 1152},
        {"channels 2 with mode 3", MakeConfig(44100, 2, 96, 3, 2), 1, 0, 6, 3, 1, 1, 30, 30,
         1152 / 44.1 * 12, 1152},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        EncoderPtr e = NewInitialized(c.config);
        ASSERT_NE(e, nullptr);
        const FrameHeader& h = e->Header();
        const FrameParams& p = e->Params();
        EXPECT_EQ(h.version, c.version);
        EXPECT_EQ(h.samplingFrequency, c.samplingFrequency);
        EXPECT_EQ(h.bitrateIndex, c.bitrateIndex);
        EXPECT_EQ(h.mode, c.headerMode);
        EXPECT_EQ(p.channels, c.channels);
        EXPECT_EQ(p.tableIndex, c.tableIndex);
        EXPECT_EQ(p.sblimit, c.sblimit);
        EXPECT_EQ(p.bound, c.bound);
        EXPECT_NEAR(e->AverageSlots(), c.averageSlots, 1e-9);
        // The cast drops the fraction: 626.94 slots must give 626 whole ones, not 627.
        EXPECT_EQ(e->WholeSlots(), static_cast<int>(c.averageSlots));
        EXPECT_EQ(e->GetFrameSampleCount(), c.samplesPerCall);
        EXPECT_EQ(e->GetMaxFrameBytes(), 4096);
    }
}

TEST(Configuration, WorkedExampleFrameSize) {
    EncoderPtr e = NewInitialized(MakeConfig(44100, 2, 192, 0));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->WholeSlots(), 626);
    // 1152 x 24 / 44.1 = 626.9387755102, split into 626 whole slots and this remainder.
    EXPECT_NEAR(e->SlotFraction(), 0.9387755102, 1e-9);
    EncoderPtr exact = NewInitialized(MakeConfig(32000, 2, 384, 0));
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(exact->WholeSlots(), 1728);
    // Compared exactly, not with a tolerance: 1152 / 32 x 48 is 1728 with no rounding.
    EXPECT_EQ(exact->SlotFraction(), 0.0);
}

TEST(Configuration, OtherLayersAreAcceptedButEncodeNothing) {
    for (int layer : {0, 3, 7}) {
        SCOPED_TRACE(layer);
        EncoderPtr e = NewInitialized(MakeConfig(44100, layer, 128, 0));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetFrameSampleCount(), 0);
        // The 0xAA fill lets an untouched first byte be told from one written as zero.
        std::vector<unsigned char> out(4096, 0xAA);
        // Real samples are passed although the encoder asks for none, so the result 0 comes from
        // the layer and not from a null argument.
        const std::vector<short> pcm = TestPcm(2304);
        EXPECT_EQ(e->EncodeFrame(pcm.data(), out.data()), 0);
        EXPECT_EQ(out[0], 0xAA);
    }
}

TEST(Configuration, RefusesRecordsThatCannotGiveValidFrames) {
    struct Refusal {
        const char* name;
        EncoderConfig config;
        bool accepted;
    };
    // MakeConfig cannot set these fields, so each record starts from an accepted one and changes a
    // single field; a refusal can then have only that cause.
    EncoderConfig wideEmphasis = MakeConfig(44100, 2, 192, 0);
    wideEmphasis.emphasis = 4;
    EncoderConfig reservedEmphasis = MakeConfig(44100, 2, 192, 0);
    reservedEmphasis.emphasis = 2;
    EncoderConfig ccittEmphasis = MakeConfig(44100, 2, 192, 0);
    ccittEmphasis.emphasis = 3;
    EncoderConfig wideOriginal = MakeConfig(44100, 2, 192, 0);
    wideOriginal.original = 2;
    EncoderConfig wideExtension = MakeConfig(44100, 2, 192, 1);
    wideExtension.modeExtension = 4;
    const Refusal cases[] = {
        {"emphasis 4", wideEmphasis, false},
        {"emphasis 2 is reserved", reservedEmphasis, false},
        {"emphasis 3 (CCITT J.17)", ccittEmphasis, true},
        {"original 2", wideOriginal, false},
        {"mode extension 4", wideExtension, false},
        {"mode 4 with two channels", MakeConfig(44100, 2, 192, 4), false},
        {"mode 4 with one channel is mono", MakeConfig(44100, 2, 96, 4, 1), true},
        // Layer I at 32 kbit/s: 256-bit frames, but 32 + 2 x 32 x 4 bits of fixed fields.
        {"L1 32 stereo", MakeConfig(44100, 1, 32, 0), false},
        {"L1 32 dual", MakeConfig(48000, 1, 32, 2), false},
        {"L1 32 joint (bound 4 fits)", MakeConfig(44100, 1, 32, 1), true},
        {"L1 32 joint with CRC", MakeConfig(44100, 1, 32, 1, 2, 1), true},
        {"L1 32 mono", MakeConfig(32000, 1, 32, 3, 1, 1), true},
        {"L1 64 stereo", MakeConfig(48000, 1, 64, 0, 2, 1), true},
        {"LSF L1 32 stereo", MakeConfig(24000, 1, 32, 0), true},
        {"LSF L2 8 stereo", MakeConfig(24000, 2, 8, 0, 2, 1), true},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // NewInitialized would return null both for a refused record and for a failed creation;
        // separate steps keep the two apart.
        EncoderPtr e = NewEncoder();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Initialize(&c.config), c.accepted);
    }
}

TEST(Configuration, IsConfiguredOnce) {
    EncoderPtr e = NewEncoder();
    ASSERT_NE(e, nullptr);
    // A null record is refused without using up the one configuration, as the next call shows.
    EXPECT_FALSE(e->Initialize(nullptr));
    const EncoderConfig first = MakeConfig(48000, 1, 384, 0);
    ASSERT_TRUE(e->Initialize(&first));
    const EncoderConfig second = MakeConfig(44100, 2, 128, 3, 1);
    EXPECT_FALSE(e->Initialize(&second));
    // Layer 1 and 384 x 2 = 768 values belong to the first record; the second would have given
    // layer 2 and 1152.
    EXPECT_EQ(e->Header().layer, 1);
    EXPECT_EQ(e->GetFrameSampleCount(), 768);
    // A refused configuration leaves the encoder free to be configured properly.
    EncoderPtr retry = NewEncoder();
    const EncoderConfig bad = MakeConfig(44100, 1, 32, 0);
    EXPECT_FALSE(retry->Initialize(&bad));
    const EncoderConfig good = MakeConfig(44100, 1, 32, 1);
    EXPECT_TRUE(retry->Initialize(&good));
}

}  // namespace
}  // namespace HalyxMpEncoder::test
