/* A C99 program on mpenc.h: encodes two seconds of a stereo tone in uneven blocks to the file
 * named by its argument, through the write callback, and checks what a C caller relies on:
 * the refusal message, the frame count of the tail rule and the frames' sync words. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "mpenc/mpenc.h"

#define RATE 44100
#define INSTANTS (2 * RATE)

static int MPENC_C_CALL write_file(void* user, const unsigned char* data, size_t size) {
    return fwrite(data, 1, size, (FILE*)user) == size ? 0 : 1;
}

static int fail(const char* what, int code) {
    fprintf(stderr, "%s: %s\n", what, mpenc_strerror(code));
    return 1;
}

int main(int argc, char** argv) {
    static float pcm[2 * INSTANTS];
    static unsigned char stream[1 << 20];
    mpenc_options options;
    mpenc_encoder* encoder = NULL;
    char message[256];
    size_t done, size, at, frames = 0;
    FILE* file;
    int status, i;

    if (argc != 2) {
        fprintf(stderr, "usage: capi_c_example OUT.mp2\n");
        return 2;
    }
    mpenc_options_init(&options);
    options.bitrate = 200;
    status = mpenc_create(&options, &encoder, message, sizeof message);
    if (status != MPENC_ERR_BITRATE || encoder != NULL || strstr(message, "192, 224") == NULL) {
        fprintf(stderr, "200 kbit/s was not refused as expected: %s\n", message);
        return 1;
    }
    options.bitrate = 224;
    options.crc = 1;
    status = mpenc_create(&options, &encoder, message, sizeof message);
    if (status != MPENC_OK) {
        fprintf(stderr, "%s\n", message);
        return 1;
    }

    for (i = 0; i < INSTANTS; ++i) {
        const double t = (double)i / RATE;
        pcm[2 * i] = (float)(0.5 * sin(2.0 * 3.14159265358979 * 440.0 * t));
        pcm[2 * i + 1] = (float)(0.5 * sin(2.0 * 3.14159265358979 * 660.0 * t));
    }
    file = fopen(argv[1], "wb");
    if (file == NULL) return fail("cannot open the output", MPENC_OK);
    mpenc_set_callback(encoder, write_file, file);
    for (done = 0, i = 0; done < INSTANTS; ++i) {
        size_t n = (size_t)(1 + (i * 2311) % 3000);
        if (n > INSTANTS - done) n = INSTANTS - done;
        status = mpenc_encode_float(encoder, pcm + 2 * done, n, NULL, 0, NULL);
        if (status != MPENC_OK) return fail("encode", status);
        done += n;
    }
    status = mpenc_flush(encoder, NULL, 0, NULL);
    if (status != MPENC_OK) return fail("flush", status);
    if (mpenc_get_frame_count(encoder) !=
        (uint64_t)((INSTANTS + mpenc_get_delay(encoder) + 1151) / 1152)) {
        fprintf(stderr, "unexpected frame count\n");
        return 1;
    }
    mpenc_destroy(encoder);
    if (fclose(file) != 0) return fail("cannot write the output", MPENC_OK);

    /* Walk the file by frame lengths: 144 * bitrate / rate bytes plus the padding bit. */
    file = fopen(argv[1], "rb");
    if (file == NULL) return fail("cannot reopen the output", MPENC_OK);
    size = fread(stream, 1, sizeof stream, file);
    fclose(file);
    for (at = 0; at + 4 <= size; ++frames) {
        /* Sync, MPEG-1, Layer II, CRC present (protection bit 0). */
        if (stream[at] != 0xFF || stream[at + 1] != 0xFC) {
            fprintf(stderr, "no frame header at byte %lu\n", (unsigned long)at);
            return 1;
        }
        at += 144 * 224000 / RATE + ((stream[at + 2] >> 1) & 1);
    }
    if (at != size || (uint64_t)frames != (INSTANTS + 481 + 1151) / 1152) {
        fprintf(stderr, "the stream does not end on a frame boundary\n");
        return 1;
    }
    printf("%lu frames, %lu bytes, mpenc %s (C interface %d)\n", (unsigned long)frames,
           (unsigned long)size, mpenc_version(), mpenc_api_version());
    return 0;
}
