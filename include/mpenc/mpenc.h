/* The C interface of the mpenc MPEG-1/MPEG-2 LSF Audio Layer I/II encoder library.
 *
 * Plain C99 (and valid C++), for programs in any language. Beside the five-slot interface of
 * MpEncoder.h it takes any number of samples per call, 16-bit or float, says why an option
 * is refused, and finishes a stream so that a decoder returns every input sample.
 *
 *     mpenc_options options;
 *     mpenc_encoder* encoder;
 *     char message[256];
 *     mpenc_options_init(&options);
 *     options.bitrate = 256;
 *     if (mpenc_create(&options, &encoder, message, sizeof message) != MPENC_OK) {
 *         fprintf(stderr, "%s\n", message);   (names the option, its value, what is allowed)
 *     }
 *     ... mpenc_encode_int16(encoder, pcm, instants, out, out_size, &written) ...
 *     ... mpenc_flush(encoder, out, out_size, &written) ...
 *     mpenc_destroy(encoder);
 *
 * Counts of samples are sampling instants ("samples per channel"): one instant is `channels`
 * interleaved values, left first.
 *
 * Delay and tail. A decoder's output lags the input by mpenc_get_delay() samples: 481 in
 * Layer II, 545 in Layer I (the analysis and synthesis filterbanks together, and in Layer I
 * the 64 samples each frame is analysed behind its input). mpenc_flush() encodes the samples
 * still buffered, padded with silence, followed by silent frames until the stream holds
 * max(2, ceil((instants + delay) / frame_samples)) frames, so that decoded output sample
 * delay + i is input sample i for every input sample; the two-frame floor is there because
 * common decoders return nothing from a one-frame stream. A stream given no audio at all
 * gets no frame.
 *
 * Every function is safe to call from several threads on different encoders; the library
 * keeps no global mutable state, allocates only in mpenc_create() and prints nothing.
 *
 * Defaults. mpenc_options_init() gives the command-line tool's defaults: the improved
 * encoding and the original bit set (library 1.0.0 gave the reference encoding and original
 * 0; a host that wants those sets encoding = MPENC_ENCODING_REFERENCE and original = 0). In
 * the reference encoding the frames are byte for byte those the five-slot interface makes
 * from the same configuration and samples; see MPENC_ENCODING_IMPROVED. */
#ifndef MPENC_MPENC_H
#define MPENC_MPENC_H

#include <stddef.h>
#include <stdint.h>

/* MPENC_C_API marks the exported functions, MPENC_C_CALL their calling convention; they
 * follow MpEncoder.h's MPENC_EXPORT and MPENC_CALL. The 64-bit Windows mpenc.dll exports these
 * functions (link its mpenc.lib or mpenc.dll.a); the 32-bit one exports only the five-slot
 * entry points, so there the C interface is for programs linking the library's objects
 * (define MPENC_STATIC). */
#if defined(_WIN32)
#define MPENC_C_CALL __cdecl
#if defined(MPENC_BUILDING_LIBRARY) || defined(MPENC_STATIC)
#define MPENC_C_API
#else
#define MPENC_C_API __declspec(dllimport)
#endif
#else
#define MPENC_C_CALL
#define MPENC_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The revision of this interface; mpenc_api_version() says which one the library has. 2 added
 * ancillary_bytes and mpenc_set_ancillary_callback. */
#define MPENC_API_VERSION 2

/* Result codes: MPENC_OK or a negative code. mpenc_strerror() names each. */
#define MPENC_OK 0
/* Refused options (mpenc_validate, mpenc_create). */
#define MPENC_ERR_OPTIONS_SIZE (-1)     /* options.size is not one this library reads */
#define MPENC_ERR_ENCODING (-2)         /* unknown encoding */
#define MPENC_ERR_LAYER (-3)            /* layer is not 1 or 2 */
#define MPENC_ERR_SAMPLE_RATE (-4)      /* not an MPEG-1 or MPEG-2 LSF sampling rate */
#define MPENC_ERR_CHANNELS (-5)         /* channels is not 1 or 2 */
#define MPENC_ERR_MODE (-6)             /* unknown channel mode */
#define MPENC_ERR_MODE_CHANNELS (-7)    /* mode and channels disagree (mono needs 1, others 2) */
#define MPENC_ERR_BITRATE (-8)          /* not a bitrate of the layer at the sampling rate */
#define MPENC_ERR_NONSTANDARD (-9)      /* a Layer II bitrate/mode pair MPEG-1 does not allow */
#define MPENC_ERR_FLAG (-10)            /* crc, a header bit or allow_nonstandard not 0 or 1 */
#define MPENC_ERR_EMPHASIS (-11)        /* emphasis is not 0, 1 or 3 (2 is reserved) */
#define MPENC_ERR_FRAME_TOO_SHORT (-12) /* the frame cannot hold its fixed fields */
#define MPENC_ERR_ANCILLARY_BYTES (-13) /* ancillary_bytes is negative or leaves too few bits */
/* Refused calls. */
#define MPENC_ERR_NULL (-20)         /* a pointer the call needs is null */
#define MPENC_ERR_NO_MEMORY (-21)    /* mpenc_create could not obtain the encoder's memory */
#define MPENC_ERR_BUFFER_SMALL (-22) /* out_size is below what the call may write */
#define MPENC_ERR_FLUSHED (-23)      /* the stream was finished by mpenc_flush */
#define MPENC_ERR_WRITE (-24)        /* the write callback failed, now or before */
#define MPENC_ERR_INTERNAL (-25)     /* the encoder refused what validation accepted */
#define MPENC_ERR_ANCILLARY (-26)    /* the ancillary callback failed, now or before */

/* Channel modes; 0..3 are the frame header's codes. */
#define MPENC_MODE_AUTO (-1) /* mono for 1 channel, joint stereo for 2 */
#define MPENC_MODE_STEREO 0
#define MPENC_MODE_JOINT_STEREO 1
#define MPENC_MODE_DUAL_CHANNEL 2
#define MPENC_MODE_MONO 3

/* Emphasis codes of the frame header; 2 is reserved. */
#define MPENC_EMPHASIS_NONE 0
#define MPENC_EMPHASIS_50_15 1 /* 50/15 microseconds */
#define MPENC_EMPHASIS_CCITT_J17 3

/* Encodings. The reference encoding makes the five-slot interface's frames, bit for bit, for
 * hosts that rely on them. The improved encoding sounds better: a psychoacoustic model at
 * every sampling rate (the reference has none at 16, 22.05 and 24 kHz), a threshold in quiet
 * that lets the top octave be coded where the bitrate allows, and a joint-stereo stream whose
 * first two frames carry the same channel mode, so that demuxers that compare them (ffmpeg's)
 * keep the first frame. Its frames are valid streams of the same configuration, not the
 * reference's bytes. */
#define MPENC_ENCODING_REFERENCE 0
#define MPENC_ENCODING_IMPROVED 1

/* What the encoder makes. Fill it with mpenc_options_init() first, then change fields: a
 * later revision may add fields at the end, and size tells the library which it was given. */
typedef struct mpenc_options {
    size_t size;           /* sizeof(mpenc_options), set by mpenc_options_init */
    int layer;             /* 1 or 2; default 2 */
    int sample_rate;       /* Hz: 32000, 44100, 48000 or 16000, 22050, 24000; default 44100 */
    int channels;          /* interleaved input channels, 1 or 2; default 2 */
    int bitrate;           /* kbit/s, from the layer's row at the rate; default 192 */
    int mode;              /* MPENC_MODE_*; default MPENC_MODE_AUTO */
    int crc;               /* 1: every frame carries a CRC word; default 0 */
    int private_bit;       /* header bits, 0 or 1; default 0 */
    int copyright;         /*   default 0 */
    int original;          /*   default 1 */
    int emphasis;          /* MPENC_EMPHASIS_*; default none */
    int encoding;          /* MPENC_ENCODING_*; default MPENC_ENCODING_IMPROVED */
    int allow_nonstandard; /* 1: accept the Layer II pairs MPEG-1 does not allow (mono at
                              224, 256, 320, 384 kbit/s, two channels at 32, 48, 56, 80
                              kbit/s, at 32, 44.1 and 48 kHz), which some decoders, libmad
                              among them, refuse to decode; default 0 */
    int ancillary_bytes;   /* bytes of the caller's data at the end of every frame (see
                              "Ancillary data" below), from 0 to the unpadded frame's bytes
                              less MPENC_ANCILLARY_RESERVE; default 0. A record of the
                              previous revision, without this field, is read as 0. */
} mpenc_options;

/* Ancillary data. With ancillary_bytes = N, the last N bytes of every frame are the caller's:
 * the frame keeps its length, the audio data gets N * 8 bits fewer, and the bits between the
 * audio data and the N bytes are zeros, so every decoder reads the frame as before and skips
 * the bytes as ancillary data. Byte i of a frame's N bytes is the frame's byte
 * (length - N + i), most significant bit first like every field of the frame: the last byte
 * given is the last byte of the frame. The bytes come from the callback of
 * mpenc_set_ancillary_callback, once per frame before the frame is made, or are zeros without
 * one. A later DAB mode puts its fields here as DAB counts them, from the frame's end: F-PAD
 * in bytes[N - 2] and bytes[N - 1], the scale factors' CRC before it, X-PAD before that.
 * MPENC_ANCILLARY_RESERVE bytes of every frame stay for the header, the CRC word and the largest
 * allocation fields. */
#define MPENC_ANCILLARY_RESERVE 38

typedef struct mpenc_encoder mpenc_encoder;

/* Receives each frame as it is made; returns 0, or non-zero to stop the encoder (the call
 * returns MPENC_ERR_WRITE, and so does every later one). */
typedef int(MPENC_C_CALL* mpenc_write_fn)(void* user, const unsigned char* data, size_t size);

/* Fills the N = ancillary_bytes bytes at the end of frame `frame` (counted from 0), which
 * arrive zeroed; returns 0, or non-zero to stop the encoder (the call returns
 * MPENC_ERR_ANCILLARY, and so does every later one). */
typedef int(MPENC_C_CALL* mpenc_ancillary_fn)(void* user, uint64_t frame, unsigned char* bytes,
                                             size_t size);

/* The library's version, as "1.0.0", and the revision of this interface it implements. */
MPENC_C_API const char* MPENC_C_CALL mpenc_version(void);
MPENC_C_API int MPENC_C_CALL mpenc_api_version(void);
/* A sentence naming a result code; every int gives one ("unknown result code" for others). */
MPENC_C_API const char* MPENC_C_CALL mpenc_strerror(int code);

/* Fills the size bytes of *options with the defaults above and sets options->size: size is
 * sizeof(mpenc_options) of this header or of an earlier revision's. MPENC_ERR_NULL when
 * options is null, MPENC_ERR_OPTIONS_SIZE (writing nothing) for a size of no revision. */
MPENC_C_API int MPENC_C_CALL mpenc_options_init_size(mpenc_options* options, size_t size);

/* Fills a record of the first revision (without ancillary_bytes), for programs built against
 * that revision's header, which called this function with a record of that size. Programs
 * built against this header call mpenc_options_init_size through the macro below, which
 * passes the size of this header's record. */
MPENC_C_API int MPENC_C_CALL mpenc_options_init(mpenc_options* options);
#define mpenc_options_init(options) mpenc_options_init_size((options), sizeof(mpenc_options))

/* Checks every option and changes none. On refusal returns the first fault's code and, when
 * message is not null, writes into message[0..message_size) a sentence naming the option,
 * its value and what is allowed (for a bitrate, the bitrates of that layer and rate),
 * truncated to fit and always terminated; on success the message is empty. */
MPENC_C_API int MPENC_C_CALL mpenc_validate(const mpenc_options* options, char* message,
                                            size_t message_size);

/* A new encoder in *encoder (null on failure), after the checks of mpenc_validate, whose
 * message it writes the same way (message may be null). */
MPENC_C_API int MPENC_C_CALL mpenc_create(const mpenc_options* options, mpenc_encoder** encoder,
                                          char* message, size_t message_size);
/* Frees the encoder; null is accepted. */
MPENC_C_API void MPENC_C_CALL mpenc_destroy(mpenc_encoder* encoder);

/* Sends every frame to write(user, data, size) from the next call on, instead of into the
 * calls' buffers, which may then be null with size 0. A null write goes back to buffers. */
MPENC_C_API int MPENC_C_CALL mpenc_set_callback(mpenc_encoder* encoder, mpenc_write_fn write,
                                                void* user);

/* Calls fill(user, frame, bytes, ancillary_bytes) for every frame made from the next call on
 * (the frames of mpenc_flush included); a null fill makes the bytes zeros. Does nothing when
 * ancillary_bytes is 0. */
MPENC_C_API int MPENC_C_CALL mpenc_set_ancillary_callback(mpenc_encoder* encoder,
                                                          mpenc_ancillary_fn fill, void* user);

/* Bytes that one encode call of `instants` sampling instants can write at most, whatever came
 * before, and the bytes mpenc_flush can write. 0 for a null encoder; SIZE_MAX when the count
 * does not fit a size_t. */
MPENC_C_API size_t MPENC_C_CALL mpenc_encode_bound(const mpenc_encoder* encoder, size_t instants);
MPENC_C_API size_t MPENC_C_CALL mpenc_flush_bound(const mpenc_encoder* encoder);

/* Encodes `instants` interleaved sampling instants (pcm may be null when instants is 0).
 * Complete frames go into out (or to the callback); the rest is kept for the next call. Each
 * call writes whole frames only; *written (when not null) receives the bytes written.
 * MPENC_ERR_BUFFER_SMALL when out_size is below the frames this call completes times the
 * configuration's longest frame: then nothing is consumed or written, and the call may be
 * repeated with a larger buffer. A buffer of mpenc_encode_bound(encoder, instants) bytes
 * always suffices. */
MPENC_C_API int MPENC_C_CALL mpenc_encode_int16(mpenc_encoder* encoder, const int16_t* pcm,
                                                size_t instants, unsigned char* out,
                                                size_t out_size, size_t* written);
/* The same with float samples, full scale 1.0. Each value v becomes the 16-bit sample
 * v * 32768 rounded to the nearest integer (ties to even, whatever the caller's floating-point
 * rounding mode), clipped to -32768..32767; NaN becomes 0. */
MPENC_C_API int MPENC_C_CALL mpenc_encode_float(mpenc_encoder* encoder, const float* pcm,
                                                size_t instants, unsigned char* out,
                                                size_t out_size, size_t* written);
/* Finishes the stream (see "Delay and tail" above); mpenc_flush_bound(encoder) bytes always
 * suffice. Afterwards encode and flush calls return MPENC_ERR_FLUSHED. */
MPENC_C_API int MPENC_C_CALL mpenc_flush(mpenc_encoder* encoder, unsigned char* out,
                                         size_t out_size, size_t* written);

/* Samples from an input sample to the same sample in a decoder's output: 481 in Layer II, 545
 * in Layer I; 0 for a null encoder. */
MPENC_C_API int MPENC_C_CALL mpenc_get_delay(const mpenc_encoder* encoder);
/* Sampling instants per frame: 1152 in Layer II, 384 in Layer I; 0 for a null encoder. */
MPENC_C_API int MPENC_C_CALL mpenc_get_frame_samples(const mpenc_encoder* encoder);
/* Frames written so far; 0 for a null encoder. */
MPENC_C_API uint64_t MPENC_C_CALL mpenc_get_frame_count(const mpenc_encoder* encoder);

#ifdef __cplusplus
}
#endif

#endif /* MPENC_MPENC_H */
