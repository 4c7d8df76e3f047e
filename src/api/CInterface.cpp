// The C interface (mpenc/mpenc.h) on top of the five-slot one: the encoder buffers one frame
// of PCM and hands each full frame to IHxMpEncoder::EncodeFrame, so that the reference frames
// are exactly the five-slot interface's. The improved encoding is the same pipeline assembled
// from the improved stage set.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "api/MpegAudioEncoder.h"
#include "api/OptionsCheck.h"
#include "frame/StreamGeometry.h"
#include "mpenc/MpEncoder.h"
#include "mpenc/mpenc.h"

using HalyxMpEncoder::CheckedOptions;
using HalyxMpEncoder::CheckOptions;
using HalyxMpEncoder::CMpegAudioEncoder;
using HalyxMpEncoder::IHxMpEncoder;

namespace {

constexpr char kLibraryVersion[] = "1.0.0";
constexpr int kMaxFrameValues = 2 * HalyxMpEncoder::kLayer2FrameSamples;
// Layer I's tail can take three frames (383 buffered samples plus the 545-sample delay), Layer
// II's two.
constexpr size_t kLayer1FlushFrames = 3;
constexpr size_t kLayer2FlushFrames = 2;

// Full scale 1.0 is 32768, as libsndfile scales 16-bit samples into floats. The rounding is
// done by hand, ties to even, so that the caller's rounding mode cannot change a stream.
int16_t FloatToPcm(float value) {
    if (std::isnan(value)) return 0;
    const float scaled = value * 32768.0f;
    if (scaled >= 32767.0f) return 32767;
    if (scaled <= -32768.0f) return -32768;
    // Below 2^15 in magnitude, floor and the difference are exact in float.
    const float whole = std::floor(scaled);
    const float fraction = scaled - whole;
    int result = static_cast<int>(whole);
    if (fraction > 0.5f || (fraction == 0.5f && (result & 1) != 0)) ++result;
    return static_cast<int16_t>(result);
}

}  // namespace

struct mpenc_encoder {
    IHxMpEncoder* inner = nullptr;
    CMpegAudioEncoder* direct = nullptr;  // inner, when made here rather than by the export
    CheckedOptions checked{};
    int channels = 0;
    size_t frameInstants = 0;
    size_t bufferedInstants = 0;  // below frameInstants between calls
    uint64_t instantsIn = 0;
    uint64_t framesOut = 0;
    mpenc_write_fn write = nullptr;
    void* user = nullptr;
    bool flushed = false;
    bool failed = false;  // a write callback refused a frame: the stream is broken
    mpenc_ancillary_fn fill = nullptr;
    void* fillUser = nullptr;
    int failure = MPENC_OK;  // what every call returns once the stream is broken
    int16_t pcm[kMaxFrameValues] = {};
    unsigned char frame[CMpegAudioEncoder::kMaxFrameBytes] = {};
    unsigned char ancillary[CMpegAudioEncoder::kMaxFrameBytes] = {};

    ~mpenc_encoder() {
        if (inner != nullptr) inner->Release();
    }
};

namespace {

// Where the frames of one call go.
struct Sink {
    unsigned char* out;
    size_t used;
};

// Encodes the full PCM buffer and delivers the frame.
int EmitFrame(mpenc_encoder& e, Sink& sink) {
    const size_t ancillaryBytes = static_cast<size_t>(e.checked.options.ancillary_bytes);
    if (ancillaryBytes > 0) {
        std::memset(e.ancillary, 0, ancillaryBytes);
        if (e.fill != nullptr &&
            e.fill(e.fillUser, e.framesOut, e.ancillary, ancillaryBytes) != 0) {
            e.failed = true;
            e.failure = MPENC_ERR_ANCILLARY;
            return MPENC_ERR_ANCILLARY;
        }
        e.direct->SetAncillaryData(e.ancillary);
    }
    const int slots = e.inner->EncodeFrame(e.pcm, e.frame);
    const size_t bytes = static_cast<size_t>(slots) * (e.checked.options.layer == 1 ? 4 : 1);
    e.bufferedInstants = 0;
    if (bytes == 0 || bytes > e.checked.maxFrameBytes) {
        e.failed = true;
        e.failure = MPENC_ERR_INTERNAL;
        return MPENC_ERR_INTERNAL;
    }
    ++e.framesOut;
    if (e.write != nullptr) {
        if (e.write(e.user, e.frame, bytes) != 0) {
            e.failed = true;
            e.failure = MPENC_ERR_WRITE;
            return MPENC_ERR_WRITE;
        }
    } else {
        std::memcpy(sink.out + sink.used, e.frame, bytes);
    }
    sink.used += bytes;
    return MPENC_OK;
}

// The common checks of an encode or flush call that will complete `frames` frames.
int CheckCall(const mpenc_encoder* e, size_t frames, const unsigned char* out, size_t outSize) {
    if (e->failed) return e->failure;
    if (e->flushed) return MPENC_ERR_FLUSHED;
    if (e->write != nullptr || frames == 0) return MPENC_OK;
    if (out == nullptr) return MPENC_ERR_NULL;
    if (outSize / e->checked.maxFrameBytes < frames) return MPENC_ERR_BUFFER_SMALL;
    return MPENC_OK;
}

template <typename Sample, typename Convert>
int Encode(mpenc_encoder* e, const Sample* pcm, size_t instants, unsigned char* out, size_t outSize,
           size_t* written, Convert convert) {
    if (written != nullptr) *written = 0;
    if (e == nullptr || (pcm == nullptr && instants != 0)) return MPENC_ERR_NULL;
    // A count this large cannot describe an array; refusing it keeps the sums below exact.
    if (instants > SIZE_MAX / 4) return MPENC_ERR_BUFFER_SMALL;
    const size_t frames = (e->bufferedInstants + instants) / e->frameInstants;
    const int status = CheckCall(e, frames, out, outSize);
    if (status != MPENC_OK) return status;

    Sink sink{out, 0};
    const size_t channels = static_cast<size_t>(e->channels);
    size_t done = 0;
    int result = MPENC_OK;
    while (done < instants) {
        size_t take = e->frameInstants - e->bufferedInstants;
        if (take > instants - done) take = instants - done;
        int16_t* to = e->pcm + e->bufferedInstants * channels;
        const Sample* from = pcm + done * channels;
        for (size_t i = 0; i < take * channels; ++i) to[i] = convert(from[i]);
        e->bufferedInstants += take;
        e->instantsIn += take;
        done += take;
        if (e->bufferedInstants == e->frameInstants) {
            result = EmitFrame(*e, sink);
            if (result != MPENC_OK) break;
        }
    }
    if (written != nullptr) *written = sink.used;
    return result;
}

}  // namespace

extern "C" {

MPENC_C_API const char* MPENC_C_CALL mpenc_version(void) { return kLibraryVersion; }

MPENC_C_API int MPENC_C_CALL mpenc_api_version(void) { return MPENC_API_VERSION; }

MPENC_C_API const char* MPENC_C_CALL mpenc_strerror(int code) {
    switch (code) {
        case MPENC_OK:
            return "success";
        case MPENC_ERR_OPTIONS_SIZE:
            return "the options record is of another revision (fill it with mpenc_options_init)";
        case MPENC_ERR_ENCODING:
            return "unknown encoding";
        case MPENC_ERR_LAYER:
            return "the layer is not 1 or 2";
        case MPENC_ERR_SAMPLE_RATE:
            return "the sampling rate is not an MPEG-1 or MPEG-2 rate";
        case MPENC_ERR_CHANNELS:
            return "the channel count is not 1 or 2";
        case MPENC_ERR_MODE:
            return "unknown channel mode";
        case MPENC_ERR_MODE_CHANNELS:
            return "the channel mode does not suit the channel count";
        case MPENC_ERR_BITRATE:
            return "the bitrate is not one of the layer at the sampling rate";
        case MPENC_ERR_NONSTANDARD:
            return "the bitrate and channel mode are a Layer II pair that MPEG-1 does not allow";
        case MPENC_ERR_FLAG:
            return "a flag or header bit is not 0 or 1";
        case MPENC_ERR_EMPHASIS:
            return "the emphasis is not 0, 1 or 3";
        case MPENC_ERR_FRAME_TOO_SHORT:
            return "the frame is too short for its header and allocation fields";
        case MPENC_ERR_ANCILLARY_BYTES:
            return "the ancillary bytes do not fit the frame beside its fixed fields";
        case MPENC_ERR_NULL:
            return "a required pointer is null";
        case MPENC_ERR_NO_MEMORY:
            return "out of memory";
        case MPENC_ERR_BUFFER_SMALL:
            return "the output buffer is too small";
        case MPENC_ERR_FLUSHED:
            return "the stream has been flushed";
        case MPENC_ERR_WRITE:
            return "the write callback failed";
        case MPENC_ERR_INTERNAL:
            return "internal encoder error";
        case MPENC_ERR_ANCILLARY:
            return "the ancillary callback failed";
        default:
            return "unknown result code";
    }
}

MPENC_C_API int MPENC_C_CALL mpenc_options_init_size(mpenc_options* options, size_t size) {
    if (options == nullptr) return MPENC_ERR_NULL;
    if (size != sizeof(mpenc_options) && size != HalyxMpEncoder::kOptionsRevision1Size) {
        return MPENC_ERR_OPTIONS_SIZE;
    }
    // Built whole here and copied as far as the caller's record goes: a program built against
    // an earlier header holds a shorter record, and nothing may be written past it.
    mpenc_options defaults;
    std::memset(&defaults, 0, sizeof(defaults));
    defaults.size = size;
    defaults.layer = 2;
    defaults.sample_rate = 44100;
    defaults.channels = 2;
    defaults.bitrate = 192;
    defaults.mode = MPENC_MODE_AUTO;
    // The tool's defaults: the better-sounding encoding, and the original bit set as other
    // encoders set it. The reference frames are one field away (encoding, original = 0).
    defaults.original = 1;
    defaults.emphasis = MPENC_EMPHASIS_NONE;
    defaults.encoding = MPENC_ENCODING_IMPROVED;
    std::memcpy(options, &defaults, size);
    return MPENC_OK;
}

// The header makes mpenc_options_init a macro for the sized call; this is the function that
// programs built against the first revision's header link.
#undef mpenc_options_init
MPENC_C_API int MPENC_C_CALL mpenc_options_init(mpenc_options* options) {
    return mpenc_options_init_size(options, HalyxMpEncoder::kOptionsRevision1Size);
}

MPENC_C_API int MPENC_C_CALL mpenc_validate(const mpenc_options* options, char* message,
                                            size_t message_size) {
    CheckedOptions checked;
    return CheckOptions(options, checked, message, message_size);
}

MPENC_C_API int MPENC_C_CALL mpenc_create(const mpenc_options* options, mpenc_encoder** encoder,
                                          char* message, size_t message_size) {
    if (encoder == nullptr) {
        if (message != nullptr && message_size > 0) {
            std::snprintf(message, message_size, "%s", "encoder is null");
        }
        return MPENC_ERR_NULL;
    }
    *encoder = nullptr;
    CheckedOptions checked;
    const int status = CheckOptions(options, checked, message, message_size);
    if (status != MPENC_OK) return status;

    mpenc_encoder* e = new (std::nothrow) mpenc_encoder;
    if (e != nullptr) {
        // The reference encoding goes through the exported entry point, as a five-slot host's
        // does; the improved one is an encoder of the improved stage set, and ancillary bytes
        // are chosen on the object before it is configured.
        const bool improved = checked.options.encoding == MPENC_ENCODING_IMPROVED;
        if (improved || checked.options.ancillary_bytes > 0) {
            e->direct = new (std::nothrow)
                CMpegAudioEncoder(improved ? HalyxMpEncoder::Encoding::Improved
                                           : HalyxMpEncoder::Encoding::Reference);
            if (e->direct != nullptr) e->direct->SetAncillaryBytes(checked.options.ancillary_bytes);
            e->inner = e->direct;
        } else {
            e->inner = CreateMpEncoder();
        }
    }
    // Initialize refuses nothing the checks accept; what remains is its buffers' memory.
    if (e == nullptr || e->inner == nullptr || !e->inner->Initialize(&checked.config)) {
        delete e;
        if (message != nullptr && message_size > 0) {
            std::snprintf(message, message_size, "%s",
                          "the encoder's memory could not be obtained");
        }
        return MPENC_ERR_NO_MEMORY;
    }
    e->checked = checked;
    e->channels = checked.options.channels;
    e->frameInstants = static_cast<size_t>(checked.frameSamples);
    *encoder = e;
    return MPENC_OK;
}

MPENC_C_API void MPENC_C_CALL mpenc_destroy(mpenc_encoder* encoder) { delete encoder; }

MPENC_C_API int MPENC_C_CALL mpenc_set_callback(mpenc_encoder* encoder, mpenc_write_fn write,
                                                void* user) {
    if (encoder == nullptr) return MPENC_ERR_NULL;
    encoder->write = write;
    encoder->user = write != nullptr ? user : nullptr;
    return MPENC_OK;
}

MPENC_C_API int MPENC_C_CALL mpenc_set_ancillary_callback(mpenc_encoder* encoder,
                                                          mpenc_ancillary_fn fill, void* user) {
    if (encoder == nullptr) return MPENC_ERR_NULL;
    encoder->fill = fill;
    encoder->fillUser = fill != nullptr ? user : nullptr;
    return MPENC_OK;
}

MPENC_C_API size_t MPENC_C_CALL mpenc_encode_bound(const mpenc_encoder* encoder, size_t instants) {
    if (encoder == nullptr) return 0;
    const size_t frameInstants = encoder->frameInstants;
    if (instants > SIZE_MAX - frameInstants) return SIZE_MAX;
    // Up to frameInstants - 1 instants may wait from earlier calls.
    const size_t frames = (instants + frameInstants - 1) / frameInstants;
    if (frames > SIZE_MAX / encoder->checked.maxFrameBytes) return SIZE_MAX;
    return frames * encoder->checked.maxFrameBytes;
}

MPENC_C_API size_t MPENC_C_CALL mpenc_flush_bound(const mpenc_encoder* encoder) {
    if (encoder == nullptr) return 0;
    const size_t frames =
        encoder->checked.options.layer == 1 ? kLayer1FlushFrames : kLayer2FlushFrames;
    return frames * encoder->checked.maxFrameBytes;
}

MPENC_C_API int MPENC_C_CALL mpenc_encode_int16(mpenc_encoder* encoder, const int16_t* pcm,
                                                size_t instants, unsigned char* out,
                                                size_t out_size, size_t* written) {
    return Encode(encoder, pcm, instants, out, out_size, written, [](int16_t v) { return v; });
}

MPENC_C_API int MPENC_C_CALL mpenc_encode_float(mpenc_encoder* encoder, const float* pcm,
                                                size_t instants, unsigned char* out,
                                                size_t out_size, size_t* written) {
    return Encode(encoder, pcm, instants, out, out_size, written, FloatToPcm);
}

MPENC_C_API int MPENC_C_CALL mpenc_flush(mpenc_encoder* encoder, unsigned char* out,
                                         size_t out_size, size_t* written) {
    if (written != nullptr) *written = 0;
    if (encoder == nullptr) return MPENC_ERR_NULL;
    mpenc_encoder& e = *encoder;
    // Frames until the decoded output covers every input sample after the delay, and two at
    // least; none for a stream that was given no audio.
    uint64_t needed = 0;
    if (e.instantsIn > 0) {
        const uint64_t s = e.frameInstants;
        needed = (e.instantsIn + static_cast<uint64_t>(e.checked.delay) + s - 1) / s;
        if (needed < 2) needed = 2;
    }
    const size_t frames = static_cast<size_t>(needed - e.framesOut);
    const int status = CheckCall(&e, frames, out, out_size);
    if (status != MPENC_OK) return status;

    Sink sink{out, 0};
    const size_t channels = static_cast<size_t>(e.channels);
    int result = MPENC_OK;
    for (size_t i = 0; i < frames && result == MPENC_OK; ++i) {
        // The tail first, then whole frames of silence.
        std::memset(e.pcm + e.bufferedInstants * channels, 0,
                    (e.frameInstants - e.bufferedInstants) * channels * sizeof(int16_t));
        result = EmitFrame(e, sink);
    }
    if (result == MPENC_OK) e.flushed = true;
    if (written != nullptr) *written = sink.used;
    return result;
}

MPENC_C_API int MPENC_C_CALL mpenc_get_delay(const mpenc_encoder* encoder) {
    return encoder != nullptr ? encoder->checked.delay : 0;
}

MPENC_C_API int MPENC_C_CALL mpenc_get_frame_samples(const mpenc_encoder* encoder) {
    return encoder != nullptr ? encoder->checked.frameSamples : 0;
}

MPENC_C_API uint64_t MPENC_C_CALL mpenc_get_frame_count(const mpenc_encoder* encoder) {
    return encoder != nullptr ? encoder->framesOut : 0;
}

}  // extern "C"
