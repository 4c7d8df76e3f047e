// Shared pieces of the round-trip tests: stream configurations, encoding a whole programme,
// the coding rules the tests compute on their own, and audio comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mpenc/MpEncoder.h"

namespace HalyxMpEncoder::test {

constexpr int kAllRates[] = {32000, 44100, 48000, 16000, 22050, 24000};
constexpr const char* kModeNames[] = {"stereo", "joint", "dual", "mono"};

// Samples from the start of a programme to the same sample in the decoded output: the analysis
// and synthesis filterbanks together delay by 481 samples, and Layer I analyses each frame
// 64 samples behind its input. Measured by cross-correlation (DecoderDelay tests).
constexpr int kLayer2Delay = 481;
constexpr int kLayer1Delay = 481 + 64;

struct StreamConfig {
    int sampleRate = 44100;
    int layer = 2;
    int mode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    bool crc = false;
    int bitrateIndex = 1;
    int privateBit = 0;
    int copyright = 0;
    int original = 0;
    int emphasis = 0;
    int modeExtension = 0;
};

bool IsMpeg1(int sampleRate);
// Header code of a sampling rate: 0, 1 or 2.
int SamplingFrequencyCode(int sampleRate);
// The row of the bitrate table, kbit/s, for index 1..14.
int BitrateKbps(int sampleRate, int layer, int bitrateIndex);
int InputChannels(const StreamConfig& c);  // 1 in single-channel mode, else 2
int SamplesPerFrame(int layer);            // per channel
int SlotBytes(int layer);                  // 4 in Layer I, 1 in Layer II
int DecoderDelay(int layer);
// The average frame length in slots, as the bitrate and sampling rate dictate.
double AverageSlots(const StreamConfig& c);
std::string Describe(const StreamConfig& c);

// ISO/IEC 11172-3 does not allow these bitrate/mode pairs in MPEG-1 Layer II (Table 3-B.2
// footnotes): 32, 48, 56 and 80 kbit/s with two channels, 224 to 384 kbit/s with one.
bool Layer2PairNotAllowed(const StreamConfig& c);

// The bits every frame of the configuration must spend whatever the audio: header, CRC and
// allocation fields at the narrowest joint-stereo bound the encoder can fall back to (4), or
// without a joint region outside joint stereo.
int FixedFieldBits(const StreamConfig& c);
// Bits of the shortest frame of the configuration (an unpadded one).
int ShortestFrameBits(const StreamConfig& c);
inline bool ExpectRefused(const StreamConfig& c) {
    return FixedFieldBits(c) > ShortestFrameBits(c);
}

struct EncodedStream {
    bool initialized = false;
    std::vector<uint8_t> bytes;
    std::vector<int> frameBytes;  // length of each frame in bytes
    int samplesPerFrame = 0;      // per channel
};

// Frames needed so that the decoded output covers every input sample after the delay.
int FramesFor(const StreamConfig& c, size_t inputFrames);

// The kernel an encode runs with: the one the processor probe picks, or a named one forced.
enum class TestKernel { Probed, Portable, Sse, ThreeDNow };
// "probed", "portable", "sse" or "3dnow".
const char* TestKernelName(TestKernel kernel);
// Whether this build has the kernel and this processor runs it (Probed and Portable: always).
bool TestKernelRunsHere(TestKernel kernel);

// Encodes `pcm` (InputChannels(c) interleaved values per instant) followed by silence, through
// the public entry point (Probed) or with the named kernel forced; a forced kernel the
// processor cannot run leaves the stream uninitialized.
EncodedStream Encode(const StreamConfig& c, const std::vector<int16_t>& pcm, TestKernel kernel);
// The same through an encoder the caller made (and releases), not yet configured.
EncodedStream EncodeThrough(IHxMpEncoder& encoder, const StreamConfig& c,
                            const std::vector<int16_t>& pcm);
// The same, with the portable kernel forced when `portable` is set, else the probed one.
EncodedStream Encode(const StreamConfig& c, const std::vector<int16_t>& pcm, bool portable);

uint64_t Fnv1a64(const std::vector<uint8_t>& bytes);

// Energy of one channel of the input and of its coding error over input instants
// [first, first + count), where decoded instant delay + i belongs to input instant i.
struct ErrorEnergy {
    double signal = 0.0;
    double noise = 0.0;
    void Add(const ErrorEnergy& o) {
        signal += o.signal;
        noise += o.noise;
    }
    double SnrDb() const;  // 200 dB when there is no error at all
};
ErrorEnergy MeasureError(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded,
                         int channels, int channel, int delay, size_t first, size_t count);

// SNR in dB of one channel over the whole input.
double SnrDb(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, int channels,
             int channel, int delay);

// The lag in 0..maxLag at which channel 0 of `decoded` matches `input` best (normalised
// cross-correlation).
int BestLag(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, int channels,
            int maxLag);

}  // namespace HalyxMpEncoder::test
