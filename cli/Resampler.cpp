/*
 * Feeds interleaved float frames through one libsoxr stream, whose filter state carries over from
 * call to call. Create comes first, since the other calls use its handle and channel count;
 * Process then takes the input chunk by chunk, and Drain ends the input and collects the delayed
 * tail.
 */
#include "Resampler.h"

#include <cmath>

namespace mpenc_cli {

namespace {

std::string Failed(soxr_error_t failure) { return std::string("resampling failed: ") + failure; }

}  // namespace

CResampler::~CResampler() {
    if (soxr_ != nullptr) soxr_delete(soxr_);
}

bool CResampler::Create(int inRate, int outRate, int channels, std::string& error) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // one thread per job
    soxr_error_t failure = nullptr;
    soxr_ = soxr_create(inRate, outRate, static_cast<unsigned>(channels), &failure, &io, &quality,
                        &runtime);
    if (soxr_ == nullptr || failure != nullptr) {
        error = std::string("cannot set up the resampler: ") +
                (failure != nullptr ? failure : "unknown error");
        return false;
    }
    ratio_ = static_cast<double>(outRate) / inRate;
    channels_ = static_cast<size_t>(channels);
    return true;
}

bool CResampler::Process(const float* in, size_t frames, std::vector<float>& out,
                         std::string& error) {
    // Room for what the ratio promises and the filter's rounding at both ends of the chunk.
    const size_t room = static_cast<size_t>(std::ceil(static_cast<double>(frames) * ratio_)) + 64;
    // From 48000 to 44100 Hz, 1152 frames get ceil(1058.4) + 64 = 1123 frames of room, times the
    // channels in floats.
    converted_.resize(room * channels_);
    out.clear();
    size_t consumed = 0;
    while (consumed < frames) {
        size_t used = 0, done = 0;
        soxr_error_t failure = soxr_process(soxr_, in + consumed * channels_, frames - consumed,
                                            &used, converted_.data(), room, &done);
        if (failure != nullptr) {
            error = Failed(failure);
            return false;
        }
        out.insert(out.end(), converted_.begin(),
                   converted_.begin() + static_cast<long>(done * channels_));
        consumed += used;
        // A pass that neither takes input nor gives output makes no progress; without this exit
        // the loop could spin forever.
        if (used == 0 && done == 0) break;
    }
    return true;
}

bool CResampler::Drain(size_t maxFrames, std::vector<float>& out, std::string& error) {
    out.resize(maxFrames * channels_);
    size_t done = 0;
    // The null input tells libsoxr that the input has ended, so no Process may follow; further
    // calls fetch the rest of the tail, until `out` comes back empty.
    soxr_error_t failure = soxr_process(soxr_, nullptr, 0, nullptr, out.data(), maxFrames, &done);
    if (failure != nullptr) {
        error = Failed(failure);
        return false;
    }
    out.resize(done * channels_);
    return true;
}

}  // namespace mpenc_cli
