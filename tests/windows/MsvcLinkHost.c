/* A program of the Microsoft toolchain's kind on the C interface: compiled for the MSVC target
 * without a C runtime (so no library headers besides the compiler's own), linked against
 * mpenc.lib by a linker that reads import libraries as link.exe does. It encodes one frame's
 * worth of a ramp and finishes the stream; the exit status names the first step that failed
 * (0: all passed). */
#include "mpenc/mpenc.h"

static unsigned char out[1 << 16];
static int16_t pcm[2 * 1152];

int mainCRTStartup(void) {
    mpenc_options options;
    mpenc_encoder* encoder = 0;
    size_t written = 0, total = 0;
    int i;
    if (mpenc_api_version() != MPENC_API_VERSION) return 10;
    if (mpenc_options_init(&options) != MPENC_OK) return 11;
    if (mpenc_create(&options, &encoder, 0, 0) != MPENC_OK) return 12;
    for (i = 0; i < 2 * 1152; ++i) pcm[i] = (int16_t)((i * 37) % 2000 - 1000);
    if (mpenc_encode_int16(encoder, pcm, 1152, out, sizeof out, &written) != MPENC_OK) return 13;
    total += written;
    if (mpenc_flush(encoder, out, sizeof out, &written) != MPENC_OK) return 14;
    total += written;
    /* 1152 instants and the 481 of delay make two frames of 626 or 627 bytes at 192 kbit/s,
     * 44.1 kHz; the last one starts with a sync word. */
    if (mpenc_get_frame_count(encoder) != 2 || total < 2 * 626 || total > 2 * 627) return 15;
    if (out[0] != 0xFF || (out[1] & 0xF0) != 0xF0) return 16;
    mpenc_destroy(encoder);
    return 0;
}
