// The library's two exported functions.
#include <new>

#include "api/MpegAudioEncoder.h"

extern "C" {

MPENC_EXPORT HalyxMpEncoder::IHxMpEncoder* MPENC_CALL CreateMpEncoder() {
    auto* encoder = new (std::nothrow) HalyxMpEncoder::CMpegAudioEncoder();
    return encoder;  // converts to the IHxMpEncoder sub-object; null stays null
}

MPENC_EXPORT uint16_t MPENC_CALL GetInterfaceVersion() { return 0x0101; }
}
