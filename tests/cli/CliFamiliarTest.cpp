// What users of twolame and lame try first with mpenc: their option spellings, their
// refusals, an output named after the input, raw PCM, and the messages each of these gives.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace cli_test {
namespace {

// Runs mpenc in `dir` on in.wav (`channels` channels at `rate` Hz) with `args`.
RunResult RunOn(const ScratchDir& dir, int rate, int channels, std::vector<std::string> args) {
    // The tone lasts 0.3 s whatever the rate, a length the frame count in RateOptionResamplesToIt
    // relies on.
    MakeTone(dir, "in.wav", rate, channels, 0.3);
    args.push_back("in.wav");
    RunOptions options;
    // Running inside the folder lets the input be given as plain in.wav, so the expected messages
    // can quote that name without a path, and an output named after the input lands where the
    // tests look for it.
    options.workingDir = dir.path();
    return RunMpenc(args, options);
}

// The Layer II pairs MPEG-1 does not allow are refused with the bitrates that are, and made
// with --allow-nonstandard; the lower rates of MPEG-2 allow every pair.
TEST(CliFamiliar, NonstandardLayer2PairsNeedAnExplicitOption) {
    // Both lists are compared as text inside the refusal, so their order and spacing matter as
    // much as their values.
    const std::string stereoAllowed = "64 96 112 128 160 192 224 256 320 384";
    const std::string monoAllowed = "32 48 56 64 80 96 112 128 160 192";
    struct Case {
        int rate, channels;
        std::vector<std::string> args;
        const char* refusal;  // null: encoded
        // Read only when the case is encoded; the refused rows leave it at 0.
        int bitrate;
    } const cases[] = {
        {44100, 1, {"-b", "224"}, "Layer II at 44100 Hz does not allow 224 kbit/s in mono", 0},
        {48000, 1, {"-b", "384"}, "Layer II at 48000 Hz does not allow 384 kbit/s in mono", 0},
        {44100,
         2,
         {"-b", "32"},
         "Layer II at 44100 Hz does not allow 32 kbit/s in joint stereo",
         0},
        {32000,
         2,
         {"-b", "80", "-m", "d"},
         "Layer II at 32000 Hz does not allow 80 kbit/s in dual channel",
         0},
        {44100,
         2,
         {"-b", "56", "-m", "s"},
         "Layer II at 44100 Hz does not allow 56 kbit/s in stereo",
         0},
        {44100,
         2,
         {"-b", "256", "-m", "m"},
         "Layer II at 44100 Hz does not allow 256 kbit/s in mono",
         0},
        {44100, 1, {"-b", "224", "--allow-nonstandard"}, nullptr, 224},
        {48000, 2, {"--allow-nonstandard", "-b", "48"}, nullptr, 48},
        {22050, 2, {"-b", "32"}, nullptr, 32},
        {44100, 1, {"-b", "32", "-l", "1"}, nullptr, 32},
        {44100, 1, {"-b", "192"}, nullptr, 192},
        {44100, 2, {"-b", "64"}, nullptr, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " kbit/s, " + std::to_string(c.channels) + " channels");
        ScratchDir dir;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", "out.mp"});
        const RunResult run = RunOn(dir, c.rate, c.channels, args);
        if (c.refusal != nullptr) {
            EXPECT_EQ(run.exitCode, 1);
            // The list follows the mode that would be coded, not the channels of the input: with
            // -m m a file of 2 channels is refused as mono and must be offered the mono bitrates.
            // That is why the refusal text is searched and c.channels is not used.
            const bool mono = Contains(c.refusal, "mono");
            EXPECT_TRUE(Contains(run.err, std::string("mpenc: in.wav: ") + c.refusal +
                                              " (libmad and other decoders refuse the pair); "
                                              "choose one of: " +
                                              (mono ? monoAllowed : stereoAllowed) +
                                              ", or --allow-nonstandard to encode it\n"))
                << run.err;
            // The input alone in the folder shows that the refusal left no output behind, not even
            // an empty or partial one.
            EXPECT_EQ(dir.List(), std::vector<std::string>{"in.wav"});
        } else {
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const std::vector<FrameInfo> frames = Frames(dir / "out.mp");
            ASSERT_FALSE(frames.empty());
            EXPECT_EQ(frames[0].bitrate, c.bitrate);
        }
    }
}

// Spellings of other encoders: a k after the bitrate, the modes by their names.
TEST(CliFamiliar, BitrateSuffixAndModeNames) {
    // Rows without -b expect 192 kbit/s and rows without -m expect joint stereo, so the table also
    // pins those two defaults for stereo input at 44100 Hz.
    struct Case {
        std::vector<std::string> args;
        int bitrate;
        int mode;  // as the header codes it; joint stereo frames may be coded as stereo
    } const cases[] = {
        {{"-b", "192k"}, 192, 1},
        {{"--bitrate=256K"}, 256, 1},
        {{"-b128k", "-m", "stereo"}, 128, 0},
        {{"--mode=joint"}, 192, 1},
        {{"-m", "dual"}, 192, 2},
        {{"--mode", "mono", "-b", "96k"}, 96, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        ScratchDir dir;
        const RunResult run = RunOn(dir, 44100, 2, c.args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // No case passes -o, so the stream is looked for under the name of the input with its
        // extension replaced.
        const std::vector<FrameInfo> frames = Frames(dir / "in.mp2");
        ASSERT_FALSE(frames.empty());
        // Every frame is checked, not just the first, so a bitrate or mode that changed partway
        // through the stream would fail too.
        for (const FrameInfo& f : frames) {
            ASSERT_EQ(f.bitrate, c.bitrate);
            // Only an expected 1 accepts a 0 in its place; a case that asks for plain stereo, dual
            // channel or mono must find exactly its own code.
            ASSERT_TRUE(f.mode == c.mode || (c.mode == 1 && f.mode == 0)) << f.mode;
        }
    }
}

// --rate resamples every input to the rate asked for; --no-resample then refuses the others.
TEST(CliFamiliar, RateOptionResamplesToIt) {
    // Rows without -b also pin the default bitrate for the output rate: 192 kbit/s at 32000 Hz and
    // above, 128 at 22050 and 24000 Hz. The row at 32000 Hz shows that --no-resample is harmless
    // when the input already has the rate asked for.
    struct Case {
        int inRate;
        std::vector<std::string> args;
        int exitCode;
        const char* said;  // on standard error
        int outRate, bitrate;
    } const cases[] = {
        {44100,
         {"--rate", "48000"},
         0,
         "mpenc: in.wav: resampling 44100 Hz to 48000 Hz\n",
         48000,
         192},
        {96000,
         {"--rate=24000"},
         0,
         "mpenc: in.wav: resampling 96000 Hz to 24000 Hz\n",
         24000,
         128},
        {48000, {"--rate", "44100", "-b", "256"}, 0, "resampling 48000 Hz to 44100 Hz", 44100, 256},
        // In kHz, as -b takes kbit/s.
        {44100, {"--rate", "48k"}, 0, "resampling 44100 Hz to 48000 Hz", 48000, 192},
        {48000, {"--rate=44.1k"}, 0, "resampling 48000 Hz to 44100 Hz", 44100, 192},
        {96000, {"--rate", "22.05K"}, 0, "resampling 96000 Hz to 22050 Hz", 22050, 128},
        {32000, {"--rate", "32000", "--no-resample"}, 0, "", 32000, 192},
        {48000,
         {"--rate", "44100", "--no-resample"},
         1,
         "mpenc: in.wav: its sampling rate, 48000 Hz, is not the 44100 Hz of --rate, and "
         "--no-resample forbids resampling it\n",
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " from " + std::to_string(c.inRate));
        ScratchDir dir;
        const RunResult run = RunOn(dir, c.inRate, 2, c.args);
        ASSERT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(Contains(run.err, c.said)) << run.err;
        if (c.exitCode != 0) {
            // A refused row has no stream to measure, so the checks end here, once the folder is
            // seen to hold nothing new.
            EXPECT_EQ(dir.List(), std::vector<std::string>{"in.wav"});
            continue;
        }
        // An empty text is found in any output, so the check above proves nothing for such a row;
        // here the absence of a resampling message is tested instead.
        if (*c.said == 0) {
            EXPECT_FALSE(Contains(run.err, "resampling")) << run.err;
        }
        const std::vector<FrameInfo> frames = Frames(dir / "in.mp2");
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0].rate, c.outRate);
        EXPECT_EQ(frames[0].bitrate, c.bitrate);
        // 0.3 s of audio at the new rate, plus the delay, in whole frames.
        EXPECT_NEAR(static_cast<double>(frames.size()), std::ceil((0.3 * c.outRate + 481) / 1152),
                    1.0);
    }
}

// `mpenc in.wav out.mp2` names the output when the second name plainly is one.
TEST(CliFamiliar, SecondNameWithAnMpegExtensionIsTheOutput) {
    // Each case starts from the same folder: in.wav, a real stream in old.mp2, and w.mp2, which
    // holds WAV data despite its name. The second name is thus judged by its extension, by whether
    // the file exists and by what it contains.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* message;  // the whole of standard error, when not null
        // The complete listing of the folder, inputs included, so an unexpected extra file fails
        // the case. The order counts: capitals come before small letters, which puts OUT.MPA ahead
        // of in.wav.
        std::vector<std::string> filesAfter;
        const char* stream;  // the file that must hold the new stream
    } const cases[] = {
        {"output named",
         {"-q", "in.wav", "out.mp2"},
         0,
         "",
         {"in.wav", "old.mp2", "out.mp2", "w.mp2"},
         "out.mp2"},
        {"any case, .mpa",
         {"-q", "-l1", "in.wav", "OUT.MPA"},
         0,
         "",
         {"OUT.MPA", "in.wav", "old.mp2", "w.mp2"},
         "OUT.MPA"},
        {"an old stream is an existing output",
         {"in.wav", "old.mp2"},
         1,
         "mpenc: old.mp2: exists; use --force to overwrite it\n",
         {"in.wav", "old.mp2", "w.mp2"},
         nullptr},
        {"overwritten with -f",
         {"-q", "-f", "in.wav", "old.mp2"},
         0,
         "",
         {"in.wav", "old.mp2", "w.mp2"},
         "old.mp2"},
        {"a WAV file named .mp2",
         {"in.wav", "w.mp2"},
         2,
         "mpenc: w.mp2 is named as an MPEG audio file but is a WAV (Microsoft) file; to write "
         "the stream to it use -o w.mp2, to encode it as well use -o FOLDER\n",
         {"in.wav", "old.mp2", "w.mp2"},
         nullptr},
        {"an MP3 name",
         {"in.wav", "song.mp3"},
         2,
         "mpenc: song.mp3 does not exist, and mpenc writes MPEG audio Layer I or II, not MP3 "
         "(Layer III); to name the output song.mp3 anyway use -o song.mp3\n",
         {"in.wav", "old.mp2", "w.mp2"},
         nullptr},
        {"two inputs stay two inputs",
         {"-q", "in.wav", "b.wav"},
         0,
         "",
         {"b.mp2", "b.wav", "in.mp2", "in.wav", "old.mp2", "w.mp2"},
         "b.mp2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        MakeTone(dir, "in.wav", 44100, 2, 0.3);
        // Without a format argument MakeTone writes a WAV file whatever the extension, which is
        // what the row about a misnamed WAV file needs.
        MakeTone(dir, "w.mp2", 44100, 2, 0.2);
        // The row is recognised by its name, so renaming it in the table means changing this text
        // as well; otherwise b.wav is not made and the run has no second input. The other rows
        // must not have the file, since their listings omit it.
        if (std::string(c.name) == "two inputs stay two inputs") {
            MakeTone(dir, "b.wav", 44100, 2, 0.2);
        }
        RunOptions options;
        options.workingDir = dir.path();
        ASSERT_EQ(RunMpenc({"-q", "in.wav", "-o", "old.mp2"}, options).exitCode, 0);
        // Kept from before the run under test, so that a refused case can be shown to leave the
        // existing stream untouched byte for byte.
        const std::string old = ReadFile(dir / "old.mp2");
        const RunResult run = RunMpenc(c.args, options);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // The whole of standard error is compared, so the rows with -q and an empty message also
        // prove that a successful run prints nothing there.
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(dir.List(), c.filesAfter);
        if (c.stream != nullptr) {
            EXPECT_FALSE(Frames(dir / c.stream).empty());
        } else {
            // Comparing inside EXPECT_TRUE keeps the binary contents of both streams out of the
            // failure message, which EXPECT_EQ would print.
            EXPECT_TRUE(ReadFile(dir / "old.mp2") == old);
        }
    }
}

// A truncated input is encoded as far as it goes, with a warning naming what is missing, even
// with -q; the stream decodes to every sample there is.
TEST(CliFamiliar, TruncatedInputIsEncodedWithAWarning) {
    ScratchDir dir;
    const std::string wav = ReadFile(MakeTone(dir, "full.wav", 44100, 2, 1.0));
    // A frame is 2 channels of 16 bits, 4 bytes, so the audio kept is 4 * 22050 = 88200 bytes of
    // the 176400 the header announces. These are the numbers in the message for the file; the
    // message for the pipe counts frames instead, 22050 of 44100.
    const size_t half = 44 + 4 * 22050;  // the header and half a second of frames
    struct Case {
        const char* name;
        bool piped;
        size_t kept;
        int exitCode;
        const char* said;  // all of standard error
    } const cases[] = {
        {"file", false, half, 0,
         "mpenc: in.wav: warning: truncated file: its header announces 176400 bytes of audio, "
         "it holds 88200, 0:00.50 of audio is missing; encoded the audio it holds (--strict "
         "refuses such inputs)\n"},
        {"pipe", true, half, 0,
         "mpenc: standard input: warning: truncated input: 22050 of the 44100 frames it "
         "announces could be read, 0:00.50 of audio is missing; encoded the audio it holds "
         "(--strict refuses such inputs)\n"},
        // Nothing but the header: one message, not a warning that audio was encoded.
        {"header only", false, 44, 1,
         "mpenc: in.wav: truncated input: 0 of the 44100 frames it announces could be read, "
         "0:01.00 of audio is missing; no audio at all, so nothing written\n"},
        {"header only, pipe", true, 44, 1,
         "mpenc: standard input: truncated input: 0 of the 44100 frames it announces could be "
         "read, 0:01.00 of audio is missing; no audio at all, so nothing written\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.workingDir = dir.path();
        std::vector<std::string> args = {"-q", "-f", "in.wav", "-o", "out.mp2"};
        if (c.piped) {
            options.stdinFromData = true;
            // The cut bytes still carry the full header, so the length it announces no longer
            // matches what the pipe delivers.
            options.stdinBytes = wav.substr(0, c.kept);
            // Index 2 is the place of in.wav in the list above; an argument added in front of it
            // would have to move this index too.
            args[2] = "-";
        } else {
            std::ofstream(dir / "in.wav", std::ios::binary) << wav.substr(0, c.kept);
        }
        // All cases share the folder, so the output of the case before has to go first. Otherwise
        // the header-only rows would find an old out.mp2 and fail the check that nothing was
        // written.
        fs::remove(dir / "out.mp2");
        const RunResult run = RunMpenc(args, options);
        ASSERT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.err, c.said);
        if (c.exitCode != 0) {
            EXPECT_FALSE(fs::exists(dir / "out.mp2"));
            continue;
        }
        Decoded decoded;
        std::string error;
        ASSERT_TRUE(DecodeMpg123(dir / "out.mp2", decoded, error)) << error;
        // Integer division after adding 1151 rounds up to whole frames of 1152 samples: 22050
        // samples plus a delay of 481 make 22531, which needs 20 frames, so 23040 samples are
        // decoded.
        EXPECT_EQ(decoded.Frames(), (22050 + 481 + 1151) / 1152 * 1152);
    }
}

// Compressed formats read from standard input give the stream their file gives.
TEST(CliFamiliar, CompressedInputOnStandardInput) {
    ScratchDir dir;
    // One lossless and one lossy format. The loss does not matter here, because both runs decode
    // the same compressed bytes and only their results are compared with each other.
    const int formats[] = {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, SF_FORMAT_OGG | SF_FORMAT_VORBIS};
    for (int format : formats) {
        SCOPED_TRACE(format);
        // The name has no extension, so in the run from the file, as in the one from the pipe, the
        // format has to be told from the contents. The second format overwrites the first under
        // the same name.
        const fs::path file = MakeTone(dir, "in", 44100, 2, 1.2, format);
        ASSERT_EQ(RunMpenc({"-q", "-f", file.string(), "-o", (dir / "ref.mp2").string()}).exitCode,
                  0);
        RunOptions piped;
        piped.stdinFromData = true;
        piped.stdinBytes = ReadFile(file);
        // With standard input as the source and no -o, the stream goes to standard output, where
        // run.out collects it.
        const RunResult run = RunMpenc({"-q", "-"}, piped);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(run.out == ReadFile(dir / "ref.mp2")) << "differs from the file's stream";
    }
}

// Headerless samples described on the command line give the stream of the same samples in a
// WAV file, from a file and from standard input, in every byte order and sample type asked.
TEST(CliFamiliar, RawInputGivesTheStreamOfTheSameSamples) {
    // The first row gives only -r and so pins the defaults: 16-bit little-endian samples, 44100
    // Hz, 2 channels. The others change some of these and leave the rest to the defaults.
    ScratchDir dir;
    const struct {
        std::vector<std::string> args;
        int subtype;
        int endian;
        int rate;
        int channels;
    } cases[] = {
        {{"-r"}, SF_FORMAT_PCM_16, SF_ENDIAN_LITTLE, 44100, 2},
        {{"-r", "--raw-endian", "big"}, SF_FORMAT_PCM_16, SF_ENDIAN_BIG, 44100, 2},
        {{"--raw", "--raw-format", "s24", "--raw-rate", "48k", "--raw-channels", "1"},
         SF_FORMAT_PCM_24,
         SF_ENDIAN_LITTLE,
         48000,
         1},
        {{"-r", "--raw-format", "f32", "--raw-rate", "32000"},
         SF_FORMAT_FLOAT,
         SF_ENDIAN_LITTLE,
         32000,
         2},
        {{"-r", "--raw-format", "u8", "--raw-rate", "22050"},
         SF_FORMAT_PCM_U8,
         SF_ENDIAN_LITTLE,
         22050,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        // The reference has the sample type of the raw file, not always 16 bits. Both inputs then
        // hold equally rounded samples, and the two streams can be required to match byte for
        // byte.
        const fs::path wav =
            MakeTone(dir, "ref.wav", c.rate, c.channels, 0.7, SF_FORMAT_WAV | c.subtype);
        // The byte order is added only here, as the WAV reference keeps the order of its own
        // format. Nothing in this file states its rate, channels or type, so a wrong option would
        // change the stream.
        const fs::path raw =
            MakeTone(dir, "in.pcm", c.rate, c.channels, 0.7, SF_FORMAT_RAW | c.subtype | c.endian);
        ASSERT_EQ(RunMpenc({"-q", "-f", wav.string(), "-o", (dir / "ref.mp2").string()}).exitCode,
                  0);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-q", "-f", raw.string(), "-o", (dir / "raw.mp2").string()});
        const RunResult fromFile = RunMpenc(args);
        ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
        EXPECT_TRUE(ReadFile(dir / "raw.mp2") == ReadFile(dir / "ref.mp2"));

        // The pipe gets the same description as the file and is held to the same reference, so
        // reading from it must not alter the samples.
        std::vector<std::string> piped = c.args;
        piped.push_back("-q");
        piped.push_back("-");
        RunOptions options;
        options.stdinFromData = true;
        options.stdinBytes = ReadFile(raw);
        const RunResult fromPipe = RunMpenc(piped, options);
        ASSERT_EQ(fromPipe.exitCode, 0) << fromPipe.err;
        EXPECT_TRUE(fromPipe.out == ReadFile(dir / "ref.mp2")) << "the pipe's stream differs";
    }
}

// Usage errors with their exact message; nothing is encoded, nothing printed on standard
// output.
TEST(CliFamiliar, UsageErrorsSayWhatToDo) {
    // Several rows sit just beside a valid value: 44.11k is 44110 Hz, which is not a listed rate,
    // 48.k lacks digits after the point, and k alone lacks the number. In the -e row the option
    // takes in.wav as its value, so the message quotes the file name.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } const cases[] = {
        {{"-V", "in.wav"}, "--version takes no input files; it prints and exits, encoding nothing"},
        {{"in.wav", "--help"},
         "--help takes no input files; it prints and exits, encoding nothing"},
        {{"-m", "jointstereo", "in.wav"},
         "option -m takes s, j, d or m (stereo, joint, dual, mono), not 'jointstereo'"},
        {{"-b", "k", "in.wav"}, "option -b takes a bitrate in kbit/s (192 or 192k), not 'k'"},
        {{"--rate", "96000", "in.wav"},
         "option --rate takes 16000, 22050, 24000, 32000, 44100 or 48000 (or 16k ... 48k), not "
         "'96000'"},
        {{"--rate=44.11k", "in.wav"},
         "option --rate takes 16000, 22050, 24000, 32000, 44100 or 48000 (or 16k ... 48k), not "
         "'44.11k'"},
        {{"--rate=48.k", "in.wav"},
         "option --rate takes 16000, 22050, 24000, 32000, 44100 or 48000 (or 16k ... 48k), not "
         "'48.k'"},
        {{"-r", "--raw-rate", "48kHz", "in.wav"},
         "option --raw-rate takes a sampling rate in Hz (48000 or 48k), not '48kHz'"},
        // -e once meant --crc; a script that still says so is told.
        {{"-e", "in.wav"},
         "option -e takes n, 5 or c (none, 50/15, ccitt), not 'in.wav'; a CRC is -p (--protect)"},
        {{"--raw-rate", "48000", "in.wav"},
         "the --raw-* options describe headerless input; add -r (--raw) to read it"},
        {{"-r", "--raw-format", "s12", "in.wav"},
         "option --raw-format takes s8, u8, s16, s24, s32, f32 or f64, not 's12'"},
        {{"-r", "--raw-endian", "middle", "in.wav"},
         "option --raw-endian takes little or big, not 'middle'"},
        {{"-r", "--raw-channels", "0", "in.wav"},
         "option --raw-channels takes a number of channels from 1 to 64, not '0'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ScratchDir dir;
        // The input exists and can be encoded, so the refusal can only come from the options.
        MakeTone(dir, "in.wav", 44100, 2, 0.3);
        RunOptions options;
        options.workingDir = dir.path();
        const RunResult run = RunMpenc(c.args, options);
        EXPECT_EQ(run.exitCode, 2);
        // The full text is matched, with the program name in front and the hint to --help behind,
        // so a second message or a stray warning would fail the case.
        EXPECT_EQ(run.err, std::string("mpenc: ") + c.message +
                               "\nTry 'mpenc --help' for more information.\n");
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(dir.List(), std::vector<std::string>{"in.wav"});
    }
}

}  // namespace
}  // namespace cli_test
