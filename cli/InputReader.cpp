#include "InputReader.h"

#include <algorithm>
#include <cstring>

#include "PcmScaling.h"

namespace mpenc_cli {

namespace {

constexpr long kChunkFrames = 4096;

}  // namespace

bool CInputReader::Configure(int outChannels, int outRate, std::string& error) {
    outChannels_ = outChannels;
    mixer_.Configure(file_.Channels(), outChannels, file_.ChannelPositions());
    passThrough_ = outChannels == file_.Channels() && outRate == file_.Rate();
    if (outRate != file_.Rate()) {
        resampler_ = std::make_unique<CResampler>();
        if (!resampler_->Create(file_.Rate(), outRate, outChannels, error)) return false;
    }
    chunk_.resize(static_cast<size_t>(kChunkFrames) * file_.Channels());
    return true;
}

void CInputReader::Emit(const std::vector<float>& samples) {
    for (float sample : samples) pending_.push_back(ToPcm(sample));
}

bool CInputReader::Exhausted() const { return sourceDone_ && (resampler_ == nullptr || flushed_); }

// Mixes and resamples the chunk's first `frames` frames into the pending frames.
bool CInputReader::ConvertChunk(long frames, std::string& error) {
    const size_t samples = static_cast<size_t>(frames) * file_.Channels();
    if (passThrough_) {
        pending_.insert(pending_.end(), chunk_.begin(),
                        chunk_.begin() + static_cast<long>(samples));
        return true;
    }
    mixer_.Mix(chunk_.data(), frames, mixed_);
    if (resampler_ == nullptr) {
        Emit(mixed_);
        return true;
    }
    if (!resampler_->Process(mixed_.data(), static_cast<size_t>(frames), resampled_, error)) {
        return false;
    }
    Emit(resampled_);
    return true;
}

bool CInputReader::FillPending(std::string& error) {
    // Drop what was handed out, then append one chunk's worth of converted frames.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(pendingStart_));
    pendingStart_ = 0;
    if (sourceDone_) {
        if (resampler_ == nullptr || flushed_) return true;
        if (!resampler_->Drain(kChunkFrames, resampled_, error)) return false;
        Emit(resampled_);
        flushed_ = resampled_.empty();
        return true;
    }
    const long got = file_.Read(chunk_.data(), kChunkFrames, error);
    if (got < 0) return false;
    sourceDone_ = got == 0;
    return ConvertChunk(got, error);
}

long CInputReader::Read(int16_t* dst, long frames, std::string& error) {
    if (passThrough_ && pendingStart_ == pending_.size() && !sourceDone_) {
        // Nothing to mix or resample and nothing held back: straight from the file into dst,
        // without the two copies through the pending frames.
        const long got = file_.Read(dst, frames, error);
        if (got < 0) return -1;
        sourceDone_ = got == 0;
        return got;
    }
    // What one read of the sound file makes is handed out at once: on a stream, the audio
    // that has arrived goes on to the encoder without waiting for more.
    const size_t wanted = static_cast<size_t>(frames) * outChannels_;
    while (pending_.size() == pendingStart_ && !Exhausted()) {
        if (!FillPending(error)) return -1;
    }
    const size_t available = std::min(wanted, pending_.size() - pendingStart_);
    if (available > 0) {
        std::memcpy(dst, pending_.data() + pendingStart_, available * sizeof(int16_t));
    }
    pendingStart_ += available;
    return static_cast<long>(available / outChannels_);
}

}  // namespace mpenc_cli
