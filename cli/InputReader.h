// One input delivered as 16-bit PCM in the channel count and at the sampling rate the encoder
// is configured for, in frames of any size: the sound file's samples pass through the channel
// mixer and, when the rates differ, the resampler, and wait here until they are asked for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ChannelMixer.h"
#include "Resampler.h"
#include "SoundFile.h"

namespace mpenc_cli {

class CInputReader {
public:
    // Opens a file, or standard input for "-". On failure returns false with the reason.
    // Strict, a truncated input is a read error; otherwise Truncation() says what it lacks.
    bool Open(const std::string& path, bool strict, std::string& error) {
        return file_.Open(path, strict, error);
    }
    const std::string& Truncation() const { return file_.Truncation(); }
    // Reads the next Open's input as headerless samples of this format.
    void SetRaw(const RawFormat& raw) { file_.SetRaw(raw); }

    int Rate() const { return file_.Rate(); }
    int Channels() const { return file_.Channels(); }
    // Frames (sampling instants) the input announces; -1 when its length is not known.
    int64_t Frames() const { return file_.Frames(); }
    // "WAV, 24-bit PCM" and the like.
    std::string FormatName() const { return file_.FormatName(); }

    // Chooses the output: 1 or 2 channels at a supported rate. Returns false with the reason
    // when the resampler cannot be set up.
    bool Configure(int outChannels, int outRate, std::string& error);

    // Fills dst with up to `frames` interleaved frames: fewer when the input has delivered no
    // more yet, none only at its end. Returns the frames written, or -1 on a read error or a
    // truncated input (with the reason).
    long Read(int16_t* dst, long frames, std::string& error);

private:
    bool Exhausted() const;
    bool FillPending(std::string& error);
    bool ConvertChunk(long frames, std::string& error);
    void Emit(const std::vector<float>& samples);

    CSoundFile file_;
    CChannelMixer mixer_;
    std::unique_ptr<CResampler> resampler_;  // only when the rates differ
    int outChannels_ = 0;
    bool passThrough_ = true;  // same channels and rate: samples are copied unchanged

    std::vector<int16_t> chunk_;  // one read of the sound file
    std::vector<float> mixed_;
    std::vector<float> resampled_;
    std::vector<int16_t> pending_;  // converted frames not yet handed out
    size_t pendingStart_ = 0;       // in samples
    bool sourceDone_ = false;
    bool flushed_ = false;  // the resampler's filter tail is out
};

}  // namespace mpenc_cli
