/* A C99 host of the library as a program that links it sees it: mpenc.h's functions, or the
 * five-slot table reached from C, nothing of the library's internals. The same source is built
 * for Linux against libmpenc.so and for 64-bit Windows against the packaged mpenc.dll, and the
 * two builds must write the same bytes from the same input and options.
 *
 *   capi_host IN.pcm OUT [name=value ...]
 *
 * IN is 16-bit little-endian PCM, interleaved when channels is 2. The names are the fields of
 * mpenc_options (layer, rate, channels, bitrate, mode, crc, private, copyright, original,
 * emphasis, encoding, nonstandard) and how the samples reach the library:
 *   api=c|fiveslot        mpenc.h, or CreateMpEncoder and the five-slot table
 *   input=int16|float     mpenc_encode_int16, or mpenc_encode_float with v / 32768
 *   sink=buffer|callback  frames into the calls' buffers, or through the write callback
 *   block=N               sampling instants per call; 0: uneven blocks of 1 to 3000
 * Prints one line saying what was written. Exit status 0; 1 when the library refuses the
 * options (its message on stderr) or a call fails; 2 for a bad command line or file. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mpenc/mpenc.h"

/* The five-slot interface as a C program declares it: an object whose first field points to
 * five functions taking the object first, the member-function convention of x86-64 (RCX on
 * Windows, RDI elsewhere). The configuration is MpEncoder.h's record of twelve 32-bit ints. */
typedef struct five_slot five_slot;
typedef struct five_slot_table {
    _Bool (*initialize)(five_slot* self, const int32_t* config);
    int (*get_frame_sample_count)(five_slot* self);
    int (*get_max_frame_bytes)(five_slot* self);
    int (*encode_frame)(five_slot* self, const short* pcm, unsigned char* out);
    void (*release)(five_slot* self);
} five_slot_table;
struct five_slot {
    const five_slot_table* table;
};
enum {
    kChannels,
    kSampleRate,
    kLayer,
    kErrorProtection,
    kBitrate,
    kPrivateBit,
    kCopyright,
    kOriginal,
    kEmphasis,
    kReserved,
    kMode,
    kModeExtension,
    kConfigFields
};

#if defined(_WIN32)
#define HOST_IMPORT __declspec(dllimport)
#else
#define HOST_IMPORT
#endif
HOST_IMPORT five_slot* MPENC_C_CALL CreateMpEncoder(void);
HOST_IMPORT uint16_t MPENC_C_CALL GetInterfaceVersion(void);

typedef struct host_settings {
    int five_slot_api;
    int float_input;
    int callback_sink;
    long block;
} host_settings;

typedef struct sink {
    FILE* file;
    unsigned long bytes;
} sink;

static int MPENC_C_CALL write_frames(void* user, const unsigned char* data, size_t size) {
    sink* s = (sink*)user;
    if (fwrite(data, 1, size, s->file) != size) return 1;
    s->bytes += (unsigned long)size;
    return 0;
}

static int usage(const char* why) {
    fprintf(stderr, "capi_host: %s\nusage: capi_host IN.pcm OUT [name=value ...]\n", why);
    return 2;
}

/* The whole file as 16-bit values, read byte by byte so that the host's byte order does not
 * matter. */
static int16_t* read_pcm(const char* path, size_t* count) {
    FILE* file = fopen(path, "rb");
    unsigned char pair[2];
    size_t capacity = 1 << 16, n = 0;
    int16_t* values;
    if (file == NULL) return NULL;
    values = (int16_t*)malloc(capacity * sizeof *values);
    while (values != NULL && fread(pair, 1, 2, file) == 2) {
        if (n == capacity) {
            int16_t* grown = (int16_t*)realloc(values, 2 * capacity * sizeof *values);
            if (grown == NULL) {
                free(values);
                values = NULL;
                break;
            }
            values = grown;
            capacity *= 2;
        }
        values[n++] = (int16_t)(uint16_t)(pair[0] | (pair[1] << 8));
    }
    fclose(file);
    *count = n;
    return values;
}

/* Sets the option or setting NAME=VALUE; 0 when the name or the number is not understood. */
static int apply(const char* arg, mpenc_options* options, host_settings* settings) {
    static const struct {
        const char* name;
        size_t offset;
    } fields[] = {
        {"layer", offsetof(mpenc_options, layer)},
        {"rate", offsetof(mpenc_options, sample_rate)},
        {"channels", offsetof(mpenc_options, channels)},
        {"bitrate", offsetof(mpenc_options, bitrate)},
        {"mode", offsetof(mpenc_options, mode)},
        {"crc", offsetof(mpenc_options, crc)},
        {"private", offsetof(mpenc_options, private_bit)},
        {"copyright", offsetof(mpenc_options, copyright)},
        {"original", offsetof(mpenc_options, original)},
        {"emphasis", offsetof(mpenc_options, emphasis)},
        {"encoding", offsetof(mpenc_options, encoding)},
        {"nonstandard", offsetof(mpenc_options, allow_nonstandard)},
    };
    const char* eq = strchr(arg, '=');
    const char* value;
    size_t name_length, i;
    char* end;
    long number;
    if (eq == NULL) return 0;
    name_length = (size_t)(eq - arg);
    value = eq + 1;
    if (name_length == 3 && strncmp(arg, "api", 3) == 0) {
        if (strcmp(value, "c") != 0 && strcmp(value, "fiveslot") != 0) return 0;
        settings->five_slot_api = strcmp(value, "fiveslot") == 0;
        return 1;
    }
    if (name_length == 5 && strncmp(arg, "input", 5) == 0) {
        if (strcmp(value, "int16") != 0 && strcmp(value, "float") != 0) return 0;
        settings->float_input = strcmp(value, "float") == 0;
        return 1;
    }
    if (name_length == 4 && strncmp(arg, "sink", 4) == 0) {
        if (strcmp(value, "buffer") != 0 && strcmp(value, "callback") != 0) return 0;
        settings->callback_sink = strcmp(value, "callback") == 0;
        return 1;
    }
    number = strtol(value, &end, 10);
    if (*value == '\0' || *end != '\0' || number < -100000 || number > 100000) return 0;
    if (name_length == 5 && strncmp(arg, "block", 5) == 0) {
        if (number < 0) return 0;
        settings->block = number;
        return 1;
    }
    for (i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        if (strlen(fields[i].name) == name_length &&
            strncmp(arg, fields[i].name, name_length) == 0) {
            *(int*)((char*)options + fields[i].offset) = (int)number;
            return 1;
        }
    }
    return 0;
}

static int fail(const char* what, int code) {
    fprintf(stderr, "capi_host: %s: %s\n", what, mpenc_strerror(code));
    return 1;
}

static int encode_c(const mpenc_options* options, const host_settings* settings,
                    const int16_t* values, size_t count, FILE* out) {
    size_t channels, instants;
    mpenc_encoder* encoder = NULL;
    char message[512];
    unsigned char* buffer = NULL;
    float* floats = NULL;
    sink s;
    size_t done = 0, largest, size, written, i;
    long call = 0;
    int status;

    status = mpenc_validate(options, message, sizeof message);
    if (status != MPENC_OK) {
        fprintf(stderr, "%s\n", message);
        return 1;
    }
    status = mpenc_create(options, &encoder, message, sizeof message);
    if (status != MPENC_OK) return fail("create", status);
    channels = (size_t)options->channels; /* 1 or 2 once validated */
    instants = count / channels;

    s.file = out;
    s.bytes = 0;
    largest = settings->block > 0 ? (size_t)settings->block : 3000;
    size = mpenc_encode_bound(encoder, largest);
    if (mpenc_flush_bound(encoder) > size) size = mpenc_flush_bound(encoder);
    buffer = (unsigned char*)malloc(size);
    if (settings->float_input) {
        floats = (float*)malloc((count ? count : 1) * sizeof *floats);
        for (i = 0; floats != NULL && i < count; ++i) floats[i] = (float)values[i] / 32768.0f;
    }
    if (buffer == NULL || (settings->float_input && floats == NULL)) {
        status = MPENC_ERR_NO_MEMORY;
        goto done;
    }
    if (settings->callback_sink) mpenc_set_callback(encoder, write_frames, &s);

    while (done < instants) {
        size_t n = settings->block > 0 ? (size_t)settings->block
                                       : (size_t)(1 + (call * 2311) % 3000);
        unsigned char* to = settings->callback_sink ? NULL : buffer;
        const size_t to_size = settings->callback_sink ? 0 : size;
        ++call;
        if (n > instants - done) n = instants - done;
        status = settings->float_input
                     ? mpenc_encode_float(encoder, floats + channels * done, n, to, to_size,
                                          &written)
                     : mpenc_encode_int16(encoder, values + channels * done, n, to, to_size,
                                          &written);
        if (status != MPENC_OK) goto done;
        if (!settings->callback_sink && write_frames(&s, buffer, written) != 0) {
            status = MPENC_ERR_WRITE;
            goto done;
        }
        done += n;
    }
    status = mpenc_flush(encoder, settings->callback_sink ? NULL : buffer,
                         settings->callback_sink ? 0 : size, &written);
    if (status == MPENC_OK && !settings->callback_sink && write_frames(&s, buffer, written) != 0)
        status = MPENC_ERR_WRITE;
    if (status == MPENC_OK) {
        printf("mpenc %s, C interface %d: %lu frames, %lu bytes, delay %d, %d instants a frame\n",
               mpenc_version(), mpenc_api_version(),
               (unsigned long)mpenc_get_frame_count(encoder), s.bytes, mpenc_get_delay(encoder),
               mpenc_get_frame_samples(encoder));
    }

done:
    mpenc_destroy(encoder);
    free(buffer);
    free(floats);
    return status == MPENC_OK ? 0 : fail("encode", status);
}

static int encode_five_slot(const mpenc_options* options, const int16_t* values, size_t count,
                            FILE* out) {
    int32_t config[kConfigFields] = {0};
    five_slot* encoder;
    short* frame_values = NULL;
    unsigned char* frame = NULL;
    size_t per_frame, done, n;
    unsigned long frames = 0, bytes = 0;
    int result = 1;

    if (GetInterfaceVersion() != 0x0101) {
        fprintf(stderr, "capi_host: interface version %#x\n", (unsigned)GetInterfaceVersion());
        return 1;
    }
    config[kChannels] = options->channels;
    config[kSampleRate] = options->sample_rate;
    config[kLayer] = options->layer;
    config[kErrorProtection] = options->crc;
    config[kBitrate] = options->bitrate;
    config[kPrivateBit] = options->private_bit;
    config[kCopyright] = options->copyright;
    config[kOriginal] = options->original;
    config[kEmphasis] = options->emphasis;
    config[kMode] = options->mode != MPENC_MODE_AUTO ? options->mode
                    : options->channels == 1         ? MPENC_MODE_MONO
                                                     : MPENC_MODE_JOINT_STEREO;
    encoder = CreateMpEncoder();
    if (encoder == NULL) return fail("CreateMpEncoder", MPENC_ERR_NO_MEMORY);
    if (!encoder->table->initialize(encoder, config)) {
        fprintf(stderr, "capi_host: Initialize refused the configuration\n");
        goto done;
    }
    per_frame = (size_t)encoder->table->get_frame_sample_count(encoder);
    frame_values = (short*)calloc(per_frame, sizeof *frame_values);
    frame = (unsigned char*)malloc((size_t)encoder->table->get_max_frame_bytes(encoder));
    if (frame_values == NULL || frame == NULL) {
        fprintf(stderr, "capi_host: out of memory\n");
        goto done;
    }
    /* Whole frames of input; the last one is completed with silence. */
    for (done = 0; done < count; done += n) {
        int slots;
        size_t length;
        n = count - done < per_frame ? count - done : per_frame;
        memset(frame_values, 0, per_frame * sizeof *frame_values);
        memcpy(frame_values, values + done, n * sizeof *frame_values);
        slots = encoder->table->encode_frame(encoder, frame_values, frame);
        if (slots <= 0) {
            fprintf(stderr, "capi_host: EncodeFrame returned %d\n", slots);
            goto done;
        }
        length = (size_t)slots * (options->layer == 1 ? 4u : 1u);
        if (fwrite(frame, 1, length, out) != length) {
            fprintf(stderr, "capi_host: cannot write the output\n");
            goto done;
        }
        ++frames;
        bytes += (unsigned long)length;
    }
    printf("five-slot interface %#x: %lu frames, %lu bytes, %u values a frame\n",
           (unsigned)GetInterfaceVersion(), frames, bytes, (unsigned)per_frame);
    result = 0;

done:
    encoder->table->release(encoder);
    free(frame_values);
    free(frame);
    return result;
}

int main(int argc, char** argv) {
    mpenc_options options;
    host_settings settings = {0, 0, 0, 0};
    int16_t* values;
    size_t count;
    FILE* out;
    int i, result;

    if (argc < 3) return usage("missing arguments");
    mpenc_options_init(&options);
    for (i = 3; i < argc; ++i) {
        if (!apply(argv[i], &options, &settings)) {
            fprintf(stderr, "capi_host: not an option: %s\n", argv[i]);
            return 2;
        }
    }
    values = read_pcm(argv[1], &count);
    if (values == NULL) return usage("cannot read the input");
    out = fopen(argv[2], "wb");
    if (out == NULL) {
        free(values);
        return usage("cannot open the output");
    }
    result = settings.five_slot_api ? encode_five_slot(&options, values, count, out)
                                    : encode_c(&options, &settings, values, count, out);
    if (fclose(out) != 0 && result == 0) result = usage("cannot write the output");
    free(values);
    return result;
}
