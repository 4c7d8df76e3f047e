// Fuzz harness of the C interface: options from the first bytes (mostly valid, now and then a
// value out of range), then a run of encode calls of any length, 16-bit or float, with
// buffers of exactly the size the library asks for or none at all, into buffers or through
// the callback, then the flush.
//
// Checks: creation accepts exactly the options an independent rule accepts, with an empty
// message on success and a terminated one naming the refusal otherwise; no call writes past
// the bytes it reports or past the bound it announced; a call refused for a short buffer
// consumes nothing; the whole stream is valid frames with the configured header, and after
// the flush it holds max(2, ceil((instants + delay) / frame)) frames (none without audio).
//
// Input: 8 option bytes (layer, rate, channels, bitrate, mode, flags, emphasis, encoding), a
// byte giving the number of calls, then calls of 3 bytes each (instants, low then high byte,
// and a control byte); the bytes after the calls are the samples, read in turn and from the
// start again when they run out.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RoundTrip.h"
#include "mpenc/mpenc.h"
#include "support/FrameChecker.h"

using namespace HalyxMpEncoder::test;

namespace {

constexpr uint8_t kCanary = 0x5A;
constexpr size_t kOptionBytes = 8;
constexpr size_t kCallBytes = 3;
constexpr int kMaxCalls = 12;

[[noreturn]] void Fail(const mpenc_options& o, const std::string& what) {
    std::fprintf(stderr,
                 "C interface fuzz: %s\n  layer %d, sample_rate %d, channels %d, bitrate %d, "
                 "mode %d, crc %d, private %d, copyright %d, original %d, emphasis %d, "
                 "encoding %d, allow_nonstandard %d\n",
                 what.c_str(), o.layer, o.sample_rate, o.channels, o.bitrate, o.mode, o.crc,
                 o.private_bit, o.copyright, o.original, o.emphasis, o.encoding,
                 o.allow_nonstandard);
    std::abort();
}

const int kRates[] = {32000, 44100, 48000, 16000, 22050, 24000, 0, 8000, 96000, 44101};
const int kBitrates[] = {0,   8,   16,  24,  32,  40,  48,  56,  64,  80,  96,  112, 128, 144,
                         160, 176, 192, 224, 256, 288, 320, 352, 384, 416, 448, 100, 1000};

mpenc_options OptionsFrom(const uint8_t* b) {
    mpenc_options o;
    mpenc_options_init(&o);
    o.layer = b[0] % 5 == 4 ? 3 : 1 + b[0] % 2;
    o.sample_rate = kRates[b[1] % (sizeof(kRates) / sizeof(kRates[0]))];
    o.channels = b[2] % 8 == 7 ? 3 : 1 + b[2] % 2;
    o.bitrate = kBitrates[b[3] % (sizeof(kBitrates) / sizeof(kBitrates[0]))];
    o.mode = b[4] % 6 - 1;  // AUTO, the four modes and one unknown
    const uint8_t flags = b[5];
    o.crc = flags & 1;
    o.private_bit = (flags >> 1) & 1;
    o.copyright = (flags >> 2) & 1;
    o.original = (flags >> 3) & 1;
    o.allow_nonstandard = (flags >> 4) & 1;
    if ((flags & 0xE0) == 0xE0) o.crc = 2;  // a flag that is not 0 or 1
    o.emphasis = b[6] % 5 == 4 ? 2 : b[6] % 4;
    const int encodings[8] = {
        0, 0, 0, 0, MPENC_ENCODING_IMPROVED, MPENC_ENCODING_IMPROVED, MPENC_ENCODING_IMPROVED,
        2};  // 2: unknown
    o.encoding = encodings[b[7] % 8];
    return o;
}

bool Listed(int rate) {
    for (int r : kAllRates) {
        if (r == rate) return true;
    }
    return false;
}

// The header mode the options ask for, or -1 when the mode and the channels disagree.
int HeaderMode(const mpenc_options& o) {
    if (o.mode == MPENC_MODE_AUTO) return o.channels == 1 ? 3 : 1;
    if (o.mode < 0 || o.mode > 3) return -1;
    if ((o.mode == 3) != (o.channels == 1)) return -1;
    return o.mode;
}

// The bitrate index of the options' bitrate at their layer and rate, 0 when it has none.
int BitrateIndexOf(const mpenc_options& o) {
    for (int index = 1; index <= 14; ++index) {
        if (BitrateKbps(o.sample_rate, o.layer, index) == o.bitrate) return index;
    }
    return 0;
}

// Whether the options describe a stream the standard allows and the encoder can make.
bool MustAccept(const mpenc_options& o, StreamConfig& c) {
    if (o.encoding != MPENC_ENCODING_REFERENCE && o.encoding != MPENC_ENCODING_IMPROVED) {
        return false;
    }
    if (o.layer != 1 && o.layer != 2) return false;
    if (!Listed(o.sample_rate)) return false;
    if (o.channels != 1 && o.channels != 2) return false;
    if (HeaderMode(o) < 0) return false;
    for (int flag : {o.crc, o.private_bit, o.copyright, o.original, o.allow_nonstandard}) {
        if (flag != 0 && flag != 1) return false;
    }
    if (o.emphasis != 0 && o.emphasis != 1 && o.emphasis != 3) return false;
    c.sampleRate = o.sample_rate;
    c.layer = o.layer;
    c.mode = HeaderMode(o);
    c.crc = o.crc != 0;
    c.bitrateIndex = BitrateIndexOf(o);
    if (c.bitrateIndex == 0) return false;
    if (!o.allow_nonstandard && Layer2PairNotAllowed(c)) return false;
    return !ExpectRefused(c);
}

struct Sink {
    std::vector<uint8_t> bytes;
    int calls = 0;
};

int MPENC_C_CALL Collect(void* user, const unsigned char* data, size_t size) {
    Sink* sink = static_cast<Sink*>(user);
    sink->bytes.insert(sink->bytes.end(), data, data + size);
    ++sink->calls;
    return 0;
}

void CheckBuffer(const mpenc_options& o, const std::vector<uint8_t>& buffer, size_t written,
                 size_t bound, const char* call) {
    if (written > buffer.size() || written > bound) {
        Fail(o, std::string(call) + " reported " + std::to_string(written) + " bytes, bound " +
                    std::to_string(bound));
    }
    for (size_t i = written; i < buffer.size(); ++i) {
        if (buffer[i] != kCanary) {
            Fail(o, std::string(call) + " wrote byte " + std::to_string(i) + " past the " +
                        std::to_string(written) + " it reported");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kOptionBytes) return 0;
    const mpenc_options o = OptionsFrom(data);
    data += kOptionBytes;
    size -= kOptionBytes;

    StreamConfig c;
    const bool mustAccept = MustAccept(o, c);
    char message[512];
    std::memset(message, 'x', sizeof(message));
    const int checked = mpenc_validate(&o, message, sizeof(message));
    if (std::memchr(message, 0, sizeof(message)) == nullptr) Fail(o, "unterminated message");
    if ((checked == MPENC_OK) != mustAccept) {
        Fail(o,
             std::string(mustAccept ? "refused: " : "accepted options it must refuse") + message);
    }
    if ((checked == MPENC_OK) != (message[0] == '\0')) Fail(o, "message does not fit the result");

    mpenc_encoder* encoder = nullptr;
    const int created = mpenc_create(&o, &encoder, nullptr, 0);
    if (created != checked) Fail(o, "mpenc_create and mpenc_validate disagree");
    if (created != MPENC_OK) {
        if (encoder != nullptr) Fail(o, "a refused creation returned an encoder");
        return 0;
    }
    if (encoder == nullptr) return 0;  // out of memory

    const int delay = mpenc_get_delay(encoder);
    const int frameSamples = mpenc_get_frame_samples(encoder);
    if (delay != DecoderDelay(o.layer) || frameSamples != SamplesPerFrame(o.layer)) {
        Fail(o, "delay " + std::to_string(delay) + ", frame " + std::to_string(frameSamples));
    }

    // The calls, then the samples they read.
    size_t calls = 0;
    if (size > 0) {
        calls = data[0] % (kMaxCalls + 1);
        ++data;
        --size;
    }
    if (calls > size / kCallBytes) calls = size / kCallBytes;
    const uint8_t* callBytes = data;
    const uint8_t* sampleBytes = data + calls * kCallBytes;
    const size_t sampleCount = (size - calls * kCallBytes) / 2;
    size_t cursor = 0;
    const auto nextSample = [&]() -> int16_t {
        if (sampleCount == 0) return 0;
        const uint8_t* p = sampleBytes + 2 * cursor;
        cursor = (cursor + 1) % sampleCount;
        return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    };

    Sink sink;
    std::vector<uint8_t> stream;
    bool callback = false;
    uint64_t instants = 0;
    for (size_t k = 0; k < calls; ++k) {
        const uint8_t* b = callBytes + k * kCallBytes;
        const size_t n = static_cast<size_t>(b[0] | (b[1] << 8)) % 4000;
        const uint8_t control = b[2];
        if (((control >> 3) & 1) != callback) {
            callback = !callback;
            if (mpenc_set_callback(encoder, callback ? Collect : nullptr, &sink) != MPENC_OK) {
                Fail(o, "mpenc_set_callback refused");
            }
        }
        const bool useFloat = control & 1;
        const bool noBuffer = !callback && (control & 6) == 6;
        const size_t sinkBefore = sink.bytes.size();
        const size_t values = n * static_cast<size_t>(o.channels);
        std::vector<int16_t> pcm16(useFloat ? 0 : values);
        std::vector<float> pcmFloat(useFloat ? values : 0);
        for (size_t i = 0; i < values; ++i) {
            const int16_t s = nextSample();
            if (useFloat) {
                // Beyond full scale now and then, and a NaN, which must encode as silence.
                pcmFloat[i] = (control & 0x10) ? static_cast<float>(s) / 8192.0f
                              : (s == 12345)   ? std::nanf("")
                                               : static_cast<float>(s) / 32768.0f;
            } else {
                pcm16[i] = s;
            }
        }
        const size_t bound = mpenc_encode_bound(encoder, n);
        // With no buffer the call still gets a valid pointer, to an empty one.
        std::vector<uint8_t> out(callback || noBuffer ? 0 : bound, kCanary);
        uint8_t empty = kCanary;
        uint8_t* outPointer = out.empty() ? (callback ? nullptr : &empty) : out.data();
        const uint64_t framesBefore = mpenc_get_frame_count(encoder);
        size_t written = 0;
        const int r =
            useFloat
                ? mpenc_encode_float(encoder, pcmFloat.data(), n, outPointer, out.size(), &written)
                : mpenc_encode_int16(encoder, pcm16.data(), n, outPointer, out.size(), &written);
        if (r == MPENC_ERR_BUFFER_SMALL && noBuffer) {
            if (written != 0 || mpenc_get_frame_count(encoder) != framesBefore) {
                Fail(o, "a call refused for its buffer consumed input or wrote");
            }
            continue;  // nothing taken: the samples are not part of the stream
        }
        if (r != MPENC_OK) Fail(o, std::string("encode: ") + mpenc_strerror(r));
        instants += n;
        if (empty != kCanary) Fail(o, "encode wrote into an empty buffer");
        if (callback) {
            // The bytes reported are the bytes the callback received.
            const size_t received = sink.bytes.size() - sinkBefore;
            if (written != received || written > bound) {
                Fail(o, "encode reported " + std::to_string(written) + " bytes, the callback got " +
                            std::to_string(received));
            }
            continue;
        }
        CheckBuffer(o, out, written, bound, "encode");
        stream.insert(stream.end(), out.begin(),
                      out.begin() + static_cast<std::ptrdiff_t>(written));
    }
    const size_t flushBound = mpenc_flush_bound(encoder);
    std::vector<uint8_t> out(callback ? 0 : flushBound, kCanary);
    const size_t sinkBefore = sink.bytes.size();
    size_t written = 0;
    const int r = mpenc_flush(encoder, out.data(), out.size(), &written);
    if (r != MPENC_OK) Fail(o, std::string("flush: ") + mpenc_strerror(r));
    if (callback) {
        if (written != sink.bytes.size() - sinkBefore) Fail(o, "flush misreported its bytes");
    } else {
        CheckBuffer(o, out, written, flushBound, "flush");
        stream.insert(stream.end(), out.begin(),
                      out.begin() + static_cast<std::ptrdiff_t>(written));
    }
    if (mpenc_encode_int16(encoder, nullptr, 0, nullptr, 0, nullptr) != MPENC_ERR_FLUSHED) {
        Fail(o, "encode after the flush was not refused");
    }

    // Frames reach the caller in order whichever way each was delivered; the callback's share
    // is checked as a stream of its own, the buffers' likewise.
    uint64_t frames = 0;
    for (const std::vector<uint8_t>* part : {&stream, &sink.bytes}) {
        std::vector<FrameInfo> parsed;
        std::string error;
        if (!part->empty() && !ParseFrames(part->data(), part->size(), parsed, error)) {
            Fail(o, "frame checker: " + error);
        }
        for (const FrameInfo& f : parsed) {
            if (f.layer != o.layer || f.bitrateIndex != c.bitrateIndex ||
                f.samplingFrequency != SamplingFrequencyCode(o.sample_rate) ||
                f.protectionBit != (o.crc ? 0 : 1) || f.emphasis != o.emphasis ||
                f.copyright != o.copyright || f.original != o.original ||
                f.privateBit != o.private_bit) {
                Fail(o, "a frame header differs from the options");
            }
            const int mode = HeaderMode(o);
            const bool modeOk = mode == 1 ? (f.mode == 0 || f.mode == 1) : f.mode == mode;
            if (!modeOk) Fail(o, "frame mode " + std::to_string(f.mode));
        }
        frames += parsed.size();
    }
    const uint64_t spf = static_cast<uint64_t>(frameSamples);
    uint64_t expected = 0;
    if (instants > 0) {
        expected = (instants + static_cast<uint64_t>(delay) + spf - 1) / spf;
        if (expected < 2) expected = 2;
    }
    if (frames != expected || mpenc_get_frame_count(encoder) != expected) {
        Fail(o, std::to_string(instants) + " instants gave " + std::to_string(frames) +
                    " frames, expected " + std::to_string(expected));
    }
    mpenc_destroy(encoder);
    return 0;
}
