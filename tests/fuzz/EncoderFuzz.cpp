// Fuzz harness of the public interface: any 48-byte configuration record, then PCM for up to
// eight frames, exactly as a host would hand them over: the PCM block of GetFrameSampleCount()
// values and the output buffer of GetMaxFrameBytes() bytes, each on the heap on its own so
// that the sanitizers see any read or write beyond them.
//
// Input: the record's 48 bytes as the host's memory holds them; one byte whose low three bits
// give the number of frames less one; then little-endian 16-bit PCM, read in turn and from the
// start again when it runs out (silence when there is none).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzChecks.h"
#include "mpenc/MpEncoder.h"

using namespace HalyxMpEncoder;
using namespace HalyxMpEncoder::test;

namespace {

struct ReleaseEncoder {
    void operator()(IHxMpEncoder* e) const { e->Release(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(EncoderConfig)) return 0;
    EncoderConfig config;
    std::memcpy(&config, data, sizeof(config));
    data += sizeof(config);
    size -= sizeof(config);
    int frames = 1;
    if (size > 0) {
        frames = 1 + (data[0] & 7);
        ++data;
        --size;
    }
    const uint8_t* pcmBytes = data;
    const size_t pcmValues = size / 2;
    size_t cursor = 0;

    std::unique_ptr<IHxMpEncoder, ReleaseEncoder> encoder(CreateMpEncoder());
    if (!encoder) return 0;  // out of memory: nothing to test
    const ExpectedStream expected = Expect(config);
    const bool accepted = encoder->Initialize(&config);
    if (accepted != expected.mustAccept) {
        FuzzFailure(config, accepted ? "Initialize accepted a record it must refuse"
                                     : "Initialize refused a record it must accept");
    }
    if (accepted && encoder->Initialize(&config)) {
        FuzzFailure(config, "a second Initialize was accepted");
    }

    const int values = encoder->GetFrameSampleCount();
    const int maxBytes = encoder->GetMaxFrameBytes();
    if (maxBytes != 4096) FuzzFailure(config, "GetMaxFrameBytes " + std::to_string(maxBytes));
    if (values < 0 || values > 2304) {
        FuzzFailure(config, "GetFrameSampleCount " + std::to_string(values));
    }
    if (accepted && values != expected.samplesPerCall) {
        FuzzFailure(config, "GetFrameSampleCount " + std::to_string(values) + ", expected " +
                                std::to_string(expected.samplesPerCall));
    }
    const bool writes = accepted && expected.coded;
    if (writes && values == 0) FuzzFailure(config, "no samples per frame");

    std::unique_ptr<short[]> pcm(new short[static_cast<size_t>(values)]);
    std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(maxBytes)]);
    for (int f = 0; f < frames; ++f) {
        for (int i = 0; i < values; ++i) {
            if (pcmValues == 0) {
                pcm[static_cast<size_t>(i)] = 0;
                continue;
            }
            const uint8_t* p = pcmBytes + 2 * cursor;
            pcm[static_cast<size_t>(i)] =
                static_cast<short>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
            cursor = (cursor + 1) % pcmValues;
        }
        std::memset(out.get(), kCanary, static_cast<size_t>(maxBytes));
        const int slots = encoder->EncodeFrame(pcm.get(), out.get());
        if (!writes) {
            // Refused, or a layer that codes nothing: no frame and not a byte written.
            if (slots != 0) {
                FuzzFailure(config, "EncodeFrame returned " + std::to_string(slots) +
                                        " without a usable configuration");
            }
            CheckUntouched(config, out.get(), static_cast<size_t>(maxBytes));
            continue;
        }
        CheckFrame(config, expected, out.get(), static_cast<size_t>(maxBytes), slots);
    }
    return 0;
}
