// The improved encoding mode through independent decoders: every sampling rate, layer and
// channel mode at a few bitrates must give a valid stream that libmpg123 and libmad decode
// cleanly, sample for sample as long as its frames say; and a joint-stereo stream's opening
// frames must survive ffmpeg's raw demuxer and a remux into MPEG-TS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Decoders.h"
#include "RoundTrip.h"
#include "api/MpegAudioEncoder.h"
#include "support/FrameChecker.h"
#include "support/Signals.h"

namespace HalyxMpEncoder::test {
namespace {

EncodedStream EncodeInMode(const StreamConfig& c, const std::vector<int16_t>& pcm, Encoding mode) {
    auto* encoder = new CMpegAudioEncoder(mode);
    EncodedStream result = EncodeThrough(*encoder, c, pcm);
    encoder->Release();
    return result;
}

// A stream configuration of the cases below (Layer II unless the case sets another).
StreamConfig MakeConfig(int sampleRate, int mode, int bitrateIndex) {
    StreamConfig c;
    c.sampleRate = sampleRate;
    c.mode = mode;
    c.bitrateIndex = bitrateIndex;
    return c;
}

struct ModeCase {
    int sampleRate;
    int layer;
    int mode;
};

std::string CaseName(const ::testing::TestParamInfo<ModeCase>& info) {
    return "L" + std::to_string(info.param.layer) + "_" + std::to_string(info.param.sampleRate) +
           "_" + kModeNames[info.param.mode];
}

std::vector<ModeCase> AllModeCases() {
    std::vector<ModeCase> cases;
    for (int rate : kAllRates) {
        for (int layer = 1; layer <= 2; ++layer) {
            for (int mode = 0; mode < 4; ++mode) cases.push_back({rate, layer, mode});
        }
    }
    return cases;
}

class ImprovedMode : public ::testing::TestWithParam<ModeCase> {};

// Low, middle and high bitrate indices, the CRC on for the middle one. Each stream must parse
// in our frame checker, decode in both libraries without a complaint to exactly its frames'
// samples, and resemble the input (a broken model shows as noise in place of the signal).
TEST_P(ImprovedMode, DecodesCleanlyToTheFramesSamples) {
    const ModeCase& m = GetParam();
    const int channels = m.mode == 3 ? 1 : 2;
    const std::vector<int16_t> input = MakeProgramme(m.sampleRate, channels, m.sampleRate / 2,
                                                     StereoImage::Different, 77 + m.mode);
    for (int index : {3, 8, 14}) {
        StreamConfig c;
        c.sampleRate = m.sampleRate;
        c.layer = m.layer;
        c.mode = m.mode;
        c.bitrateIndex = index;
        c.crc = index == 8;
        SCOPED_TRACE(Describe(c));
        const EncodedStream e = EncodeInMode(c, input, Encoding::Improved);
        if (ExpectRefused(c)) {
            EXPECT_FALSE(e.initialized);
            continue;
        }
        ASSERT_TRUE(e.initialized);
        std::vector<FrameInfo> frames;
        std::string error;
        ASSERT_TRUE(ParseFrames(e.bytes.data(), e.bytes.size(), frames, error)) << error;
        const size_t expectedFrames =
            static_cast<size_t>(FramesFor(c, input.size() / static_cast<size_t>(channels)));
        ASSERT_EQ(frames.size(), expectedFrames);
        const size_t samples = expectedFrames * static_cast<size_t>(SamplesPerFrame(c.layer));
        const bool mayRefuse = Layer2PairNotAllowed(c);
        for (const DecodeResult& d : {DecodeWithMpg123(e.bytes), DecodeWithMad(e.bytes)}) {
            if (mayRefuse && !d.Clean()) continue;  // a pair the standard does not allow
            EXPECT_TRUE(d.Clean()) << (d.errors.empty() ? "lost sync" : d.errors.front());
            EXPECT_EQ(d.SamplesPerChannel(), samples);
            if (d.channels == channels && BitrateKbps(c.sampleRate, c.layer, index) >= 64) {
                EXPECT_GT(SnrDb(input, d.pcm, channels, 0, DecoderDelay(c.layer)), 6.0);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRateLayerAndMode, ImprovedMode, ::testing::ValuesIn(AllModeCases()),
                         CaseName);

// At 22.05 and 24 kHz the improved mode cuts the SMRs above a top frequency set by the bitrate
// per channel (8 kHz at 32 kbit/s, 62.5 Hz more per kbit/s above): in mono with few bits per
// sample no frame of full-band noise allocates a subband from the top up, while the subband just
// below is coded; mono with bits to spare, and a stereo pair at any bitrate (its cut is 3 dB),
// code the band above the top too.
TEST(ImprovedModeTop, TheBandAboveTheTopIsCodedWhereItsCutIsSoft) {
    struct TopCase {
        int sampleRate;
        int mode;
        int bitrateIndex;
        int firstEmpty;  // the subband nearest the top frequency
        bool aboveCoded;
    };
    const TopCase cases[] = {
        {22050, 3, 6, 26, false},  // 48 kbit/s mono: 9 kHz, 2.18 bits per sample
        {24000, 3, 9, 29, true},   // 80 kbit/s mono: 11 kHz, 3.33 bits per sample
        {24000, 1, 8, 21, true},   // 64 kbit/s joint stereo: 8 kHz, 1.78 bits per sample
        {24000, 0, 14, 29, true},  // 160 kbit/s stereo: 80 per channel, 11 kHz, 4.4 bits
    };
    for (const TopCase& t : cases) {
        const StreamConfig c = MakeConfig(t.sampleRate, t.mode, t.bitrateIndex);
        SCOPED_TRACE(Describe(c));
        const int channels = t.mode == 3 ? 1 : 2;
        const std::vector<int16_t> noise = MakeNoise(channels, t.sampleRate / 2, 12000.0, 5);
        const EncodedStream e = EncodeInMode(c, noise, Encoding::Improved);
        ASSERT_TRUE(e.initialized);
        std::vector<FrameInfo> frames;
        std::string error;
        ASSERT_TRUE(ParseFrames(e.bytes.data(), e.bytes.size(), frames, error)) << error;
        bool belowCoded = false;
        bool aboveCoded = false;
        for (const FrameInfo& f : frames) {
            for (int ch = 0; ch < f.channels; ++ch) {
                belowCoded = belowCoded || f.allocation[ch][t.firstEmpty - 1] != 0;
                for (int sb = t.firstEmpty; sb < f.sblimit; ++sb) {
                    aboveCoded = aboveCoded || f.allocation[ch][sb] != 0;
                }
            }
        }
        EXPECT_TRUE(belowCoded);
        EXPECT_EQ(aboveCoded, t.aboveCoded);
    }
}

// Energy of channel 0 of interleaved `pcm` in the DFT lines [firstLine, endLine) of
// Hann-windowed blocks of `block` samples, summed over every whole block.
double BandEnergy(const std::vector<double>& pcm, int channels, int block, int firstLine,
                  int endLine) {
    const double pi = 3.141592653589793;
    const size_t n = static_cast<size_t>(block);
    std::vector<double> window(n);
    std::vector<double> cosine(n * static_cast<size_t>(endLine - firstLine));
    std::vector<double> sine(cosine.size());
    for (size_t i = 0; i < n; ++i) {
        window[i] = 0.5 - 0.5 * std::cos(2.0 * pi * (static_cast<double>(i) + 0.5) / block);
        for (int k = firstLine; k < endLine; ++k) {
            const double phase = 2.0 * pi * k * static_cast<double>(i) / block;
            cosine[static_cast<size_t>(k - firstLine) * n + i] = std::cos(phase);
            sine[static_cast<size_t>(k - firstLine) * n + i] = std::sin(phase);
        }
    }
    const size_t frames = pcm.size() / static_cast<size_t>(channels);
    std::vector<double> windowed(n);
    double energy = 0.0;
    for (size_t start = 0; start + n <= frames; start += n) {
        for (size_t i = 0; i < n; ++i) {
            windowed[i] = window[i] * pcm[(start + i) * static_cast<size_t>(channels)];
        }
        for (int k = firstLine; k < endLine; ++k) {
            const double* c = &cosine[static_cast<size_t>(k - firstLine) * n];
            const double* s = &sine[static_cast<size_t>(k - firstLine) * n];
            double re = 0.0;
            double im = 0.0;
            for (size_t i = 0; i < n; ++i) {
                re += windowed[i] * c[i];
                im -= windowed[i] * s[i];
            }
            energy += re * re + im * im;
        }
    }
    return energy;
}

// A loud tone just above a subband's upper edge leaks into that subband's samples (the
// filterbank's neighbouring bands overlap), and their quantization noise spreads over the
// whole subband. Over a quiet noise floor the improved mode must code the subband finely
// enough for that: decoded by libmpg123, the coding error in the subband below the tone stays
// within 3 dB of the noise floor that is there (a model that takes the subband for as quiet
// as its band in the spectrum leaves the error 5 to 9 dB above the floor).
TEST(ImprovedModeEdges, ToneAboveASubbandEdgeLeavesTheSubbandBelowClean) {
    struct EdgeCase {
        int sampleRate;
        int mode;
        int bitrateIndex;
        double toneHz;  // 76-80 Hz above the upper edge of subband 4
    };
    const EdgeCase cases[] = {
        {44100, 3, 4, 3521.0},  // mono 64 kbit/s
        {44100, 3, 6, 3521.0},  // mono 96 kbit/s
        {44100, 1, 8, 3521.0},  // joint stereo 128 kbit/s
        {48000, 1, 8, 3830.0},  // joint stereo 128 kbit/s
    };
    constexpr int kBlock = 1152;
    constexpr int kSubband = 4;
    constexpr int kLinesPerSubband = kBlock / 64;
    for (const EdgeCase& t : cases) {
        const StreamConfig c = MakeConfig(t.sampleRate, t.mode, t.bitrateIndex);
        SCOPED_TRACE(Describe(c));
        const int channels = t.mode == 3 ? 1 : 2;
        const int frames = 2 * t.sampleRate;
        const std::vector<int16_t> tone =
            MakeSine(t.sampleRate, channels, frames, t.toneHz, 9800.0);
        const std::vector<int16_t> floor = MakeNoise(channels, frames, 650.0, 11);
        std::vector<int16_t> input(tone.size());
        for (size_t i = 0; i < input.size(); ++i) {
            input[i] = static_cast<int16_t>(tone[i] + floor[i]);
        }
        const EncodedStream e = EncodeInMode(c, input, Encoding::Improved);
        ASSERT_TRUE(e.initialized);
        const DecodeResult d = DecodeWithMpg123(e.bytes);
        ASSERT_TRUE(d.Clean());
        const size_t delay = static_cast<size_t>(DecoderDelay(c.layer)) * channels;
        ASSERT_GE(d.pcm.size(), input.size() + delay);
        std::vector<double> error(input.size());
        std::vector<double> floorOnly(input.size());
        for (size_t i = 0; i < input.size(); ++i) {
            error[i] = static_cast<double>(d.pcm[i + delay]) - input[i];
            floorOnly[i] = floor[i];
        }
        const int first = kSubband * kLinesPerSubband;
        const int end = first + kLinesPerSubband;
        const double noise = BandEnergy(error, channels, kBlock, first, end);
        const double signal = BandEnergy(floorOnly, channels, kBlock, first, end);
        EXPECT_LT(noise, 2.0 * signal)
            << "error " << 10.0 * std::log10(noise / signal) << " dB against the noise floor";
    }
}

// In the intensity region both channels are the shared quantized mean scaled by each channel's
// scale factors; the improved mode sets those so that each channel keeps its energy. A source
// panned 6 dB to the left whose level steps between the parts of the frames (so that scfsi
// patterns share scale factors): decoded by libmpg123, each channel's energy in the subbands
// coded jointly stays within 0.5 dB of the input's, where the channels' peak scale factors
// leave it 1.6 dB too loud. At 22.05 kHz 128 kbit/s plain stereo fits the budget, and the
// frames code jointly because the channels are one signal (the masked intensity).
TEST(ImprovedModeIntensity, JointlyCodedSubbandsKeepEachChannelsEnergy) {
    struct IntensityCase {
        int rate;
        int layer;
        int bitrateIndex;
        int endSubband;  // below the top the bitrate codes
    };
    const IntensityCase cases[] = {
        {44100, 2, 8, 24},   // 128 kbit/s Layer II
        {44100, 1, 6, 24},   // 192 kbit/s Layer I
        {24000, 2, 8, 20},   // 64 kbit/s Layer II: 8 kHz, subband 21
        {22050, 2, 12, 24},  // 128 kbit/s Layer II
    };
    constexpr int kBlock = 1152;
    constexpr int kLinesPerSubband = kBlock / 64;
    constexpr int kFirstSubband = 8;  // above the lowest joint bound of both layers
    const double steps[] = {1.0, 0.7, 0.85, 0.6};
    for (const IntensityCase& t : cases) {
        const int samples = 2 * t.rate;
        const std::vector<int16_t> noise = MakeNoise(1, samples, 14000.0, 21);
        std::vector<int16_t> input(2 * static_cast<size_t>(samples));
        for (int i = 0; i < samples; ++i) {
            const double v = noise[static_cast<size_t>(i)] * steps[(i / 384) % 4];
            input[2 * static_cast<size_t>(i)] = static_cast<int16_t>(v);
            input[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(0.5 * v);
        }
        StreamConfig c = MakeConfig(t.rate, 1, t.bitrateIndex);
        c.layer = t.layer;
        SCOPED_TRACE(Describe(c));
        const EncodedStream e = EncodeInMode(c, input, Encoding::Improved);
        ASSERT_TRUE(e.initialized);
        std::vector<FrameInfo> frames;
        std::string error;
        ASSERT_TRUE(ParseFrames(e.bytes.data(), e.bytes.size(), frames, error)) << error;
        size_t jointFrames = 0;
        for (const FrameInfo& f : frames) {
            jointFrames += f.mode == 1 && f.bound <= kFirstSubband ? 1 : 0;
        }
        ASSERT_GT(jointFrames, frames.size() * 9 / 10) << "the case must code jointly";
        const DecodeResult d = DecodeWithMpg123(e.bytes);
        ASSERT_TRUE(d.Clean());
        ASSERT_EQ(d.channels, 2);
        const size_t delay = 2 * static_cast<size_t>(DecoderDelay(c.layer));
        ASSERT_GE(d.pcm.size(), input.size() + delay);
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<double> in(static_cast<size_t>(samples));
            std::vector<double> out(static_cast<size_t>(samples));
            for (size_t i = 0; i < in.size(); ++i) {
                in[i] = input[2 * i + static_cast<size_t>(ch)];
                out[i] = d.pcm[2 * i + static_cast<size_t>(ch) + delay];
            }
            const double level =
                10.0 * std::log10(BandEnergy(out, 1, kBlock, kFirstSubband * kLinesPerSubband,
                                             t.endSubband * kLinesPerSubband) /
                                  BandEnergy(in, 1, kBlock, kFirstSubband * kLinesPerSubband,
                                             t.endSubband * kLinesPerSubband));
            EXPECT_LT(std::fabs(level), 0.5) << "channel " << ch << " off by " << level << " dB";
        }
    }
}

// ---- ffmpeg and the opening frames ----

struct ScratchFile {
    std::string path;
    explicit ScratchFile(const char* suffix) {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern =
            std::string(dir && *dir ? dir : "/tmp") + "/mpenc-improved-XXXXXX" + suffix;
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemps(name.data(), static_cast<int>(std::string(suffix).size()));
        if (fd >= 0) {
            close(fd);
            path = name.data();
        }
    }
    ~ScratchFile() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

size_t FileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<size_t>(in.tellg()) : 0;
}

// Samples per channel ffmpeg decodes from the stream, read as raw MPEG audio (-f mp3) or,
// with `remux`, after copying it into MPEG-TS; 0 when ffmpeg fails.
size_t FfmpegSamples(const std::vector<uint8_t>& stream, int channels, bool remux) {
    ScratchFile input(".mp2");
    ScratchFile ts(".ts");
    ScratchFile raw(".raw");
    {
        std::ofstream out(input.path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(stream.data()),
                  static_cast<std::streamsize>(stream.size()));
    }
    const std::string quiet = FfmpegCommand() + " -nostdin -hide_banner -loglevel error -y ";
    std::string source = "-f mp3 -i '" + input.path + "'";
    if (remux) {
        const std::string copy = quiet + "-i '" + input.path + "' -c copy '" + ts.path + "'";
        if (std::system(copy.c_str()) != 0) return 0;
        source = "-i '" + ts.path + "'";
    }
    const std::string decode =
        quiet + source + " -f s16le -ac " + std::to_string(channels) + " '" + raw.path + "'";
    if (std::system(decode.c_str()) != 0) return 0;
    return FileSize(raw.path) / (2 * static_cast<size_t>(channels));
}

// Music-like material from the first sample on: the transient section (clicks and decaying
// noise strikes over tones) of a 10 s programme, so the joint-stereo decision of the first
// frames has real content to weigh.
std::vector<int16_t> StrikesFromTheStart(int sampleRate) {
    const int frames = sampleRate * 10;
    const std::vector<int16_t> programme =
        MakeProgramme(sampleRate, 2, frames, StereoImage::Different, 7);
    const SectionSpan span = ProgrammeSectionSpan(frames, ProgrammeSection::Transients);
    const auto first = programme.begin() + 2 * static_cast<std::ptrdiff_t>(span.first);
    return std::vector<int16_t>(first, first + 2 * static_cast<std::ptrdiff_t>(span.count));
}

// The reference mode decides each joint-stereo frame on its own, and on this material codes the
// first frame as plain stereo and the second as joint stereo; ffmpeg's raw demuxer compares the
// first two headers and drops the first frame. The improved mode's opening frames share their
// channel mode, so ffmpeg decodes as many samples as libmpg123, directly and through MPEG-TS.
TEST(ImprovedModeFfmpeg, OpeningFramesSurviveTheRawDemuxerAndTsRemux) {
    StreamConfig c;
    c.sampleRate = 44100;
    c.layer = 2;
    c.mode = 1;
    c.bitrateIndex = 9;  // 160 kbit/s
    const std::vector<int16_t> input = StrikesFromTheStart(c.sampleRate);

    const EncodedStream reference = EncodeInMode(c, input, Encoding::Reference);
    const EncodedStream improved = EncodeInMode(c, input, Encoding::Improved);
    std::vector<FrameInfo> refFrames;
    std::vector<FrameInfo> frames;
    std::string error;
    ASSERT_TRUE(ParseFrames(reference.bytes.data(), reference.bytes.size(), refFrames, error));
    ASSERT_TRUE(ParseFrames(improved.bytes.data(), improved.bytes.size(), frames, error)) << error;
    ASSERT_GE(refFrames.size(), 3u);
    // The material must show the fault, or this test proves nothing.
    ASSERT_NE(refFrames[0].mode, refFrames[1].mode);
    EXPECT_EQ(FfmpegSamples(reference.bytes, 2, false), (refFrames.size() - 1) * 1152);

    EXPECT_EQ(frames[0].mode, frames[1].mode);
    const DecodeResult mpg123 = DecodeWithMpg123(improved.bytes);
    const DecodeResult mad = DecodeWithMad(improved.bytes);
    ASSERT_TRUE(mpg123.Clean());
    ASSERT_TRUE(mad.Clean());
    EXPECT_EQ(mpg123.SamplesPerChannel(), frames.size() * 1152);
    EXPECT_EQ(mad.SamplesPerChannel(), frames.size() * 1152);
    EXPECT_EQ(FfmpegSamples(improved.bytes, 2, false), mpg123.SamplesPerChannel());
    EXPECT_EQ(FfmpegSamples(improved.bytes, 2, true), mpg123.SamplesPerChannel());
}

}  // namespace
}  // namespace HalyxMpEncoder::test
