// Fuzz harness of extreme signals: the first bytes choose a configuration, almost always one a
// host would use (a listed rate, a bitrate of the row, header bits of either value), now and
// then an unlisted rate or bitrate; then each frame's signal is chosen from those at the edges
// of 16-bit PCM: full-scale square and Nyquist alternation, DC at either rail, single-sample
// impulses, one channel at full scale beside a silent one, full-scale noise, rail-to-rail
// steps. Every frame must be one our frame checker accepts whole (header, length, CRC, audio
// data), with nothing written past its last word, and the frames must make one stream.
//
// Input bytes: rate, layer and flags, bitrate, emphasis and mode extension, frame count; then
// two bytes per frame (signal, variant), the last pair repeating when they run out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ExtremeSignals.h"
#include "FuzzChecks.h"
#include "RoundTrip.h"
#include "mpenc/MpEncoder.h"
#include "support/FrameChecker.h"

using namespace HalyxMpEncoder;
using namespace HalyxMpEncoder::test;

namespace {

struct ReleaseEncoder {
    void operator()(IHxMpEncoder* e) const { e->Release(); }
};

constexpr int kEmphasisCodes[] = {0, 1, 3};  // 2 is reserved

EncoderConfig ConfigFrom(const uint8_t* b) {
    EncoderConfig c{};
    // One value in sixteen is off the list: an unlisted rate encodes as 44.1 kHz.
    c.sampleRate = (b[0] >> 4) == 15 ? (b[0] & 1 ? 11025 : 96000) : kAllRates[(b[0] & 7) % 6];
    c.layer = 1 + (b[1] & 1);
    c.mode = (b[1] >> 1) & 3;
    c.errorProtection = (b[1] >> 3) & 1;
    // Mostly two channels; one forces single-channel mode whatever the mode says.
    c.channels = ((b[1] >> 4) & 1) != 0 && (b[0] & 0x08) != 0 ? 1 : 2;
    c.privateBit = (b[1] >> 5) & 1;
    c.copyright = (b[1] >> 6) & 1;
    c.original = (b[1] >> 7) & 1;
    const int index = 1 + b[2] % 14;
    const int rate = c.sampleRate == 11025 || c.sampleRate == 96000 ? 44100 : c.sampleRate;
    // One value in sixteen is an unlisted bitrate or 0, both of which take the row's highest.
    c.bitrate = (b[2] >> 4) == 15 ? ((b[2] & 1) != 0 ? 200 : 0) : BitrateKbps(rate, c.layer, index);
    c.emphasis = kEmphasisCodes[b[3] % 3];
    c.modeExtension = (b[3] >> 2) & 3;
    c.reserved = static_cast<int32_t>(b[3] * 0x01010101u);  // not read
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHead = 5;
    if (size < kHead) return 0;
    const EncoderConfig config = ConfigFrom(data);
    const int frames = 1 + data[4] % 16;
    const uint8_t* choices = data + kHead;
    const size_t pairs = (size - kHead) / 2;

    std::unique_ptr<IHxMpEncoder, ReleaseEncoder> encoder(CreateMpEncoder());
    if (!encoder) return 0;
    const ExpectedStream expected = Expect(config);
    const bool accepted = encoder->Initialize(&config);
    if (accepted != expected.mustAccept) {
        FuzzFailure(config, accepted ? "Initialize accepted a record it must refuse"
                                     : "Initialize refused a record it must accept");
    }
    if (!accepted) return 0;

    const int values = encoder->GetFrameSampleCount();
    if (values != expected.samplesPerCall) {
        FuzzFailure(config, "GetFrameSampleCount " + std::to_string(values));
    }
    const int channels = expected.mode == 3 ? 1 : 2;
    const int instants = values / channels;
    const size_t maxBytes = static_cast<size_t>(encoder->GetMaxFrameBytes());
    std::unique_ptr<short[]> pcm(new short[static_cast<size_t>(values)]);
    std::unique_ptr<uint8_t[]> out(new uint8_t[maxBytes]);
    std::vector<uint8_t> stream;
    uint64_t instant = 0;
    for (int f = 0; f < frames; ++f) {
        const size_t pair = pairs == 0 ? 0 : std::min(static_cast<size_t>(f), pairs - 1);
        const uint8_t pick = pairs == 0 ? 0 : choices[2 * pair];
        const uint32_t variant = pairs == 0 ? 0 : choices[2 * pair + 1];
        ExtremeSignal signal = kExtremeSignals[pick % kExtremeSignalCount];
        if (channels == 1 && SilentChannel(signal) >= 0) signal = ExtremeSignal::Square;
        for (int i = 0; i < instants; ++i, ++instant) {
            for (int ch = 0; ch < channels; ++ch) {
                pcm[static_cast<size_t>(i * channels + ch)] =
                    ExtremeSample(signal, variant, ch, instant);
            }
        }
        std::memset(out.get(), kCanary, maxBytes);
        const int slots = encoder->EncodeFrame(pcm.get(), out.get());
        const int bytes = CheckFrame(config, expected, out.get(), maxBytes, slots);
        stream.insert(stream.end(), out.get(), out.get() + bytes);
    }
    // Frame by frame the stream keeps its version, layer and rate and stays in sync.
    std::vector<FrameInfo> parsed;
    std::string error;
    if (!ParseFrames(stream.data(), stream.size(), parsed, error) ||
        parsed.size() != static_cast<size_t>(frames)) {
        FuzzFailure(config, "stream: " + (error.empty() ? "wrong frame count" : error));
    }
    return 0;
}
