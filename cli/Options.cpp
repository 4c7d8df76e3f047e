#include "Options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Formats.h"

namespace mpenc_cli {

namespace {

// A whole decimal number in [low, high]; nothing else (no sign, no suffix, no blanks).
bool ParseNumber(const std::string& text, long low, long high, long& value) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    value = std::strtol(text.c_str(), nullptr, 10);
    return value >= low && value <= high;
}

enum class Takes { kNothing, kValue };

struct OptionDef {
    char shortName;  // 0: long form only
    const char* longName;
    Takes takes;
};

const OptionDef kOptionDefs[] = {
    {'o', "output", Takes::kValue},    {'l', "layer", Takes::kValue},
    {'b', "bitrate", Takes::kValue},   {'m', "mode", Takes::kValue},
    {'e', "crc", Takes::kNothing},     {0, "copyright", Takes::kNothing},
    {0, "original", Takes::kNothing},  {0, "copy", Takes::kNothing},
    {0, "private", Takes::kNothing},   {0, "emphasis", Takes::kValue},
    {0, "downmix", Takes::kNothing},   {0, "no-resample", Takes::kNothing},
    {'j', "jobs", Takes::kValue},      {'q', "quiet", Takes::kNothing},
    {'v', "verbose", Takes::kNothing}, {'f', "force", Takes::kNothing},
    {'h', "help", Takes::kNothing},    {'V', "version", Takes::kNothing},
};

// Applies one recognised option; `shown` is how the user wrote its name, for messages.
bool Apply(const OptionDef& def, const std::string& shown, const std::string& value, Options& o,
           std::string& error) {
    const std::string name = def.longName;
    long number = 0;
    if (name == "output") {
        if (value.empty()) {
            error = "option " + shown + " needs a file name";
            return false;
        }
        o.output = value;
    } else if (name == "layer") {
        if (!ParseNumber(value, 1, 2, number)) {
            error = "option " + shown + " takes 1 or 2, not '" + value + "'";
            return false;
        }
        o.layer = static_cast<int>(number);
    } else if (name == "bitrate") {
        if (!ParseNumber(value, 1, 100000, number)) {
            error = "option " + shown + " takes a bitrate in kbit/s, not '" + value + "'";
            return false;
        }
        o.bitrate = static_cast<int>(number);
    } else if (name == "mode") {
        if (value == "s") {
            o.mode = kModeStereo;
        } else if (value == "j") {
            o.mode = kModeJoint;
        } else if (value == "d") {
            o.mode = kModeDual;
        } else if (value == "m") {
            o.mode = kModeMono;
        } else {
            error = "option " + shown + " takes s, j, d or m, not '" + value + "'";
            return false;
        }
    } else if (name == "emphasis") {
        if (value == "none") {
            o.emphasis = 0;
        } else if (value == "50/15") {
            o.emphasis = 1;
        } else if (value == "ccitt") {
            o.emphasis = 3;
        } else {
            error = "option " + shown + " takes none, 50/15 or ccitt, not '" + value + "'";
            return false;
        }
    } else if (name == "jobs") {
        if (!ParseNumber(value, 1, 1024, number)) {
            error =
                "option " + shown + " takes a number of jobs from 1 to 1024, not '" + value + "'";
            return false;
        }
        o.jobs = static_cast<unsigned>(number);
    } else if (name == "crc") {
        o.crc = true;
    } else if (name == "copyright") {
        o.copyright = true;
    } else if (name == "original") {
        o.original = true;
    } else if (name == "copy") {
        o.original = false;
    } else if (name == "private") {
        o.privateBit = true;
    } else if (name == "downmix") {
        o.downmix = true;
    } else if (name == "no-resample") {
        o.noResample = true;
    } else if (name == "quiet") {
        o.quiet = true;
        o.verbose = false;
    } else if (name == "verbose") {
        o.verbose = true;
        o.quiet = false;
    } else if (name == "force") {
        o.force = true;
    } else if (name == "help") {
        o.help = true;
    } else if (name == "version") {
        o.version = true;
    }
    return true;
}

const OptionDef* FindLong(const std::string& name) {
    for (const OptionDef& def : kOptionDefs) {
        if (name == def.longName) return &def;
    }
    return nullptr;
}

const OptionDef* FindShort(char c) {
    for (const OptionDef& def : kOptionDefs) {
        if (def.shortName != 0 && def.shortName == c) return &def;
    }
    return nullptr;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg[1] == '-') {
            // --name or --name=value
            const size_t eq = arg.find('=');
            const std::string name = arg.substr(2, eq == std::string::npos ? eq : eq - 2);
            const OptionDef* def = FindLong(name);
            if (def == nullptr) {
                error = "unknown option '--" + name + "'";
                return false;
            }
            std::string value;
            if (def->takes == Takes::kValue) {
                if (eq != std::string::npos) {
                    value = arg.substr(eq + 1);
                } else if (i + 1 < args.size()) {
                    value = args[++i];
                } else {
                    error = "option --" + name + " needs a value";
                    return false;
                }
            } else if (eq != std::string::npos) {
                error = "option --" + name + " takes no value";
                return false;
            }
            if (!Apply(*def, "--" + name, value, o, error)) return false;
            continue;
        }
        // A cluster of short options: -qf, -b192, -b 192.
        for (size_t k = 1; k < arg.size(); ++k) {
            const OptionDef* def = FindShort(arg[k]);
            const std::string shown = std::string("-") + arg[k];
            if (def == nullptr) {
                error = "unknown option '" + shown + "'";
                return false;
            }
            std::string value;
            if (def->takes == Takes::kValue) {
                if (k + 1 < arg.size()) {
                    value = arg.substr(k + 1);
                } else if (i + 1 < args.size()) {
                    value = args[++i];
                } else {
                    error = "option " + shown + " needs a value";
                    return false;
                }
                if (!Apply(*def, shown, value, o, error)) return false;
                break;
            }
            if (!Apply(*def, shown, value, o, error)) return false;
        }
    }
    if (o.help || o.version) return true;
    if (o.inputs.empty()) {
        error = "no input file given";
        return false;
    }
    int stdinCount = 0;
    for (const std::string& input : o.inputs) stdinCount += input == "-" ? 1 : 0;
    if (stdinCount > 1) {
        error = "standard input ('-') can be read only once";
        return false;
    }
    if (o.bitrate != 0 && !IsLayerBitrate(o.layer, o.bitrate)) {
        error = "Layer " + std::string(o.layer == 1 ? "I" : "II") + " has no " +
                std::to_string(o.bitrate) + " kbit/s; at 32000, 44100 and 48000 Hz it has " +
                JoinBitrates(Bitrates(o.layer, true)) + ", at 16000, 22050 and 24000 Hz " +
                JoinBitrates(Bitrates(o.layer, false));
        return false;
    }
    return true;
}

const char* ModeName(int mode) {
    switch (mode) {
        case kModeStereo:
            return "stereo";
        case kModeJoint:
            return "joint stereo";
        case kModeDual:
            return "dual channel";
        case kModeMono:
            return "mono";
        default:
            return "default";
    }
}

std::string HelpText() {
    return R"(Usage: mpenc [options] INPUT...

Encodes audio to MPEG-1 or MPEG-2 LSF Audio Layer I or Layer II. INPUT is any
file libsndfile reads (WAV, AIFF, FLAC, W64, RF64, CAF, ...) or - for standard
input. Each INPUT becomes its own output; several inputs encode in parallel.

Output:
  -o, --output FILE     write to FILE, or - for standard output. With several
                        inputs FILE must be an existing folder. Default: the
                        input's name with .mp2 (Layer II) or .mp1 (Layer I);
                        standard output for standard input
  -f, --force           overwrite existing output files

Stream:
  -l, --layer 1|2       Layer I or Layer II (default 2)
  -b, --bitrate KBPS    total bitrate in kbit/s. Defaults, two channels / one:
                          Layer II: 192 / 96 at 32-48 kHz, 128 / 64 at 16-24 kHz
                          Layer I:  384 / 192 at 32-48 kHz, 192 / 96 at 16-24 kHz
  -m, --mode s|j|d|m    stereo, joint stereo, dual channel or mono (default:
                        joint stereo for two channels, mono for one). Mono
                        input in a two-channel mode is duplicated; two-channel
                        input with -m m is mixed down
  -e, --crc             protect every frame with a CRC
      --copyright       set the copyright bit
      --original        mark the stream as an original (default)
      --copy            mark the stream as a copy
      --private         set the private bit
      --emphasis none|50/15|ccitt
                        the emphasis the audio carries (default none)

Input:
      --downmix         mix inputs of more than two channels down to two (or
                        to one with -m m); without it they are refused
      --no-resample     refuse input rates the format lacks instead of
                        resampling them to the nearest of 16000, 22050, 24000,
                        32000, 44100 or 48000 Hz of the same family

Running:
  -j, --jobs N          encode up to N inputs at once (default: one per
                        processor)
  -q, --quiet           print nothing but errors
  -v, --verbose         describe each input, its conversions and the stream
  -h, --help            print this help and exit
  -V, --version         print the versions of mpenc and of the library's
                        interface and exit

Exit status: 0 success, 1 an input could not be encoded (encode or I/O
failure), 2 a usage error.
)";
}

}  // namespace mpenc_cli
