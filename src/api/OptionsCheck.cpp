#include "api/OptionsCheck.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "frame/StreamGeometry.h"
#include "tables/Bitrates.h"
#include "tables/Quantizer.h"

namespace HalyxMpEncoder {

namespace {

// The filterbanks' delay, and the 64 samples Layer I analyses each frame behind its input.
constexpr int kFilterbankDelay = 481;
constexpr int kLayer1Lag = 64;

constexpr int kRates[] = {32000, 44100, 48000, 16000, 22050, 24000};

// Writes one sentence into a caller's buffer, truncated to fit and always terminated.
class CMessage {
public:
    CMessage(char* buffer, size_t size) : buffer_(size > 0 ? buffer : nullptr), size_(size) {
        if (buffer_ != nullptr) buffer_[0] = '\0';
    }

#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    void
    Add(const char* format, ...) {
        if (buffer_ == nullptr || used_ + 1 >= size_) return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer_ + used_, size_ - used_, format, args);
        va_end(args);
        if (n < 0) return;
        used_ += static_cast<size_t>(n);
        if (used_ >= size_) used_ = size_ - 1;
    }

private:
    char* buffer_;
    size_t size_;
    size_t used_ = 0;
};

// The decimal digits of a size_t, without printf's length modifiers (the Windows C runtime
// the DLL links knows no %zu).
constexpr size_t kDecimalDigits = 21;
const char* Decimal(size_t value, char (&digits)[kDecimalDigits]) {
    char* at = digits + kDecimalDigits - 1;
    *at = '\0';
    do {
        *--at = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return at;
}

const char* LayerName(int layer) { return layer == 1 ? "Layer I" : "Layer II"; }

const char* ModeName(int mode) {
    switch (mode) {
        case MPENC_MODE_STEREO:
            return "stereo";
        case MPENC_MODE_JOINT_STEREO:
            return "joint stereo";
        case MPENC_MODE_DUAL_CHANNEL:
            return "dual channel";
        default:
            return "mono";
    }
}

bool IsMpeg1(int rate) { return rate == 32000 || rate == 44100 || rate == 48000; }

const int* BitrateRow(int layer, int rate) {
    return kBitrateTable[IsMpeg1(rate) ? 1 : 0][layer - 1];
}

bool InRow(int layer, int rate, int bitrate) {
    const int* row = BitrateRow(layer, rate);
    for (int i = 1; i < 15; ++i) {
        if (row[i] == bitrate) return true;
    }
    return false;
}

// The Layer II pairs ISO/IEC 11172-3 does not allow (the footnotes of its table of allowed
// bitrate/mode combinations); the lower sampling frequencies of ISO/IEC 13818-3 allow all.
bool IsNonstandardPair(int layer, int rate, int mode, int bitrate) {
    if (layer != 2 || !IsMpeg1(rate)) return false;
    if (mode == MPENC_MODE_MONO) {
        return bitrate == 224 || bitrate == 256 || bitrate == 320 || bitrate == 384;
    }
    return bitrate == 32 || bitrate == 48 || bitrate == 56 || bitrate == 80;
}

// Whole slots of the configuration's unpadded frame, as the encoder sizes it.
int WholeSlotsOf(int layer, int rate, int bitrate) {
    return WholeSlots(AverageSlots(layer, rate / 1000.0, bitrate));
}

// Bits every frame spends before any sample: header, CRC word and the allocation fields, at
// the narrowest joint-stereo bound (4) the per-frame decision can fall back to. Only Layer I
// can run short: Layer II's shortest frame (32 kbit/s at 48 kHz, 96 bytes) holds the fields
// of its table, the narrowest of all. The encoder refuses what does not fit.
bool FixedFieldsFit(int layer, int rate, int mode, int crc, int bitrate) {
    if (layer != 1) return true;
    const int channels = mode == MPENC_MODE_MONO ? 1 : 2;
    const int bound = mode == MPENC_MODE_JOINT_STEREO ? JointStereoBound(layer, 0) : kSubbands;
    return FixedFieldBitsLayer1(CrcBits(crc), channels, bound) <=
           WholeSlotsOf(layer, rate, bitrate) * SlotBits(layer);
}

// The bitrates of the row that the rest of the configuration allows: the pair rule unless
// non-standard pairs are allowed, and the fixed fields.
void ListAllowedBitrates(CMessage& m, const mpenc_options& o, int mode) {
    const int* row = BitrateRow(o.layer, o.sample_rate);
    const char* separator = "";
    for (int i = 1; i < 15; ++i) {
        if (o.allow_nonstandard == 0 && IsNonstandardPair(o.layer, o.sample_rate, mode, row[i]))
            continue;
        if (!FixedFieldsFit(o.layer, o.sample_rate, mode, o.crc, row[i])) continue;
        m.Add("%s%d", separator, row[i]);
        separator = ", ";
    }
}

// The fields that stand alone: encoding, layer, rate, channels, mode and the flags. OK with the
// resolved channel mode in mode, else the error and its message.
int CheckFields(const mpenc_options& o, CMessage& m, int& mode) {
    if (o.encoding != MPENC_ENCODING_REFERENCE && o.encoding != MPENC_ENCODING_IMPROVED) {
        m.Add("encoding %d: allowed %d (MPENC_ENCODING_REFERENCE) and %d (MPENC_ENCODING_IMPROVED)",
              o.encoding, MPENC_ENCODING_REFERENCE, MPENC_ENCODING_IMPROVED);
        return MPENC_ERR_ENCODING;
    }
    if (o.layer != 1 && o.layer != 2) {
        m.Add("layer %d: allowed 1 and 2", o.layer);
        return MPENC_ERR_LAYER;
    }
    bool knownRate = false;
    for (int rate : kRates) knownRate = knownRate || rate == o.sample_rate;
    if (!knownRate) {
        m.Add(
            "sample_rate %d Hz: allowed 32000, 44100, 48000 (MPEG-1) and 16000, 22050, 24000 "
            "(MPEG-2); resample other rates first",
            o.sample_rate);
        return MPENC_ERR_SAMPLE_RATE;
    }
    if (o.channels != 1 && o.channels != 2) {
        m.Add("channels %d: allowed 1 and 2; mix other counts down first", o.channels);
        return MPENC_ERR_CHANNELS;
    }
    if (o.mode < MPENC_MODE_AUTO || o.mode > MPENC_MODE_MONO) {
        m.Add(
            "mode %d: allowed -1 (auto), 0 (stereo), 1 (joint stereo), 2 (dual channel) and "
            "3 (mono)",
            o.mode);
        return MPENC_ERR_MODE;
    }
    mode = o.mode;
    if (mode == MPENC_MODE_AUTO) mode = o.channels == 1 ? MPENC_MODE_MONO : MPENC_MODE_JOINT_STEREO;
    if ((mode == MPENC_MODE_MONO) != (o.channels == 1)) {
        // The encoder neither mixes two channels down nor doubles one.
        m.Add("mode %d (%s) with channels %d: %s takes %s", mode, ModeName(mode), o.channels,
              ModeName(mode), mode == MPENC_MODE_MONO ? "1 channel" : "2 channels");
        return MPENC_ERR_MODE_CHANNELS;
    }
    const struct {
        const char* name;
        int value;
    } flags[] = {{"crc", o.crc},
                 {"private_bit", o.private_bit},
                 {"copyright", o.copyright},
                 {"original", o.original},
                 {"allow_nonstandard", o.allow_nonstandard}};
    for (const auto& flag : flags) {
        if (flag.value != 0 && flag.value != 1) {
            m.Add("%s %d: allowed 0 and 1", flag.name, flag.value);
            return MPENC_ERR_FLAG;
        }
    }
    if (o.emphasis != MPENC_EMPHASIS_NONE && o.emphasis != MPENC_EMPHASIS_50_15 &&
        o.emphasis != MPENC_EMPHASIS_CCITT_J17) {
        m.Add("emphasis %d%s: allowed 0 (none), 1 (50/15 us) and 3 (CCITT J.17)", o.emphasis,
              o.emphasis == 2 ? " is reserved" : "");
        return MPENC_ERR_EMPHASIS;
    }
    return MPENC_OK;
}

// The bitrate in its row, the pair rule, the fixed fields and the ancillary bytes.
int CheckBitrate(const mpenc_options& o, int mode, CMessage& m) {
    if (!InRow(o.layer, o.sample_rate, o.bitrate)) {
        m.Add("bitrate %d kbit/s is not a %s bitrate at %d Hz; allowed in %s: ", o.bitrate,
              LayerName(o.layer), o.sample_rate, ModeName(mode));
        ListAllowedBitrates(m, o, mode);
        return MPENC_ERR_BITRATE;
    }
    if (o.allow_nonstandard == 0 && IsNonstandardPair(o.layer, o.sample_rate, mode, o.bitrate)) {
        m.Add(
            "bitrate %d kbit/s in %s is a Layer II pair that ISO/IEC 11172-3 does not allow "
            "(some decoders, libmad among them, refuse it); allowed in %s at %d Hz: ",
            o.bitrate, ModeName(mode), ModeName(mode), o.sample_rate);
        ListAllowedBitrates(m, o, mode);
        m.Add("; set allow_nonstandard to encode it anyway");
        return MPENC_ERR_NONSTANDARD;
    }
    if (!FixedFieldsFit(o.layer, o.sample_rate, mode, o.crc, o.bitrate)) {
        m.Add(
            "bitrate %d kbit/s: a %s frame at %d Hz in %s%s is too short for its header and "
            "allocation fields; allowed: ",
            o.bitrate, LayerName(o.layer), o.sample_rate, ModeName(mode),
            o.crc != 0 ? " with CRC" : "");
        ListAllowedBitrates(m, o, mode);
        return MPENC_ERR_FRAME_TOO_SHORT;
    }
    // Whole bytes of the unpadded frame: the ancillary bytes and the fixed fields share them.
    const int slotBytes = SlotBits(o.layer) / 8;
    const int frameBytes = WholeSlotsOf(o.layer, o.sample_rate, o.bitrate) * slotBytes;
    const int maxAncillary = frameBytes - MPENC_ANCILLARY_RESERVE;
    if (o.ancillary_bytes < 0 || (o.ancillary_bytes > 0 && o.ancillary_bytes > maxAncillary)) {
        m.Add(
            "ancillary_bytes %d: a %s frame at %d kbit/s and %d Hz has %d bytes, of which %d "
            "stay for the header and allocation fields; allowed 0 to %d",
            o.ancillary_bytes, LayerName(o.layer), o.bitrate, o.sample_rate, frameBytes,
            MPENC_ANCILLARY_RESERVE, maxAncillary > 0 ? maxAncillary : 0);
        return MPENC_ERR_ANCILLARY_BYTES;
    }

    return MPENC_OK;
}

// What the encoder is configured with, from options already checked.
void FillChecked(const mpenc_options& o, int mode, CheckedOptions& checked) {
    const int slotBytes = SlotBits(o.layer) / 8;
    checked.options = o;
    checked.options.mode = mode;
    EncoderConfig& c = checked.config;
    std::memset(&c, 0, sizeof(c));
    c.channels = o.channels;
    c.sampleRate = o.sample_rate;
    c.layer = o.layer;
    c.errorProtection = o.crc;
    c.bitrate = o.bitrate;
    c.privateBit = o.private_bit;
    c.copyright = o.copyright;
    c.original = o.original;
    c.emphasis = o.emphasis;
    c.mode = mode;
    c.modeExtension = 0;
    checked.frameSamples = FrameSamples(o.layer);
    checked.delay = kFilterbankDelay + (o.layer == 1 ? kLayer1Lag : 0);
    checked.maxFrameBytes =
        static_cast<size_t>(WholeSlotsOf(o.layer, o.sample_rate, o.bitrate) + 1) * slotBytes;
}

}  // namespace

int CheckOptions(const mpenc_options* options, CheckedOptions& checked, char* message,
                 size_t messageSize) noexcept {
    CMessage m(message, messageSize);
    if (options == nullptr) {
        m.Add("options is null");
        return MPENC_ERR_NULL;
    }
    // The previous revision's record ends before ancillary_bytes: read it with that field 0.
    mpenc_options full;
    if (options->size == kOptionsRevision1Size) {
        std::memset(&full, 0, sizeof(full));
        std::memcpy(&full, options, kOptionsRevision1Size);
        full.size = sizeof(full);
        options = &full;
    }
    if (options->size != sizeof(mpenc_options)) {
        // A record of another revision: fields past the end of one, or missing, would be read
        // as garbage.
        // Printed whole: a size past 32 bits must not be shown as the record's own.
        char given[kDecimalDigits];
        m.Add(
            "options size %s: this library reads records of %u bytes; fill the record with "
            "mpenc_options_init",
            Decimal(options->size, given), static_cast<unsigned>(sizeof(mpenc_options)));
        return MPENC_ERR_OPTIONS_SIZE;
    }
    const mpenc_options& o = *options;
    int mode = MPENC_MODE_AUTO;
    int status = CheckFields(o, m, mode);
    if (status == MPENC_OK) status = CheckBitrate(o, mode, m);
    if (status == MPENC_OK) FillChecked(o, mode, checked);
    return status;
}

}  // namespace HalyxMpEncoder
