// The C interface against the five-slot one, and its call contract.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "CapiSupport.h"
#include "mpenc/MpEncoder.h"
#include "mpenc/mpenc.h"
#include "support/FrameChecker.h"
#include "support/Signals.h"

namespace HalyxMpEncoder::test {
namespace {

// Drives the encoder through its C functions and checks what comes back: bytes, status codes,
// written counts and frame counts. Several tests encode a programme with EncodeThroughC as the
// expected stream and then repeat the work in a harder way, such as with a buffer one byte short,
// through a callback or beside a second encoder. The calls follow one order: create, optionally
// set the callback, encode in pieces of any length, then a successful flush, after which the
// encoder takes no more input. Collected is the state a test shares with Collect through the user
// pointer, so it has to live as long as its encoder is being fed.
struct EquivalenceCase {
    int layer;
    int rate;
    int mode;
    int bitrate;
    int crc;
};

// Layers, every rate, every mode, CRC, low and high bitrates; one case carries every header bit
// and one a pair that needs allow_nonstandard.
constexpr EquivalenceCase kEquivalenceCases[] = {
    {2, 44100, MPENC_MODE_JOINT_STEREO, 192, 0}, {2, 44100, MPENC_MODE_STEREO, 128, 1},
    {2, 48000, MPENC_MODE_DUAL_CHANNEL, 384, 1}, {2, 32000, MPENC_MODE_MONO, 64, 0},
    {2, 22050, MPENC_MODE_JOINT_STEREO, 64, 0},  {2, 16000, MPENC_MODE_MONO, 8, 1},
    {2, 24000, MPENC_MODE_STEREO, 160, 0},       {2, 48000, MPENC_MODE_STEREO, 56, 0},
    {1, 48000, MPENC_MODE_STEREO, 384, 0},       {1, 44100, MPENC_MODE_JOINT_STEREO, 32, 1},
    {1, 32000, MPENC_MODE_MONO, 96, 1},          {1, 16000, MPENC_MODE_DUAL_CHANNEL, 128, 0},
    {1, 22050, MPENC_MODE_JOINT_STEREO, 256, 0},
};

// The five-slot interface supplies the expected bytes once per case; the C interface then has to
// reproduce them for each list of call lengths. A length of 1 or 7 fills a frame over many calls,
// 1151 stops one instant short of a Layer II frame, and 5000 completes several frames in one call.
TEST(CInterface, ReferenceFramesAreTheFiveSlotFrames) {
    const std::vector<std::vector<size_t>> patterns = {
        {1}, {7}, {1151}, {5000}, {1, 7, 1151, 5000, 384, 2}};
    for (const EquivalenceCase& ec : kEquivalenceCases) {
        mpenc_options o = MakeOptions(ec.layer, ec.rate, ec.mode, ec.bitrate, ec.crc);
        // Layer II stereo at 56 kbit/s is refused with MPENC_ERR_NONSTANDARD unless this flag is
        // set.
        if (ec.bitrate == 56) o.allow_nonstandard = 1;
        if (ec.rate == 32000) {
            o.private_bit = o.copyright = o.original = 1;
            o.emphasis = MPENC_EMPHASIS_CCITT_J17;
        }
        // For Layer II this is 5 * 1152 + 333 = 6093 instants, for Layer I 5 * 384 + 333 = 2253,
        // so flushing always has a partly filled frame to finish.
        SCOPED_TRACE(Describe(o));
        // Several frames and a part-frame tail.
        const size_t instants = static_cast<size_t>(5 * FrameInstants(ec.layer) + 333);
        const std::vector<int16_t> pcm = MakeProgramme(
            ec.rate, o.channels, static_cast<int>(instants), StereoImage::Different, 11);
        const std::vector<uint8_t> reference =
            EncodeThroughFiveSlots(o, pcm, ExpectedFrames(ec.layer, instants));
        // Two empty streams would compare equal below, so an encode that produced nothing has to
        // stop the test here.
        ASSERT_FALSE(reference.empty());
        EXPECT_TRUE(IsValidStream(reference.data(), reference.size()));
        for (const std::vector<size_t>& calls : patterns) {
            SCOPED_TRACE("first call length " + std::to_string(calls[0]) + " of " +
                         std::to_string(calls.size()));
            const std::vector<uint8_t> stream = EncodeThroughC(o, pcm, calls);
            // Equal sizes are needed before the byte loop, which indexes the reference with a
            // position bounded only by the length of the other stream.
            ASSERT_EQ(stream.size(), reference.size());
            // The index of the first difference tells which frame went wrong, where comparing the
            // vectors would only print their contents.
            size_t first = 0;
            while (first < stream.size() && stream[first] == reference[first]) ++first;
            EXPECT_EQ(first, stream.size()) << "first differing byte";
        }
    }
}

TEST(CInterface, ImprovedEncodingIsAnotherValidStreamOfTheSameShape) {
    // 22.05 kHz, where the reference has no psychoacoustic model, and 44.1 kHz joint stereo,
    // where the improved encoding keeps the first two frames' channel mode alike.
    for (const EquivalenceCase& ec :
         {EquivalenceCase{2, 22050, MPENC_MODE_STEREO, 96, false},
          EquivalenceCase{2, 44100, MPENC_MODE_JOINT_STEREO, 128, true}}) {
        mpenc_options o = MakeOptions(ec.layer, ec.rate, ec.mode, ec.bitrate, ec.crc);
        SCOPED_TRACE(Describe(o));
        // The third argument is the length in instants, so passing the rate gives one second of
        // audio: 22050 instants are a little over 19 frames of 1152.
        const std::vector<int16_t> pcm =
            MakeProgramme(ec.rate, o.channels, ec.rate, StereoImage::Different, 5);
        const std::vector<uint8_t> reference = EncodeThroughC(o, pcm, {4096});
        o.encoding = MPENC_ENCODING_IMPROVED;
        const std::vector<uint8_t> improved = EncodeThroughC(o, pcm, {4096});
        // If the two were equal, the encoding option would have had no effect and the shape checks
        // below would prove nothing.
        EXPECT_NE(improved, reference);
        std::vector<FrameInfo> a, b;
        std::string error;
        ASSERT_TRUE(ParseFrames(reference.data(), reference.size(), a, error)) << error;
        ASSERT_TRUE(ParseFrames(improved.data(), improved.size(), b, error)) << error;
        ASSERT_EQ(a.size(), b.size());
        // The mode comparison indexes the first two frames, so the test must stop if there are
        // fewer.
        ASSERT_GE(b.size(), 2u);
        EXPECT_EQ(b[0].mode, b[1].mode);
    }
}

TEST(CInterface, NullPointersAreRefused) {
    mpenc_options o;
    EXPECT_EQ(mpenc_options_init(nullptr), MPENC_ERR_NULL);
    ASSERT_EQ(mpenc_options_init(&o), MPENC_OK);
    char message[128];
    EXPECT_EQ(mpenc_validate(nullptr, message, sizeof message), MPENC_ERR_NULL);
    EXPECT_STREQ(message, "options is null");
    EXPECT_EQ(mpenc_create(&o, nullptr, message, sizeof message), MPENC_ERR_NULL);
    // A valid but wrong address stands in the output pointer, so the null check after the failed
    // create shows that the library cleared it and did not just leave it alone.
    mpenc_encoder* raw = reinterpret_cast<mpenc_encoder*>(&o);  // must be overwritten
    EXPECT_EQ(mpenc_create(nullptr, &raw, nullptr, 0), MPENC_ERR_NULL);
    EXPECT_EQ(raw, nullptr);

    // Starts at a value no refused call may leave behind: an error has to report zero bytes
    // written.
    size_t written = 99;
    int16_t pcm[4] = {};
    unsigned char out[8];
    EXPECT_EQ(mpenc_encode_int16(nullptr, pcm, 1, out, sizeof out, &written), MPENC_ERR_NULL);
    EXPECT_EQ(written, 0u);
    // With everything null, the missing encoder is reported and the null written pointer is not
    // dereferenced.
    EXPECT_EQ(mpenc_encode_float(nullptr, nullptr, 0, nullptr, 0, nullptr), MPENC_ERR_NULL);
    EXPECT_EQ(mpenc_flush(nullptr, out, sizeof out, &written), MPENC_ERR_NULL);
    EXPECT_EQ(mpenc_set_callback(nullptr, nullptr, nullptr), MPENC_ERR_NULL);
    EXPECT_EQ(mpenc_encode_bound(nullptr, 5000), 0u);
    EXPECT_EQ(mpenc_flush_bound(nullptr), 0u);
    EXPECT_EQ(mpenc_get_delay(nullptr), 0);
    EXPECT_EQ(mpenc_get_frame_samples(nullptr), 0);
    EXPECT_EQ(mpenc_get_frame_count(nullptr), 0u);
    // Like free, destroying null has to be a harmless no-op, so callers can clean up after a
    // failed create without a test.
    mpenc_destroy(nullptr);

    CEncoderPtr e = Create(o);
    ASSERT_TRUE(e);
    // No samples need no pointer; samples do, and so does a call that completes a frame.
    EXPECT_EQ(mpenc_encode_int16(e.get(), nullptr, 0, nullptr, 0, &written), MPENC_OK);
    EXPECT_EQ(mpenc_encode_int16(e.get(), nullptr, 1, out, sizeof out, &written), MPENC_ERR_NULL);
    // The default options are Layer II with two channels, so 2 * 1152 samples are exactly one
    // frame.
    std::vector<int16_t> frame(2 * 1152, 100);
    EXPECT_EQ(mpenc_encode_int16(e.get(), frame.data(), 1152, nullptr, 4096, &written),
              MPENC_ERR_NULL);
    // One instant short of a frame produces no output, so a null buffer of size zero is accepted.
    // It also shows that the two refused calls kept nothing: even the single instant of the first
    // would make 1 + 1151 = 1152 and complete a frame.
    EXPECT_EQ(mpenc_encode_int16(e.get(), frame.data(), 1151, nullptr, 0, &written), MPENC_OK);
    EXPECT_EQ(mpenc_get_frame_count(e.get()), 0u);
}

// A program built against the first revision's header holds a shorter record and links the
// function mpenc_options_init: the library must write no byte past that record, and read it.
TEST(CInterface, FirstRevisionRecordsAreFilledWithinTheirSize) {
    // The first revision's record ended just before ancillary_bytes, so that field's offset is the
    // size an older program allocates.
    constexpr size_t kFirstSize = offsetof(mpenc_options, ancillary_bytes);
    // The byte member allows every byte of the record to be filled and inspected, including those
    // past the first revision's end.
    union {
        mpenc_options options;
        unsigned char bytes[sizeof(mpenc_options)];
    } record;
    std::memset(record.bytes, 0xA5, sizeof record.bytes);
    // The parentheses round the name keep a function-like macro from expanding, so this calls the
    // linked function itself, as an older program does.
    ASSERT_EQ((mpenc_options_init)(&record.options), MPENC_OK);
    EXPECT_EQ(record.options.size, kFirstSize);
    for (size_t i = kFirstSize; i < sizeof record.bytes; ++i) {
        ASSERT_EQ(record.bytes[i], 0xA5) << "byte " << i << " written";
    }
    mpenc_encoder* encoder = nullptr;
    // The bytes past the short size still hold the 0xA5 filler, so create has to go by the size
    // field and not read the newer fields from them.
    ASSERT_EQ(mpenc_create(&record.options, &encoder, nullptr, 0), MPENC_OK);
    mpenc_destroy(encoder);

    // The sized call of this header fills the whole record; a size of no revision is refused
    // with nothing written.
    std::memset(record.bytes, 0xA5, sizeof record.bytes);
    EXPECT_EQ(mpenc_options_init_size(&record.options, kFirstSize + 1), MPENC_ERR_OPTIONS_SIZE);
    // The whole record is checked, the size field included: a refused size must not leave a
    // half-initialised record.
    for (unsigned char b : record.bytes) ASSERT_EQ(b, 0xA5);
    ASSERT_EQ(mpenc_options_init(&record.options), MPENC_OK);
    EXPECT_EQ(record.options.size, sizeof(mpenc_options));
    EXPECT_EQ(record.options.ancillary_bytes, 0);
}

TEST(CInterface, ShortBufferConsumesNothing) {
    const mpenc_options o = MakeOptions(2, 48000, MPENC_MODE_STEREO, 256);
    const std::vector<int16_t> pcm = MakeProgramme(48000, 2, 3000, StereoImage::Different, 3);
    // A frame holds 1152 instants, so 3000 give two complete frames and leave 3000 - 2304 = 696
    // for the flush.
    const std::vector<uint8_t> expected = EncodeThroughC(o, pcm, {3000});

    CEncoderPtr e = Create(o);
    ASSERT_TRUE(e);
    // 3000 instants complete two frames of at most 769 bytes each (768 and a padding slot).
    std::vector<unsigned char> out(mpenc_encode_bound(e.get(), 3000));
    ASSERT_GE(out.size(), 2u * 769u);
    size_t written = 1;
    // At 48 kHz and 256 kbit/s a frame is exactly 144 * 256000 / 48000 = 768 bytes, so the two
    // would need only 1536. The call is still refused at 1537, because the check uses the longest
    // possible frames and not the sizes that come out.
    EXPECT_EQ(mpenc_encode_int16(e.get(), pcm.data(), 3000, out.data(), 2 * 769 - 1, &written),
              MPENC_ERR_BUFFER_SMALL);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(mpenc_get_frame_count(e.get()), 0u);
    // The same call again with room: the stream is the one never refused.
    std::vector<uint8_t> stream;
    ASSERT_EQ(mpenc_encode_int16(e.get(), pcm.data(), 3000, out.data(), 2 * 769, &written),
              MPENC_OK);
    stream.insert(stream.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(written));
    // A flush refused for lack of room must not end the stream, or the repeat with the full bound
    // would return MPENC_ERR_FLUSHED.
    EXPECT_EQ(mpenc_flush(e.get(), out.data(), mpenc_flush_bound(e.get()) - 1, &written),
              MPENC_ERR_BUFFER_SMALL);
    ASSERT_EQ(mpenc_flush(e.get(), out.data(), mpenc_flush_bound(e.get()), &written), MPENC_OK);
    stream.insert(stream.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(written));
    EXPECT_EQ(stream, expected);
}

TEST(CInterface, BoundsSufficeForAnyCallSequence) {
    // Padding makes some frames a slot longer; the bounds must cover the longest.
    for (const EquivalenceCase& ec : {EquivalenceCase{2, 44100, MPENC_MODE_JOINT_STEREO, 192, 0},
                                      EquivalenceCase{1, 44100, MPENC_MODE_STEREO, 416, 1},
                                      EquivalenceCase{1, 22050, MPENC_MODE_MONO, 32, 0}}) {
        const mpenc_options o = MakeOptions(ec.layer, ec.rate, ec.mode, ec.bitrate, ec.crc);
        SCOPED_TRACE(Describe(o));
        CEncoderPtr e = Create(o);
        ASSERT_TRUE(e);
        const std::vector<int16_t> pcm =
            MakeProgramme(ec.rate, o.channels, 20000, StereoImage::Different, 5);
        // The lengths lie on or next to multiples of 384 and 1152, for example 383 then 1, or 2305
        // = 2 * 1152 + 1, so calls begin and end at many fill levels of a frame.
        const size_t lengths[] = {383, 1, 1152, 2305, 767, 384, 4000, 1153};
        std::vector<unsigned char> out;
        size_t done = 0, total = 0;
        // Stops while the longest call, 4000, still fits the programme. One round of the eight
        // lengths is 10145 instants, and the loop ends after 15 calls with 19137 done.
        for (size_t call = 0; done + 4000 < 20000; ++call) {
            const size_t n = lengths[call % 8];
            // The buffer is exactly the bound for this call, so a bound that is too small shows as
            // MPENC_ERR_BUFFER_SMALL. Layer II at 192 kbit/s and 44.1 kHz averages 626.9 bytes a
            // frame, so frames have 626 or 627 bytes and the bound must count the longer.
            out.assign(mpenc_encode_bound(e.get(), n), 0);
            size_t written = 0;
            ASSERT_EQ(mpenc_encode_int16(e.get(), pcm.data() + done * o.channels, n, out.data(),
                                         out.size(), &written),
                      MPENC_OK);
            total += written;
            done += n;
        }
        out.assign(mpenc_flush_bound(e.get()), 0);
        size_t written = 0;
        ASSERT_EQ(mpenc_flush(e.get(), out.data(), out.size(), &written), MPENC_OK);
        total += written;
        EXPECT_EQ(mpenc_get_frame_count(e.get()), ExpectedFrames(ec.layer, done));
        EXPECT_GT(total, 0u);
    }
}

// What Collect gathers over the life of one encoder; each encoder needs its own, or their frames
// would mix.
struct Collected {
    std::vector<uint8_t> bytes;
    int calls = 0;
    // The count starts at 0, so -1 matches no call and the callback succeeds throughout.
    int failAt = -1;  // the call that reports failure
};

int Collect(void* user, const unsigned char* data, size_t size) {
    auto* c = static_cast<Collected*>(user);
    // The old count is compared and then raised, so a failing call is counted but its bytes are
    // not stored. With failAt 1, the first call stores its frame, the second returns 1, and calls
    // ends at 2.
    if (c->calls++ == c->failAt) return 1;
    c->bytes.insert(c->bytes.end(), data, data + size);
    return 0;
}

TEST(CInterface, CallbackReceivesTheSameFramesAndItsFailureSticks) {
    const mpenc_options o = MakeOptions(2, 32000, MPENC_MODE_MONO, 96, 1);
    const std::vector<int16_t> pcm = MakeProgramme(32000, 1, 6000, StereoImage::Different, 9);
    const std::vector<uint8_t> expected = EncodeThroughC(o, pcm, {6000});

    Collected collected;
    CEncoderPtr e = Create(o);
    ASSERT_TRUE(e);
    ASSERT_EQ(mpenc_set_callback(e.get(), Collect, &collected), MPENC_OK);
    size_t written = 0;
    // With a callback set the frames go there, so the output buffer may be null and its size zero
    // even when the call completes frames.
    ASSERT_EQ(mpenc_encode_int16(e.get(), pcm.data(), 2500, nullptr, 0, &written), MPENC_OK);
    ASSERT_EQ(mpenc_encode_int16(e.get(), pcm.data() + 2500, 3500, nullptr, 0, &written), MPENC_OK);
    ASSERT_EQ(mpenc_flush(e.get(), nullptr, 0, &written), MPENC_OK);
    EXPECT_EQ(collected.bytes, expected);
    // The callback runs once per frame. 6000 instants and the delay of 481 make 6481, which takes
    // six frames of 1152.
    EXPECT_EQ(collected.calls, static_cast<int>(ExpectedFrames(2, 6000)));

    Collected failing;
    failing.failAt = 1;
    CEncoderPtr f = Create(o);
    ASSERT_TRUE(f);
    ASSERT_EQ(mpenc_set_callback(f.get(), Collect, &failing), MPENC_OK);
    // These 6000 instants complete five frames, but the failure at the second has to stop the call
    // before the others are delivered.
    EXPECT_EQ(mpenc_encode_int16(f.get(), pcm.data(), 6000, nullptr, 0, &written), MPENC_ERR_WRITE);
    EXPECT_EQ(failing.bytes.size(), written);  // the frame before the failure
    EXPECT_EQ(failing.calls, 2);
    // The error is permanent: later encodes and the flush return it without running the callback
    // again, which the unchanged count of 2 confirms.
    EXPECT_EQ(mpenc_encode_int16(f.get(), pcm.data(), 10, nullptr, 0, &written), MPENC_ERR_WRITE);
    EXPECT_EQ(mpenc_flush(f.get(), nullptr, 0, &written), MPENC_ERR_WRITE);
    EXPECT_EQ(failing.calls, 2);
}

TEST(CInterface, FlushEndsTheStream) {
    const mpenc_options o = MakeOptions(1, 48000, MPENC_MODE_STEREO, 192);
    CEncoderPtr e = Create(o);
    ASSERT_TRUE(e);
    EXPECT_EQ(mpenc_get_delay(e.get()), 545);
    EXPECT_EQ(mpenc_get_frame_samples(e.get()), 384);
    std::vector<unsigned char> out(mpenc_flush_bound(e.get()));
    // A nonzero start shows that the flush of an empty stream really writes zero.
    size_t written = 7;
    // A stream without audio has no frame.
    ASSERT_EQ(mpenc_flush(e.get(), out.data(), out.size(), &written), MPENC_OK);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(mpenc_get_frame_count(e.get()), 0u);
    const int16_t pcm[2] = {1000, -1000};
    EXPECT_EQ(mpenc_encode_int16(e.get(), pcm, 1, out.data(), out.size(), &written),
              MPENC_ERR_FLUSHED);
    // Before the flush a call with no samples succeeds even with null pointers; afterwards the
    // ended stream is reported first.
    EXPECT_EQ(mpenc_encode_float(e.get(), nullptr, 0, nullptr, 0, &written), MPENC_ERR_FLUSHED);
    EXPECT_EQ(mpenc_flush(e.get(), out.data(), out.size(), &written), MPENC_ERR_FLUSHED);

    const mpenc_options two = MakeOptions(2, 44100, MPENC_MODE_MONO, 64);
    CEncoderPtr g = Create(two);
    ASSERT_TRUE(g);
    EXPECT_EQ(mpenc_get_delay(g.get()), 481);
    EXPECT_EQ(mpenc_get_frame_samples(g.get()), 1152);
}

TEST(CInterface, ErrorStringsAndVersions) {
    const int codes[] = {MPENC_OK,
                         MPENC_ERR_OPTIONS_SIZE,
                         MPENC_ERR_ENCODING,
                         MPENC_ERR_LAYER,
                         MPENC_ERR_SAMPLE_RATE,
                         MPENC_ERR_CHANNELS,
                         MPENC_ERR_MODE,
                         MPENC_ERR_MODE_CHANNELS,
                         MPENC_ERR_BITRATE,
                         MPENC_ERR_NONSTANDARD,
                         MPENC_ERR_FLAG,
                         MPENC_ERR_EMPHASIS,
                         MPENC_ERR_FRAME_TOO_SHORT,
                         MPENC_ERR_NULL,
                         MPENC_ERR_NO_MEMORY,
                         MPENC_ERR_BUFFER_SMALL,
                         MPENC_ERR_FLUSHED,
                         MPENC_ERR_WRITE,
                         MPENC_ERR_INTERNAL};
    // Codes outside the list share one fallback text, whether positive or negative, and a listed
    // code that returned it would be missing its own message.
    const std::string unknown = mpenc_strerror(12345);
    EXPECT_EQ(std::string(mpenc_strerror(-99)), unknown);
    std::vector<std::string> seen;
    for (int code : codes) {
        SCOPED_TRACE(code);
        const std::string text = mpenc_strerror(code);
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text, unknown);
        // Each text is compared with those of the codes before it, so over the loop every pair is
        // covered.
        for (const std::string& other : seen) EXPECT_NE(text, other);
        seen.push_back(text);
    }
    EXPECT_STREQ(mpenc_version(), MPENC_PROJECT_VERSION);
    EXPECT_EQ(mpenc_api_version(), MPENC_API_VERSION);
    EXPECT_EQ(GetInterfaceVersion(), 0x0101);
}

TEST(CInterface, EncodersKeepNoSharedState) {
    // Two encoders fed in alternation make the streams each makes alone.
    const mpenc_options a = MakeOptions(2, 44100, MPENC_MODE_JOINT_STEREO, 128);
    const mpenc_options b = MakeOptions(1, 32000, MPENC_MODE_MONO, 128);
    const std::vector<int16_t> pa = MakeProgramme(44100, 2, 4000, StereoImage::Different, 1);
    const std::vector<int16_t> pb = MakeProgramme(32000, 1, 4000, StereoImage::Different, 2);
    CEncoderPtr ea = Create(a), eb = Create(b);
    ASSERT_TRUE(ea && eb);
    Collected ca, cb;
    mpenc_set_callback(ea.get(), Collect, &ca);
    mpenc_set_callback(eb.get(), Collect, &cb);
    // Steps of 500 fit neither 1152 nor 384, so each encoder is usually holding part of a frame
    // when the other one runs, and state they shared would be overwritten.
    for (size_t at = 0; at < 4000; at += 500) {
        // The first programme is stereo, so its sample offset is twice the instant; the mono one
        // uses the instant itself.
        ASSERT_EQ(mpenc_encode_int16(ea.get(), pa.data() + 2 * at, 500, nullptr, 0, nullptr),
                  MPENC_OK);
        ASSERT_EQ(mpenc_encode_int16(eb.get(), pb.data() + at, 500, nullptr, 0, nullptr), MPENC_OK);
    }
    ASSERT_EQ(mpenc_flush(ea.get(), nullptr, 0, nullptr), MPENC_OK);
    ASSERT_EQ(mpenc_flush(eb.get(), nullptr, 0, nullptr), MPENC_OK);
    // Each expected stream comes from an encoder of its own, fed without the other in between.
    EXPECT_EQ(ca.bytes, EncodeThroughC(a, pa, {4000}));
    EXPECT_EQ(cb.bytes, EncodeThroughC(b, pb, {4000}));
}

}  // namespace
}  // namespace HalyxMpEncoder::test
