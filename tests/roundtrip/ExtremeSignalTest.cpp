// Signals at the edges of 16-bit PCM through every layer, sampling rate and channel mode at a
// low, a middle and a high bitrate, CRC on: each stream must pass our frame checker and decode
// in libmpg123, libmad (CRC checked) and ffmpeg without a complaint and with exactly the
// samples its frames hold. The decoders must also agree with one another sample for sample
// within a small rounding allowance, and a channel that was silent must stay near silent.
//
// The bitrates are the lowest, the middle (index 8) and the highest of the row that give
// frames the standard allows: pairs Initialize refuses (fixed fields that overflow the frame,
// tested in OracleTest) and the MPEG-1 Layer II bitrate/mode pairs ISO/IEC 11172-3 leaves out
// (tested in DecoderSweepTest, where libmad refuses them) are stepped over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "Decoders.h"
#include "ExtremeSignals.h"
#include "RoundTrip.h"
#include "support/FrameChecker.h"

namespace HalyxMpEncoder::test {
namespace {

// Sampling instants of each signal: four Layer II frames, twelve Layer I frames.
constexpr int kInputFrames = 4 * 1152;

// Largest difference allowed between two decoders' samples of the same stream: libmad
// synthesises in 28-bit fixed point, libmpg123 and ffmpeg in floating point, and each rounds
// its own way to 16 bits.
constexpr int kDecoderAgreement = 2;  // measured: 1

// Peak allowed in a channel that was silent on input, in 16-bit units: one rounding step. The
// allocation gives such a channel nothing, in joint stereo too, so it decodes to zeros.
constexpr int kSilentPeak = 1;  // measured: 0 in every configuration

bool Usable(const StreamConfig& c) { return !ExpectRefused(c) && !Layer2PairNotAllowed(c); }

bool ReportRequested() {
    const char* v = std::getenv("MPENC_RT_REPORT");
    return v && *v && *v != '0';
}

struct MatrixCase {
    int sampleRate;
    int layer;
    int mode;
};

void PrintTo(const MatrixCase& c, std::ostream* os) {
    *os << "L" << c.layer << " " << c.sampleRate << " Hz " << kModeNames[c.mode];
}

StreamConfig ConfigFor(const MatrixCase& m, int bitrateIndex) {
    StreamConfig c;
    c.sampleRate = m.sampleRate;
    c.layer = m.layer;
    c.mode = m.mode;
    c.crc = true;
    c.bitrateIndex = bitrateIndex;
    c.modeExtension = m.mode == 1 ? bitrateIndex % 4 : 0;
    return c;
}

// The low, middle and high bitrate indices of a case (fewer when they coincide).
std::vector<int> BitrateIndices(const MatrixCase& m) {
    std::vector<int> usable;
    for (int index = 1; index <= 14; ++index) {
        if (Usable(ConfigFor(m, index))) usable.push_back(index);
    }
    std::vector<int> picks;
    if (usable.empty()) return picks;
    // The usable index nearest 8 stands for the middle of the row.
    int middle = usable.front();
    for (int index : usable) {
        if (std::abs(index - 8) < std::abs(middle - 8)) middle = index;
    }
    for (int index : {usable.front(), middle, usable.back()}) {
        if (std::find(picks.begin(), picks.end(), index) == picks.end()) picks.push_back(index);
    }
    return picks;
}

// The ffmpeg program on a stream, with or without its CRC check. Decoders.h's runner always
// checks; ffmpeg's Layer I check covers a fixed 128 or 256 bits of allocation whatever the
// joint-stereo bound, so it rejects correct Layer I joint-stereo frames and those are decoded
// without it.
DecodeResult DecodeWithFfmpegProgram(const std::vector<uint8_t>& stream, int channels,
                                     bool checkCrc) {
    DecodeResult result;
    result.channels = channels;
    const char* dir = std::getenv("TMPDIR");
    const std::string base = std::string(dir && *dir ? dir : "/tmp") + "/mpenc-extreme-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        result.ran = false;
        result.errors.push_back("ffmpeg: no temporary file");
        return result;
    }
    close(fd);
    const std::string input = name.data();
    const std::string log = input + ".log";
    {
        std::ofstream out(input, std::ios::binary);
        out.write(reinterpret_cast<const char*>(stream.data()),
                  static_cast<std::streamsize>(stream.size()));
    }
    const std::string command = FfmpegCommand() + " -nostdin -hide_banner -loglevel error " +
                                (checkCrc ? "-err_detect crccheck " : "") + "-f mp3 -i '" + input +
                                "' -f s16le -acodec pcm_s16le - 2> '" + log + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        result.ran = false;
        result.errors.push_back("ffmpeg: cannot start");
    } else {
        std::vector<unsigned char> raw;
        unsigned char chunk[65536];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
            raw.insert(raw.end(), chunk, chunk + n);
        }
        const int rc = pclose(pipe);
        if (rc != 0) result.errors.push_back("ffmpeg exit status " + std::to_string(rc));
        std::ifstream in(log, std::ios::binary);
        const std::string messages((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        if (!messages.empty()) result.errors.push_back("ffmpeg: " + messages);
        result.pcm.resize(raw.size() / 2);
        for (size_t i = 0; i < result.pcm.size(); ++i) {
            result.pcm[i] =
                static_cast<int16_t>(static_cast<uint16_t>(raw[2 * i] | (raw[2 * i + 1] << 8)));
        }
    }
    std::remove(input.c_str());
    std::remove(log.c_str());
    return result;
}

// Frames ffmpeg drops, without a word, from the start of a stream: its mp3 demuxer takes the
// first frame whose header agrees with the next one's in every field but the bitrate, padding,
// private bit and mode extension, and treats what comes before as junk. The channel mode is
// one of the fields it compares, so a joint-stereo stream whose first frame is coded jointly
// and whose second is plain stereo (a per-frame decision ISO/IEC 11172-3 allows) loses its
// first frame there.
size_t FfmpegSkippedFrames(const std::vector<FrameInfo>& frames) {
    size_t k = 0;
    while (k + 1 < frames.size() && frames[k].mode != frames[k + 1].mode) ++k;
    return k;
}

// A decoder's output: no complaint, the channels, and exactly the samples of every frame.
void CheckDecode(const char* decoder, const DecodeResult& d, const StreamConfig& c, size_t frames,
                 bool headersKnown) {
    SCOPED_TRACE(decoder);
    EXPECT_TRUE(d.ran);
    EXPECT_TRUE(d.errors.empty()) << d.errors.front();
    EXPECT_EQ(d.lostSync, 0);
    EXPECT_FALSE(d.refusedMode);
    EXPECT_EQ(d.channels, InputChannels(c));
    EXPECT_EQ(d.SamplesPerChannel(), frames * static_cast<size_t>(SamplesPerFrame(c.layer)));
    if (headersKnown) {
        EXPECT_EQ(d.sampleRate, c.sampleRate);
        EXPECT_EQ(d.frames.size(), frames);
    }
}

int LargestDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    int largest = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        largest = std::max(largest, std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])));
    }
    return largest;
}

int ChannelPeak(const std::vector<int16_t>& pcm, int channels, int channel) {
    int peak = 0;
    for (size_t i = static_cast<size_t>(channel); i < pcm.size(); i += channels) {
        peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
    }
    return peak;
}

class ExtremeSignals : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(ExtremeSignals, DecodeCleanlyInEveryDecoderAndAgree) {
    const MatrixCase& m = GetParam();
    const std::vector<int> indices = BitrateIndices(m);
    ASSERT_FALSE(indices.empty());
    for (int index : indices) {
        const StreamConfig c = ConfigFor(m, index);
        const int channels = InputChannels(c);
        for (ExtremeSignal s : kExtremeSignals) {
            SCOPED_TRACE(Describe(c) + " " + ExtremeSignalName(s));
            const std::vector<int16_t> input = MakeExtreme(s, 0, channels, kInputFrames);
            const EncodedStream e = Encode(c, input, false);
            ASSERT_TRUE(e.initialized);
            const size_t frames = static_cast<size_t>(FramesFor(c, kInputFrames));
            ASSERT_EQ(e.frameBytes.size(), frames);
            std::vector<FrameInfo> parsed;
            std::string error;
            EXPECT_TRUE(ParseFrames(e.bytes.data(), e.bytes.size(), parsed, error)) << error;
            ASSERT_EQ(parsed.size(), frames);

            const DecodeResult mpg = DecodeWithMpg123(e.bytes);
            const DecodeResult mad = DecodeWithMad(e.bytes);
            CheckDecode("mpg123", mpg, c, frames, true);
            CheckDecode("mad", mad, c, frames, true);
            const int madApart = LargestDifference(mpg.pcm, mad.pcm);
            EXPECT_LE(madApart, kDecoderAgreement) << "libmad against libmpg123";

            int ffApart = -1;
            size_t ffSkipped = 0;
            const bool checkCrc = !(c.layer == 1 && c.mode == 1);
            const DecodeResult ff = DecodeWithFfmpegProgram(e.bytes, channels, checkCrc);
            const size_t skipped = FfmpegSkippedFrames(parsed);
            ffSkipped = skipped;
            CheckDecode(checkCrc ? "ffmpeg crccheck" : "ffmpeg", ff, c, frames - skipped, false);
            // After skipped frames ffmpeg's synthesis starts afresh: its first frame differs
            // from a decoder that ran through the skipped ones.
            const size_t frameValues =
                static_cast<size_t>(SamplesPerFrame(c.layer)) * static_cast<size_t>(channels);
            const size_t from = skipped > 0 ? frameValues : 0;
            if (ff.pcm.size() > from && mpg.pcm.size() > skipped * frameValues + from) {
                ffApart = LargestDifference(
                    std::vector<int16_t>(
                        mpg.pcm.begin() + static_cast<std::ptrdiff_t>(skipped * frameValues + from),
                        mpg.pcm.end()),
                    std::vector<int16_t>(ff.pcm.begin() + static_cast<std::ptrdiff_t>(from),
                                         ff.pcm.end()));
            }
            EXPECT_LE(ffApart, kDecoderAgreement) << "ffmpeg against libmpg123";

            const int silent = channels == 2 ? SilentChannel(s) : -1;
            const int silentPeak = silent >= 0 ? ChannelPeak(mpg.pcm, channels, silent) : -1;
            if (silent >= 0) {
                EXPECT_LE(silentPeak, kSilentPeak) << "silent channel " << silent;
            }
            if (ReportRequested()) {
                std::printf("EX %s %s: mad %d ffmpeg %d (%zu frames skipped) silent peak %d\n",
                            Describe(c).c_str(), ExtremeSignalName(s), madApart, ffApart, ffSkipped,
                            silentPeak);
            }
        }
    }
}

std::vector<MatrixCase> AllCases() {
    std::vector<MatrixCase> cases;
    for (int rate : kAllRates) {
        for (int layer = 1; layer <= 2; ++layer) {
            for (int mode = 0; mode < 4; ++mode) cases.push_back({rate, layer, mode});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryConfiguration, ExtremeSignals, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<MatrixCase>& param) {
                             return "L" + std::to_string(param.param.layer) + "_" +
                                    std::to_string(param.param.sampleRate) + "_" +
                                    kModeNames[param.param.mode];
                         });

}  // namespace
}  // namespace HalyxMpEncoder::test
