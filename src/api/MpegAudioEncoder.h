// CMpegAudioEncoder: the encoder object behind IHxMpEncoder.
#pragma once

#include "api/EncoderTypes.h"
#include "mpenc/MpEncoder.h"
#include "tables/MpegAudio.h"

namespace HalyxMpEncoder {

class CMpegAudioEncoder : public CMPEGAudio, public IHxMpEncoder {
public:
    CMpegAudioEncoder() noexcept;
    ~CMpegAudioEncoder() override;

    bool Initialize(const EncoderConfig* config) noexcept override;
    int GetFrameSampleCount() noexcept override;
    int GetMaxFrameBytes() noexcept override;
    int EncodeFrame(const short* pcm, unsigned char* out) noexcept override;
    void Release() noexcept override;

    // Output buffer bytes one EncodeFrame call needs: the longest frame (1728 bytes) plus the
    // bit writer's final word store, with room to spare.
    static constexpr int kMaxFrameBytes = 4096;

private:
    FrameHeader header_;
    FrameParams params_;
};

}  // namespace HalyxMpEncoder
