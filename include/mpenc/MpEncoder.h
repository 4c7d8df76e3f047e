// Public interface of the mpenc MPEG-1/MPEG-2 LSF Audio Layer I/II encoder library.
//
// A host obtains an encoder with CreateMpEncoder(), configures it once with Initialize(), then
// calls EncodeFrame() with GetFrameSampleCount() 16-bit PCM values per call (interleaved
// left/right in two-channel modes) and an output buffer of GetMaxFrameBytes() bytes. Each call
// writes one complete frame and returns its length in slots: bytes in Layer II, 4-byte words in
// Layer I. Release() destroys the encoder.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define MPENC_CALL __cdecl
// MPENC_STATIC: the library's objects are linked in rather than imported from mpenc.dll.
#if defined(MPENC_BUILDING_LIBRARY) || defined(MPENC_STATIC)
#define MPENC_EXPORT
#else
#define MPENC_EXPORT __declspec(dllimport)
#endif
#else
#define MPENC_CALL
#define MPENC_EXPORT __attribute__((visibility("default")))
#endif

namespace HalyxMpEncoder {

// The configuration record handed to Initialize(): twelve 32-bit ints, 48 bytes.
struct EncoderConfig {
    int32_t channels;         // channels of the host's input; 1 forces single-channel mode
    int32_t sampleRate;       // Hz: 32000, 44100, 48000 (MPEG-1) or 16000, 22050, 24000
    int32_t layer;            // 1 = Layer I, 2 = Layer II
    int32_t errorProtection;  // non-zero: every frame carries a CRC word
    int32_t bitrate;          // total bitrate in kbit/s
    int32_t privateBit;       // header private bit (0 or 1)
    int32_t copyright;        // header copyright bit (0 or 1)
    int32_t original;         // header original/copy bit (0 or 1)
    int32_t emphasis;         // emphasis code 0..3
    int32_t reserved;         // not read
    int32_t mode;             // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int32_t modeExtension;    // initial mode extension 0..3 (joint stereo)
};
static_assert(sizeof(EncoderConfig) == 48, "EncoderConfig is a 48-byte record");

// The encoder's interface. Five operations in fixed vtable order; there is no virtual
// destructor: the object is destroyed by Release().
struct IHxMpEncoder {
    virtual bool Initialize(const EncoderConfig* config) = 0;
    virtual int GetFrameSampleCount() = 0;
    virtual int GetMaxFrameBytes() = 0;
    virtual int EncodeFrame(const short* pcm, unsigned char* out) = 0;
    virtual void Release() = 0;

protected:
    ~IHxMpEncoder() = default;
};

}  // namespace HalyxMpEncoder

extern "C" {
// A new encoder, or null when its memory cannot be obtained.
MPENC_EXPORT HalyxMpEncoder::IHxMpEncoder* MPENC_CALL CreateMpEncoder();
// The interface revision this library implements: 0x0101.
MPENC_EXPORT uint16_t MPENC_CALL GetInterfaceVersion();
}
