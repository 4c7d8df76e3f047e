/*
 * Turns a stream configuration and interleaved 16-bit PCM into an encoded stream, and measures how
 * closely decoded audio follows that input. The frame-size and field-size rules are worked out
 * from the configuration alone, which gives tests figures to hold the encoder's answers against.
 * Both Encode overloads end in EncodeThrough, which initializes the encoder, asks it for its sizes
 * and then feeds it one block per frame, running on into silence until the filterbank delay is
 * covered. The measuring functions keep no state between calls.
 */
#include "RoundTrip.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <sstream>

#include "api/MpegAudioEncoder.h"
#include "support/FrameChecker.h"

namespace HalyxMpEncoder::test {
namespace {

// Bitrates in kbit/s by index 1..14: ISO/IEC 11172-3 for MPEG-1, ISO/IEC 13818-3 for the lower
// sampling frequencies (whose Layer II row is shared with Layer III). Kept here, apart from the
// encoder's own table, so the decoders' view of each frame checks both.
constexpr int kMpeg1Layer1[15] = {0,   32,  64,  96,  128, 160, 192, 224,
                                  256, 288, 320, 352, 384, 416, 448};
// Entry 0 is a filler that lets the header's bitrate index address the row directly; BitrateKbps
// turns index 0 away before any lookup.
constexpr int kMpeg1Layer2[15] = {0,   32,  48,  56,  64,  80,  96, 112,
                                  128, 160, 192, 224, 256, 320, 384};
constexpr int kLsfLayer1[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
constexpr int kLsfLayer2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

// Deleter for unique_ptr: the encoder is given back through its own Release, not through delete.
struct ReleaseInterface {
    void operator()(IHxMpEncoder* e) const { e->Release(); }
};

}  // namespace

bool IsMpeg1(int sampleRate) { return sampleRate >= 32000; }

// The default takes in 32000 and 16000, and also any rate that is not in kAllRates, so an
// unsupported rate is not reported here.
int SamplingFrequencyCode(int sampleRate) {
    switch (sampleRate) {
        case 44100:
        case 22050:
            return 0;
        case 48000:
        case 24000:
            return 1;
        default:
            return 2;
    }
}

int BitrateKbps(int sampleRate, int layer, int bitrateIndex) {
    if (bitrateIndex < 1 || bitrateIndex > 14) return 0;
    if (IsMpeg1(sampleRate)) return (layer == 1 ? kMpeg1Layer1 : kMpeg1Layer2)[bitrateIndex];
    return (layer == 1 ? kLsfLayer1 : kLsfLayer2)[bitrateIndex];
}

int InputChannels(const StreamConfig& c) { return c.mode == 3 ? 1 : 2; }
int SamplesPerFrame(int layer) { return layer == 1 ? 384 : 1152; }
int SlotBytes(int layer) { return layer == 1 ? 4 : 1; }
int DecoderDelay(int layer) { return layer == 1 ? kLayer1Delay : kLayer2Delay; }

// Usually not a whole number: Layer II at 44100 Hz and 192 kbit/s gives 1152 * 192000 / 44100 / 8
// = 626.9 slots, so real frames must alternate between 626 and 627 to hold the rate.
double AverageSlots(const StreamConfig& c) {
    const double bits = static_cast<double>(SamplesPerFrame(c.layer)) *
                        BitrateKbps(c.sampleRate, c.layer, c.bitrateIndex) * 1000.0 / c.sampleRate;
    return bits / (8.0 * SlotBytes(c.layer));
}

// The mode indexes kModeNames unchecked and must be 0..3. A typical result is "L2 44100 Hz joint
// 192 kbit/s (index 10) crc".
std::string Describe(const StreamConfig& c) {
    std::ostringstream s;
    s << "L" << c.layer << " " << c.sampleRate << " Hz " << kModeNames[c.mode] << " "
      << BitrateKbps(c.sampleRate, c.layer, c.bitrateIndex) << " kbit/s (index " << c.bitrateIndex
      << ")" << (c.crc ? " crc" : "");
    return s.str();
}

bool Layer2PairNotAllowed(const StreamConfig& c) {
    if (c.layer != 2 || !IsMpeg1(c.sampleRate)) return false;
    const int kbps = BitrateKbps(c.sampleRate, c.layer, c.bitrateIndex);
    if (c.mode == 3) return kbps >= 224;
    return kbps == 32 || kbps == 48 || kbps == 56 || kbps == 80;
}

int FixedFieldBits(const StreamConfig& c) {
    const int channels = InputChannels(c);
    int bits = 32 + (c.crc ? 16 : 0);
    if (c.layer == 1) {
        // Each allocation field takes 4 bits. Subbands below the bound have one per channel, those
        // above it share one: 32 fields for mono, 64 for stereo, 36 for joint stereo. Without CRC
        // that makes 160, 288 and 176 bits with the header.
        const int bound = (c.mode == 1) ? 4 : 32;
        return bits + 4 * (32 + (channels - 1) * bound);
    }
    const int table =
        SelectLayer2Table(IsMpeg1(c.sampleRate) ? 1 : 0, SamplingFrequencyCode(c.sampleRate),
                          c.bitrateIndex, channels);
    const int sblimit = Layer2Sblimit(table);
    // The bound is capped at the table's subband limit, since subbands from there on carry no
    // allocation field. In mono the bound has no effect, as the doubling below also asks for two
    // channels.
    const int bound = (c.mode == 1) ? std::min(4, sblimit) : sblimit;
    for (int sb = 0; sb < sblimit; ++sb) {
        bits += Layer2Nbal(table, sb) * ((channels == 2 && sb < bound) ? 2 : 1);
    }
    return bits;
}

int ShortestFrameBits(const StreamConfig& c) {
    // Whole slots of the average frame, computed in integers so no rounding can creep in.
    const long long numerator = static_cast<long long>(SamplesPerFrame(c.layer)) *
                                BitrateKbps(c.sampleRate, c.layer, c.bitrateIndex) * 1000;
    const long long slotBits = 8LL * SlotBytes(c.layer);
    return static_cast<int>(numerator / (c.sampleRate * slotBits) * slotBits);
}

int FramesFor(const StreamConfig& c, size_t inputFrames) {
    const size_t spf = static_cast<size_t>(SamplesPerFrame(c.layer));
    // Rounds up over input plus delay. In Layer II, 1152 input instants give (1152 + 481 + 1151) /
    // 1152 = 2 frames, and an empty input still gives 1.
    return static_cast<int>((inputFrames + static_cast<size_t>(DecoderDelay(c.layer)) + spf - 1) /
                            spf);
}

namespace {

// The library's kind for a forced kernel.
KernelKind ForcedKind(TestKernel kernel) {
    // Probed would fall into the default and come out as Portable, so callers deal with it before
    // they ask.
    switch (kernel) {
        case TestKernel::Sse:
            return KernelKind::Sse;
        case TestKernel::ThreeDNow:
            return KernelKind::ThreeDNow;
        default:
            return KernelKind::Portable;
    }
}

}  // namespace

const char* TestKernelName(TestKernel kernel) {
    return kernel == TestKernel::Probed ? "probed" : KernelName(ForcedKind(kernel));
}

bool TestKernelRunsHere(TestKernel kernel) {
    if (kernel == TestKernel::Probed) return true;
    const KernelKind kind = ForcedKind(kernel);
    return KernelCompiled(kind) && KernelRunsHere(kind);
}

EncodedStream Encode(const StreamConfig& c, const std::vector<int16_t>& pcm, bool portable) {
    return Encode(c, pcm, portable ? TestKernel::Portable : TestKernel::Probed);
}

// The stream tells how far the encode got: uninitialized when the configuration is refused,
// initialized but without frames when the encoder's frame length disagrees with SamplesPerFrame.
EncodedStream EncodeThrough(IHxMpEncoder& encoder, const StreamConfig& c,
                            const std::vector<int16_t>& pcm) {
    EncodedStream result;
    EncoderConfig config{};
    config.channels = InputChannels(c);
    config.sampleRate = c.sampleRate;
    config.layer = c.layer;
    config.errorProtection = c.crc ? 1 : 0;
    // The encoder is given kbit/s, not the index. An index outside 1..14 arrives as 0.
    config.bitrate = BitrateKbps(c.sampleRate, c.layer, c.bitrateIndex);
    config.privateBit = c.privateBit;
    config.copyright = c.copyright;
    config.original = c.original;
    config.emphasis = c.emphasis;
    config.mode = c.mode;
    config.modeExtension = c.modeExtension;
    result.initialized = encoder.Initialize(&config);
    if (!result.initialized) return result;

    const int channels = InputChannels(c);
    // Counts the values of all channels together, 2304 for a stereo Layer II frame, hence the
    // division by the channel count below.
    const int values = encoder.GetFrameSampleCount();
    result.samplesPerFrame = values / channels;
    if (result.samplesPerFrame != SamplesPerFrame(c.layer)) return result;
    const size_t inputFrames = pcm.size() / static_cast<size_t>(channels);
    const int frames = FramesFor(c, inputFrames);

    // Exactly the advertised size, so a write past it is caught by the sanitizers.
    std::vector<uint8_t> out(static_cast<size_t>(encoder.GetMaxFrameBytes()));
    std::vector<short> block(static_cast<size_t>(values));
    for (int f = 0; f < frames; ++f) {
        const size_t first = static_cast<size_t>(f) * static_cast<size_t>(values);
        // Cleared for every frame: the last block of input may be short, and blocks past its end
        // are never copied into, so old samples would otherwise be encoded again.
        std::fill(block.begin(), block.end(), short{0});
        if (first < pcm.size()) {
            const size_t n = std::min(pcm.size() - first, block.size());
            std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(first), n, block.begin());
        }
        const int slots = encoder.EncodeFrame(block.data(), out.data());
        const int bytes = slots * SlotBytes(c.layer);
        // Recorded before the check, so that a failing frame leaves its odd length as the last
        // entry while none of its bytes join the stream.
        result.frameBytes.push_back(bytes);
        if (bytes <= 0 || bytes > static_cast<int>(out.size())) break;
        result.bytes.insert(result.bytes.end(), out.begin(), out.begin() + bytes);
    }
    return result;
}

EncodedStream Encode(const StreamConfig& c, const std::vector<int16_t>& pcm, TestKernel kernel) {
    std::unique_ptr<IHxMpEncoder, ReleaseInterface> encoder;
    if (kernel != TestKernel::Probed) {
        auto* internal = new (std::nothrow) CMpegAudioEncoder();
        if (!internal) return {};
        // The kernel is chosen before EncodeThrough calls Initialize.
        internal->ForceKernel(ForcedKind(kernel));
        encoder.reset(internal);
    } else {
        encoder.reset(CreateMpEncoder());
        if (!encoder) return {};
    }
    return EncodeThrough(*encoder, c, pcm);
}

uint64_t Fnv1a64(const std::vector<uint8_t>& bytes) {
    // The 64-bit FNV offset basis, which is also the result for an empty vector. The exclusive or
    // comes before the multiplication, as the 1a variant requires.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

double ErrorEnergy::SnrDb() const {
    // Tested before the signal, so silence that decodes to perfect silence scores 200 and not
    // -200. Both limits keep the logarithm away from a zero divisor or argument.
    if (noise == 0.0) return 200.0;
    if (signal == 0.0) return -200.0;
    return 10.0 * std::log10(signal / noise);
}

ErrorEnergy MeasureError(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded,
                         int channels, int channel, int delay, size_t first, size_t count) {
    ErrorEnergy e;
    const size_t frames = input.size() / static_cast<size_t>(channels);
    for (size_t i = first; i < std::min(frames, first + count); ++i) {
        const double x = input[i * channels + channel];
        const size_t j = (i + static_cast<size_t>(delay)) * channels + channel;
        // Instants past the end of the decoded audio count as silence, so a stream that is too
        // short is charged the full energy of the lost samples as noise.
        const double y = j < decoded.size() ? decoded[j] : 0.0;
        e.signal += x * x;
        e.noise += (x - y) * (x - y);
    }
    return e;
}

double SnrDb(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, int channels,
             int channel, int delay) {
    return MeasureError(input, decoded, channels, channel, delay, 0,
                        input.size() / static_cast<size_t>(channels))
        .SnrDb();
}

int BestLag(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, int channels,
            int maxLag) {
    const size_t frames = input.size() / static_cast<size_t>(channels);
    int best = -1;
    double bestScore = -1.0;
    for (int lag = 0; lag <= maxLag; ++lag) {
        // The score is the correlation divided by the root of the decoded energy alone. The
        // input's energy is left out because it does not change with the lag and so cannot alter
        // which one wins.
        double xy = 0.0;
        double yy = 0.0;
        for (size_t i = 0; i < frames; ++i) {
            const size_t j = (i + static_cast<size_t>(lag)) * channels;
            if (j >= decoded.size()) break;
            const double y = decoded[j];
            xy += static_cast<double>(input[i * channels]) * y;
            yy += y * y;
        }
        const double score = yy > 0.0 ? xy / std::sqrt(yy) : 0.0;
        // A strict comparison, so the smallest lag wins a tie. Silent output scores 0 at every lag
        // and yields lag 0, since the starting score is -1.
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

}  // namespace HalyxMpEncoder::test
