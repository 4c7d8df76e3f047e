// The tool under what a long batch meets besides its inputs: signals it must survive or end
// by, limits of the process, pipes and devices that are no ordinary files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CliSupport.h"

namespace cli_test {
namespace {

// Waits until `folder` holds a hidden entry (an encode's temporary file); false after 5 s.
bool TemporaryAppears(const fs::path& folder) {
    for (int i = 0; i < 200; ++i) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string()[0] == '.') return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// Every signal whose default action ends the process ends mpenc by that signal, and no
// temporary file stays behind.
TEST(CliSignals, EverySignalThatEndsTheToolLeavesNoTemporary) {
    for (int sig : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        ScratchDir dir;
        const std::string wav = ReadFile(MakeTone(dir, "in.wav", 44100, 2, 3.0));
        fs::remove(dir / "in.wav");
        RunOptions options;
        options.stdinFromData = true;
        options.workingDir = dir.path();
        Child child;
        child.Start({"-q", "-", "-o", "out.mp2"}, options);
        ASSERT_TRUE(child.Feed(wav.substr(0, wav.size() / 3)));
        EXPECT_TRUE(TemporaryAppears(dir.path()));
        child.Signal(sig);
        const RunResult run = child.Wait();
        EXPECT_EQ(run.signal, sig);
        EXPECT_EQ(dir.List(), std::vector<std::string>{});
    }
}

// A signal that was ignored when mpenc started (nohup, a script's background job) stays
// ignored: the encode runs to its end.
TEST(CliSignals, SignalsIgnoredAtStartStayIgnored) {
    ScratchDir dir;
    const std::string wav = ReadFile(MakeTone(dir, "in.wav", 44100, 2, 2.0));
    ASSERT_EQ(
        RunMpenc({"-q", (dir / "in.wav").string(), "-o", (dir / "ref.mp2").string()}).exitCode, 0);
    RunOptions options;
    options.stdinFromData = true;
    options.workingDir = dir.path();
    // The child inherits the ignored dispositions; the test's own are restored at once.
    const std::vector<int> ignored = {SIGHUP, SIGINT, SIGQUIT};
    std::vector<struct sigaction> saved(ignored.size());
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (size_t i = 0; i < ignored.size(); ++i) sigaction(ignored[i], &ignore, &saved[i]);
    Child child;
    child.Start({"-q", "-", "-o", "out.mp2"}, options);
    for (size_t i = 0; i < ignored.size(); ++i) sigaction(ignored[i], &saved[i], nullptr);
    ASSERT_TRUE(child.Feed(wav.substr(0, wav.size() / 2)));
    EXPECT_TRUE(TemporaryAppears(dir.path()));
    for (int sig : ignored) child.Signal(sig);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(child.Feed(wav.substr(wav.size() / 2)));
    const RunResult run = child.Wait();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(dir / "out.mp2"), ReadFile(dir / "ref.mp2"));
}

// A file size limit (ulimit -f) fails the output that passes it, as a full disk does: no
// temporary stays, and the other inputs of the batch are encoded.
TEST(CliSignals, FileSizeLimitFailsOneJob) {
    ScratchDir dir;
    MakeTone(dir, "long.wav", 44100, 2, 20.0);
    MakeTone(dir, "short.wav", 44100, 2, 0.5);
    fs::create_directory(dir / "out");
    // 200 blocks (of 512 or 1024 bytes, as the shell counts): the short stream fits, the long
    // one (480 kB) does not.
    const std::string command = "ulimit -f 200 && " + MpencPath() + " -q -j 1 -o " +
                                (dir / "out").string() + " " + (dir / "long.wav").string() + " " +
                                (dir / "short.wav").string() + " 2>" + (dir / "err").string();
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
    const std::string err = ReadFile(dir / "err");
    EXPECT_TRUE(Contains(err, "long.mp2: cannot write: File too large")) << err;
    std::vector<std::string> outputs;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
        outputs.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(outputs, std::vector<std::string>{"short.mp2"});
    EXPECT_FALSE(Frames(dir / "out" / "short.mp2").empty());
}

// A job that cannot get memory fails alone, says so and leaves no temporary; the others are
// encoded. A malloc that refuses requests above 6 MB starves the job whose chunk of 4096
// frames of 512 float channels needs 8 MB, once its output is open.
TEST(CliMemory, AJobOutOfMemoryFailsAlone) {
    const std::string preload =
        std::string("LD_PRELOAD=") + FAILING_MALLOC_PATH + " MPENC_TEST_MALLOC_LIMIT=6000000 ";
    if (std::system((preload + MpencPath() + " -V >/dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << "mpenc does not start with a preloaded malloc (a sanitizer build)";
    }
    ScratchDir dir;
    MakeTone(dir, "a.wav", 44100, 2, 0.5);
    MakeTone(dir, "wide.wav", 44100, 512, 0.1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    MakeTone(dir, "z.wav", 32000, 1, 0.5);
    fs::create_directory(dir / "out");
    const std::string command = preload + MpencPath() + " -q --downmix -j 2 -o " +
                                (dir / "out").string() + " " + (dir / "a.wav").string() + " " +
                                (dir / "wide.wav").string() + " " + (dir / "z.wav").string() +
                                " 2>" + (dir / "err").string();
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = ReadFile(dir / "err");
    EXPECT_TRUE(Contains(err, "wide.wav: out of memory; not encoded")) << err;
    std::vector<std::string> outputs;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
        outputs.push_back(entry.path().filename().string());
    }
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(outputs, (std::vector<std::string>{"a.mp2", "z.mp2"}));
}

// Sampling rates below 1000 Hz are refused before any memory is asked for (a header that
// says 1 Hz would make the resampler ask for gigabytes); 1000 Hz is read and resampled.
TEST(CliMemory, RatesBelowTheFloorAreRefused) {
    ScratchDir dir;
    const std::vector<int16_t> samples(2000, 1000);
    WritePcm16(dir / "low.wav", kWav16, 999, 1, samples);
    WritePcm16(dir / "floor.wav", kWav16, 1000, 1, samples);
    RunResult run = RunMpenc({(dir / "low.wav").string(), "-o", (dir / "low.mp2").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "its sampling rate of 999 Hz is below 1000 Hz")) << run.err;
    EXPECT_FALSE(fs::exists(dir / "low.mp2"));
    run = RunMpenc({"-q", (dir / "floor.wav").string(), "-o", (dir / "floor.mp2").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Frames(dir / "floor.mp2").front().rate, 16000);
    run = RunMpenc(
        {"-r", "--raw-rate", "1", (dir / "low.wav").string(), "-o", (dir / "raw.mp2").string()});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(Contains(run.err, "1 Hz is below 1000 Hz")) << run.err;
}

// A device is read as a stream: /dev/zero is endless silence, not an empty file.
TEST(CliStreams, DevicesAreReadAsStreams) {
    ScratchDir dir;
    RunOptions options;
    options.stdoutPath = (dir / "out.mp2").string();
    Child child;
    // 48 kHz mono at 64 kbit/s: frames of 192 bytes, without padding.
    child.Start({"-q", "-r", "--raw-rate", "48000", "--raw-channels", "1", "-b", "64", "/dev/zero",
                 "-o", "-"},
                options);
    // Output appears (in the large writes a file gets) while the silence goes on.
    const auto written = [&] {
        std::error_code ec;
        const auto size = fs::file_size(dir / "out.mp2", ec);
        return ec ? 0 : size;
    };
    for (int i = 0; i < 400 && written() < 100 * 192; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    child.Signal(SIGTERM);
    const RunResult run = child.Wait();
    EXPECT_EQ(run.signal, SIGTERM) << run.err;
    std::string stream = ReadFile(dir / "out.mp2");
    EXPECT_GT(stream.size(), 100u * 192);
    stream.resize(stream.size() / 192 * 192);  // the frame being written when the signal came
    std::vector<FrameInfo> frames;
    std::string error;
    EXPECT_TRUE(ParseFrames(stream, frames, error)) << error;
}

// Writes `value` little-endian into `bytes` at `at`.
void Patch32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// Compressed audio in a streaming writer's WAV (sox's placeholders in the RIFF, fact and data
// lengths) ends on a pipe where the pipe does, as the file does: not hours later.
TEST(CliStreams, CompressedAudioOnAPipeEndsWithThePipe) {
    const struct {
        const char* name;
        int format;
        int rate;
        int channels;
    } cases[] = {
        {"IMA ADPCM", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 44100, 2},
        {"MS ADPCM", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 22050, 1},
        {"GSM 6.10", SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, 1},
        {"G.721", SF_FORMAT_WAV | SF_FORMAT_G721_32, 8000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path file = MakeTone(dir, "in.wav", c.rate, c.channels, 2.0, c.format);
        ASSERT_EQ(RunMpenc({"-q", file.string(), "-o", (dir / "ref.mp2").string()}).exitCode, 0);
        RunOptions piped;
        piped.stdinFromData = true;
        piped.stdinBytes = ReadFile(file);
        Patch32(piped.stdinBytes, 4, 0x7FFFF034u);
        const size_t fact = piped.stdinBytes.find("fact");
        if (fact != std::string::npos) Patch32(piped.stdinBytes, fact + 8, 0x7E3FF038u);
        const size_t data = piped.stdinBytes.find("data");
        ASSERT_NE(data, std::string::npos);
        Patch32(piped.stdinBytes, data + 4, 0x7FFFF000u);
        RunResult run = RunMpenc({"-", "-o", "-"}, piped);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_FALSE(Contains(run.err, "truncated")) << run.err;
        EXPECT_TRUE(run.out == ReadFile(dir / "ref.mp2"))
            << run.out.size() << " bytes from the pipe, the file's stream "
            << fs::file_size(dir / "ref.mp2");

        // A real length that the pipe does not reach is a truncated input.
        piped.stdinBytes = ReadFile(file);
        piped.stdinBytes.resize(piped.stdinBytes.size() * 2 / 3);
        run = RunMpenc({"--strict", "-", "-o", "-"}, piped);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(Contains(run.err, "truncated input")) << run.err;
    }
}

// Chunks before the audio whose declared sizes a pipe does not deliver: refused at once,
// whether the pipe goes on (the refusal names the bound) or ends (as the file is refused);
// an honest chunk of a megabyte before the audio is read through.
TEST(CliStreams, HostileChunkSizesOnAPipeAreRefused) {
    ScratchDir dir;
    const std::string caf =
        ReadFile(MakeTone(dir, "in.caf", 44100, 2, 0.5, SF_FORMAT_CAF | SF_FORMAT_PCM_16));
    const std::string wav = ReadFile(MakeTone(dir, "in.wav", 44100, 2, 0.5));
    ASSERT_EQ(
        RunMpenc({"-q", (dir / "in.wav").string(), "-o", (dir / "ref.mp2").string()}).exitCode, 0);
    // A CAF 'info' chunk of 3 GiB after the 'desc' chunk, and a WAV 'fact' chunk of
    // 0xFFFFFFF7 bytes after the 'fmt ' chunk.
    ASSERT_EQ(caf.substr(8, 4), "desc");
    const std::string info = std::string("info\0\0\0\0\xc0\0\0\0", 12) + std::string(16, 'a');
    const std::string hostileCaf = caf.substr(0, 52) + info + caf.substr(52);
    ASSERT_EQ(wav.substr(12, 4), "fmt ");
    const std::string fact = std::string("fact\xf7\xff\xff\xff\x10\0\0\0", 12);
    const std::string hostileWav = wav.substr(0, 36) + fact + wav.substr(36);
    for (const std::string& hostile : {hostileCaf, hostileWav}) {
        SCOPED_TRACE(hostile.substr(0, 4));
        RunOptions piped;
        piped.stdinFromData = true;
        piped.stdinBytes = hostile + std::string(20 << 20, '\0');
        RunResult run = RunMpenc({"-", "-o", "-"}, piped);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(Contains(run.err, " bytes for '")) << run.err;
        EXPECT_TRUE(Contains(run.err, "on a pipe mpenc reads at most 16 MiB of header")) << run.err;
        piped.stdinBytes = hostile;
        run = RunMpenc({"-", "-o", "-"}, piped);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(Contains(run.err, "not a sound file")) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    // A Wave64 chunk of 2^64 - 1 bytes, a size that wraps around when added.
    const std::string w64 =
        ReadFile(MakeTone(dir, "in.w64", 44100, 2, 0.5, SF_FORMAT_W64 | SF_FORMAT_PCM_16));
    const std::string junk = std::string("junk\xf3\xac\xd3\x11\x8c\xd1\0\xc0\x4f\x8e\xdb\x8a", 16) +
                             std::string(8, '\xff');
    RunOptions longPipe;
    longPipe.stdinFromData = true;
    longPipe.stdinBytes = w64.substr(0, 40) + junk + w64.substr(40) + std::string(20 << 20, '\0');
    const RunResult refused = RunMpenc({"-", "-o", "-"}, longPipe);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(Contains(refused.err, "18446744073709551615 bytes for a Wave64 chunk"))
        << refused.err;

    // A 'LIST' chunk of 1 MiB before the audio.
    std::string list = "LIST" + std::string(4, '\0') + "INFO" + std::string((1 << 20) - 4, ' ');
    list[4] = 0;
    list[5] = 0;
    list[6] = 0x10;
    RunOptions piped;
    piped.stdinFromData = true;
    piped.stdinBytes = wav.substr(0, 36) + list + wav.substr(36);
    const RunResult run = RunMpenc({"-q", "-", "-o", "-"}, piped);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out == ReadFile(dir / "ref.mp2"));
}

// A LIST chunk whose part declares 4 GiB less 12 bytes, which sends libsndfile back over the
// same bytes forever: refused at once, as a file and on a pipe.
TEST(CliStreams, MalformedListChunkIsRefused) {
    ScratchDir dir;
    const std::string wav = ReadFile(MakeTone(dir, "in.wav", 44100, 2, 0.2));
    ASSERT_EQ(wav.substr(36, 4), "data");
    const std::string list =
        std::string("LIST\x1a\0\0\0INFOMSFT\xf4\xff\xff\xff", 20) + "Lavf59.27.1";
    const std::string bad = wav.substr(0, 36) + list + std::string(1, '\0') + wav.substr(36);
    { std::ofstream(dir / "bad.wav", std::ios::binary) << bad; }
    RunResult run = RunMpenc({(dir / "bad.wav").string(), "-o", (dir / "bad.mp2").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "its header's LIST chunk is malformed")) << run.err;
    RunOptions piped;
    piped.stdinFromData = true;
    piped.stdinBytes = bad;
    run = RunMpenc({"-", "-o", "-"}, piped);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "its header's LIST chunk is malformed")) << run.err;
}

// mpenc with its standard input and output on pipes, the input written as a live source
// writes it: `seconds` of audio, each tenth of a second when its time has come. The writer
// stops once the first output byte has arrived. Returns the audio seconds written by then,
// or -1 when none arrived before the writer's end.
double SecondsBeforeFirstByte(const std::vector<std::string>& args, const std::string& header,
                              int rate, double seconds) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return -2;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> store = {MpencPath()};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) return -2;
    std::atomic<bool> arrived{false};
    std::atomic<double> writtenSeconds{0.0};
    std::thread writer([&] {
        if (!header.empty()) (void)!::write(in[1], header.data(), header.size());
        const int piece = rate / 10;
        std::vector<int16_t> samples(static_cast<size_t>(piece));
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < static_cast<int>(seconds * 10) && !arrived.load(); ++i) {
            for (int k = 0; k < piece; ++k) {
                samples[static_cast<size_t>(k)] =
                    static_cast<int16_t>(8000.0 * std::sin(0.05 * (i * piece + k)));
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * i));
            if (::write(in[1], samples.data(), samples.size() * 2) < 0) break;
            writtenSeconds.store((i + 1) / 10.0);
        }
        ::close(in[1]);
    });
    char byte = 0;
    const bool got = ::read(out[0], &byte, 1) == 1;
    const double when = writtenSeconds.load();
    arrived.store(true);
    writer.join();
    while (::read(out[0], &byte, 1) > 0) {
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return got && when < seconds ? when : -1;
}

// On pipes the first frame leaves as soon as the audio that makes it has arrived, through the
// resampler where one runs: long before the live source's end. (Elapsed time is the check's
// unit only loosely: the writer counts the audio it has written.)
TEST(CliStreams, LiveInputFlowsOnAtOnce) {
    // 64 kbit/s of 48 kHz mono: 8 KB a second, once held until 64 KiB had gathered.
    const double raw = SecondsBeforeFirstByte(
        {"-q", "-r", "--raw-rate", "48000", "--raw-channels", "1", "-b", "64", "-", "-o", "-"}, "",
        48000, 4.0);
    EXPECT_GE(raw, 0.0);
    EXPECT_LT(raw, 2.0);
    // A streaming writer's WAV at 1000 Hz, resampled to 16 kHz: a chunk of 4096 input frames
    // is four seconds of it.
    std::string wav = "RIFF\xff\xff\xff\xffWAVEfmt ";
    const uint8_t format[] = {16, 0, 0, 0, 1, 0, 1, 0, 0xe8, 3, 0, 0, 0xd0, 7, 0, 0, 2, 0, 16, 0};
    wav.append(reinterpret_cast<const char*>(format), sizeof(format));
    wav += "data\xff\xff\xff\xff";
    const double resampled =
        SecondsBeforeFirstByte({"-q", "-b", "32", "-", "-o", "-"}, wav, 1000, 6.0);
    EXPECT_GE(resampled, 0.0);
    EXPECT_LT(resampled, 2.0);
}

}  // namespace
}  // namespace cli_test
