// Where mpenc's output goes when its name is not a plain file: descriptors under a path's
// name, pipes, terminals, names the filesystem cannot hold, and names that would make
// standard error say something else than the tool means.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace cli_test {
namespace {

// Runs `script` with bash in `dir`, where $M is the built mpenc; returns its exit status.
int RunScript(const ScratchDir& dir, const std::string& script) {
    {
        std::ofstream file(dir / "run.sh");
        file << "set -u\ncd '" << dir.path().string() << "'\nM='" << MpencPath() << "'\n"
             << script << "\n";
    }
    const std::string command =
        "bash '" + (dir / "run.sh").string() + "' 2>'" + (dir / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    fs::remove(dir / "run.sh");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// /dev/stdout, /dev/fd/N and a shell's >(cmd) are standard output by another name, and a
// named pipe is written as one: straight through, with no temporary file beside them, no
// "exists" for the file a shell opened, and the append mode of >> kept.
TEST(CliOutput, DescriptorPathsAndPipesAreWrittenAsStandardOutput) {
    struct Case {
        const char* name;
        const char* script;
        const char* before;  // out.mp2's contents before the run; the stream follows them
    } const cases[] = {
        {"/dev/stdout to a file", "\"$M\" -q in.wav -o /dev/stdout > out.mp2", "old contents"},
        {"/dev/stdout appended", "\"$M\" -q in.wav -o /dev/stdout >> out.mp2", "kept "},
        {"/dev/stdout to a pipe", "\"$M\" -q in.wav -o /dev/stdout | cat > out.mp2", ""},
        {"/dev/fd/3", "\"$M\" -q in.wav -o /dev/fd/3 3>&1 >/dev/null | cat > out.mp2", ""},
        {"/proc/self/fd/4", "\"$M\" -q in.wav -o /proc/self/fd/4 4>out.mp2", ""},
        {"process substitution", "\"$M\" -q in.wav -o >(cat > out.mp2); wait $!", ""},
        {"named pipe", "mkfifo fifo; cat fifo > out.mp2 & \"$M\" -q in.wav -o fifo; wait; rm fifo",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        MakeTone(dir, "in.wav", 44100, 2, 0.5);
        ASSERT_EQ(
            RunMpenc({"-q", (dir / "in.wav").string(), "-o", (dir / "ref.mp2").string()}).exitCode,
            0);
        {
            std::ofstream out(dir / "out.mp2");
            out << c.before;
        }
        const int status = RunScript(dir, c.script);
        const std::string err = ReadFile(dir / "err.txt");
        fs::remove(dir / "err.txt");
        ASSERT_EQ(status, 0) << err;
        EXPECT_TRUE(err.empty()) << err;
        const bool appended = std::string(c.name) == "/dev/stdout appended";
        EXPECT_TRUE(ReadFile(dir / "out.mp2") ==
                    (appended ? std::string(c.before) : "") + ReadFile(dir / "ref.mp2"));
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.wav", "out.mp2", "ref.mp2"}));
    }
}

TEST(CliOutput, DescriptorsThatCannotTakeTheStreamAreRefused) {
    struct Case {
        const char* script;
        int exitCode;
        const char* message;
    } const cases[] = {
        {"\"$M\" in.wav -o /dev/fd/9", 2,
         "mpenc: /dev/fd/9 names descriptor 9, which is not open\n"},
        {"\"$M\" in.wav -o /dev/stdin < /dev/null", 1,
         "mpenc: /dev/stdin: names descriptor 0, which is open for reading only\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ScratchDir dir;
        MakeTone(dir, "in.wav", 44100, 2, 0.3);
        EXPECT_EQ(RunScript(dir, c.script), c.exitCode);
        EXPECT_EQ(ReadFile(dir / "err.txt"), c.message);
        fs::remove(dir / "err.txt");
        EXPECT_EQ(dir.List(), std::vector<std::string>{"in.wav"});
    }
}

// A WAV header and a little audio on standard input, which stays open: a refusal that comes
// before the encode ends the tool while it would still be waiting for the rest.
std::string OpenEndedWav(const ScratchDir& dir) {
    std::string wav = ReadFile(MakeTone(dir, "pipe.wav", 44100, 2, 0.2));
    fs::remove(dir / "pipe.wav");
    wav.replace(40, 4, "\xff\xff\xff\xff");  // a streaming writer's "length unknown"
    return wav;
}

// Audio never goes to a terminal, by whatever name: -o -, -o /dev/stdout on a terminal, and a
// terminal's own device. Each is refused before the encode, and the terminal gets nothing.
TEST(CliOutput, TerminalsAreRefusedBeforeTheEncode) {
    int master = -1, slave = -1;
    char slaveName[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, slaveName, nullptr, nullptr), 0);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    struct Case {
        std::vector<std::string> args;
        bool stdoutIsTerminal;
        int exitCode;
        std::string message;
    } const cases[] = {
        {{"-", "-o", "-"}, true, 2, "standard output is a terminal; redirect it or use -o FILE"},
        {{"-", "-o", "/dev/stdout"},
         true,
         2,
         "/dev/stdout is a terminal; redirect it or use -o FILE"},
        {{"-", "-o", slaveName},
         false,
         1,
         std::string(slaveName) +
             ": is a terminal; audio is not written to one: redirect it or name a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        ScratchDir dir;
        RunOptions options;
        options.stdinFromData = true;
        if (c.stdoutIsTerminal) options.stdoutPath = slaveName;
        Child child;
        child.Start(c.args, options);
        child.Feed(OpenEndedWav(dir));
        EXPECT_TRUE(child.EndsWithin(20000)) << "still encoding";
        const RunResult run = child.Wait();
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(Contains(run.err, "mpenc: " + c.message + "\n")) << run.err;
        char buffer[64];
        EXPECT_LT(::read(master, buffer, sizeof(buffer)), 1) << "the terminal got bytes";
    }
    ::close(slave);
    ::close(master);
}

// A name longer than the filesystem takes fails at once, not at the rename after the encode.
TEST(CliOutput, OverlongNameFailsBeforeTheEncode) {
    ScratchDir dir;
    const std::string name = std::string(252, 'n') + ".mp2";
    RunOptions options;
    options.stdinFromData = true;
    options.workingDir = dir.path();
    Child child;
    child.Start({"-", "-o", name}, options);
    child.Feed(OpenEndedWav(dir));
    EXPECT_TRUE(child.EndsWithin(20000)) << "still encoding";
    const RunResult run = child.Wait();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "mpenc: " + name +
                           ": the name is too long: 256 bytes, where its folder takes at most "
                           "255\n");
    EXPECT_TRUE(dir.List().empty());
}

// Control characters in names (an escape sequence, a newline that would forge a line, a C1
// control, a byte that is not UTF-8) reach standard error as escapes, in every kind of
// message; other UTF-8 passes as it is.
TEST(CliOutput, NamesAreEscapedOnStandardError) {
    const std::string odd = "a\x1b[2J\nmpenc: b\xc2\x9b\xff\t\xc3\xa9";
    const std::string shown = "a\\x1b[2J\\nmpenc: b\\xc2\\x9b\\xff\\t\xc3\xa9";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string said;
    } const cases[] = {
        {"missing input", {odd + ".wav"}, 1, shown + ".wav: cannot open"},
        {"summary", {"-f", "in.wav", "-o", odd + ".mp2"}, 0, "in.wav -> " + shown + ".mp2: "},
        {"verbose", {"-v", "-f", "in.wav", "-o", odd}, 0, "in.wav -> " + shown + ": MPEG-1"},
        {"usage error", {"--" + odd}, 2, "unknown option '--" + shown + "'"},
        {"output is the input",
         {"-f", odd + ".wav", "-o", odd + ".wav"},
         1,
         shown + ".wav: is the input " + shown + ".wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        MakeTone(dir, "in.wav", 44100, 2, 0.2);
        if (std::string(c.name) == "output is the input") {
            fs::copy_file(dir / "in.wav", dir / (odd + ".wav"));
        }
        RunOptions options;
        options.workingDir = dir.path();
        const RunResult run = RunMpenc(c.args, options);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(Contains(run.err, c.said)) << run.err;
        // Every line is the tool's own: no control byte but the line ends.
        for (size_t i = 0; i < run.err.size(); ++i) {
            const unsigned char byte = static_cast<unsigned char>(run.err[i]);
            EXPECT_TRUE(byte >= 0x20 || byte == '\n') << "control byte at " << i << ": " << run.err;
            if (byte == '\n' && i + 1 < run.err.size()) {
                EXPECT_TRUE(run.err.compare(i + 1, 7, "mpenc: ") == 0 ||
                            run.err.compare(i + 1, 4, "Try ") == 0)
                    << run.err;
            }
        }
    }
}

}  // namespace
}  // namespace cli_test
