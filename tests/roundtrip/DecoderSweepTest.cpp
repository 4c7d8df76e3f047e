// The whole configuration space the encoder accepts, through libmpg123 and libmad: every
// sampling rate, layer, channel mode, CRC switch and bitrate index. Each stream must parse
// cleanly in our own frame checker, decode in both libraries without an error or a lost sync,
// give the expected frames, samples and header fields, and sound like the input (an SNR floor
// per layer and bitrate per channel).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "Decoders.h"
#include "RoundTrip.h"
#include "support/FrameChecker.h"
#include "support/Signals.h"

namespace HalyxMpEncoder::test {
namespace {

// Length of the test programme: 1.2 s at every rate.
int ProgrammeFrames(int sampleRate) { return sampleRate * 6 / 5; }

bool ReportRequested() {
    const char* v = std::getenv("MPENC_RT_REPORT");
    return v && *v && *v != '0';
}

// Lowest SNRs (dB, per channel) a decoded stream may have: over the whole programme, and over
// its tonal sections (tone, chord, full-scale tone, clipped passage), where the allocation has
// the most to give and faults show most. By layer, MPEG version and bitrate per coded channel
// (kbit/s, up to and including the row's bound). Each floor is the lowest value measured in
// its class over every rate, mode and CRC setting with both decoders, minus 3 dB, rounded
// down; the measured minimum is noted beside it. The lower sampling frequencies have no
// psychoacoustic model (every SMR is 0 dB), and their Layer II table tops out at 9 levels
// from subband 11 up, hence their flat, lower floors.
struct SnrFloor {
    double wholeDb;
    double tonalDb;
};

SnrFloor SnrFloorFor(const StreamConfig& c) {
    const int perChannel = BitrateKbps(c.sampleRate, c.layer, c.bitrateIndex) / InputChannels(c);
    struct Row {
        int layer;
        bool mpeg1;
        int upToKbps;  // per channel, inclusive
        SnrFloor floor;
    };
    // clang-format off
    static constexpr Row kRows[] = {
        {1, true, 16, {0.0, 0.0}},  // measured 3.74 / 3.73
        {1, true, 32, {6.0, 8.0}},  // measured 9.52 / 11.18
        {1, true, 48, {10.0, 12.0}},  // measured 13.64 / 15.65
        {1, true, 64, {14.0, 17.0}},  // measured 17.08 / 20.94
        {1, true, 96, {16.0, 22.0}},  // measured 19.11 / 25.60
        {1, true, 128, {18.0, 31.0}},  // measured 21.09 / 34.18
        {1, true, 192, {19.0, 38.0}},  // measured 22.45 / 41.74
        {1, true, 448, {21.0, 46.0}},  // measured 24.62 / 49.86
        {1, false, 16, {0.0, 0.0}},  // measured 3.64 / 3.59
        {1, false, 24, {6.0, 7.0}},  // measured 9.59 / 10.39
        {1, false, 32, {6.0, 7.0}},  // measured 9.72 / 10.41
        {1, false, 48, {6.0, 7.0}},  // measured 9.93 / 10.41
        {1, false, 64, {7.0, 7.0}},  // measured 10.14 / 10.42
        {1, false, 96, {13.0, 13.0}},  // measured 16.13 / 16.97
        {1, false, 128, {20.0, 21.0}},  // measured 23.71 / 24.36
        {1, false, 192, {28.0, 29.0}},  // measured 31.98 / 32.52
        {1, false, 448, {51.0, 52.0}},  // measured 54.26 / 55.83
        {2, true, 16, {9.0, 13.0}},  // measured 12.87 / 16.76
        {2, true, 24, {11.0, 16.0}},  // measured 14.41 / 19.52
        {2, true, 32, {11.0, 18.0}},  // measured 14.63 / 21.52
        {2, true, 48, {12.0, 24.0}},  // measured 15.97 / 27.36
        {2, true, 64, {14.0, 23.0}},  // measured 17.90 / 26.45
        {2, true, 96, {16.0, 28.0}},  // measured 19.80 / 31.12
        {2, true, 128, {18.0, 35.0}},  // measured 21.47 / 38.49
        {2, true, 192, {20.0, 42.0}},  // measured 23.73 / 45.42
        {2, true, 448, {21.0, 48.0}},  // measured 24.69 / 51.80
        {2, false, 8, {-1.0, -1.0}},  // measured 2.51 / 2.44
        {2, false, 16, {6.0, 7.0}},  // measured 9.51 / 10.47
        {2, false, 24, {6.0, 7.0}},  // measured 9.87 / 10.56
        {2, false, 32, {6.0, 7.0}},  // measured 9.95 / 10.78
        {2, false, 48, {7.0, 8.0}},  // measured 10.38 / 11.02
        {2, false, 64, {12.0, 12.0}},  // measured 15.21 / 15.99
        {2, false, 96, {14.0, 16.0}},  // measured 17.98 / 19.05
        {2, false, 128, {24.0, 38.0}},  // measured 27.28 / 41.58
        {2, false, 160, {24.0, 42.0}},  // measured 27.28 / 45.64
    };
    // clang-format on
    for (const Row& r : kRows) {
        if (r.layer == c.layer && r.mpeg1 == IsMpeg1(c.sampleRate) && perChannel <= r.upToKbps) {
            return r.floor;
        }
    }
    return {0.0, 0.0};
}

constexpr ProgrammeSection kTonalSections[] = {ProgrammeSection::Tone, ProgrammeSection::Chord,
                                               ProgrammeSection::FullScaleTone,
                                               ProgrammeSection::Clipped};

struct SweepCase {
    int sampleRate;
    int layer;
    int mode;
    bool crc;
};

void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << "L" << c.layer << " " << c.sampleRate << " Hz " << kModeNames[c.mode]
        << (c.crc ? " crc" : "");
}

std::string CaseName(const ::testing::TestParamInfo<SweepCase>& info) {
    const SweepCase& c = info.param;
    return "L" + std::to_string(c.layer) + "_" + std::to_string(c.sampleRate) + "_" +
           kModeNames[c.mode] + (c.crc ? "_crc" : "");
}

std::vector<SweepCase> AllCases() {
    std::vector<SweepCase> cases;
    for (int rate : kAllRates) {
        for (int layer = 1; layer <= 2; ++layer) {
            for (int mode = 0; mode < 4; ++mode) {
                for (bool crc : {false, true}) cases.push_back({rate, layer, mode, crc});
            }
        }
    }
    return cases;
}

// Header bits other than the mode vary with the bitrate index so that each is seen both ways.
StreamConfig ConfigFor(const SweepCase& s, int bitrateIndex) {
    StreamConfig c;
    c.sampleRate = s.sampleRate;
    c.layer = s.layer;
    c.mode = s.mode;
    c.crc = s.crc;
    c.bitrateIndex = bitrateIndex;
    c.privateBit = bitrateIndex & 1;
    c.copyright = (bitrateIndex >> 1) & 1;
    c.original = (bitrateIndex >> 2) & 1;
    c.emphasis = bitrateIndex == 5 ? 1 : (bitrateIndex == 9 ? 3 : 0);
    c.modeExtension = s.mode == 1 ? bitrateIndex % 4 : 0;
    return c;
}

// Our own parse of every frame: sync, header fields as configured, length, padding schedule,
// CRC and audio data. Returns the parsed frames.
std::vector<FrameInfo> CheckFrames(const StreamConfig& c, const EncodedStream& e,
                                   int expectedFrames, int* jointFrames) {
    std::vector<FrameInfo> frames;
    std::string error;
    EXPECT_TRUE(ParseFrames(e.bytes.data(), e.bytes.size(), frames, error)) << error;
    EXPECT_EQ(static_cast<int>(frames.size()), expectedFrames);
    EXPECT_EQ(static_cast<int>(e.frameBytes.size()), expectedFrames);

    const double average = AverageSlots(c);
    const int whole = static_cast<int>(average);
    const double fraction = average - whole;
    int padded = 0;
    *jointFrames = 0;
    const size_t n = std::min(frames.size(), e.frameBytes.size());
    for (size_t k = 0; k < n; ++k) {
        const FrameInfo& f = frames[k];
        SCOPED_TRACE("frame " + std::to_string(k));
        EXPECT_EQ(f.version, IsMpeg1(c.sampleRate) ? 1 : 0);
        EXPECT_EQ(f.layer, c.layer);
        EXPECT_EQ(f.protectionBit, c.crc ? 0 : 1);
        EXPECT_EQ(f.bitrateIndex, c.bitrateIndex);
        EXPECT_EQ(f.samplingFrequency, SamplingFrequencyCode(c.sampleRate));
        EXPECT_EQ(f.privateBit, c.privateBit);
        EXPECT_EQ(f.copyright, c.copyright);
        EXPECT_EQ(f.original, c.original);
        EXPECT_EQ(f.emphasis, c.emphasis);
        if (c.mode == 1) {
            // Joint stereo is decided per frame: plain stereo frames carry extension 0.
            EXPECT_TRUE(f.mode == 0 || f.mode == 1) << f.mode;
            if (f.mode == 0) {
                EXPECT_EQ(f.modeExtension, 0);
            }
            if (f.mode == 1) ++*jointFrames;
        } else {
            EXPECT_EQ(f.mode, c.mode);
            EXPECT_EQ(f.modeExtension, c.modeExtension);
        }
        EXPECT_EQ(f.lengthBytes, e.frameBytes[k]);
        EXPECT_EQ(f.lengthBytes, (whole + f.padding) * SlotBytes(c.layer));
        if (fraction == 0.0) {
            EXPECT_EQ(f.padding, 0);
        }
        // The padding schedule keeps the stream within one slot of the nominal bitrate.
        padded += f.padding;
        EXPECT_LE(std::fabs(padded - fraction * static_cast<double>(k + 1)), 1.0 + 1e-9);
    }
    return frames;
}

// A decoder's view must agree with our parse frame by frame and its audio must be close to
// the input. Returns a one-line account for the report.
std::string CheckDecoded(const char* decoder, const DecodeResult& d, const StreamConfig& c,
                         const std::vector<FrameInfo>& frames, const std::vector<int16_t>& input,
                         SnrFloor* worst) {
    *worst = {1000.0, 1000.0};
    const bool notAllowed = Layer2PairNotAllowed(c);
    if (notAllowed && !d.Clean()) {
        // ISO/IEC 11172-3 does not allow the pair; a decoder may refuse it. Recorded only.
        std::string account = std::string(decoder) + " refused (" +
                              (d.refusedMode ? "bad bitrate/mode" : "") +
                              (d.errors.empty() ? "" : d.errors.front()) + "), decoded " +
                              std::to_string(d.frames.size()) + " frames";
        return account;
    }
    SCOPED_TRACE(decoder);
    EXPECT_TRUE(d.ran);
    EXPECT_TRUE(d.errors.empty()) << d.errors.front();
    EXPECT_EQ(d.lostSync, 0);
    EXPECT_FALSE(d.refusedMode);
    const int channels = InputChannels(c);
    EXPECT_EQ(d.channels, channels);
    EXPECT_EQ(d.sampleRate, c.sampleRate);
    EXPECT_EQ(d.frames.size(), frames.size());
    EXPECT_EQ(d.SamplesPerChannel(), frames.size() * static_cast<size_t>(SamplesPerFrame(c.layer)));
    const int kbps = BitrateKbps(c.sampleRate, c.layer, c.bitrateIndex);
    int mismatched = 0;
    for (size_t k = 0; k < std::min(d.frames.size(), frames.size()); ++k) {
        const DecodedHeader& h = d.frames[k];
        const FrameInfo& f = frames[k];
        const bool same = h.layer == c.layer && h.sampleRate == c.sampleRate && h.bitrate == kbps &&
                          h.mode == f.mode && h.modeExtension == f.modeExtension &&
                          h.crc == c.crc && h.privateBit == (c.privateBit != 0) &&
                          h.copyright == (c.copyright != 0) && h.original == (c.original != 0) &&
                          h.emphasis == c.emphasis;
        if (!same && mismatched++ == 0) {
            ADD_FAILURE() << "frame " << k << " header: layer " << h.layer << " rate "
                          << h.sampleRate << " bitrate " << h.bitrate << " mode " << h.mode << "/"
                          << h.modeExtension << " crc " << h.crc << " private " << h.privateBit
                          << " copyright " << h.copyright << " original " << h.original
                          << " emphasis " << h.emphasis;
        }
    }
    EXPECT_EQ(mismatched, 0);
    if (d.channels != channels) return decoder;
    std::string account = std::string(decoder) + (notAllowed ? " accepted," : "");
    const SnrFloor floor = SnrFloorFor(c);
    const int delay = DecoderDelay(c.layer);
    const int inputFrames = static_cast<int>(input.size()) / channels;
    for (int ch = 0; ch < channels; ++ch) {
        const double whole = SnrDb(input, d.pcm, channels, ch, delay);
        ErrorEnergy tonal;
        for (ProgrammeSection s : kTonalSections) {
            const SectionSpan span = ProgrammeSectionSpan(inputFrames, s);
            tonal.Add(MeasureError(input, d.pcm, channels, ch, delay,
                                   static_cast<size_t>(span.first),
                                   static_cast<size_t>(span.count)));
        }
        EXPECT_GE(whole, floor.wholeDb) << "channel " << ch;
        EXPECT_GE(tonal.SnrDb(), floor.tonalDb) << "channel " << ch;
        worst->wholeDb = std::min(worst->wholeDb, whole);
        worst->tonalDb = std::min(worst->tonalDb, tonal.SnrDb());
        char text[64];
        std::snprintf(text, sizeof(text), " ch%d %.2f/%.2f", ch, whole, tonal.SnrDb());
        account += text;
    }
    return account;
}

class DecoderSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(DecoderSweep, EveryBitrateDecodesCleanlyAndCloseToInput) {
    const SweepCase& s = GetParam();
    const int channels = s.mode == 3 ? 1 : 2;
    // Different channels without CRC, identical channels with it: both images in every mode.
    const StereoImage image = s.crc ? StereoImage::Identical : StereoImage::Different;
    const uint64_t seed = static_cast<uint64_t>(s.sampleRate) * 16 + s.layer * 4 + s.mode;
    const std::vector<int16_t> input =
        MakeProgramme(s.sampleRate, channels, ProgrammeFrames(s.sampleRate), image, seed);

    for (int index = 1; index <= 14; ++index) {
        const StreamConfig c = ConfigFor(s, index);
        SCOPED_TRACE(Describe(c));
        const EncodedStream e = Encode(c, input, false);
        if (ExpectRefused(c)) {
            // Header, CRC and allocation fields alone overflow the shortest frame.
            EXPECT_FALSE(e.initialized) << "fixed fields " << FixedFieldBits(c) << " bits, frame "
                                        << ShortestFrameBits(c) << " bits";
            if (ReportRequested())
                std::printf("RT %s: refused by Initialize\n", Describe(c).c_str());
            continue;
        }
        ASSERT_TRUE(e.initialized);
        const int expectedFrames = FramesFor(c, input.size() / static_cast<size_t>(channels));
        int jointFrames = 0;
        const std::vector<FrameInfo> frames = CheckFrames(c, e, expectedFrames, &jointFrames);

        SnrFloor snrMpg123{};
        SnrFloor snrMad{};
        const std::string a =
            CheckDecoded("mpg123", DecodeWithMpg123(e.bytes), c, frames, input, &snrMpg123);
        const std::string b =
            CheckDecoded("mad", DecodeWithMad(e.bytes), c, frames, input, &snrMad);
        if (ReportRequested()) {
            const SnrFloor floor = SnrFloorFor(c);
            std::printf("RT %s | %s | %s | joint frames %d/%zu | floors %.1f/%.1f\n",
                        Describe(c).c_str(), a.c_str(), b.c_str(), jointFrames, frames.size(),
                        floor.wholeDb, floor.tonalDb);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllConfigurations, DecoderSweep, ::testing::ValuesIn(AllCases()),
                         CaseName);

// ffmpeg as a third decoder, on a subset: per rate and layer one configuration of each mode,
// with CRC (which -err_detect crccheck verifies), covering both ends of the bitrate row.
struct FfmpegCase {
    int sampleRate;
    int layer;
};

void PrintTo(const FfmpegCase& c, std::ostream* os) {
    *os << "L" << c.layer << " " << c.sampleRate << " Hz";
}

class FfmpegRoundTrip : public ::testing::TestWithParam<FfmpegCase> {};

TEST_P(FfmpegRoundTrip, SubsetDecodesCleanlyAndCloseToInput) {
    const FfmpegCase& f = GetParam();
    struct Pick {
        int mode;
        int bitrateIndex;
    };
    static constexpr Pick kPicks[] = {{0, 1}, {1, 8}, {2, 11}, {3, 14}};
    for (const Pick& p : kPicks) {
        // ffmpeg's Layer I decoder checks the CRC over all 64 allocation fields even in joint
        // stereo, where the frame has 32 + bound of them (libmad and our checker agree with
        // the stream), so it rejects every correct joint frame: Layer I joint runs without CRC.
        const bool crc = !(f.layer == 1 && p.mode == 1);
        const SweepCase s{f.sampleRate, f.layer, p.mode, crc};
        const StreamConfig c = ConfigFor(s, p.bitrateIndex);
        SCOPED_TRACE(Describe(c));
        if (ExpectRefused(c)) continue;
        const int channels = InputChannels(c);
        const std::vector<int16_t> input = MakeProgramme(
            c.sampleRate, channels, ProgrammeFrames(c.sampleRate), StereoImage::Different, 5);
        const EncodedStream e = Encode(c, input, false);
        ASSERT_TRUE(e.initialized);
        const DecodeResult d = DecodeWithFfmpeg(e.bytes, channels);
        ASSERT_TRUE(d.ran) << d.errors.front();
        if (Layer2PairNotAllowed(c) && !d.errors.empty()) {
            if (ReportRequested()) {
                std::printf("RT ffmpeg %s: refused (%s)\n", Describe(c).c_str(),
                            d.errors.back().c_str());
            }
            continue;
        }
        EXPECT_TRUE(d.errors.empty()) << d.errors.back();
        const size_t frames = e.frameBytes.size();
        EXPECT_EQ(d.SamplesPerChannel(), frames * static_cast<size_t>(SamplesPerFrame(c.layer)));
        const SnrFloor floor = SnrFloorFor(c);
        for (int ch = 0; ch < channels; ++ch) {
            const double whole = SnrDb(input, d.pcm, channels, ch, DecoderDelay(c.layer));
            EXPECT_GE(whole, floor.wholeDb) << "channel " << ch;
            if (ReportRequested()) {
                std::printf("RT ffmpeg %s%s: ch%d SNR %.2f (floor %.1f)\n", Describe(c).c_str(),
                            Layer2PairNotAllowed(c) ? " accepted" : "", ch, whole, floor.wholeDb);
            }
        }
    }
}

std::vector<FfmpegCase> FfmpegCases() {
    std::vector<FfmpegCase> cases;
    for (int rate : kAllRates) {
        for (int layer = 1; layer <= 2; ++layer) cases.push_back({rate, layer});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Subset, FfmpegRoundTrip, ::testing::ValuesIn(FfmpegCases()),
                         [](const ::testing::TestParamInfo<FfmpegCase>& param) {
                             return "L" + std::to_string(param.param.layer) + "_" +
                                    std::to_string(param.param.sampleRate);
                         });

}  // namespace
}  // namespace HalyxMpEncoder::test
