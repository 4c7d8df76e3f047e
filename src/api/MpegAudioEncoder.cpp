#include "api/MpegAudioEncoder.h"

namespace HalyxMpEncoder {

CMpegAudioEncoder::CMpegAudioEncoder() noexcept
    : header_{1, 2, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0}, params_{header_, 0, -1, 0, 0, 0} {}

CMpegAudioEncoder::~CMpegAudioEncoder() = default;

bool CMpegAudioEncoder::Initialize(const EncoderConfig* /*config*/) noexcept { return false; }

int CMpegAudioEncoder::GetFrameSampleCount() noexcept {
    const bool single = header_.mode == kModeSingleChannel;
    switch (header_.layer) {
        case 1:
            return single ? 384 : 768;
        case 2:
            return single ? 1152 : 2304;
        default:
            return 0;
    }
}

int CMpegAudioEncoder::GetMaxFrameBytes() noexcept { return kMaxFrameBytes; }

int CMpegAudioEncoder::EncodeFrame(const short* /*pcm*/, unsigned char* /*out*/) noexcept {
    return 0;
}

void CMpegAudioEncoder::Release() noexcept { delete this; }

}  // namespace HalyxMpEncoder
