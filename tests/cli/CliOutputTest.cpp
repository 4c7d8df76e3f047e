// Where mpenc's output goes when its name is not a plain file: descriptors under a path's
// name, pipes, terminals, names the filesystem cannot hold, and names that would make
// standard error say something else than the tool means.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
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

uint32_t Le(const std::string& bytes, size_t at, int size) {
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) {
        v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    }
    return v;
}

// What ffprobe says of a file: "key=value" lines of its stream.
std::map<std::string, std::string> Probe(const fs::path& path) {
    const std::string command = std::string("'") + MPENC_FFPROBE_PROGRAM +
                                "' -v error -show_entries stream=codec_name,sample_rate,channels,"
                                "bit_rate,duration -of default=noprint_wrappers=1 '" +
                                path.string() + "'";
    std::map<std::string, std::string> entries;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return entries;
    char line[256];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const size_t eq = text.find('=');
        if (eq != std::string::npos) entries[text.substr(0, eq)] = text.substr(eq + 1);
    }
    ::pclose(pipe);
    return entries;
}

// An output named .wav is a RIFF/WAVE file of format tag 0x0050 around the very stream the
// .mp2 name gets: the MPEG-1 wave format fields describe its header, the fact chunk holds the
// samples its frames decode to, and ffprobe reads its codec, rate, channels and duration.
TEST(CliOutput, WavOutputIsTheStreamInARiffWaveFile) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int rate, channels;
        int layer, bitrate;
        uint16_t modeBit, modeExt, emphasis, flags;  // as the fmt chunk codes them
        const char* codec;
    } const cases[] = {
        {"defaults", {}, 44100, 2, 2, 192, 0x2, 0xF, 1, 0x14, "mp2"},
        {"Layer I mono, every flag",
         {"-l", "1", "-b", "128", "-p", "--copyright", "--private", "--copy", "-e", "5"},
         32000,
         1,
         1,
         128,
         0x8,
         0,
         2,
         0x1B,
         "mp1"},
        {"MPEG-2 LSF stereo, CCITT",
         {"-m", "s", "-b", "96", "-e", "c"},
         24000,
         2,
         2,
         96,
         0x1,
         0,
         4,
         0x04,
         "mp2"},
        {"dual channel", {"-m", "d", "-b", "256"}, 48000, 2, 2, 256, 0x4, 0, 1, 0x14, "mp2"},
        {"upper-case name, 22.05 kHz mono", {"-b", "56"}, 22050, 1, 2, 56, 0x8, 0, 1, 0x04, "mp2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path in = MakeTone(dir, "in.wav", c.rate, c.channels, 0.7);
        const std::string wavName =
            std::string(c.name).rfind("upper", 0) == 0 ? "OUT.WAV" : "out.wav";
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-q", in.string(), "-o", (dir / "out.mp2").string()});
        ASSERT_EQ(RunMpenc(args).exitCode, 0);
        args.back() = (dir / wavName).string();
        const RunResult run = RunMpenc(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string stream = ReadFile(dir / "out.mp2");
        const std::string wav = ReadFile(dir / wavName);
        const size_t frameSamples = c.layer == 1 ? 384 : 1152;
        const size_t frames = Frames(dir / "out.mp2").size();
        const size_t pad = stream.size() % 2;
        ASSERT_EQ(wav.size(), 80 + stream.size() + pad);
        EXPECT_EQ(wav.substr(0, 4), "RIFF");
        EXPECT_EQ(Le(wav, 4, 4), wav.size() - 8);
        EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(Le(wav, 16, 4), 40u);
        EXPECT_EQ(Le(wav, 20, 2), 0x0050u);  // WAVE_FORMAT_MPEG
        EXPECT_EQ(Le(wav, 22, 2), static_cast<uint32_t>(c.channels));
        EXPECT_EQ(Le(wav, 24, 4), static_cast<uint32_t>(c.rate));
        EXPECT_EQ(Le(wav, 28, 4), static_cast<uint32_t>(c.bitrate * 125));
        // nBlockAlign: the frame without its padding slot.
        const uint32_t frameBytes =
            c.layer == 1 ? 4 * (12 * c.bitrate * 1000 / c.rate) : 144 * c.bitrate * 1000 / c.rate;
        EXPECT_EQ(Le(wav, 32, 2), frameBytes);
        EXPECT_EQ(Le(wav, 34, 2), 0u);
        EXPECT_EQ(Le(wav, 36, 2), 22u);
        EXPECT_EQ(Le(wav, 38, 2), c.layer == 1 ? 1u : 2u);  // fwHeadLayer
        EXPECT_EQ(Le(wav, 40, 4), static_cast<uint32_t>(c.bitrate * 1000));
        EXPECT_EQ(Le(wav, 44, 2), c.modeBit);
        EXPECT_EQ(Le(wav, 46, 2), c.modeExt);
        EXPECT_EQ(Le(wav, 48, 2), c.emphasis);
        EXPECT_EQ(Le(wav, 50, 2), c.flags);
        EXPECT_EQ(Le(wav, 52, 4), 0u);  // no presentation time stamp
        EXPECT_EQ(Le(wav, 56, 4), 0u);
        EXPECT_EQ(wav.substr(60, 4), "fact");
        EXPECT_EQ(Le(wav, 64, 4), 4u);
        EXPECT_EQ(Le(wav, 68, 4), frames * frameSamples);
        EXPECT_EQ(wav.substr(72, 4), "data");
        EXPECT_EQ(Le(wav, 76, 4), stream.size());
        EXPECT_TRUE(wav.compare(80, stream.size(), stream) == 0) << "the data is not the stream";

        if (*MPENC_FFPROBE_PROGRAM == 0) {
            ADD_FAILURE() << "ffprobe was not found at configuration";
            continue;
        }
        const auto probed = Probe(dir / wavName);
        EXPECT_EQ(probed.count("codec_name") ? probed.at("codec_name") : "", c.codec);
        EXPECT_EQ(probed.count("sample_rate") ? probed.at("sample_rate") : "",
                  std::to_string(c.rate));
        EXPECT_EQ(probed.count("channels") ? probed.at("channels") : "",
                  std::to_string(c.channels));
        ASSERT_TRUE(probed.count("duration"));
        const double seconds = static_cast<double>(frames * frameSamples) / c.rate;
        EXPECT_NEAR(std::atof(probed.at("duration").c_str()), seconds, 0.001);
    }
}

// A WAV file's header is written once the stream's length is known, so a .wav name that is a
// pipe, a device or a descriptor is refused before the encode, and nothing is written to it.
TEST(CliOutput, WavOutputNeedsAFile) {
    ScratchDir dir;
    MakeTone(dir, "in.wav", 44100, 2, 0.3);
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir / "null.wav");
    const std::string refusal =
        ": a WAV file's header holds the stream's length, written when the encode ends, and "
        "this output (a pipe, a device or a descriptor) cannot be gone back into; write the "
        "WAV file to a file, or name the output .mp2 for a bare stream\n";
    for (const char* name : {"fifo.wav", "null.wav"}) {
        SCOPED_TRACE(name);
        RunOptions options;
        options.workingDir = dir.path();
        const RunResult run = RunMpenc({"in.wav", "-o", name}, options);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "mpenc: " + std::string(name) + refusal);
    }
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"fifo.wav", "in.wav", "null.wav"}));
}

}  // namespace
}  // namespace cli_test
