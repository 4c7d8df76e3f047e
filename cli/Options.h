// The command line of mpenc: what it accepts and the help text that describes it.
#pragma once

#include <string>
#include <vector>

#include "SoundFile.h"

namespace mpenc_cli {

// Channel modes as the header codes them; kModeDefault lets the input decide.
enum ChannelMode { kModeStereo = 0, kModeJoint = 1, kModeDual = 2, kModeMono = 3, kModeDefault };

// The library's two encodings: the improved one sounds better; the reference one makes the
// reference encoder's streams bit for bit, for hosts that pin them.
enum class Encoding { kImproved, kReference };

struct Options {
    std::vector<std::string> inputs;  // "-" is standard input
    std::string output;               // empty: derived from each input; "-" standard output
    int layer = 2;
    int bitrate = 0;  // kbit/s; 0 picks the default for the layer, rate and channels
    ChannelMode mode = kModeDefault;
    bool crc = false;
    bool copyright = false;
    bool original = true;
    bool privateBit = false;
    int emphasis = 0;  // header code: 0 none, 1 50/15 us, 3 CCITT J.17
    bool downmix = false;
    bool noResample = false;
    int outRate = 0;  // Hz, --rate; 0: the input's rate, or the nearest the format carries
    bool allowNonstandard = false;  // Layer II bitrate/mode pairs MPEG-1 does not allow
    Encoding encoding = Encoding::kImproved;
    std::string ancillaryFile;  // --ancillary: read into each frame's ancillary bytes
    int ancillaryBytes = 0;     // --ancillary-bytes: bytes at the end of every frame
    bool quiet = false;
    bool verbose = false;
    bool force = false;
    bool strict = false;  // refuse a truncated input instead of encoding what it holds
    bool raw = false;     // -r: inputs are headerless samples as rawInput describes them
    RawFormat rawInput{44100, 2, SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE};
    bool rawDetailGiven = false;  // a --raw-* option was given (it needs -r)
    unsigned jobs = 0;            // 0: one per processor
    bool help = false;
    bool version = false;
};

// Parses argv into options. On a usage error returns false with a one-line message.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

// The text of --help.
std::string HelpText();

// The name of a channel mode as messages print it.
const char* ModeName(int mode);

// "improved" or "reference".
const char* EncodingName(Encoding encoding);

}  // namespace mpenc_cli
