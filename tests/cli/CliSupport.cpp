/*
 * Runs the mpenc binary as a child process with redirected standard streams, and supplies what
 * surrounds such a run: sound files written through libsndfile, frame headers walked by hand,
 * streams decoded by libmpg123. RunMpenc is Child's Start, Feed, CloseStdin and Wait in that
 * order; a test that must act in the middle of a run makes those calls itself. The child's output
 * collects in files of a private scratch folder, or in a string filled by a thread that reads a
 * pseudo-terminal, and Wait turns it into a RunResult. ParseFrames and DecodeMpg123 return false
 * with a reason, while failures to set up a run or a sound file throw.
 */
#include "CliSupport.h"

#include <fcntl.h>
#include <mpg123.h>
#include <pty.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace cli_test {

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "mpenc-cli-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so the buffer must be writable and holds the real
    // name afterwards. The folder gets mode 0700: a test that runs mpenc as another user has to
    // open it up first.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    fs::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::List() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string MpencPath() { return MPENC_CLI_PATH; }

// A file that cannot be opened reads as an empty string, without an error. Comparing two reads
// therefore proves something only if one of them is known not to be empty.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Relative keys let tests look entries up by short names such as "out/done.mp2". The
        // iterator does not descend through links to folders, so a link to "." does not make it
        // loop.
        const std::string name = entry.path().lexically_relative(folder).string();
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        std::ostringstream text;
        if (S_ISLNK(st.st_mode)) {
            text << "link to " << fs::read_symlink(entry.path()).string();
        } else {
            // The inode tells a file rewritten in place from one replaced by a rename. Times are
            // not recorded, so a file rewritten with the same bytes compares equal.
            text << "inode " << st.st_ino << ", " << st.st_nlink << " links, mode " << std::oct
                 << (st.st_mode & 07777) << std::dec << ", owner " << st.st_uid << ":" << st.st_gid;
            // Contents are read for regular files alone: opening a named pipe here would block
            // until a writer came.
            if (S_ISREG(st.st_mode))
                text << ", contents " << std::hash<std::string>()(ReadFile(entry.path()));
        }
        entries[name] = text.str();
    }
    return entries;
}

void Child::Start(const std::vector<std::string>& args, const RunOptions& options) {
    // A child that ends before it reads its input must not end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    options_ = options;
    const std::string outPath =
        options.stdoutPath.empty() ? (capture_ / "stdout").string() : options.stdoutPath;
    const std::string errPath = (capture_ / "stderr").string();
    int stdinPipe[2] = {-1, -1};
    int ptySlave = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.stdinFromData) {
        // Close-on-exec keeps the write end out of the child. If the child held a copy of it, it
        // would never see the end of its own input. The dup2 below clears the flag on descriptor
        // 0.
        if (::pipe2(stdinPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_adddup2(&actions, stdinPipe[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (options.stdoutClosed) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    if (options.stderrTerminal) {
        if (::openpty(&ptyMaster_, &ptySlave, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        ::fcntl(ptyMaster_, F_SETFD, FD_CLOEXEC);
        ::fcntl(ptySlave, F_SETFD, FD_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, ptySlave, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    if (!options.workingDir.empty()) {
        // File actions run in the order they were added, so a relative stdoutPath has already been
        // opened from the test's own folder when the child changes to workingDir.
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
    }
    std::string program = MpencPath();
    std::vector<std::string> argvStore = {program};
    if (options.user >= 0) {
        const std::string id = std::to_string(options.user);
        // setpriv replaces itself with mpenc by exec, so pid_ is still mpenc's and signals and
        // exit status need no forwarding. The "--" ends setpriv's own options.
        argvStore = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--", program};
    }
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of argvStore, which must not change until the spawn is
    // done.
    for (std::string& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, argvStore[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start mpenc");
    pid_ = pid;
    // With the test's copy of the read end closed, a write after the child has gone fails with
    // EPIPE, which is how Feed notices.
    if (options.stdinFromData) {
        ::close(stdinPipe[0]);
        stdinFd_ = stdinPipe[1];
    }
    if (ptySlave >= 0) {
        ::close(ptySlave);
        // The terminal must be drained while the child runs, because its buffer is small and a
        // full one would block the child's writes. Until Wait joins this thread, ptyText_ belongs
        // to it.
        auto* reader = new std::thread([this] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(ptyMaster_, buffer, sizeof(buffer));
                if (n <= 0) break;  // EIO once the child has closed the terminal
                ptyText_.append(buffer, static_cast<size_t>(n));
            }
        });
        ptyReader_ = reader;
    }
}

// A write may take less than it is given, so the loop goes on from `done`. It blocks while the
// pipe is full and the child is not reading.
bool Child::Feed(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(stdinFd_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void Child::CloseStdin() {
    if (stdinFd_ >= 0) ::close(stdinFd_);
    // The -1 makes a second call harmless: RunMpenc closes the input and Wait then closes it
    // again.
    stdinFd_ = -1;
}

void Child::Signal(int sig) { ::kill(pid_, sig); }

// Polls about every 10 ms, and checks at least once even when `ms` is 0. A collected wait status
// is not negative, so -1 in status_ means that the child has not been collected yet.
bool Child::EndsWithin(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (status_ < 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return true;
}

RunResult Child::Wait() {
    // A child that reads to the end of its input would wait for ever if this end stayed open, and
    // waitpid with it.
    CloseStdin();
    int status = status_;
    // A process can be collected once, so a status that EndsWithin already took is used instead of
    // a second waitpid.
    if (status < 0) ::waitpid(pid_, &status, 0);
    status_ = -1;
    pid_ = -1;
    RunResult result;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    if (options_.stdoutPath.empty()) result.out = ReadFile(capture_ / "stdout");
    if (ptyReader_ != nullptr) {
        auto* reader = static_cast<std::thread*>(ptyReader_);
        // The thread ends when the child's side of the terminal is closed, so the join comes after
        // waitpid. Only then may ptyText_ be read and the master closed.
        reader->join();
        delete reader;
        ptyReader_ = nullptr;
        ::close(ptyMaster_);
        ptyMaster_ = -1;
        result.err = ptyText_;
    } else {
        result.err = ReadFile(capture_ / "stderr");
    }
    return result;
}

// Catches a child left running when a failed ASSERT returns from the test early. After a normal
// Wait pid_ is -1 and nothing happens.
Child::~Child() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
}

RunResult RunMpenc(const std::vector<std::string>& args, const RunOptions& options) {
    // Ignore SIGPIPE here: a child that stops reading its input must not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    Child child;
    child.Start(args, options);
    if (options.stdinFromData) {
        const std::string& data = options.stdinBytes;
        // With 1000 bytes, pauseAfter 400 and pauseMs 700, this feeds 400 bytes, sleeps 0.7 s and
        // feeds the other 600. Without a pause `first` is the whole size and the second part is
        // skipped.
        const size_t first =
            options.pauseMs > 0 ? std::min(options.pauseAfter, data.size()) : data.size();
        if (child.Feed(data.substr(0, first)) && first < data.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(options.pauseMs));
            child.Feed(data.substr(first));
        }
        child.CloseStdin();
    }
    return child.Wait();
}

void WriteSound(const fs::path& path, int format, int rate, int channels, int64_t frames,
                const std::function<double(int64_t, int)>& sample) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error(std::string("sf_open: ") + sf_strerror(nullptr));
    std::vector<double> block;
    for (int64_t start = 0; start < frames; start += 4096) {
        // 10000 frames are written as blocks of 4096, 4096 and 1808. With 0 frames the loop does
        // not run and the file is a header without audio.
        const int64_t n = std::min<int64_t>(4096, frames - start);
        block.resize(static_cast<size_t>(n * channels));
        for (int64_t f = 0; f < n; ++f) {
            for (int c = 0; c < channels; ++c) block[f * channels + c] = sample(start + f, c);
        }
        sf_writef_double(file, block.data(), n);
    }
    sf_close(file);
}

void WritePcm16(const fs::path& path, int format, int rate, int channels,
                const std::vector<int16_t>& interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) throw std::runtime_error(std::string("sf_open: ") + sf_strerror(nullptr));
    sf_writef_short(file, interleaved.data(),
                    static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(file);
}

double Tone(int64_t frame, int channel, int rate) {
    const double t = static_cast<double>(frame) / rate;
    // Channel 0 sounds 220, 275 and 330 Hz, channel 1 sounds 275, 343.75 and 412.5 Hz. The three
    // weights add up to 2, so the level stays within 0.5.
    const double base = 220.0 * (1.0 + 0.25 * channel);
    const double kTwoPi = 6.283185307179586;
    return 0.25 * (std::sin(kTwoPi * base * t) + 0.6 * std::sin(kTwoPi * base * 1.25 * t) +
                   0.4 * std::sin(kTwoPi * base * 1.5 * t));
}

bool ParseFrames(const std::string& stream, std::vector<FrameInfo>& frames, std::string& error) {
    static const int kBitrates[2][2][15] = {
        // MPEG-2 LSF: Layer I, Layer II
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
        // MPEG-1
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}}};
    static const int kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
    frames.clear();
    size_t pos = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
    while (pos < stream.size()) {
        if (stream.size() - pos < 4) {
            error = "stray bytes at offset " + std::to_string(pos);
            return false;
        }
        const unsigned char* h = bytes + pos;
        if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) {
            error = "no frame sync at offset " + std::to_string(pos);
            return false;
        }
        FrameInfo f;
        f.version = (h[1] >> 3) & 1;
        const int layerBits = (h[1] >> 1) & 3;
        f.layer = 4 - layerBits;
        f.crc = (h[1] & 1) == 0;
        const int bitrateIndex = h[2] >> 4;
        const int rateIndex = (h[2] >> 2) & 3;
        f.padding = (h[2] >> 1) & 1;
        f.privateBit = h[2] & 1;
        f.mode = h[3] >> 6;
        f.copyright = (h[3] >> 3) & 1;
        f.original = (h[3] >> 2) & 1;
        f.emphasis = h[3] & 3;
        // This has to precede the table lookups: bitrate index 15 and rate index 3 lie past the
        // ends of the tables, and index 0 (free format) gives no bitrate to compute a length from.
        if (layerBits == 0 || f.layer > 2 || bitrateIndex == 0 || bitrateIndex == 15 ||
            rateIndex == 3) {
            error = "invalid header at offset " + std::to_string(pos);
            return false;
        }
        f.bitrate = kBitrates[f.version][f.layer - 1][bitrateIndex];
        f.rate = kRates[f.version][rateIndex];
        if (f.layer == 1) {
            f.bytes = static_cast<size_t>((12 * f.bitrate * 1000 / f.rate + f.padding) * 4);
        } else {
            f.bytes = static_cast<size_t>(144 * f.bitrate * 1000 / f.rate + f.padding);
        }
        if (!frames.empty() && (frames[0].layer != f.layer || frames[0].rate != f.rate ||
                                frames[0].version != f.version)) {
            error = "stream changes layer or rate at offset " + std::to_string(pos);
            return false;
        }
        if (pos + f.bytes > stream.size()) {
            error = "last frame cut short";
            return false;
        }
        frames.push_back(f);
        pos += f.bytes;
    }
    return true;
}

bool DecodeMpg123(const fs::path& path, Decoded& decoded, std::string& error) {
    static const bool initialised = [] {
#if MPG123_API_VERSION < 46
        mpg123_init();
#endif
        return true;
    }();
    (void)initialised;
    int err = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &err);
    if (handle == nullptr) {
        error = "mpg123_new failed";
        return false;
    }
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Clearing the list and then allowing 16-bit output at the six rates makes the decoder deliver
    // the stream's own rate in the sample type that the copy below expects.
    mpg123_format_none(handle);
    for (long rate : {16000L, 22050L, 24000L, 32000L, 44100L, 48000L}) {
        mpg123_format(handle, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    bool ok = mpg123_open(handle, path.c_str()) == MPG123_OK;
    std::vector<unsigned char> buffer(1 << 16);
    while (ok) {
        size_t done = 0;
        err = mpg123_read(handle, buffer.data(), buffer.size(), &done);
        if (err == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(handle, &rate, &channels, &encoding);
            decoded.rate = static_cast<int>(rate);
            decoded.channels = channels;
        }
        if (done >= 2) {
            const size_t old = decoded.samples.size();
            decoded.samples.resize(old + done / 2);
            std::memcpy(decoded.samples.data() + old, buffer.data(), done / 2 * 2);
        }
        // The check follows the copy because the last read can deliver samples along with
        // MPG123_DONE.
        if (err == MPG123_DONE) break;
        if (err != MPG123_OK && err != MPG123_NEW_FORMAT) {
            error = std::string("mpg123: ") + mpg123_strerror(handle);
            ok = false;
        }
    }
    if (!ok && error.empty()) error = std::string("mpg123_open: ") + mpg123_strerror(handle);
    mpg123_close(handle);
    mpg123_delete(handle);
    return ok;
}

fs::path MakeTone(const ScratchDir& dir, const std::string& name, int rate, int channels,
                  double seconds, int format) {
    const fs::path path = dir / name;
    WriteSound(path, format, rate, channels, static_cast<int64_t>(seconds * rate),
               [rate](int64_t f, int c) { return Tone(f, c, rate); });
    return path;
}

std::vector<FrameInfo> Frames(const fs::path& path) {
    std::vector<FrameInfo> frames;
    std::string error;
    // EXPECT is used because ASSERT cannot return from a function with a result. After a failure
    // the caller gets the frames parsed up to the bad one.
    EXPECT_TRUE(ParseFrames(ReadFile(path), frames, error)) << path << ": " << error;
    return frames;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace cli_test
