// Helpers for the command-line tests: a scratch folder, running the built mpenc, writing
// sound files with libsndfile, walking MPEG audio frames and decoding them with libmpg123.
#pragma once

#include <sndfile.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cli_test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    // Names of the entries, hidden ones included, sorted.
    std::vector<std::string> List() const;

private:
    fs::path path_;
};

struct RunResult {
    int exitCode = -1;  // -1 when ended by a signal
    int signal = 0;
    std::string out;  // standard output, as bytes
    std::string err;  // standard error
};

struct RunOptions {
    std::string stdinBytes;       // fed through a pipe
    bool stdinFromData = false;   // false: standard input is /dev/null
    std::string stdoutPath;       // empty: captured into RunResult::out
    fs::path workingDir;          // empty: unchanged
    bool stderrTerminal = false;  // standard error is a pseudo-terminal
    size_t pauseAfter = 0;        // with stdin data: pause this far into it...
    int pauseMs = 0;              // ...for this long
    bool stdoutClosed = false;    // standard output is not open at all
    int user = -1;                // >= 0: run as this user and group (by setpriv, as root)
};

// A running mpenc.
class Child {
public:
    void Start(const std::vector<std::string>& args, const RunOptions& options);
    // Writes to the child's standard input (a pipe); false once the child stops reading.
    bool Feed(const std::string& bytes);
    void CloseStdin();
    void Signal(int sig);
    // Waits up to `ms` milliseconds for the child to end by itself, its standard input left
    // open; true when it has (Wait then collects it).
    bool EndsWithin(int ms);
    RunResult Wait();
    ~Child();

private:
    ScratchDir capture_;
    RunOptions options_;
    int pid_ = -1;
    int status_ = -1;  // the wait status, once collected by EndsWithin
    int stdinFd_ = -1;
    int ptyMaster_ = -1;
    std::string ptyText_;
    void* ptyReader_ = nullptr;
};

// Runs the built mpenc with the arguments and waits for it.
RunResult RunMpenc(const std::vector<std::string>& args, const RunOptions& options = {});

// The path of the built mpenc.
std::string MpencPath();

// Writes a sound file: `frames` sampling instants of `channels` channels, sample (frame, ch)
// given by `sample` as a float in [-1, 1] (values beyond are written as they are, for float
// formats). `format` is a libsndfile format (major | subtype).
void WriteSound(const fs::path& path, int format, int rate, int channels, int64_t frames,
                const std::function<double(int64_t, int)>& sample);
// The same for 16-bit integer samples.
void WritePcm16(const fs::path& path, int format, int rate, int channels,
                const std::vector<int16_t>& interleaved);

// A test tone: a chord for channel 0, a different one for channel 1, and so on.
double Tone(int64_t frame, int channel, int rate);

std::string ReadFile(const fs::path& path);

// What a folder holds, for checking that a run harmed nothing: each entry's relative path and a
// description (a link's target; a file's inode, links, mode, owner and contents).
std::map<std::string, std::string> Snapshot(const fs::path& folder);

// One frame header as it stands in the stream.
struct FrameInfo {
    int version = 0;  // 1 MPEG-1, 0 MPEG-2 LSF
    int layer = 0;
    bool crc = false;
    int bitrate = 0;  // kbit/s
    int rate = 0;     // Hz
    bool padding = false;
    bool privateBit = false;
    int mode = 0;
    bool copyright = false;
    bool original = false;
    int emphasis = 0;
    size_t bytes = 0;
};

// Walks the frames of a stream. Returns false with a reason when the bytes are not a gapless
// sequence of valid frames of one layer, version and rate.
bool ParseFrames(const std::string& stream, std::vector<FrameInfo>& frames, std::string& error);

// 16-bit WAV, the format most tests write.
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
// `seconds` of Tone() written as dir/name in `format`; returns the path.
fs::path MakeTone(const ScratchDir& dir, const std::string& name, int rate, int channels,
                  double seconds, int format = kWav16);
// The frames of an MPEG audio file, failing the test when they do not parse.
std::vector<FrameInfo> Frames(const fs::path& path);
bool Contains(const std::string& text, const std::string& part);

struct Decoded {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
    int64_t Frames() const {
        return channels ? static_cast<int64_t>(samples.size()) / channels : 0;
    }
};

// Decodes an MPEG audio file with libmpg123; returns false with a reason on failure.
bool DecodeMpg123(const fs::path& path, Decoded& decoded, std::string& error);

}  // namespace cli_test
