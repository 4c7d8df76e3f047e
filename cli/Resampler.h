// Sampling-rate conversion of interleaved float frames with libsoxr, at high quality and on
// the calling thread.
#pragma once

#include <soxr.h>

#include <cstddef>
#include <string>
#include <vector>

namespace mpenc_cli {

class CResampler {
public:
    CResampler() = default;
    ~CResampler();
    CResampler(const CResampler&) = delete;
    CResampler& operator=(const CResampler&) = delete;

    // Returns false with the reason when libsoxr cannot be set up.
    bool Create(int inRate, int outRate, int channels, std::string& error);

    // Converts `frames` input frames; `out` receives the output frames they complete.
    bool Process(const float* in, size_t frames, std::vector<float>& out, std::string& error);
    // After the last input: `out` receives up to `maxFrames` frames of the filter's tail, none
    // once the tail is out.
    bool Drain(size_t maxFrames, std::vector<float>& out, std::string& error);

private:
    soxr_t soxr_ = nullptr;
    double ratio_ = 1.0;
    size_t channels_ = 0;
    std::vector<float> converted_;  // one call's output, before it is handed on
};

}  // namespace mpenc_cli
