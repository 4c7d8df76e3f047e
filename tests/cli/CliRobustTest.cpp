// The tool under what a long batch meets besides its inputs: signals it must survive or end
// by, limits of the process, pipes and devices that are no ordinary files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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

}  // namespace
}  // namespace cli_test
