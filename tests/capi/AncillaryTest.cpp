// Ancillary bytes through the C interface: the caller's bytes end every frame, read back by the
// frame checker from each frame in order; the decoders return as many samples as without them
// and complain of nothing; the record's bound on the count, the previous record revision and a
// failing callback.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "CapiSupport.h"
#include "Decoders.h"
#include "mpenc/mpenc.h"
#include "support/FrameChecker.h"
#include "support/Signals.h"

namespace HalyxMpEncoder::test {
namespace {

// The byte the test callback puts at position i of frame `frame`'s ancillary bytes.
uint8_t PatternByte(uint64_t frame, size_t i) {
    return static_cast<uint8_t>(frame * 37 + i * 11 + 1);
}

struct FillLog {
    std::vector<uint64_t> frames;  // the frame numbers the callback was given, in order
    size_t size = 0;
    bool allZero = true;  // every buffer arrived zeroed
    int failAt = -1;      // frame whose call fails; -1: none
};

int MPENC_C_CALL FillPattern(void* user, uint64_t frame, unsigned char* bytes, size_t size) {
    FillLog& log = *static_cast<FillLog*>(user);
    log.frames.push_back(frame);
    log.size = size;
    for (size_t i = 0; i < size; ++i) {
        log.allZero = log.allZero && bytes[i] == 0;
        bytes[i] = PatternByte(frame, i);
    }
    return static_cast<int>(frame) == log.failAt ? 1 : 0;
}

// The whole stream of `pcm` in calls of 1000 instants, with the pattern callback when `log`
// is not null.
std::vector<uint8_t> Encode(const mpenc_options& o, const std::vector<int16_t>& pcm, FillLog* log) {
    CEncoderPtr encoder = Create(o);
    if (!encoder) return {};
    if (log != nullptr) {
        EXPECT_EQ(mpenc_set_ancillary_callback(encoder.get(), FillPattern, log), MPENC_OK);
    }
    const size_t total = pcm.size() / static_cast<size_t>(o.channels);
    std::vector<uint8_t> stream;
    std::vector<uint8_t> out(mpenc_encode_bound(encoder.get(), 1000) +
                             mpenc_flush_bound(encoder.get()));
    for (size_t at = 0; at < total; at += 1000) {
        const size_t n = std::min<size_t>(1000, total - at);
        size_t written = 0;
        EXPECT_EQ(mpenc_encode_int16(encoder.get(), pcm.data() + at * o.channels, n, out.data(),
                                     out.size(), &written),
                  MPENC_OK);
        stream.insert(stream.end(), out.begin(), out.begin() + static_cast<long>(written));
    }
    size_t written = 0;
    EXPECT_EQ(mpenc_flush(encoder.get(), out.data(), out.size(), &written), MPENC_OK);
    stream.insert(stream.end(), out.begin(), out.begin() + static_cast<long>(written));
    return stream;
}

struct Case {
    int layer;
    int rate;
    int mode;
    int bitrate;
    int encoding;
    int crc;
    int bytes;
};

// Both encodings, both layers, MPEG-1 and MPEG-2 rates, with and without CRC, the DAB-sized 16
// bytes, 64, and the largest count the frame allows.
constexpr Case kCases[] = {
    {2, 48000, MPENC_MODE_JOINT_STEREO, 192, MPENC_ENCODING_IMPROVED, 0, 16},
    {2, 48000, MPENC_MODE_STEREO, 192, MPENC_ENCODING_REFERENCE, 1, 64},
    {2, 44100, MPENC_MODE_JOINT_STEREO, 128, MPENC_ENCODING_IMPROVED, 1, 16},
    {2, 24000, MPENC_MODE_MONO, 64, MPENC_ENCODING_IMPROVED, 0, 64},
    {2, 16000, MPENC_MODE_STEREO, 32, MPENC_ENCODING_REFERENCE, 0, 288 - 38},
    {1, 32000, MPENC_MODE_JOINT_STEREO, 384, MPENC_ENCODING_IMPROVED, 1, 16},
    {1, 48000, MPENC_MODE_MONO, 128, MPENC_ENCODING_REFERENCE, 0, 128 - 38},
};

std::string Name(const Case& c) {
    mpenc_options o = MakeOptions(c.layer, c.rate, c.mode, c.bitrate, c.crc);
    o.encoding = c.encoding;
    return Describe(o) + ", " + std::to_string(c.bytes) + " ancillary bytes";
}

TEST(CInterfaceAncillary, EveryFrameEndsInTheCallersBytes) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(Name(c));
        mpenc_options o = MakeOptions(c.layer, c.rate, c.mode, c.bitrate, c.crc);
        o.encoding = c.encoding;
        o.ancillary_bytes = c.bytes;
        const std::vector<int16_t> pcm =
            MakeProgramme(c.rate, o.channels, 20 * 1152 + 77, StereoImage::Different, 5);
        FillLog log;
        const std::vector<uint8_t> stream = Encode(o, pcm, &log);

        std::vector<std::vector<uint8_t>> ancillary;
        std::string error;
        ASSERT_TRUE(ReadAncillaryBytes(stream.data(), stream.size(), c.bytes, ancillary, error))
            << error;
        const size_t instants = pcm.size() / static_cast<size_t>(o.channels);
        ASSERT_EQ(ancillary.size(), ExpectedFrames(c.layer, instants));
        ASSERT_EQ(log.frames.size(), ancillary.size());
        EXPECT_EQ(log.size, static_cast<size_t>(c.bytes));
        EXPECT_TRUE(log.allZero);
        for (size_t k = 0; k < ancillary.size(); ++k) {
            EXPECT_EQ(log.frames[k], k);
            std::vector<uint8_t> expected(static_cast<size_t>(c.bytes));
            for (size_t i = 0; i < expected.size(); ++i) expected[i] = PatternByte(k, i);
            EXPECT_TRUE(ancillary[k] == expected) << "frame " << k;
        }
    }
}

// The bytes are skipped as ancillary data: each decoder returns the samples it returns without
// them and complains of nothing more (libmad and ffmpeg check the CRC words).
TEST(CInterfaceAncillary, DecodersReturnTheSameSamples) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(Name(c));
        mpenc_options o = MakeOptions(c.layer, c.rate, c.mode, c.bitrate, c.crc);
        o.encoding = c.encoding;
        const std::vector<int16_t> pcm =
            MakeProgramme(c.rate, o.channels, 12 * 1152 + 5, StereoImage::Different, 9);
        const std::vector<uint8_t> plain = Encode(o, pcm, nullptr);
        o.ancillary_bytes = c.bytes;
        FillLog log;
        const std::vector<uint8_t> carrying = Encode(o, pcm, &log);
        ASSERT_EQ(plain.size(), carrying.size());

        const DecodeResult decoded[][2] = {
            {DecodeWithMpg123(plain), DecodeWithMpg123(carrying)},
            {DecodeWithMad(plain), DecodeWithMad(carrying)},
            {DecodeWithFfmpeg(plain, o.channels), DecodeWithFfmpeg(carrying, o.channels)},
        };
        const char* names[] = {"libmpg123", "libmad", "ffmpeg"};
        for (size_t d = 0; d < 3; ++d) {
            SCOPED_TRACE(names[d]);
            ASSERT_TRUE(decoded[d][1].ran);
            // ffmpeg's Layer I CRC check disagrees with libmad's on joint-stereo frames with
            // or without the bytes; the bytes add no complaint.
            EXPECT_EQ(decoded[d][1].errors.size(), decoded[d][0].errors.size())
                << (decoded[d][1].errors.empty() ? "" : decoded[d][1].errors[0]);
            EXPECT_GT(decoded[d][1].pcm.size(), 0u);
            EXPECT_EQ(decoded[d][1].pcm.size(), decoded[d][0].pcm.size());
        }
    }
}

// The count is checked against the configuration's shortest frame; a record of the previous
// revision, which ends before the field, is read as 0.
TEST(CInterfaceAncillary, CountIsChecked) {
    struct Limit {
        int layer;
        int rate;
        int mode;
        int bitrate;
        int frameBytes;  // the unpadded frame
    };
    const Limit limits[] = {
        {2, 48000, MPENC_MODE_JOINT_STEREO, 192, 576},
        {2, 44100, MPENC_MODE_STEREO, 192, 626},
        {2, 22050, MPENC_MODE_MONO, 8, 52},
        {1, 44100, MPENC_MODE_STEREO, 448, 4 * 121},
        {1, 44100, MPENC_MODE_MONO, 32, 4 * 8},  // no room at all
    };
    for (const Limit& l : limits) {
        mpenc_options o = MakeOptions(l.layer, l.rate, l.mode, l.bitrate);
        SCOPED_TRACE(Describe(o));
        const int most = l.frameBytes - MPENC_ANCILLARY_RESERVE;
        for (int bytes : {-1, 0, 1, most, most + 1}) {
            SCOPED_TRACE(bytes);
            o.ancillary_bytes = bytes;
            char message[256];
            const bool allowed = bytes == 0 || (bytes > 0 && bytes <= most);
            const int result = mpenc_validate(&o, message, sizeof message);
            EXPECT_EQ(result, allowed ? MPENC_OK : MPENC_ERR_ANCILLARY_BYTES) << message;
            if (!allowed) {
                const std::string expected = "allowed 0 to " + std::to_string(most > 0 ? most : 0);
                EXPECT_NE(std::string(message).find(expected), std::string::npos) << message;
            }
        }
    }

    mpenc_options o = MakeOptions(2, 48000, MPENC_MODE_STEREO, 192);
    o.size = offsetof(mpenc_options, ancillary_bytes);
    o.ancillary_bytes = 77;  // past the record the caller says it has: never read
    EXPECT_EQ(mpenc_validate(&o, nullptr, 0), MPENC_OK);
    const std::vector<int16_t> pcm = MakeSine(48000, 2, 3000, 440.0, 9000);
    mpenc_options current = MakeOptions(2, 48000, MPENC_MODE_STEREO, 192);
    EXPECT_TRUE(EncodeThroughC(o, pcm, {1000}) == EncodeThroughC(current, pcm, {1000}));
}

// Without a callback the bytes are zeros; a callback that fails stops the stream, and every
// later call says so.
TEST(CInterfaceAncillary, CallbackContract) {
    mpenc_options o = MakeOptions(2, 48000, MPENC_MODE_STEREO, 192);
    o.ancillary_bytes = 16;
    const std::vector<int16_t> pcm = MakeSine(48000, 2, 5 * 1152, 440.0, 9000);
    const std::vector<uint8_t> zeros = Encode(o, pcm, nullptr);
    std::vector<std::vector<uint8_t>> ancillary;
    std::string error;
    ASSERT_TRUE(ReadAncillaryBytes(zeros.data(), zeros.size(), 16, ancillary, error)) << error;
    for (const auto& bytes : ancillary) EXPECT_TRUE(bytes == std::vector<uint8_t>(16, 0));

    CEncoderPtr encoder = Create(o);
    ASSERT_TRUE(encoder);
    FillLog log;
    log.failAt = 2;
    ASSERT_EQ(mpenc_set_ancillary_callback(encoder.get(), FillPattern, &log), MPENC_OK);
    std::vector<uint8_t> out(mpenc_encode_bound(encoder.get(), 5 * 1152));
    size_t written = 0;
    EXPECT_EQ(
        mpenc_encode_int16(encoder.get(), pcm.data(), 5 * 1152, out.data(), out.size(), &written),
        MPENC_ERR_ANCILLARY);
    EXPECT_EQ(mpenc_get_frame_count(encoder.get()), 2u);
    EXPECT_EQ(mpenc_flush(encoder.get(), out.data(), out.size(), &written), MPENC_ERR_ANCILLARY);
    EXPECT_EQ(mpenc_set_ancillary_callback(nullptr, FillPattern, &log), MPENC_ERR_NULL);
}

}  // namespace
}  // namespace HalyxMpEncoder::test
