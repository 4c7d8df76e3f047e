// An MPEG audio Layer I/II frame parser for tests, written apart from the encoder's bitstream
// code (it shares no header and no table with it). It walks a stream frame by frame and checks
// the sync word, the header, the frame length, the CRC and the audio data of each frame.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace HalyxMpEncoder::test {

struct FrameInfo {
    // Header fields as coded, except layer, which is 1 or 2.
    int version;  // 1 MPEG-1, 0 MPEG-2 lower sampling frequencies
    int layer;
    int protectionBit;  // 0: a CRC word follows the header
    int bitrateIndex;
    int samplingFrequency;
    int padding;
    int privateBit;
    int mode;
    int modeExtension;
    int copyright;
    int original;
    int emphasis;

    int lengthBytes;  // from bitrate, sampling rate and padding
    bool hasCrc;
    uint16_t storedCrc;    // the CRC word of the frame, 0 without one
    uint16_t computedCrc;  // recomputed over the protected bits, 0 without a CRC word

    int channels;       // 1 in single-channel mode, else 2
    int bound;          // first subband coded jointly; sblimit (32 in Layer I) otherwise
    int layer2Table;    // Layer II allocation table 0..4, -1 in Layer I
    int sblimit;        // coded subbands
    int audioDataBits;  // header, CRC, allocation, scfsi, scale factors and samples
    // Allocation values as coded, [channel][subband]; a jointly coded subband's value stands
    // for both channels, zero from sblimit up.
    int allocation[2][32];
};

// Parses every frame of data[0..size). Returns false with a message naming the frame (counted
// from 0) on the first fault: lost sync, a reserved or unsupported header value (free format,
// Layer III), a change of version, layer or sampling frequency, a frame cut short by the end
// of the stream, a CRC mismatch, audio data that overruns the frame, a forbidden allocation,
// scale factor index 63, or a sample code that is not a quantizer level. frames receives
// every frame parsed, the faulty one included when its header could be read.
bool ParseFrames(const uint8_t* data, size_t size, std::vector<FrameInfo>& frames,
                 std::string& error);

// The last `count` bytes of every frame, the encoder's ancillary bytes, after ParseFrames has
// checked the stream: false with a message naming the frame when the frame's audio data
// reaches into them or a bit between the audio data and them is not zero.
bool ReadAncillaryBytes(const uint8_t* data, size_t size, int count,
                        std::vector<std::vector<uint8_t>>& perFrame, std::string& error);

// ParseFrames for EXPECT_TRUE / ASSERT_TRUE, with the error as the failure message.
::testing::AssertionResult IsValidStream(const uint8_t* data, size_t size);

// The Layer II allocation tables as listed in ISO/IEC 11172-3 Tables 3-B.2a..d (tables 0..3)
// and ISO/IEC 13818-3 (table 4): runs of subbands with their nbal and the number of levels
// for allocation values 1, 2, ... (0 past the last value).
struct Layer2Band {
    int table;
    int first;
    int last;
    int nbal;
    int levels[15];
};
extern const Layer2Band kLayer2Bands[];
extern const int kLayer2BandCount;

// Coded subbands of a Layer II table: 27, 30, 8, 12, 30.
int Layer2Sblimit(int table);
// nbal of a subband, 0 at or above the table's limit.
int Layer2Nbal(int table, int sb);
// Levels of allocation value a (>= 1) in a subband, 0 where the table has none.
int Layer2Levels(int table, int sb, int a);
// The table a Layer II stream uses, from ISO/IEC 11172-3 Annex B (by bitrate per channel and
// sampling rate) and ISO/IEC 13818-3 (one table for the lower sampling frequencies).
int SelectLayer2Table(int version, int samplingFrequency, int bitrateIndex, int channels);

}  // namespace HalyxMpEncoder::test
