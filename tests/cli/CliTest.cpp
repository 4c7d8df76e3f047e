// The mpenc command line, driven as a user drives it: real files in, MPEG audio out, headers
// read back, streams decoded with libmpg123.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "CapiSupport.h"
#include "CliSupport.h"

namespace cli_test {
namespace {

// The user with no rights, by its customary number.
constexpr int kNobody = 65534;

// Samples a decoder's output lags the input by, as mpenc pads for it.
int Delay(int layer) { return layer == 1 ? 481 + 64 : 481; }

// The options of a help text or man page: every -x and --name it mentions.
std::set<std::string> OptionNames(std::string text) {
    // A man page writes a literal hyphen as "\-". Turning it into a plain one lets the same
    // pattern serve both texts.
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    std::set<std::string> names;
    // An option must follow the start of the text, white space, a comma, a bracket or a bar, so
    // the hyphen inside a compound word does not count. The character after the name is only
    // looked at, not consumed: in "-l,--layer" the comma that ends the first name can still
    // introduce the second.
    const std::regex option(R"((^|[\s,\[(|])(--[a-z][a-z-]*[a-z]|-[a-zA-Z])(?=[\s,=\]|)]|$))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it) {
        // Group 2 is the name alone; group 1 is the separator in front of it. The set merges
        // repeated mentions.
        names.insert((*it)[2]);
    }
    return names;
}

// The two sets are compared in both directions, so a failure names the option and the text that
// lacks it.
TEST(CliHelp, HelpAndManPageNameTheSameOptions) {
    const RunResult help = RunMpenc({"--help"});
    ASSERT_EQ(help.exitCode, 0) << help.err;
    EXPECT_TRUE(Contains(help.out, "Usage: mpenc"));
    const std::set<std::string> helpOptions = OptionNames(help.out);
    // The man page's OPTIONS section, up to the next section.
    const std::string man = ReadFile(MPENC_MAN_PAGE);
    // The leading newline pins the match to the start of a line. The search for the next section
    // starts one character further on, or it would find this heading again. If OPTIONS is the last
    // section, that search gives npos and substr simply runs to the end of the text.
    const size_t begin = man.find("\n.SH OPTIONS");
    ASSERT_NE(begin, std::string::npos);
    const std::set<std::string> manOptions =
        OptionNames(man.substr(begin, man.find("\n.SH ", begin + 1) - begin));
    // The fixed count guards the comparison itself: if the pattern stopped matching, two empty
    // sets would agree. Adding an option to mpenc means changing this number as well as both
    // texts.
    EXPECT_EQ(helpOptions.size(), 45u);  // 32 options, 13 with a short form
    for (const std::string& name : helpOptions) {
        EXPECT_TRUE(manOptions.count(name)) << name << " is in --help but not in the man page";
    }
    for (const std::string& name : manOptions) {
        EXPECT_TRUE(helpOptions.count(name)) << name << " is in the man page but not in --help";
    }
}

TEST(CliHelp, VersionNamesToolAndInterface) {
    const RunResult run = RunMpenc({"-V"});
    ASSERT_EQ(run.exitCode, 0);
    // The pattern is anchored at the start and asks for three numbers followed by a line end, such
    // as "mpenc 1.2.3", without tying the test to one version.
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(^mpenc \d+\.\d+\.\d+\n)"))) << run.out;
    EXPECT_TRUE(Contains(run.out, "interface 0x0101")) << run.out;
    EXPECT_TRUE(run.err.empty());
}

// Each option's effect, as the frame headers show it.
struct HeaderCase {
    const char* name;
    // The rate and channel count of the generated input. The values expected in the stream stand
    // separately in outRate and modes, since options such as -mm change the channel mode.
    int rate;
    int channels;
    std::vector<std::string> args;
    const char* outputName;  // the default name mpenc gives the output
    // Version is coded as in FrameInfo, 1 for MPEG-1 and 0 for MPEG-2 LSF; the bitrate is in
    // kbit/s and the rate in Hz.
    int version, layer, bitrate, outRate;
    std::set<int> modes;  // joint stereo frames are coded as mode 1 or, per frame, mode 0
    bool crc, copyright, original, privateBit;
    int emphasis;
};

TEST(CliHeader, OptionsShowInEveryFrameHeader) {
    const HeaderCase cases[] = {
        {"stereo defaults", 44100, 2, {}, "in.mp2", 1, 2, 192, 44100, {0, 1}, 0, 0, 1, 0, 0},
        {"mono defaults", 44100, 1, {}, "in.mp2", 1, 2, 96, 44100, {3}, 0, 0, 1, 0, 0},
        {"Layer I", 44100, 2, {"-l", "1"}, "in.mp1", 1, 1, 384, 44100, {0, 1}, 0, 0, 1, 0, 0},
        {"Layer I mono", 48000, 1, {"-l1"}, "in.mp1", 1, 1, 192, 48000, {3}, 0, 0, 1, 0, 0},
        {"LSF Layer II", 22050, 2, {}, "in.mp2", 0, 2, 128, 22050, {0, 1}, 0, 0, 1, 0, 0},
        {"LSF Layer I", 24000, 1, {"--layer=1"}, "in.mp1", 0, 1, 96, 24000, {3}, 0, 0, 1, 0, 0},
        {"32 kHz", 32000, 2, {"-b", "256"}, "in.mp2", 1, 2, 256, 32000, {0, 1}, 0, 0, 1, 0, 0},
        {"16 kHz", 16000, 1, {"-b", "8"}, "in.mp2", 0, 2, 8, 16000, {3}, 0, 0, 1, 0, 0},
        {"stereo", 44100, 2, {"-m", "s"}, "in.mp2", 1, 2, 192, 44100, {0}, 0, 0, 1, 0, 0},
        {"dual", 48000, 2, {"--mode=d"}, "in.mp2", 1, 2, 192, 48000, {2}, 0, 0, 1, 0, 0},
        {"down-mix", 44100, 2, {"-mm", "-b64"}, "in.mp2", 1, 2, 64, 44100, {3}, 0, 0, 1, 0, 0},
        {"mono as joint", 44100, 1, {"-m", "j"}, "in.mp2", 1, 2, 192, 44100, {0, 1}, 0, 0, 1, 0, 0},
        {"mono as stereo", 44100, 1, {"-m", "s"}, "in.mp2", 1, 2, 192, 44100, {0}, 0, 0, 1, 0, 0},
        {"crc", 44100, 2, {"-p"}, "in.mp2", 1, 2, 192, 44100, {0, 1}, 1, 0, 1, 0, 0},
        {"protect", 44100, 2, {"--protect"}, "in.mp2", 1, 2, 192, 44100, {0, 1}, 1, 0, 1, 0, 0},
        {"crc Layer I",
         44100,
         2,
         {"--crc", "-l1"},
         "in.mp1",
         1,
         1,
         384,
         44100,
         {0, 1},
         1,
         0,
         1,
         0,
         0},
        {"copyright", 44100, 2, {"--copyright"}, "in.mp2", 1, 2, 192, 44100, {0, 1}, 0, 1, 1, 0, 0},
        {"copy", 44100, 2, {"--copy"}, "in.mp2", 1, 2, 192, 44100, {0, 1}, 0, 0, 0, 0, 0},
        {"copy then original",
         44100,
         2,
         {"--copy", "--original"},
         "in.mp2",
         1,
         2,
         192,
         44100,
         {0, 1},
         0,
         0,
         1,
         0,
         0},
        {"private", 44100, 2, {"--private"}, "in.mp2", 1, 2, 192, 44100, {0, 1}, 0, 0, 1, 1, 0},
        {"50/15",
         44100,
         2,
         {"--emphasis", "50/15"},
         "in.mp2",
         1,
         2,
         192,
         44100,
         {0, 1},
         0,
         0,
         1,
         0,
         1},
        {"ccitt",
         44100,
         2,
         {"--emphasis=ccitt"},
         "in.mp2",
         1,
         2,
         192,
         44100,
         {0, 1},
         0,
         0,
         1,
         0,
         3},
        {"cluster", 48000, 2, {"-pb320", "-ms"}, "in.mp2", 1, 2, 320, 48000, {0}, 1, 0, 1, 0, 0},
        // twolame's and lame's letters, under each of the option's names.
        {"-e 5", 44100, 2, {"-e", "5"}, "in.mp2", 1, 2, 192, 44100, {0, 1}, 0, 0, 1, 0, 1},
        {"-ec", 44100, 2, {"-ec"}, "in.mp2", 1, 2, 192, 44100, {0, 1}, 0, 0, 1, 0, 3},
        {"deemphasis",
         44100,
         2,
         {"--deemphasis=c"},
         "in.mp2",
         1,
         2,
         192,
         44100,
         {0, 1},
         0,
         0,
         1,
         0,
         3},
        {"emphasis 5",
         44100,
         2,
         {"--emphasis", "5"},
         "in.mp2",
         1,
         2,
         192,
         44100,
         {0, 1},
         0,
         0,
         1,
         0,
         1},
        {"-e n", 44100, 2, {"-e", "n", "-p"}, "in.mp2", 1, 2, 192, 44100, {0, 1}, 1, 0, 1, 0, 0},
        {"deemphasis 50/15",
         44100,
         2,
         {"--deemphasis", "50/15"},
         "in.mp2",
         1,
         2,
         192,
         44100,
         {0, 1},
         0,
         0,
         1,
         0,
         1},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, because many rows write the same in.mp2 and mpenc refuses to
        // overwrite an existing file without --force.
        ScratchDir dir;
        MakeTone(dir, "in.wav", c.rate, c.channels, 0.5);
        std::vector<std::string> args = c.args;
        args.push_back("in.wav");
        RunOptions options;
        // The input is given by its bare name and no -o is used, so the default output name must
        // appear in this folder for Frames to find it.
        options.workingDir = dir.path();
        const RunResult run = RunMpenc(args, options);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(run.out.empty());
        const std::vector<FrameInfo> frames = Frames(dir / c.outputName);
        // Without this the loop below would pass on a stream that has no frames.
        ASSERT_FALSE(frames.empty());
        size_t bytes = 0;
        for (const FrameInfo& f : frames) {
            bytes += f.bytes;
            ASSERT_EQ(f.version, c.version);
            ASSERT_EQ(f.layer, c.layer);
            ASSERT_EQ(f.bitrate, c.bitrate);
            ASSERT_EQ(f.rate, c.outRate);
            // Mode 0 is stereo, 1 joint stereo, 2 dual channel and 3 mono. A set is needed because
            // a joint stereo stream may mix modes 0 and 1 from frame to frame.
            ASSERT_TRUE(c.modes.count(f.mode)) << "mode " << f.mode;
            ASSERT_EQ(f.crc, c.crc);
            ASSERT_EQ(f.copyright, c.copyright);
            ASSERT_EQ(f.original, c.original);
            ASSERT_EQ(f.privateBit, c.privateBit);
            ASSERT_EQ(f.emphasis, c.emphasis);
        }
        // Padding as scheduled: the stream has its nominal bitrate to within one slot.
        const int frameSamples = c.layer == 1 ? 384 : 1152;
        // Half a second at 44100 Hz is 22050 samples; with the delay of 481 they take 20 frames.
        // At 192 kbit/s these last 0.5224 s and are worth 12538.8 bytes. Unpadded frames of 626
        // bytes would add up to 12520, so this fails when padding is left out.
        const double nominal = static_cast<double>(frames.size()) * frameSamples / c.outRate *
                               c.bitrate * 1000.0 / 8.0;
        EXPECT_LT(std::fabs(static_cast<double>(bytes) - nominal), c.layer == 1 ? 4.0 : 1.0);
    }
}

// Every input sample comes out of a decoder: the stream is just long enough to carry the
// input plus the codec delay, and a burst in the input's last 10 ms is decoded.
TEST(CliDecode, LastSamplesSurviveAndStreamIsMinimal) {
    struct Case {
        int layer;
        int rate;
        int channels;
        int64_t samples;
    } const cases[] = {
        {2, 44100, 2, 44100},
        {2, 48000, 1, 1152 * 20 - 481},  // delay fits the last
                                         // frame
        {2, 48000, 1, 1152 * 20 - 480},  // one sample more: one frame more
        {1, 44100, 2, 30000},
        {1, 32000, 1, 384 * 50 - 545},
        {2, 22050, 2, 15000},
        {2, 44100, 2, 600},  // fits one frame, but decoders return nothing from a one-frame stream
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Layer " + std::to_string(c.layer) + ", " + std::to_string(c.rate) + " Hz, " +
                     std::to_string(c.samples) + " samples");
        ScratchDir dir;
        const int64_t burst = c.rate / 100;  // the last 10 ms
        // Silence up to the last 10 ms, then a sine of amplitude 0.5. Energy found near the end of
        // the decoded signal can thus come from nothing but those last samples. Both channels
        // carry the same signal.
        WriteSound(dir / "in.wav", kWav16, c.rate, c.channels, c.samples, [&](int64_t f, int) {
            return f >= c.samples - burst ? 0.5 * std::sin(0.3 * static_cast<double>(f)) : 0.0;
        });
        const RunResult run =
            RunMpenc({"-q", "-l", std::to_string(c.layer), (dir / "in.wav").string(), "-o",
                      (dir / "out.mp").string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const int frameSamples = c.layer == 1 ? 384 : 1152;
        // Rounds samples plus delay up to whole frames. For 600 samples, 600 + 481 = 1081 fits one
        // frame, and the minimum of 2 applies.
        const int64_t expectedFrames =
            std::max<int64_t>(2, (c.samples + Delay(c.layer) + frameSamples - 1) / frameSamples);
        EXPECT_EQ(static_cast<int64_t>(Frames(dir / "out.mp").size()), expectedFrames);

        Decoded decoded;
        std::string error;
        ASSERT_TRUE(DecodeMpg123(dir / "out.mp", decoded, error)) << error;
        EXPECT_EQ(decoded.rate, c.rate);
        // The decoder must hand back the full length of the frames, with no start or end trimmed.
        // The position of the burst computed below depends on that.
        EXPECT_EQ(decoded.Frames(), expectedFrames * frameSamples);
        // Energy where the burst should come out, against the energy of the input burst.
        const int64_t start = c.samples - burst + Delay(c.layer);
        // Input sample n comes out at n plus the delay, so the burst is looked for in a window of
        // its own length from `start`. Channel 0 alone is summed, as the input channels are equal.
        double energy = 0.0;
        for (int64_t f = start; f < start + burst && f < decoded.Frames(); ++f) {
            const double v = decoded.samples[static_cast<size_t>(f * decoded.channels)] / 32768.0;
            energy += v * v;
        }
        // A sine of amplitude 0.5 has a mean square of 0.25 * 0.5. At 44100 Hz the burst is 441
        // samples, which gives 55.1, and more than half of that must come back. The slack allows
        // for coding loss and for the burst's edge being smeared.
        const double inputEnergy = 0.25 * 0.5 * static_cast<double>(burst);
        EXPECT_GT(energy, 0.5 * inputEnergy);
    }
}

// The fault table: each failure's message naming the file, its exit status, no output or
// temporary file left behind, and every file that was there before left as it was (contents,
// mode, owner, links). A "{dir}" in an argument stands for the scratch folder.
enum class Stdout { kCaptured, kClosed, kFull };

struct ErrorCase {
    const char* name;
    // Fills the empty folder before its state is recorded. Null leaves it empty.
    std::function<void(const ScratchDir&)> setup;
    std::vector<std::string> args;
    // In the table 2 goes with command lines rejected as a whole and 1 with an input or output
    // that fails. One row expects 0: it looks like a clash of names but is none.
    int exitCode;
    std::vector<std::string> messages;  // each must appear in standard error
    std::set<std::string> filesAfter;   // the folder's whole content afterwards
    std::function<std::string(const ScratchDir&)> stdinBytes = nullptr;  // null: /dev/null
    Stdout stdoutTo = Stdout::kCaptured;
    bool otherUser = false;  // as root, run as nobody in a folder open to all
};

// A WAV file whose header is patched: `value` of `size` bytes at `offset` from the chunk
// named `chunk`.
std::function<void(const ScratchDir&)> PatchedWav(const char* chunk, size_t offset, int size,
                                                  uint32_t value) {
    // Captures by value, because the returned function runs later, inside the test's loop, when
    // the parameters of PatchedWav are gone.
    return [=](const ScratchDir& d) {
        MakeTone(d, "in.wav", 44100, 2, 0.3);
        std::string bytes = ReadFile(d / "in.wav");
        // Offsets count from the chunk's four-letter name, with the length at 4 and the contents
        // from 8. So "fmt " + 10 is the channel count, "fmt " + 12 the sampling rate, and "data" +
        // 4 the announced length of the audio.
        const size_t at = bytes.find(chunk) + offset;
        // WAV fields are little-endian: 529200 is 0x00081330 and goes in as 30 13 08 00. That is
        // ten times the 52920 bytes that 0.3 s of 16-bit stereo at 44100 Hz takes.
        for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
        FILE* f = std::fopen((d / "in.wav").c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
}

TEST(CliErrors, EachFailureIsReportedAndLeavesNoOutput) {
    // This helper and the next two build setup functions rather than files: the table is made
    // before any scratch folder exists, and each function later receives the folder of its own
    // case.
    const auto tone = [](const char* name, int rate, int channels) {
        return [=](const ScratchDir& d) { MakeTone(d, name, rate, channels, 0.3); };
    };
    // The order counts. Some second steps need what the first one made, as a hard link needs an
    // existing in.wav.
    const auto both = [](std::function<void(const ScratchDir&)> a,
                         std::function<void(const ScratchDir&)> b) {
        return [=](const ScratchDir& d) {
            a(d);
            b(d);
        };
    };
    const auto text = [](const char* name, const char* content) {
        return [=](const ScratchDir& d) {
            FILE* f = std::fopen((d / name).c_str(), "w");
            std::fputs(content, f);
            std::fclose(f);
        };
    };
    // One second of 16-bit stereo has 176400 bytes of audio, and the header goes on announcing
    // them while half the file is gone. The full file is removed so that filesAfter has to list
    // in.wav alone.
    const auto truncated = [](const ScratchDir& d) {
        MakeTone(d, "full.wav", 44100, 2, 1.0);
        const std::string bytes = ReadFile(d / "full.wav");
        FILE* f = std::fopen((d / "in.wav").c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size() / 2, f);
        std::fclose(f);
        fs::remove(d / "full.wav");
    };
    // Messages are searched for as parts of standard error, so a row can give just the stable
    // piece of a line, or several pieces that need not be adjacent. A row with an empty stdinBytes
    // and default stdoutTo runs with /dev/null as input and its output captured.
    const std::vector<ErrorCase> cases = {
        {"missing input",
         nullptr,
         {"nope.wav"},
         1,
         {"mpenc: nope.wav: cannot open: No such file or directory"},
         {}},
        {"folder as input",
         [](const ScratchDir& d) { fs::create_directory(d / "sub"); },
         {"sub"},
         1,
         {"mpenc: sub: is a folder"},
         {"sub"}},
        {"not a sound file",
         text("in.wav", "just some text, no audio\n"),
         {"in.wav"},
         1,
         {"mpenc: in.wav: not a sound file libsndfile can read"},
         {"in.wav"}},
        {"truncated file, --strict",
         truncated,
         {"--strict", "in.wav"},
         1,
         {"mpenc: in.wav: truncated"},
         {"in.wav"}},
        {"no audio",
         [](const ScratchDir& d) {
             // Zero frames still make a valid WAV file, so this reaches the check for missing
             // audio and not the one for unreadable files.
             WriteSound(d / "in.wav", kWav16, 44100, 2, 0, [](int64_t, int) { return 0.0; });
         },
         {"in.wav"},
         1,
         {"mpenc: in.wav: has no audio; nothing written\n"},
         {"in.wav"}},
        {"no audio over an existing file",
         both(
             [](const ScratchDir& d) {
                 // The same empty input, now with --force and an existing in.mp2: the old file
                 // must not be emptied or removed before it is known that there is something to
                 // write.
                 WriteSound(d / "in.wav", kWav16, 44100, 2, 0, [](int64_t, int) { return 0.0; });
             },
             text("in.mp2", "keep me")),
         {"-f", "in.wav"},
         1,
         {"mpenc: in.wav: has no audio; nothing written\n"},
         {"in.wav", "in.mp2"}},
        {"output folder missing",
         tone("in.wav", 44100, 2),
         {"in.wav", "-o", "no/out.mp2"},
         1,
         {"mpenc: no/out.mp2: cannot create a file in no: No such file or directory"},
         {"in.wav"}},
        {"output inside a file",
         tone("in.wav", 44100, 2),
         {"in.wav", "-o", "in.wav/out.mp2"},
         1,
         {"mpenc: in.wav/out.mp2: cannot create a file in in.wav: Not a directory"},
         {"in.wav"}},
        {"full disk",
         tone("in.wav", 44100, 2),
         {"in.wav", "-o", "/dev/full"},
         1,
         {"mpenc: /dev/full: cannot write: No space left on device"},
         {"in.wav"}},
        {"output is the input",
         tone("in.wav", 44100, 2),
         {"-f", "in.wav", "-o", "in.wav"},
         1,
         {"mpenc: in.wav: is the input in.wav; refusing to overwrite it"},
         {"in.wav"}},
        {"output is another input",
         both(tone("a.wav", 44100, 2), tone("b.wav", 44100, 2)),
         {"-f", "a.wav", "b.wav", "-o", "."},
         0,
         {},
         {"a.wav", "b.wav", "a.mp2", "b.mp2"}},
        {"output exists",
         both(tone("in.wav", 44100, 2), text("in.mp2", "keep me")),
         {"in.wav"},
         1,
         {"mpenc: in.mp2: exists; use --force to overwrite it"},
         {"in.wav", "in.mp2"}},
        {"too many channels",
         tone("in.wav", 48000, 6),
         {"in.wav"},
         1,
         {"mpenc: in.wav: has 6 channels", "--downmix"},
         {"in.wav"}},
        {"no resampling",
         tone("in.wav", 96000, 2),
         {"--no-resample", "in.wav"},
         1,
         {"mpenc: in.wav: its sampling rate, 96000 Hz,", "--no-resample", "48000 Hz"},
         {"in.wav"}},
        {"bitrate for the other version",
         tone("in.wav", 44100, 2),
         {"-b", "8", "in.wav"},
         1,
         {"mpenc: in.wav: Layer II at 44100 Hz cannot carry 8 kbit/s; choose one of: 32 48 56 "
          "64 80 96 112 128 160 192 224 256 320 384"},
         {"in.wav"}},
        {"LSF Layer I bitrate",
         tone("in.wav", 24000, 2),
         {"-l1", "-b", "384", "in.wav"},
         1,
         {"Layer I at 24000 Hz cannot carry 384 kbit/s; choose one of: 32 48 56 64 80 96 112 "
          "128 144 160 176 192 224 256"},
         {"in.wav"}},
        {"frame too small",
         tone("in.wav", 44100, 2),
         {"-l1", "-b32", "-ms", "in.wav"},
         1,
         {"mpenc: in.wav: the encoder cannot make MPEG-1 Layer I, 44100 Hz, stereo, 32 kbit/s",
          "bitrates that work here: 64 96"},
         {"in.wav"}},
        {"bitrate of no list",
         nullptr,
         {"-b", "100", "in.wav"},
         2,
         {"mpenc: Layer II has no 100 kbit/s; at 32000, 44100 and 48000 Hz it has 32 48 56 64 "
          "80 96 112 128 160 192 224 256 320 384, at 16000, 22050 and 24000 Hz 8 16 24 32 40 "
          "48 56 64 80 96 112 128 144 160"},
         {}},
        {"Layer I list",
         nullptr,
         {"-l", "1", "-b", "40", "x.wav"},
         2,
         {"32 64 96 128 160 192 224 256 288 320 352 384 416 448"},
         {}},
        {"unknown option",
         nullptr,
         {"--bogus", "in.wav"},
         2,
         {"mpenc: unknown option '--bogus'", "mpenc --help"},
         {}},
        {"unknown short option", nullptr, {"-x", "in.wav"}, 2, {"unknown option '-x'"}, {}},
        {"bad layer", nullptr, {"-l", "3", "in.wav"}, 2, {"-l takes 1 or 2, not '3'"}, {}},
        {"bad mode", nullptr, {"--mode=x", "in.wav"}, 2, {"--mode takes s, j, d or m"}, {}},
        {"bad encoding",
         nullptr,
         {"--encoding=best", "in.wav"},
         2,
         {"--encoding takes improved or reference, not 'best'"},
         {}},
        {"bad emphasis",
         nullptr,
         {"--emphasis", "50", "in.wav"},
         2,
         {"--emphasis takes n, 5 or c (none, 50/15, ccitt), not '50'"},
         {}},
        {"bad bitrate",
         nullptr,
         {"-b", "192kb", "in.wav"},
         2,
         {"-b takes a bitrate in kbit/s (192 or 192k), not '192kb'"},
         {}},
        {"bad jobs", nullptr, {"-j", "0", "in.wav"}, 2, {"-j takes a number of jobs"}, {}},
        {"missing value", nullptr, {"in.wav", "-o"}, 2, {"option -o needs a value"}, {}},
        {"value for a flag", nullptr, {"--crc=1", "in.wav"}, 2, {"--crc takes no value"}, {}},
        {"no input", nullptr, {"-b", "192"}, 2, {"mpenc: no input file given"}, {}},
        {"stdin twice", nullptr, {"-", "-"}, 2, {"can be read only once"}, {}},
        {"several inputs, one file",
         nullptr,
         {"a.wav", "b.wav", "-o", "x.mp2"},
         2,
         {"with several inputs, -o must name an existing folder"},
         {}},
        {"two inputs, one output",
         both(tone("a.wav", 44100, 2), tone("a.aiff", 44100, 2)),
         {"a.wav", "a.aiff"},
         2,
         {"a.wav and a.aiff would both be written to a.mp2"},
         {"a.wav", "a.aiff"}},
        {"two inputs, one output, named differently",
         both(tone("a.wav", 44100, 2), tone("a.aiff", 44100, 2)),
         {"a.wav", "./a.aiff"},
         2,
         {"a.wav and ./a.aiff would both be written to ./a.mp2"},
         {"a.wav", "a.aiff"}},
        // Headers that lie.
        {"no channels",
         PatchedWav("fmt ", 10, 2, 0),
         {"in.wav"},
         1,
         {"mpenc: in.wav: not a sound file libsndfile can read (Channel count is zero.)"},
         {"in.wav"}},
        {"sampling rate 0",
         PatchedWav("fmt ", 12, 4, 0),
         {"in.wav"},
         1,
         {"mpenc: in.wav: not a sound file libsndfile can read"},
         {"in.wav"}},
        {"header announces ten times the audio, --strict",
         PatchedWav("data", 4, 4, 529200),
         {"--strict", "in.wav"},
         1,
         {"mpenc: in.wav: truncated file: its header announces 529200 bytes of audio, it holds "
          "52920"},
         {"in.wav"}},
        // Standard input and output.
        {"standard input ends early, --strict",
         nullptr,
         {"--strict", "-", "-o", "out.mp2"},
         1,
         {"mpenc: standard input: truncated input: "},
         {},
         [](const ScratchDir& d) {
             // This runs before the folder's state is recorded, so the WAV file can be made there,
             // read and removed without a trace. Half of it is fed, while its header announces the
             // whole second.
             const std::string wav = ReadFile(MakeTone(d, "pipe.wav", 44100, 2, 1.0));
             fs::remove(d / "pipe.wav");
             return wav.substr(0, wav.size() / 2);
         }},
        {"standard input not audio",
         nullptr,
         {"-", "-o", "out.mp2"},
         1,
         {"mpenc: standard input: not a sound file libsndfile can read"},
         {},
         [](const ScratchDir&) { return std::string("hello"); }},
        {"standard output closed",
         tone("in.wav", 44100, 2),
         {"in.wav", "-o", "-"},
         1,
         {"mpenc: standard output: cannot write: Bad file descriptor"},
         {"in.wav"},
         nullptr,
         Stdout::kClosed},
        {"standard output on a full disk",
         tone("in.wav", 44100, 2),
         {"in.wav", "-o", "-"},
         1,
         {"mpenc: standard output: cannot write: No space left on device"},
         {"in.wav"},
         nullptr,
         Stdout::kFull},
        // The output is the input by another name: --force does not overwrite it.
        {"output is the input by a symbolic link",
         both(tone("in.wav", 44100, 2),
              [](const ScratchDir& d) { fs::create_symlink("in.wav", d / "link.mp2"); }),
         {"-f", "in.wav", "-o", "link.mp2"},
         1,
         {"mpenc: link.mp2: is the input in.wav; refusing to overwrite it"},
         {"in.wav", "link.mp2"}},
        {"default output is a link to the input",
         both(tone("in.wav", 44100, 2),
              [](const ScratchDir& d) { fs::create_symlink("./in.wav", d / "in.mp2"); }),
         {"-f", "in.wav"},
         1,
         {"mpenc: in.mp2: is the input in.wav; refusing to overwrite it"},
         {"in.wav", "in.mp2"}},
        {"output is the input with ./",
         tone("in.wav", 44100, 2),
         {"-f", "in.wav", "-o", "./in.wav"},
         1,
         {"mpenc: ./in.wav: is the input in.wav; refusing to overwrite it"},
         {"in.wav"}},
        {"output is the input by its absolute path",
         tone("in.wav", 44100, 2),
         {"-f", "in.wav", "-o", "{dir}/in.wav"},
         1,
         {"/in.wav: is the input in.wav; refusing to overwrite it"},
         {"in.wav"}},
        {"output is the input through a linked folder",
         both(tone("in.wav", 44100, 2),
              [](const ScratchDir& d) { fs::create_directory_symlink(".", d / "here"); }),
         {"-f", "in.wav", "-o", "here/in.wav"},
         1,
         {"mpenc: here/in.wav: is the input in.wav; refusing to overwrite it"},
         {"in.wav", "here"}},
        {"output is the input by a hard link",
         both(tone("in.wav", 44100, 2),
              [](const ScratchDir& d) { fs::create_hard_link(d / "in.wav", d / "same.mp2"); }),
         {"-f", "in.wav", "-o", "same.mp2"},
         1,
         {"mpenc: same.mp2: is the input in.wav; refusing to overwrite it"},
         {"in.wav", "same.mp2"}},
        // Existing outputs and links without --force, and links --force cannot write through.
        {"output is a link to an existing file",
         both(tone("in.wav", 44100, 2),
              [](const ScratchDir& d) {
                  // The temporary stream is closed at the end of this statement, so the text is on
                  // file before the link is made. filesAfter lists old.mp2 as well, as the refusal
                  // must leave both the link and its target.
                  std::ofstream(d / "old.mp2") << "keep me";
                  fs::create_symlink("old.mp2", d / "in.mp2");
              }),
         {"in.wav"},
         1,
         {"mpenc: in.mp2: exists; use --force to overwrite it"},
         {"in.wav", "in.mp2", "old.mp2"}},
        {"output is a dangling link",
         both(tone("in.wav", 44100, 2),
              [](const ScratchDir& d) { fs::create_symlink("gone.mp2", d / "in.mp2"); }),
         {"in.wav"},
         1,
         {"mpenc: in.mp2: is a symbolic link to a missing file; use --force to write through it"},
         {"in.wav", "in.mp2"}},
        {"output is a link to a folder",
         both(tone("in.wav", 44100, 2),
              [](const ScratchDir& d) {
                  // The link has the default output's name and leads to a folder. Even with
                  // --force it must be reported as a folder and not be replaced by a file.
                  fs::create_directory(d / "sub");
                  fs::create_directory_symlink("sub", d / "in.mp2");
              }),
         {"-f", "in.wav"},
         1,
         {"mpenc: in.mp2: is a folder"},
         {"in.wav", "in.mp2", "sub"}},
        {"output is a link in a loop",
         both(tone("in.wav", 44100, 2),
              [](const ScratchDir& d) { fs::create_symlink("in.mp2", d / "in.mp2"); }),
         {"-f", "in.wav"},
         1,
         {"mpenc: in.mp2: cannot follow the symbolic link: Too many levels of symbolic links"},
         {"in.wav", "in.mp2"}},
        // What the user may not write. As root, run as nobody: root writes everything.
        {"output that may not be written",
         both(tone("in.wav", 44100, 2),
              [](const ScratchDir& d) {
                  std::ofstream(d / "in.mp2") << "keep me";
                  // Mode 0444 stops its own owner when the tests run as an ordinary user. For root
                  // it would stop nothing, which is why this row sets otherUser and has mpenc run
                  // as nobody.
                  fs::permissions(d / "in.mp2", static_cast<fs::perms>(0444));
              }),
         {"-f", "in.wav"},
         1,
         {"mpenc: in.mp2: cannot overwrite it: Permission denied"},
         {"in.wav", "in.mp2"},
         nullptr,
         Stdout::kCaptured,
         true},
        {"output folder that may not be written",
         both(tone("in.wav", 44100, 2),
              [](const ScratchDir& d) {
                  fs::create_directory(d / "sub");
                  // Mode 0555 lets the folder be entered and listed, but no file can be created in
                  // it. As above, root needs the change of user to be held back by it.
                  fs::permissions(d / "sub", static_cast<fs::perms>(0555));
              }),
         {"in.wav", "-o", "sub/out.mp2"},
         1,
         {"mpenc: sub/out.mp2: cannot create a file in sub: Permission denied"},
         {"in.wav", "sub"},
         nullptr,
         Stdout::kCaptured,
         true},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        if (c.setup) c.setup(dir);
        RunOptions options;
        if (c.stdinBytes) {
            // The input is built before the snapshot is taken, since the function that makes it
            // may use the folder.
            options.stdinFromData = true;
            options.stdinBytes = c.stdinBytes(dir);
        }
        options.stdoutClosed = c.stdoutTo == Stdout::kClosed;
        if (c.stdoutTo == Stdout::kFull) options.stdoutPath = "/dev/full";
        // Without root the permission bits already bind the current user, and changing to another
        // one would not be possible. With root, the folder has to be opened to everyone because it
        // was created with mode 0700, and nobody could not even enter it.
        if (c.otherUser && ::geteuid() == 0) {
            options.user = kNobody;
            fs::permissions(dir.path(), fs::perms::all);
        }
        std::error_code ec;
        // The error_code form turns a missing file, or a link that loops, into false instead of an
        // exception. It follows links, so `before` also holds the contents behind an in.mp2 that
        // leads to a regular file.
        const std::string before =
            fs::is_regular_file(dir / "in.mp2", ec) ? ReadFile(dir / "in.mp2") : "";
        // Taken after the setup, the input data and the change of permissions, so that whatever
        // differs later was done by mpenc.
        const std::map<std::string, std::string> snapshot = Snapshot(dir.path());
        options.workingDir = dir.path();
        std::vector<std::string> args = c.args;
        for (std::string& arg : args) {
            // "{dir}" has five characters, and its first occurrence is replaced. The table cannot
            // hold the real path because the folder's name is chosen at run time.
            const size_t at = arg.find("{dir}");
            if (at != std::string::npos) arg.replace(at, 5, dir.path().string());
        }
        const RunResult run = RunMpenc(args, options);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        for (const std::string& message : c.messages) {
            EXPECT_TRUE(Contains(run.err, message))
                << "missing: " << message << "\ngot: " << run.err;
        }
        // Also true for the rows with standard output closed or on /dev/full, because the result
        // then has nothing captured to read.
        EXPECT_TRUE(run.out.empty());
        const std::vector<std::string> listed = dir.List();
        // Equality of the sets works both ways: an extra name is a leftover temporary or partial
        // output, a missing one is a file that mpenc removed.
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), c.filesAfter);
        if (!before.empty()) {
            EXPECT_EQ(ReadFile(dir / "in.mp2"), before) << "output was touched";
        }
        const std::map<std::string, std::string> after = Snapshot(dir.path());
        // Goes through the old entries only, since a row that succeeds adds outputs of its own.
        // The comparison includes inode, link count, mode and owner, so a file replaced by an
        // identical copy counts as harmed too.
        for (const auto& [name, was] : snapshot) {
            const auto now = after.find(name);
            EXPECT_TRUE(now != after.end() && now->second == was) << name << " was harmed";
        }
    }
}

TEST(CliErrors, ForceReplacesAnExistingOutput) {
    ScratchDir dir;
    MakeTone(dir, "in.wav", 44100, 2, 0.3);
    FILE* f = std::fopen((dir / "in.mp2").c_str(), "w");
    std::fputs("old", f);
    std::fclose(f);
    RunOptions options;
    options.workingDir = dir.path();
    const RunResult run = RunMpenc({"-q", "--force", "in.wav"}, options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(Frames(dir / "in.mp2").empty());
    // List returns sorted names, so this equality also rules out a temporary file left beside the
    // two.
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.mp2", "in.wav"}));
    // A new file's permissions follow the umask, not those of the temporary file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 this is 0644. The mask can be read only by setting it, hence the pair of
    // umask calls above; the child inherits the same mask.
    EXPECT_EQ(fs::status(dir / "in.mp2").permissions(), static_cast<fs::perms>(0666 & ~mask));
}

// Looks at the entry itself and does not follow a link, so a test that wants a target's mode must
// pass the target's path.
fs::perms Mode(const fs::path& path) { return fs::symlink_status(path).permissions(); }

// Uses lstat, so a link yields its own inode and not its target's. On failure the test is marked
// as failed and the caller gets a zeroed structure.
struct stat StatOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// --force overwrites what the name leads to: a link stays a link, a file keeps its other names,
// its mode and its owner. `written` is the file that must hold the new stream afterwards.
struct ForceCase {
    const char* name;
    std::function<void(const ScratchDir&)> setup;
    // Relative to the scratch folder. It can differ from in.mp2, the name mpenc is given, when
    // that name is a link or has a second hard link.
    const char* written;
    std::function<void(const ScratchDir&)> check;
    bool asRoot = false;    // needs root to set up: skipped otherwise
    bool asNobody = false;  // then run as nobody in a folder open to all
};

// Every case encodes the same tone as a first, plain run, whose stream serves as the reference.
// Comparing the bytes of `written` with it shows both that the new stream arrived at the right
// file and that nothing of the old contents remains.
TEST(CliErrors, ForceWritesThroughToTheFileAndKeepsIt) {
    ScratchDir refDir;
    MakeTone(refDir, "in.wav", 44100, 2, 0.3);
    ASSERT_EQ(RunMpenc({"-q", (refDir / "in.wav").string()}).exitCode, 0);
    const std::string reference = ReadFile(refDir / "in.mp2");
    const std::string longOld(3 * reference.size(), 'x');  // the copy in place must cut it short
    // The stream is closed before the mode is set, and the mode is set explicitly, so the umask
    // has no part in what the checks compare with.
    const auto old = [&](const fs::path& path, int mode) {
        std::ofstream(path) << longOld;
        fs::permissions(path, static_cast<fs::perms>(mode));
    };
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const ForceCase cases[] = {
        {"symbolic link to a mode-600 file in another folder",
         [&](const ScratchDir& d) {
             fs::create_directory(d / "real");
             old(d / "real" / "t.mp2", 0600);
             // A relative link is resolved from the folder it lies in. The new stream must arrive
             // at real/t.mp2 while in.mp2 goes on being a link with the same text.
             fs::create_symlink("real/t.mp2", d / "in.mp2");
         },
         "real/t.mp2",
         [](const ScratchDir& d) {
             EXPECT_EQ(fs::read_symlink(d / "in.mp2"), "real/t.mp2");
             EXPECT_EQ(Mode(d / "real" / "t.mp2"), static_cast<fs::perms>(0600));
         }},
        {"chain of relative links",
         [&](const ScratchDir& d) {
             fs::create_directory(d / "sub");
             old(d / "sub" / "t.mp2", 0640);
             // This second link says "t.mp2", which means sub/t.mp2 because the link lies in sub.
             // Resolving it from the working folder would create a stray t.mp2 at the top instead.
             fs::create_symlink("t.mp2", d / "sub" / "link");
             fs::create_symlink("sub/link", d / "in.mp2");
         },
         "sub/t.mp2",
         [](const ScratchDir& d) {
             EXPECT_EQ(fs::read_symlink(d / "in.mp2"), "sub/link");
             EXPECT_EQ(fs::read_symlink(d / "sub" / "link"), "t.mp2");
             EXPECT_EQ(Mode(d / "sub" / "t.mp2"), static_cast<fs::perms>(0640));
         }},
        {"dangling link: its file is created",
         [](const ScratchDir& d) {
             fs::create_directory(d / "made");
             fs::create_symlink("made/new.mp2", d / "in.mp2");
         },
         "made/new.mp2",
         [&](const ScratchDir& d) {
             EXPECT_EQ(fs::read_symlink(d / "in.mp2"), "made/new.mp2");
             // There was no old file whose mode could be kept, so the new one gets what the umask
             // leaves of 0666, as a plain output would.
             EXPECT_EQ(Mode(d / "made" / "new.mp2"), static_cast<fs::perms>(0666 & ~mask));
         }},
        {"mode 600", [&](const ScratchDir& d) { old(d / "in.mp2", 0600); }, "in.mp2",
         [](const ScratchDir& d) { EXPECT_EQ(Mode(d / "in.mp2"), static_cast<fs::perms>(0600)); }},
        {"hard link: both names see the new stream",
         [&](const ScratchDir& d) {
             old(d / "in.mp2", 0640);
             // mpenc is told to write in.mp2, but other.mp2 is the file read back. Renaming a
             // temporary file over in.mp2 would give that name a new inode and leave other.mp2
             // with the old contents.
             fs::create_hard_link(d / "in.mp2", d / "other.mp2");
         },
         "other.mp2",
         [](const ScratchDir& d) {
             EXPECT_EQ(StatOf(d / "in.mp2").st_ino, StatOf(d / "other.mp2").st_ino);
             EXPECT_EQ(StatOf(d / "in.mp2").st_nlink, 2u);
             EXPECT_EQ(Mode(d / "in.mp2"), static_cast<fs::perms>(0640));
         }},
        {"owner kept by the rename",
         [&](const ScratchDir& d) {
             old(d / "in.mp2", 0640);
             // mpenc runs as root here, so a temporary file would belong to root, and a plain
             // rename would hand the output to root as well. A failed ASSERT leaves just this
             // lambda, not the test.
             ASSERT_EQ(::chown((d / "in.mp2").c_str(), kNobody, kNobody), 0);
         },
         "in.mp2",
         [](const ScratchDir& d) {
             EXPECT_EQ(StatOf(d / "in.mp2").st_uid, static_cast<uid_t>(kNobody));
             EXPECT_EQ(StatOf(d / "in.mp2").st_gid, static_cast<gid_t>(kNobody));
             EXPECT_EQ(Mode(d / "in.mp2"), static_cast<fs::perms>(0640));
         },
         true},
        {"owner the temporary file cannot take: overwritten in place",
         [&](const ScratchDir& d) { old(d / "in.mp2", 0666); }, "in.mp2",
         [](const ScratchDir& d) {
             // The file belongs to root and is writable by everyone, while mpenc runs as nobody. A
             // file created by nobody cannot be given to root, so user 0 afterwards means that the
             // old file itself was written.
             EXPECT_EQ(StatOf(d / "in.mp2").st_uid, 0u);
             EXPECT_EQ(StatOf(d / "in.mp2").st_gid, 0u);
             EXPECT_EQ(Mode(d / "in.mp2"), static_cast<fs::perms>(0666));
         },
         true, true},
    };
    for (const ForceCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Passes over the single case rather than skipping the test, so that the others still run
        // for an ordinary user.
        if (c.asRoot && ::geteuid() != 0) continue;
        ScratchDir dir;
        MakeTone(dir, "in.wav", 44100, 2, 0.3);
        c.setup(dir);
        RunOptions options;
        options.workingDir = dir.path();
        if (c.asNobody) {
            options.user = kNobody;
            fs::permissions(dir.path(), fs::perms::all);
        }
        // exists follows links and is false for the dangling one, which gives 0. That 0 is not
        // compared with anything: the file created there has one name and the case does not run as
        // nobody.
        const ino_t inode = fs::exists(dir / c.written) ? StatOf(dir / c.written).st_ino : 0;
        const RunResult run = RunMpenc({"-q", "-f", "in.wav"}, options);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(ReadFile(dir / c.written) == reference) << "not the stream";
        // Overwritten in place where a rename would lose something.
        if (c.asNobody || StatOf(dir / c.written).st_nlink > 1) {
            EXPECT_EQ(StatOf(dir / c.written).st_ino, inode);
        }
        c.check(dir);
        // mpenc's temporary files have names that begin with a dot. The search is recursive
        // because one may have been made beside the target of a link, in a subfolder.
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
        }
    }
    // A failed encode over a file with two names leaves both as they were.
    ScratchDir dir;
    MakeTone(dir, "full.wav", 44100, 2, 1.0);
    const std::string wav = ReadFile(dir / "full.wav");
    // Half the WAV file under an unchanged header, which --strict turns into a failure. With two
    // names, the output is one that would be overwritten in place, so it must not be touched
    // before the encode has succeeded.
    std::ofstream(dir / "in.wav", std::ios::binary) << wav.substr(0, wav.size() / 2);
    old(dir / "in.mp2", 0600);
    fs::create_hard_link(dir / "in.mp2", dir / "other.mp2");
    const std::map<std::string, std::string> before = Snapshot(dir.path());
    RunOptions options;
    options.workingDir = dir.path();
    const RunResult run = RunMpenc({"-q", "-f", "--strict", "in.wav"}, options);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "mpenc: in.wav: truncated file")) << run.err;
    // The maps must be equal as a whole, so besides the two names' contents, inode and mode this
    // shows that no file was added.
    EXPECT_EQ(Snapshot(dir.path()), before);
}

// Names up to the file-name limit can be written, though the temporary name is longer.
TEST(CliErrors, LongestOutputNamesWork) {
    for (size_t length : {241u, 242u, 255u}) {
        SCOPED_TRACE(length);
        ScratchDir dir;
        MakeTone(dir, "in.wav", 44100, 2, 0.3);
        // The length includes the suffix: 241 becomes 237 letters and ".mp2". 255 is the longest
        // name that common Linux file systems take, so a temporary name built by adding to such a
        // name would be refused.
        const std::string name = std::string(length - 4, 'n') + ".mp2";
        RunOptions options;
        options.workingDir = dir.path();
        const RunResult run = RunMpenc({"-q", "in.wav", "-o", name}, options);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_FALSE(Frames(dir / name).empty());
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"in.wav", name}));
    }
}

TEST(CliErrors, UnreadableInputIsNamed) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    ScratchDir dir;
    MakeTone(dir, "in.wav", 44100, 2, 0.1);
    // No permission bits at all, which holds back the owner but not root; hence the skip above.
    // The folder can still be cleared afterwards, because removing a file depends on the folder's
    // permissions.
    fs::permissions(dir / "in.wav", fs::perms::none);
    const RunResult run = RunMpenc({(dir / "in.wav").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "in.wav: cannot open: Permission denied")) << run.err;
}

TEST(CliErrors, OneFailedInputDoesNotStopTheOthers) {
    ScratchDir dir;
    MakeTone(dir, "a.wav", 44100, 2, 0.3);
    MakeTone(dir, "c.wav", 48000, 1, 0.3);
    RunOptions options;
    options.workingDir = dir.path();
    // b.wav is never created. It stands in the middle so that c.mp2 can exist only if mpenc went
    // on after the failure, and the exit status must be 1 although two inputs succeeded.
    const RunResult run = RunMpenc({"-q", "a.wav", "b.wav", "c.wav"}, options);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "b.wav: cannot open"));
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.mp2", "a.wav", "c.mp2", "c.wav"}));
}

// A WAV file's bytes as a pipe delivers them.
std::string WavBytes(const ScratchDir& dir, int rate, int channels, double seconds) {
    // This leaves pipe.wav behind in the folder. A test that afterwards checks the folder's
    // contents has to remove it first.
    return ReadFile(MakeTone(dir, "pipe.wav", rate, channels, seconds));
}

TEST(CliPipes, StandardInputAndOutputGiveTheFileResult) {
    ScratchDir dir;
    const fs::path wav = MakeTone(dir, "in.wav", 44100, 2, 1.0);
    // The run from file to file gives the stream that each piped variant below must reproduce byte
    // for byte.
    ASSERT_EQ(RunMpenc({"-q", wav.string()}).exitCode, 0);
    const std::string reference = ReadFile(dir / "in.mp2");

    RunOptions piped;
    piped.stdinFromData = true;
    piped.stdinBytes = ReadFile(wav);
    RunResult run = RunMpenc({"-q", "-", "-o", "-"}, piped);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, reference);
    EXPECT_TRUE(run.err.empty());

    // Standard input goes to standard output by default.
    run = RunMpenc({"-q", "-"}, piped);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, reference);

    // A WAV header written by a streaming tool announces no length (0xFFFFFFFF).
    std::string streamed = piped.stdinBytes;
    // Confirms the plain 44-byte header that the patches rely on: the length of the whole at
    // offset 4, "data" at 36 and the length of the audio at 40. With another chunk in between,
    // they would overwrite the wrong bytes.
    ASSERT_EQ(streamed.substr(36, 4), "data");
    // The literal is taken up to its terminating zero, which works because none of the four bytes
    // is zero. A length containing zero bytes would be cut short here.
    streamed.replace(4, 4, "\xff\xff\xff\xff");
    streamed.replace(40, 4, "\xff\xff\xff\xff");
    piped.stdinBytes = streamed;
    run = RunMpenc({"-q", "-", "-o", "-"}, piped);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, reference);

    // A file read from standard input may be written to a named file.
    piped.stdinBytes = ReadFile(wav);
    run = RunMpenc({"-q", "-", "-o", (dir / "named.mp2").string()}, piped);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadFile(dir / "named.mp2"), reference);
}

// One RunOptions serves the three runs, so each step must undo what the previous one set: the full
// input is put back for the second, and stdoutPath is cleared for the third to have its output
// captured again.
TEST(CliPipes, FailuresOnPipes) {
    ScratchDir dir;
    const std::string wav = WavBytes(dir, 44100, 2, 1.0);
    RunOptions options;
    options.stdinFromData = true;

    // A pipe that ends before the length its header announces.
    options.stdinBytes = wav.substr(0, wav.size() / 2);
    RunResult run = RunMpenc({"--strict", "-", "-o", "-"}, options);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "mpenc: standard input: truncated input")) << run.err;

    // Standard output on a full disk.
    options.stdinBytes = wav;
    // Linux accepts the opening of /dev/full and fails writes to it with "no space left", so the
    // error appears while mpenc writes and not when the child is started.
    options.stdoutPath = "/dev/full";
    run = RunMpenc({"-", "-o", "-"}, options);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "mpenc: standard output: cannot write: No space left on device"))
        << run.err;

    // Standard input that is not audio.
    options.stdoutPath.clear();
    options.stdinBytes = "hello";
    run = RunMpenc({"-", "-o", "-"}, options);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "mpenc: standard input: not a sound file")) << run.err;
    EXPECT_TRUE(run.out.empty());
}

// A pipe gets each frame as it is made, not a burst at the end: with the input still open
// after a few frames' worth of audio, frames arrive on the read end of the output pipe. A file
// (the other cases) takes large writes, which the earlier tests cover.
TEST(CliPipes, PipeOutputPassesFramesOnAtOnce) {
    ScratchDir dir;
    const fs::path fifo = dir / "out.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK, opening the read end would wait for a writer. It has to be open before
    // Start, because the child's standard output is opened for writing there, which in turn waits
    // for a reader.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    RunOptions options;
    options.stdinFromData = true;
    options.stdoutPath = fifo.string();
    Child child;
    // Raw input has no header that could announce a length, so mpenc cannot know that no more
    // audio is coming. The zero bytes fed below are plain silence.
    child.Start(
        {"-q", "-r", "--raw-rate", "48000", "--raw-channels", "1", "-b", "64", "-", "-o", "-"},
        options);
    // 0.3 s of 16-bit mono: a dozen frames, 2.3 KB of stream at 64 kbit/s.
    ASSERT_TRUE(child.Feed(std::string(2 * 14400, '\0')));
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // With no data yet, a non-blocking read gives -1, and 0 if no writer has the pipe open. Both
    // lead to a short sleep and another try, until the first bytes arrive or 30 s have passed.
    while (got.empty() && std::chrono::steady_clock::now() < deadline) {
        char buffer[4096];
        const ssize_t n = ::read(reader, buffer, sizeof(buffer));
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
        if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(got.empty()) << "nothing came out while the input was open";
    child.CloseStdin();
    for (;;) {
        char buffer[4096];
        const ssize_t n = ::read(reader, buffer, sizeof(buffer));
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
        // Once the input is closed, 0 means that the last writer has closed the pipe, so the
        // stream is complete. A negative result still means that nothing is there yet.
        if (n == 0) break;
        if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const RunResult run = child.Wait();
    ::close(reader);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<FrameInfo> frames;
    std::string error;
    ASSERT_TRUE(ParseFrames(got, frames, error)) << error;
    // 14,400 samples and the decoder's delay, in frames of 1152.
    EXPECT_EQ(frames.size(), (14400u + Delay(2) + 1151) / 1152);
}

// Writes `value` into `bytes` at `at`, `size` bytes, little- or big-endian.
void Patch(std::string& bytes, size_t at, uint64_t value, int size, bool bigEndian) {
    for (int i = 0; i < size; ++i) {
        // For 4 bytes the big-endian shifts run 24, 16, 8, 0 and the little-endian ones 0, 8, 16,
        // 24. 0x7F000008 thus goes into an AIFF file as 7F 00 00 08.
        const int shift = 8 * (bigEndian ? size - 1 - i : i);
        bytes[at + static_cast<size_t>(i)] = static_cast<char>((value >> shift) & 0xff);
    }
}

// Headers as streaming writers leave them on a pipe: the data length is a placeholder that
// promises nothing, and the audio runs to the pipe's end.
TEST(CliPipes, PlaceholderLengthsAreReadToThePipesEnd) {
    struct Case {
        const char* name;
        int format;
        const char* chunk;  // the chunk whose length is replaced
        // In WAV, AIFF and CAF the length directly follows the four-letter name. W64 names chunks
        // by 16 bytes, of which "data" is the start, so the length comes at 16. In RF64's ds64
        // chunk the chunk's own length and the 8-byte size of the file come first.
        size_t sizeAt;      // the length's offset from the chunk's name
        int sizeBytes;
        bool bigEndian;
        // A length that means "no audio" is not 0 in each format. AIFF counts 8 bytes of fields
        // ahead of the samples in its chunk and CAF counts 4, so 8 and 4 are their empty chunks.
        uint64_t placeholder;
    } const cases[] = {
        {"WAV, no length", kWav16, "data", 4, 4, false, 0xFFFFFFFFu},
        {"WAV from sox", kWav16, "data", 4, 4, false, 0x7FFFF000u},
        {"WAV, zero", kWav16, "data", 4, 4, false, 0},
        {"AIFF from sox", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "SSND", 4, 4, true, 0x7F000008u},
        {"AIFF, zero", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "SSND", 4, 4, true, 8},
        {"CAF, zero", SF_FORMAT_CAF | SF_FORMAT_PCM_16, "data", 4, 8, true, 4},
        {"CAF, zero, float", SF_FORMAT_CAF | SF_FORMAT_FLOAT, "data", 4, 8, true, 4},
        {"W64, unknown", SF_FORMAT_W64 | SF_FORMAT_PCM_16, "data", 16, 8, false, ~0ull},
        {"RF64 from ffmpeg", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, "ds64", 16, 8, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path file = MakeTone(dir, "in", 44100, 2, 1.5, c.format);
        // The reference comes from the untouched file, before its bytes are read and patched. Both
        // runs then see the same samples and differ in the announced length alone.
        ASSERT_EQ(RunMpenc({"-q", file.string(), "-o", (dir / "ref.mp2").string()}).exitCode, 0);
        RunOptions piped;
        piped.stdinFromData = true;
        piped.stdinBytes = ReadFile(file);
        const size_t chunk = piped.stdinBytes.find(c.chunk);
        ASSERT_NE(chunk, std::string::npos);
        Patch(piped.stdinBytes, chunk + c.sizeAt, c.placeholder, c.sizeBytes, c.bigEndian);
        // Runs without -q, so that a warning about truncated input would show up in standard error
        // and be caught below.
        const RunResult run = RunMpenc({"-", "-o", "-"}, piped);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_FALSE(Contains(run.err, "truncated")) << run.err;
        EXPECT_TRUE(run.out == ReadFile(dir / "ref.mp2")) << "differs from the file's stream";
    }
}

// More than 4 GiB of audio through a pipe, every frame of it encoded: 36,000,000 frames of 16
// channels of doubles are 4.6 GB, and mixed to mono they make 31,251 frames of 288 bytes.
TEST(CliPipes, LongPipeIsReadToItsEnd) {
    ScratchDir dir;
    // 36,000,000 * 16 * 8 is 4,608,000,000 bytes, past the 4,294,967,296 that 32 bits can count. A
    // wrapped count would come to 313,032,704 bytes, or 2,445,568 sampling instants, and leave a
    // far shorter stream.
    const uint64_t samples = 36000000;
    const std::string command = std::string(STREAM_WRITER_PATH) + " " + std::to_string(samples) +
                                " 16 | " + MpencPath() + " -q --downmix -m m - -o " +
                                (dir / "long.mp2").string();
    // The pipeline runs in a shell and the data does not pass through this process. The status
    // checked is that of the last command, mpenc.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const uint64_t frames = (samples + Delay(2) + 1151) / 1152;
    // 288 bytes is a Layer II frame of 96 kbit/s at 48000 Hz: 144 * 96000 / 48000. The division
    // leaves no remainder, so no frame is padded and the file size follows from the frame count.
    EXPECT_EQ(fs::file_size(dir / "long.mp2"), frames * 288);
    const std::vector<FrameInfo> parsed = Frames(dir / "long.mp2");
    EXPECT_EQ(parsed.size(), frames);
}

// ThreadSanitizer holds a signal that arrives while a thread waits in an intercepted read until
// the read returns, and the tool's handler restarts reads (SA_RESTART): a tool whose every
// thread waits on a pipe would never see the signal. Such a build leaves that case out.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSignalsWaitForReads = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// GCC announces the sanitizer by a macro and Clang through __has_feature. The test for the feature
// sits in an #if of its own, because a compiler without __has_feature could not parse it in the
// line above.
constexpr bool kSignalsWaitForReads = true;
#else
constexpr bool kSignalsWaitForReads = false;
#endif
#else
constexpr bool kSignalsWaitForReads = false;
#endif

// SIGINT, SIGTERM and SIGHUP in the middle of an encode: the process ends by the signal, every
// temporary file goes, and the files that were there stay as they were, including an output
// being overwritten (in place, for one with two names) and one that a finished job wrote.
TEST(CliSignals, InterruptLeavesNoPartialFile) {
    enum class Source { kStdin, kStdinOverExisting, kParallelPipes };
    const struct {
        const char* name;
        Source source;
    } sources[] = {{"standard input to a file", Source::kStdin},
                   {"standard input over a file with two names", Source::kStdinOverExisting},
                   {"named pipes and a file in parallel", Source::kParallelPipes}};
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (const auto& source : sources) {
            // In this case the encoding threads wait for named pipes that the test keeps open, so
            // a signal held back by the sanitizer would leave Wait waiting for ever.
            if (kSignalsWaitForReads && source.source == Source::kParallelPipes) continue;
            SCOPED_TRACE(std::string(source.name) + ", signal " + std::to_string(sig));
            ScratchDir dir;
            const std::string wav = WavBytes(dir, 44100, 2, 5.0);
            // The bytes are in memory now. Removing the file keeps it out of the snapshot and of
            // the expected names.
            fs::remove(dir / "pipe.wav");
            RunOptions options;
            options.workingDir = dir.path();
            std::vector<std::string> args = {"-q"};
            fs::path watched = dir.path();  // where the temporary files appear
            // The number of encodes under way when the signal is sent, each of which has one
            // hidden temporary file.
            size_t temporaries = 1;
            std::set<std::string> made;  // complete outputs expected afterwards
            std::vector<int> pipes;
            if (source.source == Source::kParallelPipes) {
                fs::create_directory(dir / "out");
                watched = dir / "out";
                MakeTone(dir, "done.wav", 44100, 2, 0.3);
                // Four jobs for four inputs: done.wav can finish while the three pipes each keep a
                // thread waiting. With fewer jobs some temporary files would not appear and
                // `ready` would not become true.
                args.insert(args.end(), {"-j", "4", "-o", "out", "done.wav"});
                made.insert("out/done.mp2");
                for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
                    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0644), 0);
                    // Open for both ends, so that neither side waits for the other; less than
                    // a pipe's capacity is written, so the write does not wait either.
                    pipes.push_back(::open((dir / name).c_str(), O_RDWR | O_CLOEXEC));
                    ASSERT_GE(pipes.back(), 0);
                    // The header at the start announces five seconds, 882000 bytes, of which 40000
                    // bytes hold a small part. mpenc therefore begins to encode and then waits for
                    // more.
                    ASSERT_EQ(::write(pipes.back(), wav.data(), 40000), 40000);
                    args.push_back(name);
                }
                temporaries = 3;
            } else {
                options.stdinFromData = true;
                if (source.source == Source::kStdinOverExisting) {
                    std::ofstream(dir / "out.mp2") << "keep me";
                    // A second name makes this an output that is overwritten in place, where a
                    // signal at the wrong moment could leave a half-written file instead of a
                    // stray temporary one.
                    fs::create_hard_link(dir / "out.mp2", dir / "other.mp2");
                    args.push_back("-f");
                }
                args.insert(args.end(), {"-", "-o", "out.mp2"});
            }
            // Taken before the child starts. The named pipes are part of it, described by inode,
            // mode and owner without being opened.
            const std::map<std::string, std::string> before = Snapshot(dir.path());
            Child child;
            child.Start(args, options);
            if (options.stdinFromData) {
                // A third of the file is about 294,000 bytes, more than a Linux pipe holds by
                // default, so Feed can return only after mpenc has read a good part of it. The
                // input stays open afterwards.
                ASSERT_TRUE(child.Feed(wav.substr(0, wav.size() / 3)));
            }
            // Wait until the temporary outputs exist (and the finished job's output), then
            // signal while mpenc waits for input.
            const auto ready = [&] {
                size_t hidden = 0;
                for (const auto& entry : fs::directory_iterator(watched)) {
                    hidden += entry.path().filename().string()[0] == '.';
                }
                bool finished = true;
                for (const std::string& name : made) finished = finished && fs::exists(dir / name);
                // The number must match exactly. Four hidden files would mean that done.wav is
                // still being encoded, and its complete output must exist too.
                return hidden == temporaries && finished;
            };
            bool tempSeen = false;
            // Gives up after 200 rounds of 25 ms, about 5 s. The result is checked with EXPECT so
            // that the signal is still sent and the pipes are still closed.
            for (int i = 0; i < 200 && !tempSeen; ++i) {
                tempSeen = ready();
                if (!tempSeen) std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            EXPECT_TRUE(tempSeen);
            // A temporary file can exist before its encoder has used up the input. The pause gives
            // mpenc time to reach the state the test is about, waiting in a read.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            child.Signal(sig);
            const RunResult run = child.Wait();
            // Closed only after Wait. Closing them earlier would give the jobs an end of input,
            // and they might finish by themselves instead of being interrupted.
            for (int fd : pipes) ::close(fd);
            // This field is set when the process was ended by a signal. A handler that cleaned up
            // and then called exit would leave it 0, and a calling shell could not tell that the
            // run was interrupted.
            EXPECT_EQ(run.signal, sig);
            const std::map<std::string, std::string> after = Snapshot(dir.path());
            std::set<std::string> names;
            for (const auto& entry : after) names.insert(entry.first);
            std::set<std::string> expected = made;
            for (const auto& entry : before) expected.insert(entry.first);
            // The names must be the old ones plus the finished output. A leftover temporary file
            // or a partial out.mp2 would be one name too many.
            EXPECT_EQ(names, expected);
            for (const auto& [name, was] : before) {
                EXPECT_EQ(after.count(name) ? after.at(name) : "gone", was) << name;
            }
            for (const std::string& name : made) EXPECT_FALSE(Frames(dir / name).empty()) << name;
        }
    }
}

TEST(CliInputs, SampleFormatsAndContainersGiveTheSameStream) {
    // Samples on a grid of 256 fit every integer format exactly, 8-bit included. Float files
    // hold them with full scale 1.0, as other programs write float files.
    ScratchDir dir;
    const int rate = 48000, channels = 2;
    // Half a second: 24000 instants of two channels, 48000 values.
    std::vector<int16_t> pcm(static_cast<size_t>(rate) * channels / 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double v =
            Tone(static_cast<int64_t>(i / channels), static_cast<int>(i % channels), rate);
        // Tone stays within 0.5, so the rounded value lies between -64 and 64 and the sample
        // between -16384 and 16384. 0.3 gives 38.1, then 38, then 9728. In 8 bits that is 38
        // again, with nothing lost.
        pcm[i] = static_cast<int16_t>(std::lround(v * 127.0) * 256);
    }
    WritePcm16(dir / "ref.wav", kWav16, rate, channels, pcm);
    ASSERT_EQ(RunMpenc({"-q", (dir / "ref.wav").string()}).exitCode, 0);
    const std::string reference = ReadFile(dir / "ref.mp2");
    // ReadFile gives an empty string for a missing file, so without this check two missing outputs
    // would count as equal.
    ASSERT_FALSE(reference.empty());
    struct Format {
        const char* name;
        int format;
    } const formats[] = {
        {"a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"c.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
        {"d.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
        {"e.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
        {"f.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"g.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32},
        {"h.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        {"i.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8},
        {"j.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"k.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"l.caf", SF_FORMAT_CAF | SF_FORMAT_DOUBLE},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        // The mask keeps the sample type and drops the container, so one test covers floats in WAV
        // and doubles in CAF.
        const int subtype = f.format & SF_FORMAT_SUBMASK;
        if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) {
            // Written as 16-bit integers, libsndfile would by default store 9728 as 9728.0 in a
            // float file, far beyond full scale. Dividing by 32768 gives 0.296875, which a float
            // holds exactly.
            WriteSound(dir / f.name, f.format, rate, channels,
                       static_cast<int64_t>(pcm.size() / channels), [&](int64_t frame, int c) {
                           return pcm[static_cast<size_t>(frame * channels + c)] / 32768.0;
                       });
        } else {
            WritePcm16(dir / f.name, f.format, rate, channels, pcm);
        }
        // The suffix is added to the full name, as in "f.wav.mp2", so each format has an output of
        // its own.
        const fs::path out = dir / (std::string(f.name) + ".mp2");
        const RunResult run = RunMpenc({"-q", (dir / f.name).string(), "-o", out.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(ReadFile(out) == reference) << "differs from the 16-bit WAV's stream";
    }
}

// Float input beyond full scale clips; it does not wrap around.
TEST(CliInputs, FloatInputClips) {
    const int rate = 44100;
    // With a peak of 2.0 the sine is beyond full scale for two thirds of each period. Wrapping
    // would turn those stretches into jumps to the opposite sign.
    const auto loud = [](int64_t f, int) { return 2.0 * std::sin(2.0 * M_PI * 200.0 * f / rate); };
    for (int format : {SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_WAV | SF_FORMAT_DOUBLE}) {
        SCOPED_TRACE(format);
        ScratchDir dir;
        const int64_t n = rate;
        WriteSound(dir / "in.wav", format, rate, 1, n, loud);
        ASSERT_EQ(RunMpenc({"-q", (dir / "in.wav").string()}).exitCode, 0);
        Decoded decoded;
        std::string error;
        ASSERT_TRUE(DecodeMpg123(dir / "in.mp2", decoded, error)) << error;
        // Compare the decoded signal, delayed, with the clipped input.
        double dot = 0.0, a2 = 0.0, b2 = 0.0;
        // Leaves out 2000 samples at each end, where the codec's start and the end of the input
        // would disturb the comparison. The margin also keeps f plus the delay inside the decoded
        // signal.
        for (int64_t f = 2000; f < n - 2000; ++f) {
            const double clipped = std::max(-1.0, std::min(1.0, loud(f, 0)));
            const double out = decoded.samples[static_cast<size_t>(f + Delay(2))] / 32768.0;
            dot += clipped * out;
            a2 += clipped * clipped;
            b2 += out * out;
        }
        // The normalised correlation is 1 for signals of the same shape at any level. Clipped
        // peaks bring it close to that, while wrapped ones would work against the sum.
        EXPECT_GT(dot / std::sqrt(a2 * b2), 0.95);
        // The shape alone would not show a level error: full scale must stay near full scale.
        EXPECT_GT(std::sqrt(b2 / a2), 0.8);
    }
}

TEST(CliInputs, UnsupportedRatesAreResampled) {
    // Covers simple factors (96000 and 88200 halved, 192000 divided by 4, 11025 and 8000 doubled)
    // as well as broken ones: 12000 to 16000 is 4 to 3, and 37800 to 32000 is 160 to 189.
    struct Case {
        int inRate, outRate;
    } const cases[] = {{96000, 48000}, {88200, 44100},  {11025, 22050}, {8000, 16000},
                       {12000, 16000}, {192000, 48000}, {37800, 32000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inRate);
        ScratchDir dir;
        MakeTone(dir, "in.wav", c.inRate, 2, 0.5, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        // Runs without -q, because the message about resampling on standard error is part of what
        // is tested.
        const RunResult run = RunMpenc({(dir / "in.wav").string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(Contains(run.err, "in.wav: resampling " + std::to_string(c.inRate) + " Hz to " +
                                          std::to_string(c.outRate) + " Hz\n"))
            << run.err;
        const std::vector<FrameInfo> frames = Frames(dir / "in.mp2");
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0].rate, c.outRate);
        // Half a second of audio plus the codec delay, whole frames.
        const int64_t expected = (c.outRate / 2 + Delay(2) + 1151) / 1152;
        EXPECT_NEAR(static_cast<double>(frames.size()), static_cast<double>(expected), 1.0);
    }
}

// A 5.1 input mixed down: the centre reaches both sides equally, the LFE channel is left out.
TEST(CliInputs, SurroundInputIsMixedDown) {
    const int rate = 48000;
    struct Case {
        int channel;  // the one channel that carries the tone (WAVE order: L R C LFE Ls Rs)
        bool heard;
    } const cases[] = {{2, true}, {3, false}, {0, true}};
    // Set by the first case and used by the second as the yardstick for silence, so the centre
    // channel has to stay ahead of the LFE channel in the table.
    double centreLevel = 0.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        ScratchDir dir;
        WriteSound(dir / "in.wav", kWav16, rate, 6, rate / 2, [&](int64_t f, int ch) {
            return ch == c.channel ? 0.5 * std::sin(2.0 * M_PI * 440.0 * f / rate) : 0.0;
        });
        // -v brings out the message about mixing that is checked below, and -ms asks for plain
        // stereo, so that the two sides are coded without being joined.
        const RunResult run = RunMpenc({"-v", "--downmix", "-ms", (dir / "in.wav").string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(Contains(run.err, "mixing 6 channels down to stereo")) << run.err;
        Decoded decoded;
        std::string error;
        ASSERT_TRUE(DecodeMpg123(dir / "in.mp2", decoded, error)) << error;
        ASSERT_EQ(decoded.channels, 2);
        double left = 0.0, right = 0.0;
        for (int64_t f = 0; f < decoded.Frames(); ++f) {
            left += std::pow(decoded.samples[f * 2] / 32768.0, 2);
            right += std::pow(decoded.samples[f * 2 + 1] / 32768.0, 2);
        }
        if (c.channel == 2) {
            centreLevel = left;
            // The energies of the two sides may differ by 5 percent at the most.
            EXPECT_NEAR(left, right, 0.05 * left);
        } else if (c.channel == 0) {
            // A sound in the front left channel must stay on the left, with at most a hundredth of
            // its energy, 20 dB down, appearing on the right.
            EXPECT_GT(left, 100.0 * right);
        } else {
            // Both sides together must stay below a thousandth of the energy that the same tone
            // had through the centre channel. That leaves room for the codec's own noise and no
            // more.
            EXPECT_LT(left + right, 0.001 * centreLevel);
        }
    }
    // Mixed to mono.
    ScratchDir dir;
    MakeTone(dir, "in.wav", rate, 6, 0.3);
    const RunResult run = RunMpenc({"-q", "--downmix", "-m", "m", (dir / "in.wav").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Frames(dir / "in.mp2")[0].mode, 3);
}

TEST(CliInputs, VerboseTellsWhatHappensToChannels) {
    struct Case {
        int channels;
        std::vector<std::string> args;
        // Looked for anywhere in standard error, so a row can quote part of a line. 0:00.30 is the
        // length of the 0.3 s input.
        const char* said;
    } const cases[] = {
        {2, {"-m", "m"}, "in.wav: mixing 2 channels down to mono"},
        {1, {"-m", "j"}, "in.wav: mono input: both channels of the joint stereo stream carry it"},
        {1, {"-m", "d"}, "mono input: both channels of the dual channel stream carry it"},
        {2, {}, "in.wav: WAV (Microsoft), Signed 16 bit PCM, 44100 Hz, 2 channels, 0:00.30"},
        {2,
         {"-p", "--copy"},
         "in.wav -> in.mp2: MPEG-1 Layer II, 44100 Hz, joint stereo, 192 kbit/s, "
         "CRC, emphasis none, copy, improved encoding"},
        {1,
         {"--reference"},
         "in.mp2: MPEG-1 Layer II, 44100 Hz, mono, 96 kbit/s, "
         "emphasis none, original, reference encoding"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        ScratchDir dir;
        MakeTone(dir, "in.wav", 44100, c.channels, 0.3);
        std::vector<std::string> args = c.args;
        // -v goes in front and the input at the end, with the row's own options between them.
        args.insert(args.begin(), "-v");
        args.push_back("in.wav");
        RunOptions options;
        options.workingDir = dir.path();
        const RunResult run = RunMpenc(args, options);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(Contains(run.err, c.said)) << run.err;
    }
}

// The tool encodes in the library's improved encoding unless told otherwise; --reference, or
// --encoding=reference, gives the five-slot interface's frames. Either stream must be what the
// library makes of the same samples, byte for byte: the tool adds, drops or changes nothing.
TEST(CliEncoding, EachEncodingIsTheLibrarysStreamOfTheSameSamples) {
    struct Config {
        const char* name;
        int layer, rate, mode, bitrate;
        bool crc;
    } const configs[] = {
        {"Layer II, 44100 Hz, joint stereo", 2, 44100, MPENC_MODE_JOINT_STEREO, 192, false},
        {"Layer II, 24000 Hz, stereo, CRC", 2, 24000, MPENC_MODE_STEREO, 96, true},
        {"Layer II, 22050 Hz, mono", 2, 22050, MPENC_MODE_MONO, 64, false},
        {"Layer I, 48000 Hz, joint stereo", 1, 48000, MPENC_MODE_JOINT_STEREO, 384, false},
    };
    struct Choice {
        std::vector<std::string> args;
        bool reference;
    } const choices[] = {
        {{}, false},
        {{"--encoding=improved"}, false},
        {{"--reference"}, true},
        {{"--encoding", "reference"}, true},
        {{"--reference", "--encoding=improved"}, false},  // the last one given wins
    };
    // Indexed by the library's mode constant to get the letter for -m, so the letters must stand
    // in the order of those constants: stereo, joint stereo, dual channel, mono.
    const char* const modeLetters = "sjdm";
    for (const Config& c : configs) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const int channels = c.mode == MPENC_MODE_MONO ? 1 : 2;
        // A chord with bursts of noise every fifth of a second, so that frames differ in what
        // the allocation has to cover; 0.7 s ends inside a frame.
        const size_t instants = static_cast<size_t>(c.rate) * 7 / 10;
        std::vector<int16_t> pcm(instants * channels);
        // A fixed start value makes the noise, and with it the streams, the same in every run.
        uint32_t noise = 12345;
        for (size_t i = 0; i < pcm.size(); ++i) {
            const int64_t instant = static_cast<int64_t>(i / channels);
            // A linear congruential generator that relies on unsigned overflow wrapping at 32
            // bits. It advances for each sample, inside a burst or not.
            noise = noise * 1664525u + 1013904223u;
            // At 44100 Hz the first 882 instants of each 8820 carry noise, a fiftieth of a second
            // in every fifth.
            const bool burst = instant % (c.rate / 5) < c.rate / 50;
            // The upper 24 bits divided by 2^24 give a value from 0 up to 1, so the noise stays
            // within 0.15. With a tone of at most 0.5 the sum stays below 0.65, and the conversion
            // to 16 bits cannot overflow.
            const double v =
                Tone(instant, static_cast<int>(i % channels), c.rate) +
                (burst ? 0.3 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) : 0.0);
            pcm[i] = static_cast<int16_t>(std::lround(v * 32767.0));
        }
        WritePcm16(dir / "in.wav", kWav16, c.rate, channels, pcm);

        mpenc_options o =
            HalyxMpEncoder::test::MakeOptions(c.layer, c.rate, c.mode, c.bitrate, c.crc ? 1 : 0);
        o.original = 1;  // the tool's default
        // Encoded before o.encoding is set to the improved encoding just below; the same options
        // structure serves both, so the two calls must keep this order.
        const std::vector<uint8_t> reference = HalyxMpEncoder::test::EncodeThroughFiveSlots(
            o, pcm, HalyxMpEncoder::test::ExpectedFrames(c.layer, instants));
        o.encoding = MPENC_ENCODING_IMPROVED;
        const std::vector<uint8_t> improved =
            HalyxMpEncoder::test::EncodeThroughC(o, pcm, {4 * 1152});
        ASSERT_FALSE(reference.empty());
        // Otherwise this input could not tell the encodings apart.
        ASSERT_NE(improved, reference);

        for (const Choice& choice : choices) {
            std::string shown;
            for (const std::string& arg : choice.args) shown += " " + arg;
            SCOPED_TRACE("options:" + shown);
            // -f is needed because each choice writes the same out.mp again.
            std::vector<std::string> args = {"-q", "-f",
                                             "-l", std::to_string(c.layer),
                                             "-b", std::to_string(c.bitrate),
                                             "-m", std::string(1, modeLetters[c.mode])};
            if (c.crc) args.push_back("-p");
            // The choice's options keep their own order, as the last row of `choices` depends on
            // it.
            args.insert(args.end(), choice.args.begin(), choice.args.end());
            args.insert(args.end(), {(dir / "in.wav").string(), "-o", (dir / "out.mp").string()});
            const RunResult run = RunMpenc(args);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const std::string stream = ReadFile(dir / "out.mp");
            // The choice says which of the two library streams the tool must have produced. Both
            // were made once for the configuration, from the same samples that went into in.wav.
            const std::vector<uint8_t>& expected = choice.reference ? reference : improved;
            EXPECT_TRUE(stream == std::string(expected.begin(), expected.end()))
                << (choice.reference ? "not the five-slot frames" : "not the improved encoding");
        }
    }
}

TEST(CliParallel, ParallelEncodesEqualSequentialOnes) {
    ScratchDir dir;
    // 96000 Hz is not an MPEG rate, so one of the jobs resamples beside the others. 44100 occurs
    // twice, which puts two jobs of the same rate side by side.
    const int rates[] = {44100, 48000, 32000, 22050, 96000, 44100};
    std::vector<std::string> inputs;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "in" + std::to_string(i) + ".wav";
        // Channels alternate between 1 and 2, and lengths go through 0.5, 1.0 and 1.5 s. The tone
        // starts 1000 frames later for each input, so streams exchanged between jobs would not
        // compare equal.
        WriteSound(dir / name, kWav16, rates[i], 1 + i % 2, rates[i] * (1 + i % 3) / 2,
                   [&](int64_t f, int c) { return Tone(f + 1000 * i, c, rates[i]); });
        inputs.push_back((dir / name).string());
    }
    fs::create_directory(dir / "parallel");
    fs::create_directory(dir / "sequential");
    // One job for each of the six inputs, so that all can run at once. The second run does them
    // one after another and serves as the reference.
    std::vector<std::string> args = {"-q", "-j", "6", "-o", (dir / "parallel").string()};
    args.insert(args.end(), inputs.begin(), inputs.end());
    ASSERT_EQ(RunMpenc(args).exitCode, 0);
    args = {"-q", "--jobs=1", "-o", (dir / "sequential").string()};
    args.insert(args.end(), inputs.begin(), inputs.end());
    ASSERT_EQ(RunMpenc(args).exitCode, 0);
    for (int i = 0; i < 6; ++i) {
        const std::string name = "in" + std::to_string(i) + ".mp2";
        const std::string a = ReadFile(dir / "parallel" / name);
        // Two missing files would both read as empty and compare equal below.
        EXPECT_FALSE(a.empty());
        EXPECT_TRUE(a == ReadFile(dir / "sequential" / name)) << name;
    }
}

// With too little address space for the threads asked for (each reserves its stack), the
// threads that start share the jobs: every output is made, nothing temporary is left.
TEST(CliParallel, ThreadsThatCannotStartLeaveTheJobsToTheOthers) {
    // ulimit counts in units of 1024 bytes, so this is about 410 MB. With the common stack of 8
    // MiB, 80 threads would reserve about 670 MB, which does not fit. The limit holds for the
    // shell and for the mpenc it starts, not for the test.
    const std::string limit = "ulimit -v 400000 && ";
    // Tries the same limit with a run that does no encoding. If even that fails, the limit says
    // nothing about threads and the test has no meaning.
    if (std::system((limit + MpencPath() + " -V >/dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << "mpenc does not start in 400 MB of address space (a sanitizer build)";
    }
    ScratchDir dir;
    fs::create_directory(dir / "out");
    std::string command = limit + MpencPath() + " -j 300 -o " + (dir / "out").string();
    for (int i = 0; i < 80; ++i) {
        const std::string name = "in" + std::to_string(i) + ".wav";
        // 0.05 s is 2205 samples, so 80 inputs stay quick. The command asks for 300 jobs, but the
        // message checked below speaks of 80, the number of inputs.
        MakeTone(dir, name, 44100, 1, 0.05);
        command += " " + (dir / name).string();
    }
    command += " 2>" + (dir / "err.txt").string();
    // Failing to start some threads must not count as an error: the exit status is still 0 because
    // each input gets encoded.
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::string err = ReadFile(dir / "err.txt");
    EXPECT_TRUE(Contains(err, "mpenc: cannot start more than ")) << err;
    EXPECT_TRUE(Contains(err, " of the 80 encoding threads; encoding with ")) << err;
    std::vector<std::string> outputs;
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
        outputs.push_back(entry.path().filename().string());
        // Parses each output, so that an empty or cut file does not pass for a finished one. The
        // count below then shows that no job was dropped with the threads that did not start.
        EXPECT_FALSE(Frames(entry.path()).empty()) << outputs.back();
    }
    EXPECT_EQ(outputs.size(), 80u);
    for (const std::string& name : outputs) EXPECT_NE(name[0], '.') << name;
}

TEST(CliProgress, SummaryAlwaysProgressOnlyOnATerminal) {
    ScratchDir dir;
    const std::string wav = WavBytes(dir, 44100, 2, 2.0);
    RunOptions options;
    options.stdinFromData = true;
    options.stdinBytes = wav;
    // The pause falls in the middle of the input, so that the encode lasts long enough for the
    // progress line to be drawn at least once.
    options.pauseAfter = wav.size() / 2;
    options.pauseMs = 700;  // the progress line is redrawn every 250 ms

    RunResult run = RunMpenc({"-", "-o", (dir / "a.mp2").string()}, options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Two seconds are 88200 samples; with the delay they take 77 frames, which last 2.01 s. At
    // about 626.9 bytes a frame that makes some 48,270 bytes, hence 48 and three more digits.
    // Speed is left open, since it depends on the machine.
    EXPECT_TRUE(std::regex_search(
        run.err, std::regex(R"(^mpenc: standard input -> .*a\.mp2: 0:02\.00 of audio, )"
                            R"(77 frames \(0:02\.01\), 48\d\d\d bytes, )"
                            R"(19\d\.\d kbit/s, \d+\.\dx realtime\n$)")))
        << run.err;
    // The progress line begins with a carriage return, so the absence of one shows that nothing
    // was drawn into the file.
    EXPECT_EQ(run.err.find('\r'), std::string::npos);

    run = RunMpenc({"-q", "-", "-o", (dir / "b.mp2").string()}, options);
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.err.empty()) << run.err;

    options.stderrTerminal = true;
    run = RunMpenc({"-", "-o", (dir / "c.mp2").string()}, options);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // \r and ESC [K return to the start of the line and clear it, which is how the line is redrawn
    // in place. A percentage is possible on a pipe because the WAV header announces the length.
    EXPECT_TRUE(std::regex_search(
        run.err,
        std::regex(R"(\r\x1b\[Kmpenc: +\d+%, 0:0\d elapsed, \d+\.\dx realtime, \d+:\d\d left)")))
        << run.err;
    // The summary is the last thing written: no progress line is drawn after it.
    const size_t summary = run.err.rfind("mpenc: standard input -> ");
    ASSERT_NE(summary, std::string::npos) << run.err;
    EXPECT_TRUE(Contains(run.err.substr(summary), "77 frames")) << run.err;
    // The terminal turns the final \n into \r\n, so the first carriage return after the summary
    // must be the last character but one. An earlier one would come from a progress line.
    EXPECT_EQ(run.err.find('\r', summary), run.err.size() - 2) << run.err;  // its \r\n
    EXPECT_EQ(run.err.back(), '\n');
}

// A batch ends with a total line; with a terminal, the progress line does not come back after
// the last summary.
TEST(CliProgress, BatchEndsWithATotalLine) {
    ScratchDir dir;
    MakeTone(dir, "a.wav", 44100, 2, 0.3);
    MakeTone(dir, "b.wav", 48000, 1, 0.3);
    RunOptions options;
    options.workingDir = dir.path();
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "file");
        options.stderrTerminal = terminal;
        // -f lets the second pass overwrite the outputs of the first. The missing input stands
        // between two good ones and makes the exit status 1.
        const RunResult run = RunMpenc({"-f", "a.wav", "missing.wav", "b.wav"}, options);
        EXPECT_EQ(run.exitCode, 1);
        const std::string total = "mpenc: 3 inputs: 2 encoded, 1 failed";
        // Checked first because the subtraction below would wrap around on a shorter text, and
        // substr would then throw instead of showing what was written.
        ASSERT_GE(run.err.size(), total.size() + 2) << run.err;
        const std::string end = total + (terminal ? "\r\n" : "\n");  // a terminal adds \r
        EXPECT_EQ(run.err.substr(run.err.size() - end.size()), end) << run.err;
        // 0.3 s is 13230 samples; with the delay they take 12 frames, which last 0.313 s. At
        // 626.94 bytes each they come to 7523.3, so padding brings the stream to 7524 bytes.
        EXPECT_TRUE(Contains(run.err,
                             "a.wav -> a.mp2: 0:00.30 of audio, 12 frames (0:00.31), 7524 bytes, "))
            << run.err;
        // No progress line after the last summary, before the total.
        const size_t last = run.err.rfind(" -> ");
        EXPECT_FALSE(Contains(run.err.substr(last), "elapsed")) << run.err;
    }
    // The options still ask for a terminal after the loop's last pass, so this shows -q silencing
    // the progress line as well as the summaries and the total.
    const RunResult quiet = RunMpenc({"-q", "-f", "a.wav", "b.wav"}, options);
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_TRUE(quiet.err.empty()) << quiet.err;
}

}  // namespace
}  // namespace cli_test
