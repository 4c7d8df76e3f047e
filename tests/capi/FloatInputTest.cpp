// Float input: full scale 1.0, rounded ties to even whatever the rounding mode, clipped, NaN as
// silence. Compared through the frames: a float programme must give the frames of the 16-bit
// programme the documented conversion makes of it.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>
#include <vector>

#include "CapiSupport.h"
#include "mpenc/mpenc.h"
#include "support/Signals.h"

namespace HalyxMpEncoder::test {
namespace {

// Checks how float samples become 16-bit ones, by comparing encoded streams. MakeInputs builds a
// float programme and the 16-bit programme it should turn into, with the conversion table's values
// planted at the same positions in both. EncodeFloats encodes the floats in calls of a chosen
// length, and the result has to equal the stream of the 16-bit twin, or of the same floats under
// another rounding mode. A wrong conversion is thus seen only through the bytes it changes in a
// frame.
struct Conversion {
    float in;
    int16_t out;
};

// One 16-bit code as a float. It is a power of two, so multiplying or dividing by it changes only
// the exponent and loses no bits.
constexpr float kStep = 1.0f / 32768.0f;
// Each entry pairs a float with the code it must become. A tie such as 32766.5 steps goes down to
// the even 32766, while -32767.5 goes to the even -32768.
const Conversion kConversions[] = {
    {0.0f, 0},
    {-0.0f, 0},
    {1.0f, 32767},  // full scale positive clips to the largest code
    {-1.0f, -32768},
    {2.0f, 32767},
    {-3.5f, -32768},
    {std::numeric_limits<float>::infinity(), 32767},
    {-std::numeric_limits<float>::infinity(), -32768},
    {std::numeric_limits<float>::quiet_NaN(), 0},
    {-std::numeric_limits<float>::quiet_NaN(), 0},
    {0.5f * kStep, 0},  // ties go to the even neighbour
    {1.5f * kStep, 2},
    {2.5f * kStep, 2},
    {-0.5f * kStep, 0},
    {-1.5f * kStep, -2},
    {-2.5f * kStep, -2},
    {3.2f * kStep, 3},
    {3.7f * kStep, 4},
    {-3.7f * kStep, -4},
    {32766.5f * kStep, 32766},
    {32767.25f * kStep, 32767},
    {-32767.5f * kStep, -32768},
    {0.25f, 8192},
};

// A 16-bit programme, as floats, with the conversion table's values spread over it.
void MakeInputs(int channels, int instants, std::vector<float>& floats,
                std::vector<int16_t>& shorts) {
    shorts = MakeProgramme(44100, channels, instants, StereoImage::Different, 21);
    floats.resize(shorts.size());
    // A 16-bit value fits a float's 24-bit significand, so this is exact and the round trip must
    // give back the same code.
    for (size_t i = 0; i < shorts.size(); ++i) floats[i] = shorts[i] * kStep;
    const size_t count = sizeof kConversions / sizeof kConversions[0];
    // The table has 23 entries and both 23 and 97 are odd, so in stereo the planted positions
    // alternate between the channels and each entry reaches both. One pass over the table takes 23
    // * 97 = 2231 samples.
    for (size_t i = 0; i < shorts.size(); i += 97) {
        const Conversion& c = kConversions[(i / 97) % count];
        floats[i] = c.in;
        shorts[i] = c.out;
    }
}

std::vector<uint8_t> EncodeFloats(const mpenc_options& o, const std::vector<float>& pcm,
                                  size_t call) {
    std::vector<uint8_t> stream;
    CEncoderPtr e = Create(o);
    // An empty stream makes the caller's comparison fail instead of passing a null encoder on.
    if (!e) return stream;
    const size_t channels = static_cast<size_t>(o.channels);
    const size_t instants = pcm.size() / channels;
    // Sized once, before any input, and used for each call, so the bound for this length has to
    // hold whatever part of a frame is already waiting.
    std::vector<unsigned char> out(mpenc_encode_bound(e.get(), call));
    for (size_t done = 0; done < instants; done += call) {
        const size_t n = std::min(call, instants - done);
        size_t written = 0;
        EXPECT_EQ(mpenc_encode_float(e.get(), pcm.data() + done * channels, n, out.data(),
                                     out.size(), &written),
                  MPENC_OK);
        stream.insert(stream.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(written));
    }
    // The flush has a bound of its own, so the buffer is resized before the last frames are taken.
    out.resize(mpenc_flush_bound(e.get()));
    size_t written = 0;
    EXPECT_EQ(mpenc_flush(e.get(), out.data(), out.size(), &written), MPENC_OK);
    stream.insert(stream.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(written));
    return stream;
}

TEST(FloatInput, ConvertsAsDocumented) {
    for (int mode : {MPENC_MODE_STEREO, MPENC_MODE_MONO}) {
        const mpenc_options o = MakeOptions(2, 44100, mode, 192);
        SCOPED_TRACE(Describe(o));
        std::vector<float> floats;
        std::vector<int16_t> shorts;
        MakeInputs(o.channels, 7000, floats, shorts);
        const std::vector<uint8_t> expected = EncodeThroughC(o, shorts, {7000});
        // The first run splits the input one instant short of a frame, the second passes it whole;
        // the conversion must not depend on how the calls divide it.
        EXPECT_EQ(EncodeFloats(o, floats, 1151), expected);
        EXPECT_EQ(EncodeFloats(o, floats, 7000), expected);
    }
}

TEST(FloatInput, RoundingModeOfTheCallerDoesNotMatter) {
    const mpenc_options o = MakeOptions(1, 48000, MPENC_MODE_JOINT_STEREO, 256);
    std::vector<float> floats;
    std::vector<int16_t> shorts;
    MakeInputs(2, 3000, floats, shorts);
    // Values halfway and off the grid, where a rounding mode would change the result.
    for (size_t i = 1; i < floats.size(); i += 5) floats[i] += 0.5f * kStep;
    const std::vector<uint8_t> nearest = EncodeFloats(o, floats, 500);
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        // The mode stays in force from create to flush, so the whole encode has to be independent
        // of it, not just the conversion.
        ASSERT_EQ(std::fesetround(mode), 0);
        const std::vector<uint8_t> stream = EncodeFloats(o, floats, 500);
        // Restored before the comparison, so that a failure report and the next round start from
        // the normal mode.
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(stream, nearest) << "rounding mode " << mode;
    }
}

TEST(FloatInput, MixesWithSixteenBitCalls) {
    const mpenc_options o = MakeOptions(2, 32000, MPENC_MODE_DUAL_CHANNEL, 192);
    std::vector<float> floats;
    std::vector<int16_t> shorts;
    MakeInputs(2, 5000, floats, shorts);
    CEncoderPtr e = Create(o);
    ASSERT_TRUE(e);
    std::vector<uint8_t> stream;
    std::vector<unsigned char> out(mpenc_encode_bound(e.get(), 700));
    // Eight calls, the last with 5000 - 4900 = 100 instants, alternate between the two functions.
    // As 700 is less than a frame of 1152, frames are filled from both kinds of input.
    for (size_t done = 0, call = 0; done < 5000; done += 700, ++call) {
        const size_t n = std::min<size_t>(700, 5000 - done);
        size_t written = 0;
        const int status = call % 2 == 0 ? mpenc_encode_float(e.get(), floats.data() + 2 * done, n,
                                                              out.data(), out.size(), &written)
                                         : mpenc_encode_int16(e.get(), shorts.data() + 2 * done, n,
                                                              out.data(), out.size(), &written);
        ASSERT_EQ(status, MPENC_OK);
        stream.insert(stream.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(written));
    }
    out.resize(mpenc_flush_bound(e.get()));
    size_t written = 0;
    ASSERT_EQ(mpenc_flush(e.get(), out.data(), out.size(), &written), MPENC_OK);
    stream.insert(stream.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(written));
    EXPECT_EQ(stream, EncodeThroughC(o, shorts, {5000}));
}

}  // namespace
}  // namespace HalyxMpEncoder::test
