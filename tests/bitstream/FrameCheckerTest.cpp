// The frame checker against frames written by the bitstream code, intact and damaged.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FrameFixture.h"
#include "support/FrameChecker.h"

namespace HalyxMpEncoder {
namespace {

using test::Frame;
using test::FrameInfo;

// One row serves twice: BuildStream writes its values into the header and params, and
// AcceptsFramesOfTheBitstreamCode expects the checker to read the same values back. A new row must
// therefore agree with itself: tableIndex is -1 for Layer I, and bound equals sblimit unless mode
// is 1 (joint stereo).
struct StreamCase {
    const char* name;
    int version, layer, errorProtection, bitrateIndex, samplingFrequency, mode, modeExtension;
    int tableIndex, channels, bound, sblimit;
    // Rounded down to whole slots. For 52.24 slots of 4 bytes this is 52 * 4 = 208, and
    // BuildStream adds one slot for the padded frame.
    int lengthBytes;  // unpadded
};

// Frames of one stream: padded and unpadded where the rate has a fraction.
const StreamCase kStreams[] = {
    // 12 * 192000 / 44100 = 52.24 slots of 4 bytes.
    {"Layer I stereo 44.1 kHz 192 kbit/s CRC", 1, 1, 1, 6, 0, 0, 0, -1, 2, 32, 32, 208},
    {"Layer I joint bound 8 48 kHz 384 kbit/s CRC", 1, 1, 1, 12, 1, 1, 1, -1, 2, 8, 32, 384},
    {"Layer I mono 32 kHz 64 kbit/s", 1, 1, 0, 2, 2, 3, 0, -1, 1, 32, 32, 96},
    // 144 * 192000 / 44100 = 626.9; 96 kbit/s per channel: table 3-B.2b.
    {"Layer II stereo 44.1 kHz 192 kbit/s CRC", 1, 2, 1, 10, 0, 0, 0, 1, 2, 30, 30, 626},
    {"Layer II mono 48 kHz 64 kbit/s CRC", 1, 2, 1, 4, 1, 3, 0, 0, 1, 27, 27, 192},
    {"Layer II joint bound 4 44.1 kHz 64 kbit/s CRC", 1, 2, 1, 4, 0, 1, 0, 2, 2, 4, 8, 208},
    {"Layer II dual 32 kHz 64 kbit/s CRC", 1, 2, 1, 4, 2, 2, 0, 3, 2, 12, 12, 288},
    {"Layer II joint bound 16 LSF 24 kHz 64 kbit/s CRC", 0, 2, 1, 8, 1, 1, 3, 4, 2, 16, 30, 384},
    {"Layer II stereo LSF 22.05 kHz 160 kbit/s", 0, 2, 0, 14, 0, 0, 0, 4, 2, 30, 30, 1044},
    {"Layer I LSF 16 kHz 256 kbit/s CRC", 0, 1, 1, 14, 2, 0, 0, -1, 2, 32, 32, 768},
};

// A stream of three frames, the second padded, with random audio data that fits.
std::vector<unsigned char> BuildStream(const StreamCase& c, std::mt19937& random) {
    std::vector<unsigned char> stream;
    for (int n = 0; n < 3; ++n) {
        auto f = std::make_unique<Frame>();
        f->header.version = c.version;
        f->header.layer = c.layer;
        f->header.errorProtection = c.errorProtection;
        f->header.bitrateIndex = c.bitrateIndex;
        f->header.samplingFrequency = c.samplingFrequency;
        // Only the middle frame is padded, so the third one is found only if the checker counts
        // the padding slot in the second frame's length.
        f->header.padding = n == 1 ? 1 : 0;
        f->header.mode = c.mode;
        f->header.modeExtension = c.modeExtension;
        f->header.original = 1;
        FrameParams params{f->header, c.mode, c.tableIndex, c.channels, c.bound, c.sblimit};
        test::FillRandomFrame(*f, params, c.layer, random, 4);
        const int slot = c.layer == 1 ? 4 : 1;
        // Until the audio data fits, the highest coded subbands are dropped, as a bit
        // allocation short of bits would leave them.
        std::vector<unsigned char> frame;
        // An empty result from BuildFrame means the data did not fit. With sblimit 8 the first try
        // codes subbands 0 to 7, the next 0 to 6, and the eighth and last only subband 0.
        for (int top = c.sblimit - 1; top >= 0; --top) {
            frame = test::BuildFrame(*f, params, c.lengthBytes + slot * f->header.padding);
            if (!frame.empty()) break;
            // Both channels are cleared together because a subband at or above bound has one
            // allocation field for the two.
            f->allocation[0][top] = f->allocation[1][top] = 0;
        }
        // Even subband 0 alone was too large. The frames already built are discarded too, so the
        // caller needs to test only for an empty stream.
        if (frame.empty()) return {};
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

TEST(FrameCheckerTest, AcceptsFramesOfTheBitstreamCode) {
    // One generator runs through all rows, so a row inserted or removed changes the random data of
    // the rows after it.
    std::mt19937 random(17u);
    for (const StreamCase& c : kStreams) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> stream = BuildStream(c, random);
        ASSERT_FALSE(stream.empty()) << "audio data too large for the frame";
        std::vector<FrameInfo> frames;
        std::string error;
        ASSERT_TRUE(test::ParseFrames(stream.data(), stream.size(), frames, error)) << error;
        ASSERT_EQ(frames.size(), 3u);
        for (size_t n = 0; n < frames.size(); ++n) {
            const FrameInfo& info = frames[n];
            const int slot = c.layer == 1 ? 4 : 1;
            EXPECT_EQ(info.lengthBytes, c.lengthBytes + (n == 1 ? slot : 0));
            EXPECT_EQ(info.padding, n == 1 ? 1 : 0);
            EXPECT_EQ(info.version, c.version);
            EXPECT_EQ(info.layer, c.layer);
            EXPECT_EQ(info.bitrateIndex, c.bitrateIndex);
            EXPECT_EQ(info.samplingFrequency, c.samplingFrequency);
            EXPECT_EQ(info.mode, c.mode);
            EXPECT_EQ(info.modeExtension, c.modeExtension);
            EXPECT_EQ(info.original, 1);
            EXPECT_EQ(info.hasCrc, c.errorProtection != 0);
            // Checked for the rows without a CRC as well, so the checker has to leave the two
            // values equal there.
            EXPECT_EQ(info.storedCrc, info.computedCrc);
            EXPECT_EQ(info.layer2Table, c.tableIndex);
            EXPECT_EQ(info.sblimit, c.sblimit);
            EXPECT_EQ(info.bound, c.bound);
            EXPECT_EQ(info.channels, c.channels);
            // Guards against BuildStream dropping so many subbands that hardly any audio data is
            // tested. A 208-byte frame must report more than 416 bits and at most 1664.
            EXPECT_GT(info.audioDataBits, info.lengthBytes * 2) << "a quarter of the frame coded";
            EXPECT_LE(info.audioDataBits, info.lengthBytes * 8);
        }
    }
}

// Bits count from the high bit of byte 0, the order in which they are written: bit 48 is mask 0x80
// of byte 6, bit 78 mask 0x02 of byte 9. The bit must lie inside the vector.
void Flip(std::vector<unsigned char>& s, int bit) {
    s[static_cast<size_t>(bit / 8)] ^= static_cast<unsigned char>(0x80 >> (bit % 8));
}

// One intact Layer II frame with CRC, joint stereo bound 4 (table 3-B.2c, nbal 4 in subbands
// 0 and 1), every subband coded so that the scfsi fields follow the allocation directly.
std::vector<unsigned char> JointLayer2Frame() {
    auto f = std::make_unique<Frame>();
    // The values go by position: version 1, Layer II, CRC on, bitrate index 4, 44.1 kHz, and the
    // eighth is mode 1, joint stereo. At 64 kbit/s that gives 144 * 64000 / 44100 = 208.98, hence
    // 208 bytes unpadded.
    f->header = FrameHeader{1, 2, 1, 4, 0, 0, 0, 1, 0, 0, 0, 0};
    FrameParams params{f->header, 1, 2, 2, 4, 8};
    std::mt19937 random(3u);
    test::FillRandomFrame(*f, params, 2, random, 4);
    // Replaces the random allocations with 1 and 2 in turn. None is zero, so all 16 scfsi fields
    // are present, and both channels agree, as the shared fields of subbands 4 to 7 require.
    for (int sb = 0; sb < 8; ++sb) {
        for (int ch = 0; ch < 2; ++ch) f->allocation[ch][sb] = 1 + sb % 2;
    }
    return test::BuildFrame(*f, params, 208);
}

// Allocation fields: subbands 0..3 two of 4, 4, 3, 3 bits (28 bits), subbands 4..7 one of 3
// bits each (12 bits), from bit 48; then 16 scfsi fields.
constexpr int kAllocationStart = 48;
// Evaluates to 88. The scfsi fields take 2 bits each, channel 0 before channel 1 in each subband,
// so field 15 (subband 7, channel 1) starts at bit 118.
constexpr int kScfsiStart = kAllocationStart + 28 + 12;

// The undamaged frame has to pass first, so that each later failure can only come from the damage
// done to it.
TEST(FrameCheckerTest, ReportsDamagedStreams) {
    const std::vector<unsigned char> good = JointLayer2Frame();
    ASSERT_EQ(good.size(), 208u);
    ASSERT_TRUE(test::IsValidStream(good.data(), good.size()));

    struct Case {
        const char* name;
        // Takes the stream by value, so every case damages its own copy and the good frame stays
        // intact for the next one. The lambdas must not capture anything, or they would not
        // convert to this plain function pointer.
        std::vector<unsigned char> (*damage)(std::vector<unsigned char>);
        const char* expected;  // part of the error message
    };
    const Case cases[] = {
        {"allocation bit",
         [](std::vector<unsigned char> s) {
             Flip(s, kAllocationStart);
             return s;
         },
         "CRC mismatch"},
        {"joint allocation bit",
         [](std::vector<unsigned char> s) {
             // Bit 78 is the low bit of subband 4's shared field. Its allocation 1 becomes 0,
             // which would also remove that subband's scfsi fields.
             Flip(s, kAllocationStart + 28 + 2);
             return s;
         },
         "CRC mismatch"},
        {"scfsi bit of channel 1 in the joint region",
         [](std::vector<unsigned char> s) {
             Flip(s, kScfsiStart + 2 * 15 + 1);
             return s;
         },
         "CRC mismatch"},
        {"private bit",
         [](std::vector<unsigned char> s) {
             // The private bit has no influence on how the frame is parsed, so only the CRC can
             // reveal the change.
             s[2] ^= 0x01;
             return s;
         },
         "CRC mismatch"},
        {"CRC word",
         [](std::vector<unsigned char> s) {
             s[5] ^= 0x10;
             return s;
         },
         "CRC mismatch"},
        {"truncated",
         [](std::vector<unsigned char> s) {
             s.pop_back();
             return s;
         },
         "stream ends inside the frame"},
        {"trailing bytes",
         [](std::vector<unsigned char> s) {
             // The two extra bytes look like the start of a header, so the case fails for want of
             // a full 4-byte header and not for a missing sync.
             s.push_back(0xFF);
             s.push_back(0xFD);
             return s;
         },
         "stream ends inside a header"},
        {"lost sync",
         [](std::vector<unsigned char> s) {
             // Compared with the intact 0xFC only one sync bit is cleared; ID, layer and
             // protection bit stay as they were.
             s[1] = 0xEC;
             return s;
         },
         "no sync"},
        {"reserved sampling frequency",
         [](std::vector<unsigned char> s) {
             // Sets both sampling frequency bits, giving code 3. The CRC covers this byte too, so
             // a checker that reported only the CRC mismatch would fail this case and the next.
             s[2] |= 0x0C;
             return s;
         },
         "reserved sampling frequency"},
        {"forbidden bitrate",
         [](std::vector<unsigned char> s) {
             s[2] |= 0xF0;
             return s;
         },
         "forbidden bitrate"},
        {"reserved emphasis",
         [](std::vector<unsigned char> s) {
             s[3] = static_cast<unsigned char>((s[3] & ~3) | 2);
             return s;
         },
         "reserved emphasis"},
        {"second frame changes layer",
         [](std::vector<unsigned char> s) {
             std::vector<unsigned char> two = s;
             two.insert(two.end(), s.begin(), s.end());
             // The second frame starts at byte 208. Its sync, ID and sampling frequency stay
             // valid, so the layer is the only thing that changed; the message counts frames from
             // 0.
             two[208 + 1] = 0xFE;  // Layer I, CRC
             return two;
         },
         "frame 1: version, layer or sampling frequency changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> bad = c.damage(good);
        std::vector<FrameInfo> frames;
        std::string error;
        EXPECT_FALSE(test::ParseFrames(bad.data(), bad.size(), frames, error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

TEST(FrameCheckerTest, ReportsInvalidAudioData) {
    struct Case {
        const char* name;
        int layer, lengthBytes, tableIndex, sblimit;
        // Here 0 does not mean uncoded: it selects the branch below that codes subband 3 alone.
        // Only the overrun case really fills every subband.
        int allocation;  // in every subband of the single channel
        unsigned code;   // written for every sample code, 0xFFFFFFFF: the quantizer's
        const char* expected;
    };
    const Case cases[] = {
        // 48 kHz Layer II mono 64 kbit/s: 192 bytes cannot hold 27 subbands of 16-bit codes.
        {"overrun", 2, 192, 0, 27, 3, 0xFFFFFFFF, "overruns the frame"},
        {"Layer I all-ones code", 1, 96, -1, 32, 1, 3, "all-ones"},
        {"3-level codeword above 26", 2, 192, 0, 27, 1, 27, "outside the 3 levels"},
        {"15-level code 15", 2, 192, 0, 27, 0, 15, "outside the 15 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = std::make_unique<Frame>();
        // Error protection is 0, so no CRC mismatch can hide the audio data error. The bitrate and
        // frequency codes give the lengths in the table: 64 kbit/s at 32 kHz makes 96 bytes in
        // Layer I, at 48 kHz 192 bytes in Layer II.
        f->header = FrameHeader{
            1, c.layer, 0, c.layer == 1 ? 2 : 4, c.layer == 1 ? 2 : 1, 0, 0, 3, 0, 0, 0, 0};
        FrameParams params{f->header, 3, c.tableIndex, 1, c.sblimit, c.sblimit};
        // Larger than any of the frames, since the overrun case writes past its 192 bytes. In the
        // other cases the zeros after the one bad code read as valid codes, leaving that code as
        // the only error.
        std::vector<unsigned char> buffer(4096, 0);
        BitWriter writer;
        writer.Begin(buffer.data());
        WriteHeader(writer, params);
        if (c.allocation == 0) {
            // One subband at 15 levels (table 0, subband 3, allocation 5): scfsi 2, one scale
            // factor, then codes.
            f->allocation[0][3] = 5;
            f->scfsi[0][3] = 2;
            WriteAllocationLayer2(writer, f->allocation, params, kAllocationTables.t);
            WriteScfsiAndScaleFactorsLayer2(writer, f->allocation, f->scfsi, f->indices, params);
            // Four bits can hold 0 to 15 but 15 levels use only 0 to 14, so 15 is the single code
            // out of range.
            writer.PutBits(c.code, 4);
        } else if (c.layer == 1) {
            f->allocation[0][0] = c.allocation;
            WriteAllocationLayer1(writer, f->allocation, params);
            WriteScaleFactorsLayer1(writer, f->indices, f->allocation, params);
            // Allocation 1 means 2-bit codes in Layer I, so the value 3 sets both bits.
            writer.PutBits(c.code, c.allocation + 1);
        } else if (c.code != 0xFFFFFFFF) {
            f->allocation[0][0] = c.allocation;
            f->scfsi[0][0] = 2;
            WriteAllocationLayer2(writer, f->allocation, params, kAllocationTables.t);
            WriteScfsiAndScaleFactorsLayer2(writer, f->allocation, f->scfsi, f->indices, params);
            // At 3 levels one 5-bit codeword carries three samples, 3 * 3 * 3 = 27 combinations
            // numbered 0 to 26. The value 27 is the first one outside.
            writer.PutBits(c.code, 5);
        } else {
            for (int sb = 0; sb < c.sblimit; ++sb) f->allocation[0][sb] = c.allocation;
            test::WriteAudioData(writer, *f, params);
        }
        writer.Flush();
        std::vector<FrameInfo> frames;
        std::string error;
        EXPECT_FALSE(
            test::ParseFrames(buffer.data(), static_cast<size_t>(c.lengthBytes), frames, error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

// The choice depends on the bitrate per channel, not on the index alone: index 4 (64 kbit/s) at
// 44.1 kHz gives table 0 for one channel but table 2 for two, at 32 kbit/s each.
TEST(FrameCheckerTest, Layer2TableChoice) {
    struct Case {
        int version, samplingFrequency, bitrateIndex, channels, table;
    };
    const Case cases[] = {
        {1, 0, 10, 2, 1},  // 44.1 kHz, 96 kbit/s per channel: 3-B.2b
        {1, 1, 10, 2, 0},  // 48 kHz, 96 per channel: 3-B.2a
        {1, 0, 4, 1, 0},   // 44.1 kHz mono 64: 3-B.2a
        {1, 0, 4, 2, 2},   // 44.1 kHz, 32 per channel: 3-B.2c
        {1, 1, 4, 2, 2},   // 48 kHz, 32 per channel: 3-B.2c
        {1, 2, 4, 2, 3},   // 32 kHz, 32 per channel: 3-B.2d
        {1, 2, 1, 2, 3},   // 32 kHz, 16 per channel
        {1, 0, 14, 1, 1},  // 44.1 kHz mono 384
        {1, 1, 14, 1, 0},  // 48 kHz mono 384
        {1, 2, 5, 1, 0},   // 32 kHz mono 80
        {0, 1, 14, 2, 4},  // lower sampling frequencies
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.samplingFrequency << " "
                                        << c.bitrateIndex << " " << c.channels);
        EXPECT_EQ(
            test::SelectLayer2Table(c.version, c.samplingFrequency, c.bitrateIndex, c.channels),
            c.table);
    }
}

}  // namespace
}  // namespace HalyxMpEncoder
