/*
 * Works out from a configuration record what the encoder must do with it, then holds the encoder's
 * output to that. Expect turns the record into an ExpectedStream without asking the encoder, so a
 * wrong answer there cannot excuse itself. The harness passes that result to CheckFrame for a call
 * that should write a frame, and uses CheckUntouched for one that should write nothing. Both need
 * the whole output buffer filled with kCanary before the encode call. A mismatch ends in
 * FuzzFailure, which does not return, so later steps build on the earlier checks.
 */
#include "FuzzChecks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "RoundTrip.h"
#include "support/FrameChecker.h"

namespace HalyxMpEncoder::test {
namespace {

// Negative values are refused as well as large ones: with 2 bits, 0 to 3 fit, while -1 and 4 do
// not.
bool Fits(int32_t value, int bits) { return value >= 0 && value < (1 << bits); }

bool ListedRate(int32_t rate) {
    for (int r : kAllRates) {
        if (r == rate) return true;
    }
    return false;
}

}  // namespace

ExpectedStream Expect(const EncoderConfig& config) {
    ExpectedStream e;
    // Mode 3 makes a two-channel record single-channel too, which halves the values taken per call
    // further down.
    const bool single = config.channels == 1 || config.mode == 3;
    // With one channel the configured mode is not checked, because it is replaced by 3 below and
    // never reaches the header.
    e.widthsFit = Fits(config.privateBit, 1) && Fits(config.copyright, 1) &&
                  Fits(config.original, 1) && Fits(config.emphasis, 2) &&
                  config.emphasis != 2 &&  // reserved: no stream may carry it
                  (config.channels == 1 || Fits(config.mode, 2)) && Fits(config.modeExtension, 2);
    e.layer = config.layer;
    e.coded = config.layer == 1 || config.layer == 2;
    // An unlisted rate is no reason for refusal: the stream is expected to be labelled 44100, and
    // the version, bitrate and length checks all follow from that rate.
    e.effectiveRate = ListedRate(config.sampleRate) ? config.sampleRate : 44100;
    e.version = IsMpeg1(e.effectiveRate) ? 1 : 0;
    e.samplingFrequency = SamplingFrequencyCode(e.effectiveRate);
    // The header bit is inverted: 0 announces a CRC, so any nonzero errorProtection gives 0.
    e.protectionBit = config.errorProtection != 0 ? 0 : 1;
    // Index 14 stays in place when the bitrate is 0 or matches no entry for this rate and layer,
    // so an unknown bitrate is not refused either.
    e.bitrateIndex = 14;
    if (e.coded && config.bitrate != 0) {
        for (int index = 1; index <= 14; ++index) {
            if (BitrateKbps(e.effectiveRate, e.layer, index) == config.bitrate) {
                e.bitrateIndex = index;
                break;
            }
        }
    }
    e.privateBit = config.privateBit;
    e.mode = config.channels == 1 ? 3 : config.mode;
    e.modeExtension = config.modeExtension;
    e.copyright = config.copyright;
    e.original = config.original;
    e.emphasis = config.emphasis;
    e.slotBytes = SlotBytes(e.layer);
    e.samplesPerCall = e.coded ? SamplesPerFrame(e.layer) * (single ? 1 : 2) : 0;

    // Leaves mustAccept false. Past this point the values fit their fields, and a layer that codes
    // nothing is still accepted.
    if (!e.widthsFit) return e;
    e.mustAccept = true;
    if (e.coded) {
        StreamConfig c;
        c.sampleRate = e.effectiveRate;
        c.layer = e.layer;
        c.mode = e.mode;
        c.crc = config.errorProtection != 0;
        c.bitrateIndex = e.bitrateIndex;
        // Header, CRC and allocation fields that overflow the shortest frame are refused.
        e.mustAccept = !ExpectRefused(c);
        const long long bits = static_cast<long long>(SamplesPerFrame(e.layer)) *
                               BitrateKbps(e.effectiveRate, e.layer, e.bitrateIndex) * 1000;
        // A frame that is a whole number of slots long needs no padding. Layer 2 at 128 kbit/s and
        // 48000 Hz gives 1152 * 128000 / (48000 * 8) = 384 bytes exactly; at 44100 Hz a remainder
        // is left, so padding may occur.
        e.neverPadded = bits % (static_cast<long long>(e.effectiveRate) * 8 * e.slotBytes) == 0;
    }
    return e;
}

// Shows the record's raw values, before the fallbacks in Expect replace any of them.
std::string DescribeRecord(const EncoderConfig& config) {
    std::ostringstream s;
    s << "channels " << config.channels << ", sampleRate " << config.sampleRate << ", layer "
      << config.layer << ", errorProtection " << config.errorProtection << ", bitrate "
      << config.bitrate << ", privateBit " << config.privateBit << ", copyright "
      << config.copyright << ", original " << config.original << ", emphasis " << config.emphasis
      << ", reserved " << config.reserved << ", mode " << config.mode << ", modeExtension "
      << config.modeExtension;
    return s.str();
}

void FuzzFailure(const EncoderConfig& config, const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n  configuration: %s\n", what.c_str(),
                 DescribeRecord(config).c_str());
    std::abort();
}

void CheckUntouched(const EncoderConfig& config, const uint8_t* out, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        if (out[i] != kCanary) {
            FuzzFailure(config, "byte " + std::to_string(i) +
                                    " of the output written by a call "
                                    "that encoded nothing");
        }
    }
}

int CheckFrame(const EncoderConfig& config, const ExpectedStream& e, const uint8_t* out,
               size_t bufferBytes, int slots) {
    if (slots <= 0) FuzzFailure(config, "EncodeFrame returned " + std::to_string(slots));
    const long long length = static_cast<long long>(slots) * e.slotBytes;
    // At least four bytes are required because the header is read from them next; the upper bound
    // keeps the later loops and the parser inside the buffer.
    if (length < 4 || length > static_cast<long long>(bufferBytes)) {
        FuzzFailure(config, "frame of " + std::to_string(length) + " bytes");
    }
    const int bytes = static_cast<int>(length);
    const uint32_t h = (uint32_t{out[0]} << 24) | (uint32_t{out[1]} << 16) |
                       (uint32_t{out[2]} << 8) | uint32_t{out[3]};
    struct Field {
        const char* name;
        int shift;
        int mask;
        int expected;
    };
    // Mode, mode extension and padding are missing here because they can differ between frames of
    // one stream; they are checked separately below.
    const Field fields[] = {
        {"sync word", 20, 0xFFF, 0xFFF},
        {"version", 19, 1, e.version},
        {"layer code", 17, 3, 4 - e.layer},
        {"protection bit", 16, 1, e.protectionBit},
        {"bitrate index", 12, 15, e.bitrateIndex},
        {"sampling frequency", 10, 3, e.samplingFrequency},
        {"private bit", 8, 1, e.privateBit},
        {"copyright", 3, 1, e.copyright},
        {"original", 2, 1, e.original},
        {"emphasis", 0, 3, e.emphasis},
    };
    for (const Field& f : fields) {
        const int got = static_cast<int>((h >> f.shift) & static_cast<uint32_t>(f.mask));
        if (got != f.expected) {
            FuzzFailure(config, std::string("header ") + f.name + " " + std::to_string(got) +
                                    ", expected " + std::to_string(f.expected));
        }
    }
    const int mode = static_cast<int>((h >> 6) & 3);
    const int modeExtension = static_cast<int>((h >> 4) & 3);
    const int padding = static_cast<int>((h >> 9) & 1);
    if (e.mode == 1) {
        // Joint stereo is decided per frame; a plain stereo frame carries extension 0.
        if (mode != 1 && !(mode == 0 && modeExtension == 0)) {
            FuzzFailure(config, "joint-stereo stream has a frame with mode " +
                                    std::to_string(mode) + ", extension " +
                                    std::to_string(modeExtension));
        }
    } else if (mode != e.mode || modeExtension != e.modeExtension) {
        FuzzFailure(config, "header mode " + std::to_string(mode) + "/" +
                                std::to_string(modeExtension) + ", expected " +
                                std::to_string(e.mode) + "/" + std::to_string(e.modeExtension));
    }
    if (e.neverPadded && padding != 0) FuzzFailure(config, "padded frame at a whole slot count");

    // The length the header announces: slots of the bitrate at the rate, plus the padding slot.
    const long long bitrate = BitrateKbps(e.effectiveRate, e.layer, e.bitrateIndex) * 1000LL;
    // The division drops the fraction, and padding adds one slot. At 128 kbit/s and 44100 Hz,
    // layer 2 gives 417 or 418 bytes; layer 1 counts slots of four bytes, so 34 or 35 slots give
    // 136 or 140.
    const long long announced = e.layer == 1 ? (12 * bitrate / e.effectiveRate + padding) * 4
                                             : 144 * bitrate / e.effectiveRate + padding;
    if (announced != bytes) {
        FuzzFailure(config, "frame of " + std::to_string(bytes) + " bytes, header announces " +
                                std::to_string(announced));
    }

    // The last word of the frame may be completed with zeros; nothing after it is touched.
    const size_t wordEnd = std::min(bufferBytes, (static_cast<size_t>(bytes) + 3) / 4 * 4);
    // For a 417-byte frame wordEnd is 420: bytes 417 to 419 must be zero, and the canary must
    // survive from 420 on.
    for (size_t i = static_cast<size_t>(bytes); i < wordEnd; ++i) {
        if (out[i] != 0) {
            FuzzFailure(config, "byte " + std::to_string(i) + " after the " +
                                    std::to_string(bytes) + "-byte frame is " +
                                    std::to_string(out[i]) + ", not zero");
        }
    }
    for (size_t i = wordEnd; i < bufferBytes; ++i) {
        if (out[i] != kCanary) {
            FuzzFailure(config, "byte " + std::to_string(i) + " past the " + std::to_string(bytes) +
                                    "-byte frame's last word written");
        }
    }

    std::vector<FrameInfo> frames;
    std::string error;
    // The parser gets only the frame's own bytes, so it cannot read on into the fill. A count
    // other than one fails even without an error text.
    if (!ParseFrames(out, static_cast<size_t>(bytes), frames, error) || frames.size() != 1) {
        FuzzFailure(config, "frame checker: " + (error.empty() ? "not one frame" : error));
    }
    return bytes;
}

}  // namespace HalyxMpEncoder::test
