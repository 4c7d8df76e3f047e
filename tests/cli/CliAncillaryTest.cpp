// --ancillary FILE --ancillary-bytes N: N bytes of FILE end every frame, in order, then zeros;
// the stream decodes to as many samples as without them; misuse is refused with a message.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "CliSupport.h"

namespace cli_test {
namespace {

// Each case encodes one tone twice, with and without the option, then walks the frames of the
// first stream and compares the tail of each with the slice of the file that belongs to it. The
// plain stream gives the expected number of frames and decoded samples.
TEST(CliAncillary, FileBytesEndEveryFrameInOrderThenZeros) {
    struct Case {
        std::vector<std::string> options;
        int bytes;
        size_t fileBytes;
    } const cases[] = {
        {{}, 16, 16 * 9 + 5},                   // runs out inside the tenth frame
        {{"-l", "1", "--crc"}, 64, 64 * 200},   // lasts longer than the stream
        {{"--reference", "-b", "256"}, 64, 0},  // an empty file: zeros throughout
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes from a file of " +
                     std::to_string(c.fileBytes));
        ScratchDir dir;
        const fs::path in = MakeTone(dir, "in.wav", 48000, 2, 0.5);
        std::string data(c.fileBytes, '\0');
        // Steps of 7 modulo 256 make neighbouring bytes differ, so a shifted slice shows. The
        // first zero comes at index 219 (219 * 7 + 3 = 1536), so the 149 bytes of the first case
        // hold none and cannot be mistaken for padding.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // mpenc opens it.
        std::ofstream(dir / "anc.bin", std::ios::binary) << data;

        std::vector<std::string> args = c.options;
        for (const std::string& a :
             {std::string("-q"), std::string("--ancillary"), (dir / "anc.bin").string(),
              std::string("--ancillary-bytes"), std::to_string(c.bytes), in.string(),
              std::string("-o"), (dir / "with.mp").string()}) {
            args.push_back(a);
        }
        const RunResult run = RunMpenc(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> plainArgs = c.options;
        for (const std::string& a :
             {std::string("-q"), in.string(), std::string("-o"), (dir / "plain.mp").string()}) {
            plainArgs.push_back(a);
        }
        ASSERT_EQ(RunMpenc(plainArgs).exitCode, 0);

        const std::vector<FrameInfo> frames = Frames(dir / "with.mp");
        const std::string stream = ReadFile(dir / "with.mp");
        size_t offset = 0;
        for (size_t k = 0; k < frames.size(); ++k) {
            // With frame k added, offset is the end of that frame counted from the first byte of
            // the stream; its ancillary bytes are the last c.bytes before that point.
            offset += frames[k].bytes;
            const std::string got =
                stream.substr(offset - static_cast<size_t>(c.bytes), static_cast<size_t>(c.bytes));
            std::string expected(static_cast<size_t>(c.bytes), '\0');
            for (size_t i = 0; i < expected.size(); ++i) {
                const size_t at = k * static_cast<size_t>(c.bytes) + i;
                // In the first case frame 9 starts at byte 144 of the 149, takes 5 bytes and keeps
                // 11 zeros; later frames find nothing left and stay all zero.
                if (at < data.size()) expected[i] = data[at];
            }
            EXPECT_EQ(got, expected) << "frame " << k;
        }
        Decoded with, plain;
        std::string error;
        ASSERT_TRUE(DecodeMpg123(dir / "with.mp", with, error)) << error;
        ASSERT_TRUE(DecodeMpg123(dir / "plain.mp", plain, error)) << error;
        EXPECT_EQ(with.Frames(), plain.Frames());
        EXPECT_EQ(frames.size(), Frames(dir / "plain.mp").size());
    }
}

// Exit code 2 goes with command lines wrong in themselves, 1 with those that fail against the
// frame size or the file system. 539 is the first size above the limit, in a frame of 144 * 192000
// / 48000 = 576 bytes; it has two rows because a row checks one piece of the message.
TEST(CliAncillary, MisuseIsRefused) {
    ScratchDir dir;
    const fs::path in = MakeTone(dir, "in.wav", 48000, 2, 0.1);
    std::ofstream(dir / "anc.bin") << "data";
    const std::string anc = (dir / "anc.bin").string();
    struct Case {
        std::vector<std::string> options;
        int exitCode;
        std::string message;
    } const cases[] = {
        {{"--ancillary", anc}, 2, "--ancillary needs --ancillary-bytes"},
        {{"--ancillary", "-", "--ancillary-bytes", "4"}, 2, "standard input is not read"},
        {{"--ancillary-bytes", "x"}, 2, "takes a number of bytes"},
        {{"--ancillary-bytes", "539"}, 1, "--ancillary-bytes 539: a Layer II frame at 192 kbit/s"},
        {{"--ancillary-bytes", "539"}, 1, "allowed 0 to 538"},
        {{"--ancillary", (dir / "none").string(), "--ancillary-bytes", "4"}, 1, "cannot open"},
        {{"--ancillary", dir.path().string(), "--ancillary-bytes", "4"}, 1, "is a folder"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back(in.string());
        args.push_back("-o");
        args.push_back((dir / "out.mp2").string());
        const RunResult run = RunMpenc(args);
        SCOPED_TRACE(run.err);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(Contains(run.err, c.message));
        // The cases share one folder, so a file left behind by one refusal would also fail the
        // rows after it.
        EXPECT_FALSE(fs::exists(dir / "out.mp2"));
    }
}

}  // namespace
}  // namespace cli_test
