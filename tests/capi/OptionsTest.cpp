// The option checks: each refusal's code and message, and agreement with what the five-slot
// interface accepts over every layer, rate, mode, bitrate and CRC setting.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CapiSupport.h"
#include "mpenc/MpEncoder.h"
#include "mpenc/mpenc.h"

namespace HalyxMpEncoder::test {
namespace {

// Checks which options the library accepts and what it says about the others. Each refusal starts
// from the defaults, changes one setting or a small group, and looks for the code and for phrases
// of the message from both mpenc_validate and mpenc_create. Separate tests cover sizes beyond 32
// bits, the default values, and messages cut to a short buffer. The last test walks through the
// combinations of layer, rate, mode, bitrate and CRC and compares the verdict with what the
// five-slot encoder's Initialize accepts. The change function works on a record that is already
// initialised, so it sets only the fields that matter.
struct RefusalCase {
    const char* what;
    std::function<void(mpenc_options&)> change;
    int code;
    std::vector<const char*> phrases;  // each must appear in the message
};

TEST(Options, EachRefusalNamesTheFieldTheValueAndWhatIsAllowed) {
    const RefusalCase cases[] = {
        {"size",
         [](mpenc_options& o) { o.size = 8; },
         MPENC_ERR_OPTIONS_SIZE,
         {"options size 8", "mpenc_options_init"}},
        {"encoding",
         [](mpenc_options& o) { o.encoding = 2; },
         MPENC_ERR_ENCODING,
         {"encoding 2", "MPENC_ENCODING_REFERENCE", "MPENC_ENCODING_IMPROVED"}},
        {"layer 3",
         [](mpenc_options& o) { o.layer = 3; },
         MPENC_ERR_LAYER,
         {"layer 3", "allowed 1 and 2"}},
        {"96 kHz",
         [](mpenc_options& o) { o.sample_rate = 96000; },
         MPENC_ERR_SAMPLE_RATE,
         {"sample_rate 96000 Hz", "32000, 44100, 48000", "16000, 22050, 24000"}},
        {"rate 0",
         [](mpenc_options& o) { o.sample_rate = 0; },
         MPENC_ERR_SAMPLE_RATE,
         {"sample_rate 0 Hz"}},
        {"three channels",
         [](mpenc_options& o) { o.channels = 3; },
         MPENC_ERR_CHANNELS,
         {"channels 3", "allowed 1 and 2"}},
        {"no channel",
         [](mpenc_options& o) { o.channels = 0; },
         MPENC_ERR_CHANNELS,
         {"channels 0"}},
        {"mode 4",
         [](mpenc_options& o) { o.mode = 4; },
         MPENC_ERR_MODE,
         {"mode 4", "3 (mono)", "-1 (auto)"}},
        {"mode -2", [](mpenc_options& o) { o.mode = -2; }, MPENC_ERR_MODE, {"mode -2"}},
        {"mono mode, two channels",
         [](mpenc_options& o) { o.mode = MPENC_MODE_MONO; },
         MPENC_ERR_MODE_CHANNELS,
         {"mode 3 (mono) with channels 2", "mono takes 1 channel"}},
        {"stereo mode, one channel",
         [](mpenc_options& o) {
             // The channel count has to change as well: with the default of two channels, dual
             // channel mode would be accepted.
             o.channels = 1;
             o.mode = MPENC_MODE_DUAL_CHANNEL;
         },
         MPENC_ERR_MODE_CHANNELS,
         {"mode 2 (dual channel) with channels 1", "2 channels"}},
        {"200 kbit/s",
         [](mpenc_options& o) { o.bitrate = 200; },
         MPENC_ERR_BITRATE,
         {"bitrate 200 kbit/s is not a Layer II bitrate at 44100 Hz",
          "allowed in joint stereo: 64, 96, 112, 128, 160, 192, 224, 256, 320, 384"}},
        {"free format",
         [](mpenc_options& o) { o.bitrate = 0; },
         MPENC_ERR_BITRATE,
         {"bitrate 0 kbit/s"}},
        {"MPEG-2 row",
         [](mpenc_options& o) {
             // The bitrate stays at the default 192, which is valid for Layer II at 44.1 kHz but
             // is not in the row for the lower rates. With the mode left on auto, one channel
             // makes the message speak of mono.
             o.sample_rate = 24000;
             o.channels = 1;
         },
         MPENC_ERR_BITRATE,
         {"bitrate 192 kbit/s is not a Layer II bitrate at 24000 Hz",
          "allowed in mono: 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160"}},
        {"Layer I row",
         [](mpenc_options& o) {
             o.layer = 1;
             o.bitrate = 384 + 64;
             o.sample_rate = 22050;
         },
         MPENC_ERR_BITRATE,
         {"bitrate 448 kbit/s is not a Layer I bitrate at 22050 Hz",
          "32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256"}},
        {"mono 256 kbit/s",
         [](mpenc_options& o) {
             // 256 is in the Layer II row, so this is not MPENC_ERR_BITRATE; only its pairing with
             // mono is refused, and the message has to name the flag that permits it.
             o.channels = 1;
             o.bitrate = 256;
         },
         MPENC_ERR_NONSTANDARD,
         {"bitrate 256 kbit/s in mono", "ISO/IEC 11172-3",
          "allowed in mono at 44100 Hz: 32, 48, 56, 64, 80, 96, 112, 128, 160, 192;",
          "allow_nonstandard"}},
        {"stereo 56 kbit/s",
         [](mpenc_options& o) {
             // The mode is set explicitly because auto with two channels would be reported as
             // joint stereo.
             o.mode = MPENC_MODE_STEREO;
             o.sample_rate = 48000;
             o.bitrate = 56;
         },
         MPENC_ERR_NONSTANDARD,
         {"bitrate 56 kbit/s in stereo", "allowed in stereo at 48000 Hz: 64, 96, 112, 128"}},
        {"crc 2", [](mpenc_options& o) { o.crc = 2; }, MPENC_ERR_FLAG, {"crc 2: allowed 0 and 1"}},
        {"private bit",
         [](mpenc_options& o) { o.private_bit = -1; },
         MPENC_ERR_FLAG,
         {"private_bit -1"}},
        {"copyright", [](mpenc_options& o) { o.copyright = 5; }, MPENC_ERR_FLAG, {"copyright 5"}},
        {"original", [](mpenc_options& o) { o.original = 2; }, MPENC_ERR_FLAG, {"original 2"}},
        {"allow_nonstandard",
         [](mpenc_options& o) { o.allow_nonstandard = 7; },
         MPENC_ERR_FLAG,
         {"allow_nonstandard 7"}},
        {"reserved emphasis",
         [](mpenc_options& o) { o.emphasis = 2; },
         MPENC_ERR_EMPHASIS,
         {"emphasis 2 is reserved", "0 (none), 1 (50/15 us) and 3 (CCITT J.17)"}},
        {"emphasis 4",
         [](mpenc_options& o) { o.emphasis = 4; },
         MPENC_ERR_EMPHASIS,
         {"emphasis 4:"}},
        {"Layer I 32 kbit/s stereo",
         [](mpenc_options& o) {
             // An unpadded frame has 8 slots of 4 bytes, 32 in all, but the header takes 4 bytes
             // and the bit allocation of two channels 2 * 32 * 4 bits = 32 bytes. Joint stereo
             // shares part of the allocation and fits, so the mode has to be set here.
             o.layer = 1;
             o.mode = MPENC_MODE_STEREO;
             o.bitrate = 32;
         },
         MPENC_ERR_FRAME_TOO_SHORT,
         {"bitrate 32 kbit/s: a Layer I frame at 44100 Hz in stereo is too short",
          "allowed: 64, 96, 128"}},
        {"Layer I 32 kbit/s dual channel with CRC",
         [](mpenc_options& o) {
             o.layer = 1;
             o.sample_rate = 48000;
             o.mode = MPENC_MODE_DUAL_CHANNEL;
             o.bitrate = 32;
             // The CRC adds two bytes to the 36 that header and allocation need, against the same
             // 32 available at 48 kHz.
             o.crc = 1;
         },
         MPENC_ERR_FRAME_TOO_SHORT,
         {"at 48000 Hz in dual channel with CRC"}},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        mpenc_options o;
        mpenc_options_init(&o);
        c.change(o);
        // Kept to show that validation only reads the record and does not correct or fill in
        // fields.
        const mpenc_options given = o;
        char message[512];
        EXPECT_EQ(mpenc_validate(&o, message, sizeof message), c.code);
        for (const char* phrase : c.phrases) {
            EXPECT_NE(std::strstr(message, phrase), nullptr)
                << "\"" << phrase << "\" not in \"" << message << "\"";
        }
        EXPECT_EQ(std::memcmp(&o, &given, sizeof o), 0);
        // A non-null start value, so the check below proves that a failed create sets the pointer
        // to null.
        mpenc_encoder* e = reinterpret_cast<mpenc_encoder*>(&o);
        char createMessage[512];
        EXPECT_EQ(mpenc_create(&o, &e, createMessage, sizeof createMessage), c.code);
        EXPECT_EQ(e, nullptr);
        // Both functions have to explain a refusal in the same words, so a caller may use either
        // one.
        EXPECT_STREQ(createMessage, message);
    }
}

TEST(Options, ASizePast32BitsIsRefusedAndPrintedWhole) {
    // A size that is the record's own modulo 2^32 must neither pass nor be shown as that.
    if (sizeof(size_t) <= 4) GTEST_SKIP() << "size_t has 32 bits here";
    mpenc_options o;
    mpenc_options_init(&o);
    // Cut to 32 bits this sum is exactly sizeof o, so a check or a print through a 32-bit type
    // would take it for the right size.
    const uint64_t size = (uint64_t{1} << 32) + sizeof o;
    o.size = static_cast<size_t>(size);
    char message[256];
    EXPECT_EQ(mpenc_validate(&o, message, sizeof message), MPENC_ERR_OPTIONS_SIZE);
    const std::string expected = "options size " + std::to_string(size) + ": ";
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // message begins with the full number.
    EXPECT_EQ(std::string(message).rfind(expected, 0), 0u) << message;
}

TEST(Options, DefaultsAndAutomaticModeAreAccepted) {
    mpenc_options o;
    ASSERT_EQ(mpenc_options_init(&o), MPENC_OK);
    EXPECT_EQ(o.size, sizeof o);
    EXPECT_EQ(o.layer, 2);
    EXPECT_EQ(o.sample_rate, 44100);
    EXPECT_EQ(o.channels, 2);
    EXPECT_EQ(o.bitrate, 192);
    EXPECT_EQ(o.mode, MPENC_MODE_AUTO);
    EXPECT_EQ(o.encoding, MPENC_ENCODING_IMPROVED);  // the tool's defaults
    EXPECT_EQ(o.original, 1);
    EXPECT_EQ(o.crc + o.private_bit + o.copyright + o.emphasis, 0);
    EXPECT_EQ(o.allow_nonstandard, 0);
    // Starts non-empty, so that the empty string below shows the library cleared the buffer on
    // success.
    char message[64] = "x";
    EXPECT_EQ(mpenc_validate(&o, message, sizeof message), MPENC_OK);
    EXPECT_STREQ(message, "");
    // Auto is joint stereo for two channels and mono for one: the same frames.
    const std::vector<int16_t> stereo(2 * 3000, 1200), mono(3000, 1200);
    mpenc_options joint = o;
    joint.mode = MPENC_MODE_JOINT_STEREO;
    EXPECT_EQ(EncodeThroughC(o, stereo, {3000}), EncodeThroughC(joint, stereo, {3000}));
    // The mode in o is still auto, so only the channel count decides that the same setting now
    // means mono.
    o.channels = 1;
    mpenc_options single = o;
    single.mode = MPENC_MODE_MONO;
    EXPECT_EQ(EncodeThroughC(o, mono, {3000}), EncodeThroughC(single, mono, {3000}));
}

TEST(Options, MessagesAreTruncatedAndTerminated) {
    mpenc_options o;
    mpenc_options_init(&o);
    o.bitrate = 200;
    char full[512];
    ASSERT_EQ(mpenc_validate(&o, full, sizeof full), MPENC_ERR_BITRATE);
    // Longer than the size passed below, so a write past that size lands in a byte the test can
    // look at.
    char small[17];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(mpenc_validate(&o, small, 12), MPENC_ERR_BITRATE);
    // A size of 12 leaves room for 11 characters and the terminator, and the cut message has to be
    // the start of the full one.
    EXPECT_EQ(std::string(small), std::string(full, 11));
    EXPECT_EQ(small[12], 'x');
    char one = 'x';
    // With room for one byte, only the terminator is written.
    EXPECT_EQ(mpenc_validate(&o, &one, 1), MPENC_ERR_BITRATE);
    EXPECT_EQ(one, '\0');
    // A size of zero means no message is wanted, whether the pointer is null or not; the code is
    // returned all the same.
    EXPECT_EQ(mpenc_validate(&o, nullptr, 0), MPENC_ERR_BITRATE);
    EXPECT_EQ(mpenc_validate(&o, &one, 0), MPENC_ERR_BITRATE);
}

// Every combination the checks accept initialises the five-slot encoder, and every one they
// refuse for the frame length it refuses too; the pair rule refuses exactly the listed pairs.
TEST(Options, ChecksAgreeWithTheFiveSlotInterface) {
    const int rates[] = {32000, 44100, 48000, 16000, 22050, 24000};
    // Indexed by rate group and then by layer less one: first the rows for 16, 22.05 and 24 kHz,
    // then those for 32, 44.1 and 48 kHz.
    const int rows[2][2][14] = {
        {{32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
        {{32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}},
    };
    // The totals guard the loop itself: if the expected rule and the library were wrong in the
    // same way, the comparisons would agree but these counts would not match the numbers below.
    int accepted = 0, short_frames = 0, nonstandard = 0;
    for (int layer = 1; layer <= 2; ++layer) {
        for (int rate : rates) {
            const bool mpeg1 = rate == 32000 || rate == 44100 || rate == 48000;
            for (int mode = 0; mode < 4; ++mode) {
                for (int bitrate : rows[mpeg1 ? 1 : 0][layer - 1]) {
                    for (int crc = 0; crc <= 1; ++crc) {
                        mpenc_options o = MakeOptions(layer, rate, mode, bitrate, crc);
                        SCOPED_TRACE(Describe(o));
                        // The rule written out independently of the library. In Layer II at the
                        // three higher rates, mono excludes 224, 256, 320 and 384, and the
                        // two-channel modes exclude 32, 48, 56 and 80.
                        const bool pair =
                            layer == 2 && mpeg1 &&
                            (mode == MPENC_MODE_MONO ? bitrate >= 224
                                                     : (bitrate == 32 || bitrate == 48 ||
                                                        bitrate == 56 || bitrate == 80));
                        // Validated before the flag is set and once more after it, so the
                        // difference between the two codes isolates the pair rule.
                        const int strict = mpenc_validate(&o, nullptr, 0);
                        o.allow_nonstandard = 1;
                        const int code = mpenc_validate(&o, nullptr, 0);
                        // The bitrates come from the rows of their own layer and rate, so with the
                        // flag set a short frame is the only refusal left.
                        EXPECT_TRUE(code == MPENC_OK || code == MPENC_ERR_FRAME_TOO_SHORT);
                        EXPECT_EQ(strict, pair && code == MPENC_OK ? MPENC_ERR_NONSTANDARD : code);

                        IHxMpEncoder* encoder = CreateMpEncoder();
                        ASSERT_NE(encoder, nullptr);
                        // Value initialisation zeroes the fields not assigned below, so Initialize
                        // does not see leftover stack contents.
                        EncoderConfig c{};
                        c.channels = o.channels;
                        c.sampleRate = rate;
                        c.layer = layer;
                        c.errorProtection = crc;
                        c.bitrate = bitrate;
                        c.mode = mode;
                        // The five-slot interface has no pair rule, so its result is compared with
                        // the code obtained with the flag set, not with the strict one.
                        EXPECT_EQ(encoder->Initialize(&c), code == MPENC_OK);
                        // Reached even when the expectation above fails, since EXPECT does not
                        // leave the test, so each round gives its encoder back.
                        encoder->Release();
                        // A comparison adds 1 or 0. The loops make 2 * 6 * 4 * 14 * 2 = 1344
                        // combinations, so with 8 short frames 1336 are accepted.
                        accepted += code == MPENC_OK;
                        short_frames += code == MPENC_ERR_FRAME_TOO_SHORT;
                        nonstandard += strict == MPENC_ERR_NONSTANDARD;
                    }
                }
            }
        }
    }
    // Layer I at 32 kbit/s and 44.1 or 48 kHz in stereo and dual channel, with and without CRC.
    EXPECT_EQ(short_frames, 8);
    // Three rates, 4 bitrates in three two-channel modes and 4 in mono, two CRC settings.
    EXPECT_EQ(nonstandard, 3 * (4 * 3 + 4) * 2);
    EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace HalyxMpEncoder::test
