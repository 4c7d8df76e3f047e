// Reads one input through libsndfile and delivers 16-bit PCM in the channel count and at the
// sampling rate the encoder is configured for: down-mixing, channel duplication and resampling
// (libsoxr) happen here.
#pragma once

#include <sndfile.h>
#include <soxr.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mpenc_cli {

class CInputReader {
public:
    CInputReader() = default;
    ~CInputReader();
    CInputReader(const CInputReader&) = delete;
    CInputReader& operator=(const CInputReader&) = delete;

    // Opens a file, or standard input for "-". On failure returns false with the reason.
    bool Open(const std::string& path, std::string& error);

    int Rate() const { return info_.samplerate; }
    int Channels() const { return info_.channels; }
    // Frames (sampling instants) the input announces; -1 when its length is not known.
    int64_t Frames() const { return knownLength_ ? info_.frames : -1; }
    // "WAV, 24-bit PCM" and the like.
    std::string FormatName() const;

    // Chooses the output: 1 or 2 channels at a supported rate. Returns false with the reason
    // when the resampler cannot be set up.
    bool Configure(int outChannels, int outRate, std::string& error);

    // Fills dst with up to `frames` interleaved frames; fewer only at the end of the input.
    // Returns the frames written, or -1 on a read error or a truncated input (with the reason).
    long Read(int16_t* dst, long frames, std::string& error);

private:
    bool FillPending(std::string& error);
    sf_count_t ReadChunk();
    void Mix(const int16_t* in, long frames, std::vector<float>& out) const;
    void Emit(const float* samples, size_t count);
    bool CheckComplete(std::string& error) const;
    void BuildDownmix();

    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    bool knownLength_ = false;
    std::string truncation_;  // set at open when the header announces more data than exists

    int outChannels_ = 0;
    int outRate_ = 0;
    std::vector<float> matrix_;  // [outChannels_][info_.channels] mixing weights
    bool passThrough_ = true;    // same channels and rate: samples are copied unchanged
    soxr_t resampler_ = nullptr;

    bool floatSamples_ = false;  // float or double samples, read as floats and scaled here
    std::vector<int16_t> chunk_;
    std::vector<float> floatChunk_;
    std::vector<float> mixed_;
    std::vector<float> resampled_;
    std::vector<int16_t> pending_;  // converted frames not yet handed out
    size_t pendingStart_ = 0;       // in samples
    int64_t framesRead_ = 0;        // source frames read so far
    bool sourceDone_ = false;
    bool flushed_ = false;
};

}  // namespace mpenc_cli
