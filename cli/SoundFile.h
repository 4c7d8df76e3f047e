// One input opened through libsndfile: what it announces (rate, channels, length, format),
// its loudspeaker positions, and its samples as 16-bit PCM. A header that promises more audio
// than the input holds is noticed, at opening when the header shows it, at the end otherwise:
// strict, that is a failure; otherwise the audio there is read and Truncation() says what is
// missing.
// An input that is no regular file (a pipe, a socket, a device) is a stream: it is read as
// its audio arrives, and to its real end when its header's length is a
// streaming writer's placeholder (see PipeStream.h), and so is a file of uncompressed audio
// whose header announces none.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PipeStream.h"

namespace mpenc_cli {

// The lowest sampling rate an input may have. Below it no sound format in use records audio,
// and the resampler, whose every input frame becomes 16 or more output frames from there down
// to the lowest MPEG rate, would need memory in proportion (a header that says 1 Hz asks for
// gigabytes for one chunk of 4096 frames).
constexpr int kLowestInputRate = 1000;

// Headerless PCM as the command line describes it: rate and channels, and the libsndfile
// format (SF_FORMAT_RAW with the sample type and byte order). A rate of 0: the input has a
// header.
struct RawFormat {
    int rate = 0;
    int channels = 2;
    int format = 0;
};

class CSoundFile {
public:
    CSoundFile() = default;
    ~CSoundFile();
    CSoundFile(const CSoundFile&) = delete;
    CSoundFile& operator=(const CSoundFile&) = delete;

    // Opens a file, or standard input for "-". On failure returns false with the reason.
    bool Open(const std::string& path, bool strict, std::string& error);
    // Reads the next Open's input as headerless samples of this format.
    void SetRaw(const RawFormat& raw) { raw_ = raw; }
    // What a truncated input lacks; empty while nothing is known to be missing.
    const std::string& Truncation() const { return truncation_; }

    int Rate() const { return info_.samplerate; }
    int Channels() const { return info_.channels; }
    // Frames (sampling instants) the input announces; -1 when its length is not known.
    int64_t Frames() const { return knownLength_ ? info_.frames : -1; }
    // "WAV, 24-bit PCM" and the like.
    std::string FormatName() const;
    // The loudspeaker position of each channel as the file states them; empty when it states
    // none.
    std::vector<int> ChannelPositions() const;

    // Reads up to `frames` interleaved frames into dst: fewer when a stream has delivered no
    // more yet, none only at the end of the input. Nothing past the frames returned is
    // written. Returns the frames read, or -1 on a read error or a truncated input (with the
    // reason).
    long Read(int16_t* dst, long frames, std::string& error);

private:
    bool OpenFile(int fd, bool closeFd, int64_t start, std::string& error);
    bool OpenStream(int fd, bool closeFd, std::string& error);
    bool OpenRawData(std::string& error);
    bool OpenHeaderless(int fd, bool closeFd, bool seekable, std::string& error);
    bool CheckHeader(std::string& error) const;
    bool CheckComplete(std::string& error) const;

    SNDFILE* file_ = nullptr;    // the handle the samples are read from
    SNDFILE* header_ = nullptr;  // the handle that parsed the header, when it is another one
    int ownedFd_ = -1;           // the descriptor of a file opened by name, closed here
    std::unique_ptr<CPipeStream> pipe_;
    CPipeStream::View headerView_{};
    CPipeStream::View dataView_{};
    SF_INFO info_{};
    bool knownLength_ = false;
    bool decodedStream_ = false;  // compressed audio on a pipe, decoded by libsndfile
    int64_t streamFrames_ = -1;   // its frames, once the pipe's end has shown them
    bool floatSamples_ = false;   // float or double samples, read as floats and scaled
    std::vector<float> floats_;
    std::vector<int16_t> shorts_;
    int64_t framesRead_ = 0;
    bool atEnd_ = false;  // a read has returned no frames
    bool strict_ = true;
    RawFormat raw_{};
    std::string truncation_;
};

}  // namespace mpenc_cli
