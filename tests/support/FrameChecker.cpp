#include "FrameChecker.h"

#include <cstdio>

namespace HalyxMpEncoder::test {
namespace {

// ISO/IEC 11172-3 2.4.2.3 and ISO/IEC 13818-3 bitrate_index, kbit/s, [version][layer - 1];
// index 0 is free format, 15 forbidden.
constexpr int kBitrates[2][2][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1}},
};
// sampling_frequency in Hz, [version][index]; index 3 reserved.
constexpr int kSampleRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};

}  // namespace

// A row with nbal n lists 2^n - 1 levels, for allocation values from 1 up: 15 entries for 4 bits,
// 7 for 3, 3 for 2. Value 0 means no samples and has no entry. Shorter lists are filled up with
// zeros.
const Layer2Band kLayer2Bands[] = {
    // Table 3-B.2a, sblimit 27.
    {0, 0, 2, 4, {3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}},
    {0, 3, 10, 4, {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535}},
    {0, 11, 22, 3, {3, 5, 7, 9, 15, 31, 65535}},
    {0, 23, 26, 2, {3, 5, 65535}},
    // Table 3-B.2b, sblimit 30.
    {1, 0, 2, 4, {3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}},
    {1, 3, 10, 4, {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535}},
    {1, 11, 22, 3, {3, 5, 7, 9, 15, 31, 65535}},
    {1, 23, 29, 2, {3, 5, 65535}},
    // Table 3-B.2c, sblimit 8.
    {2, 0, 1, 4, {3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}},
    {2, 2, 7, 3, {3, 5, 9, 15, 31, 63, 127}},
    // Table 3-B.2d, sblimit 12.
    {3, 0, 1, 4, {3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}},
    {3, 2, 11, 3, {3, 5, 9, 15, 31, 63, 127}},
    // ISO/IEC 13818-3, lower sampling frequencies, sblimit 30.
    {4, 0, 3, 4, {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383}},
    {4, 4, 10, 3, {3, 5, 9, 15, 31, 63, 127}},
    {4, 11, 29, 2, {3, 5, 9}},
};
// Needed by users of the header, where the array is declared without a size and sizeof cannot be
// applied to it.
const int kLayer2BandCount = static_cast<int>(sizeof(kLayer2Bands) / sizeof(kLayer2Bands[0]));

namespace {

// The runs of one table do not overlap, so the first match is the only one. The result is null for
// a subband at or above the table's limit and for table -1, which stands for Layer I.
const Layer2Band* FindBand(int table, int sb) {
    for (const Layer2Band& band : kLayer2Bands) {
        if (band.table == table && sb >= band.first && sb <= band.last) return &band;
    }
    return nullptr;
}

// Reads fields most significant bit first from a frame; reading past `limitBits` sets
// overrun and yields zeros.
class BitReader {
public:
    // Keeps the pointer without copying, so the frame must outlive the reader. The limit is
    // counted in bits from the start of data.
    BitReader(const uint8_t* data, int limitBits) : data_(data), limit_(limitBits) {}
    // Bit 13, for example, is in byte 1 and is shifted down by 2. The result keeps the last 32
    // bits read, so a larger n only serves to skip ahead.
    uint32_t Get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            uint32_t bit = 0;
            if (pos_ < limit_) {
                bit = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u;
            } else {
                overrun_ = true;
            }
            // Advances past the limit too, so that Position() gives the number of bits the fields
            // would have needed, which the overrun message reports.
            ++pos_;
            v = (v << 1) | bit;
        }
        return v;
    }
    int Position() const { return pos_; }
    bool Overrun() const { return overrun_; }

private:
    const uint8_t* data_;
    int limit_;
    int pos_ = 0;
    bool overrun_ = false;
};

// Bit-serial CRC-16, polynomial 0x8005, over bits [from, to) of a frame.
uint16_t CrcOverBits(const uint8_t* frame, int from, int to, uint16_t crc) {
    // The register comes in as crc and goes out as the result, so separate bit ranges can be
    // chained by passing one call's result to the next.
    for (int pos = from; pos < to; ++pos) {
        const unsigned bit = (frame[pos >> 3] >> (7 - (pos & 7))) & 1u;
        // Taken before the shift, which drops this bit. From 0xFFFF a 1 bit gives 0xFFFE, since
        // bit and top agree; a 0 bit gives 0xFFFE ^ 0x8005 = 0x7FFB.
        const unsigned top = (crc >> 15) & 1u;
        crc = static_cast<uint16_t>(crc << 1);
        if (bit != top) crc = static_cast<uint16_t>(crc ^ 0x8005);
    }
    return crc;
}

std::string Fault(size_t frameNumber, const std::string& what) {
    return "frame " + std::to_string(frameNumber) + ": " + what;
}

// Scale factors sent for each scfsi value.
constexpr int kScaleFactorsPerScfsi[4] = {3, 2, 1, 2};

// With a CRC word, checks it against the protected bits: header bits 16..31, then the bits
// from the end of the CRC word up to the reader's position (the allocation fields, and in
// Layer II the scfsi fields). Checked before anything else in the audio data, so that a
// corrupted protected bit is reported as such.
bool CheckCrc(const uint8_t* frame, const BitReader& reader, FrameInfo& info, std::string& error) {
    if (!info.hasCrc) return true;
    // CrcOverBits knows no limit, and the reader's position may lie beyond the frame after an
    // overrun, so this test must come before the calculation.
    if (reader.Overrun()) {
        error = "protected fields overrun the frame";
        return false;
    }
    // Bits 32..47 hold the CRC word itself and are left out: the first range ends at 32 and the
    // second begins at 48.
    const uint16_t crc = CrcOverBits(frame, 16, 32, 0xFFFF);
    info.computedCrc = CrcOverBits(frame, 48, reader.Position(), crc);
    if (info.computedCrc == info.storedCrc) return true;
    char text[64];
    std::snprintf(text, sizeof(text), "CRC mismatch: stored %04X, computed %04X",
                  static_cast<unsigned>(info.storedCrc), static_cast<unsigned>(info.computedCrc));
    error = text;
    return false;
}

// Walks the audio data of one frame whose header fields are in info. Sets
// info.allocation, info.audioDataBits, info.computedCrc (when the frame has a CRC), and
// returns false with error on a fault.
bool ParseAudioData(const uint8_t* frame, FrameInfo& info, std::string& error) {
    BitReader reader(frame, info.lengthBytes * 8);
    // Skips the header, and the CRC word if there is one; the value is discarded.
    reader.Get(info.hasCrc ? 48 : 32);
    // A reference into info, so the values read before a fault remain visible to the caller.
    int(&allocation)[2][32] = info.allocation;
    for (auto& channel : allocation) {
        for (int& value : channel) value = 0;
    }
    const int nch = info.channels;
    if (info.layer == 1) {
        for (int sb = 0; sb < 32; ++sb) {
            // From the bound up the stream holds one allocation for both channels, which is copied
            // to channel 1 below. In single-channel mode the bound equals sblimit, so no copy is
            // made and channel 1 stays zero.
            for (int ch = 0; ch < (sb < info.bound ? nch : 1); ++ch) {
                allocation[ch][sb] = static_cast<int>(reader.Get(4));
            }
            if (sb >= info.bound) allocation[1][sb] = allocation[0][sb];
        }
        if (!CheckCrc(frame, reader, info, error)) return false;
        for (int sb = 0; sb < 32; ++sb) {
            if (allocation[0][sb] == 15 || allocation[1][sb] == 15) {
                error = "forbidden Layer I allocation 15 in subband " + std::to_string(sb);
                return false;
            }
        }
        for (int sb = 0; sb < 32; ++sb) {
            for (int ch = 0; ch < nch; ++ch) {
                // The && order matters: a scale factor is read only where the allocation is not
                // zero. Jointly coded subbands still have one for each channel, so the bound plays
                // no part here.
                if (allocation[ch][sb] != 0 && reader.Get(6) == 63) {
                    error = "scale factor index 63 in subband " + std::to_string(sb);
                    return false;
                }
            }
        }
        for (int g = 0; g < 12; ++g) {
            for (int sb = 0; sb < 32; ++sb) {
                for (int ch = 0; ch < (sb < info.bound ? nch : 1); ++ch) {
                    const int a = allocation[ch][sb];
                    if (a == 0) continue;
                    // Allocation a means samples of a + 1 bits. For a = 1 the codes 0..2 are
                    // accepted and 3 is rejected.
                    const uint32_t allOnes = (1u << (a + 1)) - 1u;
                    if (reader.Get(a + 1) == allOnes && !reader.Overrun()) {
                        error = "all-ones Layer I sample code in subband " + std::to_string(sb);
                        return false;
                    }
                }
            }
        }
    } else {
        const int table = info.layer2Table;
        int scfsi[2][32] = {};
        for (int sb = 0; sb < info.sblimit; ++sb) {
            // The width of the allocation field changes with the subband: in table 0 it is 4 bits
            // for subband 0, 3 for subband 11 and 2 for subband 23.
            const int nbal = Layer2Nbal(table, sb);
            for (int ch = 0; ch < (sb < info.bound ? nch : 1); ++ch) {
                allocation[ch][sb] = static_cast<int>(reader.Get(nbal));
            }
            if (sb >= info.bound) allocation[1][sb] = allocation[0][sb];
        }
        // A pass of its own, because the scfsi fields follow the allocations of all subbands. They
        // are sent per channel, above the bound as well.
        for (int sb = 0; sb < info.sblimit; ++sb) {
            for (int ch = 0; ch < nch; ++ch) {
                if (allocation[ch][sb] != 0) scfsi[ch][sb] = static_cast<int>(reader.Get(2));
            }
        }
        // The reader now stands at the end of the scfsi fields, the last protected ones. One more
        // read before this call would put scale factor bits into the CRC.
        if (!CheckCrc(frame, reader, info, error)) return false;
        for (int sb = 0; sb < info.sblimit; ++sb) {
            for (int ch = 0; ch < nch; ++ch) {
                if (allocation[ch][sb] == 0) continue;
                for (int k = 0; k < kScaleFactorsPerScfsi[scfsi[ch][sb]]; ++k) {
                    if (reader.Get(6) == 63) {
                        error = "scale factor index 63 in subband " + std::to_string(sb);
                        return false;
                    }
                }
            }
        }
        // Three parts of four triples give 12 triples, or 36 samples, per coded subband and
        // channel. The nesting follows the stream: all subbands of one triple come before the next
        // triple.
        for (int part = 0; part < 3; ++part) {
            for (int triple = 0; triple < 4; ++triple) {
                for (int sb = 0; sb < info.sblimit; ++sb) {
                    for (int ch = 0; ch < (sb < info.bound ? nch : 1); ++ch) {
                        const int a = allocation[ch][sb];
                        if (a == 0) continue;
                        const uint32_t levels = static_cast<uint32_t>(Layer2Levels(table, sb, a));
                        bool valid = true;
                        // With 3, 5 or 9 levels, three samples share one code. There are 27, 125
                        // or 729 combinations in 5, 7 or 10 bits, so with 3 levels the codes
                        // 27..31 are rejected.
                        if (levels == 3 || levels == 5 || levels == 9) {
                            const int bits = levels == 3 ? 5 : (levels == 5 ? 7 : 10);
                            valid = reader.Get(bits) < levels * levels * levels;
                        } else {
                            // Finds the smallest width that holds levels + 1 values: 7 levels take
                            // 3 bits and 65535 take 16. The all-ones code then equals levels and
                            // is rejected.
                            int bits = 0;
                            while ((1u << bits) < levels + 1) ++bits;
                            // Get stands before valid so that all three samples are read even
                            // after a bad one; the other way round, && would skip reads and
                            // Position() would fall short.
                            for (int s = 0; s < 3; ++s) valid = reader.Get(bits) < levels && valid;
                        }
                        // After an overrun the code contains made-up zeros, so judging it would be
                        // misleading; the overrun is reported at the end instead.
                        if (!valid && !reader.Overrun()) {
                            error = "sample code outside the " + std::to_string(levels) +
                                    " levels in subband " + std::to_string(sb);
                            return false;
                        }
                    }
                }
            }
        }
    }
    // Tested once after all reads, so the message can give the full number of bits the frame would
    // have needed. audioDataBits is set only when this passes.
    if (reader.Overrun()) {
        error = "audio data overruns the frame (" + std::to_string(reader.Position()) +
                " bits of " + std::to_string(info.lengthBytes * 8) + ")";
        return false;
    }
    info.audioDataBits = reader.Position();
    return true;
}

// Decodes and validates the four header bytes at p.
bool ParseHeader(const uint8_t* p, FrameInfo& info, std::string& error) {
    const uint32_t h =
        (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    if ((h >> 20) != 0xFFF) {
        error = "no sync word";
        return false;
    }
    // Clears the fields that are filled in later, such as the CRC words and audioDataBits. Without
    // a sync word info is left as it was, and ParseFrames does not store it.
    info = FrameInfo{};
    info.version = static_cast<int>((h >> 19) & 1);
    const int layerCode = static_cast<int>((h >> 17) & 3);
    info.protectionBit = static_cast<int>((h >> 16) & 1);
    info.bitrateIndex = static_cast<int>((h >> 12) & 15);
    info.samplingFrequency = static_cast<int>((h >> 10) & 3);
    info.padding = static_cast<int>((h >> 9) & 1);
    info.privateBit = static_cast<int>((h >> 8) & 1);
    info.mode = static_cast<int>((h >> 6) & 3);
    info.modeExtension = static_cast<int>((h >> 4) & 3);
    info.copyright = static_cast<int>((h >> 3) & 1);
    info.original = static_cast<int>((h >> 2) & 1);
    info.emphasis = static_cast<int>(h & 3);
    if (layerCode == 0) {
        error = "reserved layer code";
        return false;
    }
    if (layerCode == 1) {
        error = "Layer III, not an encoder output";
        return false;
    }
    info.layer = 4 - layerCode;
    if (info.bitrateIndex == 15) {
        error = "forbidden bitrate index 15";
        return false;
    }
    if (info.bitrateIndex == 0) {
        error = "free format, not an encoder output";
        return false;
    }
    // Must come before the sample rate lookup, whose rows have only three entries. The bitrate
    // index tests likewise keep the 0 and -1 entries out of the length calculation.
    if (info.samplingFrequency == 3) {
        error = "reserved sampling frequency";
        return false;
    }
    if (info.emphasis == 2) {
        error = "reserved emphasis";
        return false;
    }
    const int bitrate = kBitrates[info.version][info.layer - 1][info.bitrateIndex] * 1000;
    const int rate = kSampleRates[info.version][info.samplingFrequency];
    info.lengthBytes = info.layer == 1 ? (12 * bitrate / rate + info.padding) * 4
                                       : 144 * bitrate / rate + info.padding;
    info.hasCrc = info.protectionBit == 0;
    info.channels = info.mode == 3 ? 1 : 2;
    if (info.layer == 1) {
        info.layer2Table = -1;
        info.sblimit = 32;
    } else {
        info.layer2Table = SelectLayer2Table(info.version, info.samplingFrequency,
                                             info.bitrateIndex, info.channels);
        info.sblimit = Layer2Sblimit(info.layer2Table);
    }
    // mode_extension gives the bound 4, 8, 12 or 16 only in joint stereo.
    info.bound = info.mode == 1 ? 4 * (info.modeExtension + 1) : info.sblimit;
    // A mode extension of 3 gives 16, but table 3 has only 12 subbands; the bound then becomes 12
    // and no subband is coded jointly.
    if (info.bound > info.sblimit) info.bound = info.sblimit;
    return true;
}

}  // namespace

int Layer2Sblimit(int table) {
    static constexpr int kLimits[5] = {27, 30, 8, 12, 30};
    return table >= 0 && table < 5 ? kLimits[table] : 0;
}

int Layer2Nbal(int table, int sb) {
    const Layer2Band* band = FindBand(table, sb);
    return band != nullptr ? band->nbal : 0;
}

int Layer2Levels(int table, int sb, int a) {
    const Layer2Band* band = FindBand(table, sb);
    // With nbal 2 the valid values are 1..3. Tested before the lookup, which is offset by one
    // because value 0 has no entry.
    if (band == nullptr || a < 1 || a >= (1 << band->nbal)) return 0;
    return band->levels[a - 1];
}

// Expects a bitrate index of 1..14, a sampling frequency index of 0..2 and at least one channel;
// ParseHeader has made sure of that before it calls.
int SelectLayer2Table(int version, int samplingFrequency, int bitrateIndex, int channels) {
    if (version == 0) return 4;
    const int perChannel = kBitrates[1][1][bitrateIndex] / channels;
    const int rate = kSampleRates[1][samplingFrequency];
    // Annex B: 32 and 48 kbit/s per channel use the low-rate tables, 56 to 80 table a, 96 and
    // more table a at 48 kHz and table b at 44.1 and 32 kHz. Rates outside the list (16 to 28
    // per channel in stereo, above 192 in mono) go with their neighbours.
    if (perChannel < 56) return rate == 32000 ? 3 : 2;
    // For two channels, 128 kbit/s is 64 per channel and gives table 0. 192 kbit/s is 96 per
    // channel and gives table 0 at 48000 Hz, but table 1 at 44100 Hz.
    if (perChannel <= 80 || rate == 48000) return 0;
    return 1;
}

// An empty stream is accepted and yields no frames, so a caller that needs output has to check the
// count as well.
bool ParseFrames(const uint8_t* data, size_t size, std::vector<FrameInfo>& frames,
                 std::string& error) {
    frames.clear();
    error.clear();
    size_t offset = 0;
    while (offset < size) {
        const size_t number = frames.size();
        if (size - offset < 4) {
            error = Fault(number, "stream ends inside a header");
            return false;
        }
        FrameInfo info;
        std::string what;
        if (!ParseHeader(data + offset, info, what)) {
            error = Fault(number, what + " at byte " + std::to_string(offset));
            return false;
        }
        // Stored before the remaining checks, so that a frame failing one of them is still in the
        // list.
        frames.push_back(info);
        if (number > 0) {
            const FrameInfo& first = frames.front();
            // Bitrate, mode and padding are not compared and may differ from frame to frame.
            if (info.version != first.version || info.layer != first.layer ||
                info.samplingFrequency != first.samplingFrequency) {
                error = Fault(number, "version, layer or sampling frequency changed");
                return false;
            }
        }
        // Must precede the reads of the CRC word and the audio data, which rely on lengthBytes
        // bytes being present.
        if (size - offset < static_cast<size_t>(info.lengthBytes)) {
            error = Fault(number, "stream ends inside the frame (" + std::to_string(size - offset) +
                                      " of " + std::to_string(info.lengthBytes) + " bytes)");
            return false;
        }
        const uint8_t* frame = data + offset;
        if (info.hasCrc) {
            info.storedCrc = static_cast<uint16_t>((frame[4] << 8) | frame[5]);
        }
        const bool ok = ParseAudioData(frame, info, what);
        // The stored copy dates from before the CRC word and the audio data were read, so it is
        // replaced, on a fault too.
        frames.back() = info;
        if (!ok) {
            error = Fault(number, what);
            return false;
        }
        offset += static_cast<size_t>(info.lengthBytes);
    }
    return true;
}

bool ReadAncillaryBytes(const uint8_t* data, size_t size, int count,
                        std::vector<std::vector<uint8_t>>& perFrame, std::string& error) {
    perFrame.clear();
    std::vector<FrameInfo> frames;
    // Success means that the frame lengths add up to size, so the loop below can find the frames
    // again by summing them.
    if (!ParseFrames(data, size, frames, error)) return false;
    size_t offset = 0;
    for (size_t number = 0; number < frames.size(); ++number) {
        const FrameInfo& f = frames[number];
        // Signed, because the audio data may reach into the last count bytes. For a frame of 418
        // bytes, count 4 and 3300 bits of audio data, 3312 - 3300 = 12 fill bits remain.
        const long fillBits = 8L * (f.lengthBytes - count) - f.audioDataBits;
        if (fillBits < 0) {
            error = Fault(number, "audio data ends " + std::to_string(-fillBits) +
                                      " bits into the last " + std::to_string(count) + " bytes");
            return false;
        }
        // The fill from the end of the audio data to the ancillary bytes is zeros.
        for (long bit = f.audioDataBits; bit < f.audioDataBits + fillBits; ++bit) {
            if ((data[offset + static_cast<size_t>(bit / 8)] >> (7 - bit % 8)) & 1) {
                error = Fault(number, "fill bit " + std::to_string(bit) + " is not zero");
                return false;
            }
        }
        const uint8_t* end = data + offset + static_cast<size_t>(f.lengthBytes);
        // Copies the bytes, one vector per frame, empty when count is 0. A count larger than the
        // frame has already failed the fillBits test, so end - count stays inside the frame.
        perFrame.emplace_back(end - count, end);
        offset += static_cast<size_t>(f.lengthBytes);
    }
    return true;
}

::testing::AssertionResult IsValidStream(const uint8_t* data, size_t size) {
    std::vector<FrameInfo> frames;
    std::string error;
    if (ParseFrames(data, size, frames, error)) {
        // The frame count is shown when an EXPECT_FALSE on this result fails.
        return ::testing::AssertionSuccess() << frames.size() << " frames";
    }
    return ::testing::AssertionFailure() << error;
}

}  // namespace HalyxMpEncoder::test
