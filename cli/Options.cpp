/*
 * Turns the command-line arguments into a filled Options, or into false with one error text.
 * ParseOptions sorts the arguments into inputs and options; the long and short parsers look a name
 * up in the table kOptionDefs, settle where its value comes from, and call the row's setter, which
 * checks the value and stores it in the Options passed along by reference. Checks that involve
 * several options wait for CheckOptions, which runs after the last argument because options may
 * come in any order. A failure may leave the Options partly filled, so it is to be used only after
 * success.
 */
#include "Options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Formats.h"

namespace mpenc_cli {

namespace {

// A whole decimal number in [low, high]; nothing else (no sign, no suffix, no blanks).
bool ParseNumber(const std::string& text, long low, long high, long& value) {
    // Nine digits are at most 999999999, which fits even a 32-bit long, so strtol cannot overflow
    // and errno need not be read. The length counts leading zeros too: "0000000192" is refused.
    if (text.empty() || text.size() > 9) return false;
    // strtol itself would skip leading blanks, take a sign and stop quietly at a suffix, so " 5",
    // "+5" and "5x" have to be turned away here.
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    // Base 10 is explicit so that "010" is ten and not octal eight. The value is stored before the
    // range test: after a false return it may hold an out-of-range number, and callers must not
    // use it.
    value = std::strtol(text.c_str(), nullptr, 10);
    return value >= low && value <= high;
}

// Tells the parsers whether to look for a value before calling the setter; with kNothing the
// setter is handed an empty string.
enum class Takes { kNothing, kValue };

// Applies one option's value; `shown` is how the user wrote its name, for messages. Returns
// false with a usage error when the value is not one the option takes.
using Setter = bool (*)(const std::string& shown, const std::string& value, Options& o,
                        std::string& error);

// One spelling of an option. The long name is stored without its leading dashes, since
// ParseLongOption strips them before the lookup.
struct OptionDef {
    char shortName;  // 0: long form only
    const char* longName;
    Takes takes;
    Setter set;
};

// A flag that sets one field to a fixed value.
template <typename T, T Options::*Field, T Value>
bool SetTo(const std::string&, const std::string&, Options& o, std::string&) {
    // Field and Value are template arguments, so each instantiation is an ordinary function with
    // the Setter signature and fits in the table beside the handwritten ones. It cannot fail and
    // leaves the error text alone.
    o.*Field = Value;
    return true;
}
// Shorthand for the common case of setting a bool to true. A flag that clears a field or sets an
// enum names SetTo directly, as --copy and --reference do.
template <bool Options::*Field>
constexpr Setter kSetFlag = SetTo<bool, Field, true>;

// A whole number in [low, high] for an option; `what` says what it takes in the message.
bool Number(const std::string& shown, const std::string& value, long low, long high,
            const std::string& what, long& number, std::string& error) {
    // A rejected number may already have been stored, which is why the setters pass a local
    // variable and copy it into Options only on success. The message for "-l 3" reads: option -l
    // takes 1 or 2, not '3'.
    if (ParseNumber(value, low, high, number)) return true;
    error = "option " + shown + " takes " + what + ", not '" + value + "'";
    return false;
}

// One of the named values of an option.
struct Choice {
    // The value is a plain int so that one Choose serves libsndfile constants, header codes and
    // enums alike; setters for enum fields cast it back.
    const char* name;
    int value;
};

// The match is exact and case-sensitive, and the chosen value stays untouched when nothing
// matches. N is deduced from the array, so a row can be added without adjusting a count, but the
// list shown in the message is separate text and has to be extended by hand.
template <size_t N>
bool Choose(const std::string& shown, const std::string& value, const Choice (&choices)[N],
            const char* list, int& chosen, std::string& error) {
    for (const Choice& choice : choices) {
        if (value == choice.name) {
            chosen = choice.value;
            return true;
        }
    }
    error = "option " + shown + " takes " + list + ", not '" + value + "'";
    return false;
}

// An empty name, as from "--output=", must not get through: an empty output field means that no -o
// was given, and the tool would then quietly pick a default name.
bool SetOutput(const std::string& shown, const std::string& value, Options& o, std::string& error) {
    if (value.empty()) {
        error = "option " + shown + " needs a file name";
        return false;
    }
    o.output = value;
    return true;
}

// The range check comes before the narrowing to int, so only 1 or 2 reaches the field that later
// picks the bitrate table and the default extension.
bool SetLayer(const std::string& shown, const std::string& value, Options& o, std::string& error) {
    long number = 0;
    if (!Number(shown, value, 1, 2, "1 or 2", number, error)) return false;
    o.layer = static_cast<int>(number);
    return true;
}

// "192" or, as ffmpeg and sox users write it, "192k".
bool SetBitrate(const std::string& shown, const std::string& value, Options& o,
                std::string& error) {
    // Just one trailing k is removed. "k" alone leaves an empty string and "192kk" leaves "192k",
    // and ParseNumber refuses both.
    std::string digits = value;
    if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) digits.pop_back();
    long number = 0;
    // The range is deliberately loose: in "-b 448 -l 1" the layer is not known yet, so
    // CheckOptions decides whether the layer has this bitrate. The lower bound of 1 matters,
    // because 0 in the field stands for no bitrate given.
    if (!ParseNumber(digits, 1, 100000, number)) {
        error = "option " + shown + " takes a bitrate in kbit/s (192 or 192k), not '" + value + "'";
        return false;
    }
    o.bitrate = static_cast<int>(number);
    return true;
}

// A sampling rate in Hz, "48000", or in kHz as sox and ffmpeg users write it, "48k" or
// "44.1k" (at most three decimals: the value stays a whole number of Hz).
bool ParseRate(const std::string& text, long low, long high, long& hz) {
    // The emptiness test has to come first, as back() on an empty string is undefined. Text
    // without a k is taken as plain Hz and may hold digits only, so "44100.5" is refused.
    if (text.empty() || (text.back() != 'k' && text.back() != 'K')) {
        return ParseNumber(text, low, high, hz);
    }
    const std::string kilo = text.substr(0, text.size() - 1);
    const size_t dot = kilo.find('.');
    // Without a dot, find returns npos and substr then takes the whole string, so "48k" gives the
    // whole part "48".
    const std::string whole = kilo.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : kilo.substr(dot + 1);
    // A dot must be followed by one to three digits: "44.k" and "44.1234k" are refused. ".5k"
    // passes this line but fails below, because its whole part is empty.
    if (dot != std::string::npos && (fraction.empty() || fraction.size() > 3)) return false;
    long thousands = 0;
    long rest = 0;
    // Padding on the right turns the decimals into Hz. "44.1k" gives "100" and so 44 * 1000 + 100
    // = 44100; "22.05k" gives "050" and so 22050; with no decimals it is "000".
    fraction.resize(3, '0');
    if (!ParseNumber(whole, 0, high / 1000, thousands) || !ParseNumber(fraction, 0, 999, rest)) {
        return false;
    }
    hz = thousands * 1000 + rest;
    // The bound on the whole part is only coarse, so the sum is tested again: with a high of
    // 768000, "768.5k" passes as 768 but its 768500 is refused here, as is "0k" when low is 1.
    return hz >= low && hz <= high;
}

bool SetRate(const std::string& shown, const std::string& value, Options& o, std::string& error) {
    long number = 0;
    // The upper limit of 1000000 keeps the number within int for the cast. ParseRate must come
    // first, since number has no meaning for the second test unless it succeeded.
    if (!ParseRate(value, 1, 1000000, number) || !IsSupportedRate(static_cast<int>(number))) {
        error = "option " + shown +
                " takes 16000, 22050, 24000, 32000, 44100 or 48000 (or 16k ... 48k), not '" +
                value + "'";
        return false;
    }
    o.outRate = static_cast<int>(number);
    return true;
}

// Unlike --rate, this accepts rates the stream cannot have, because it describes the input, which
// may be resampled later.
bool SetRawRate(const std::string& shown, const std::string& value, Options& o,
                std::string& error) {
    long number = 0;
    if (!ParseRate(value, 1, 768000, number)) {
        error =
            "option " + shown + " takes a sampling rate in Hz (48000 or 48k), not '" + value + "'";
        return false;
    }
    o.rawInput.rate = static_cast<int>(number);
    // Records that a --raw-* option was used, so that CheckOptions can refuse it without --raw. It
    // cannot be checked here, as -r may still follow.
    o.rawDetailGiven = true;
    return true;
}

bool SetRawChannels(const std::string& shown, const std::string& value, Options& o,
                    std::string& error) {
    // The limits passed to Number and the ones in its message are separate, and must be changed
    // together.
    long number = 0;
    if (!Number(shown, value, 1, 64, "a number of channels from 1 to 64", number, error)) {
        return false;
    }
    o.rawInput.channels = static_cast<int>(number);
    o.rawDetailGiven = true;
    return true;
}

// The sample types of headerless input, as libsndfile's subtypes.
bool SetRawFormat(const std::string& shown, const std::string& value, Options& o,
                  std::string& error) {
    static const Choice kTypes[] = {{"s8", SF_FORMAT_PCM_S8},  {"u8", SF_FORMAT_PCM_U8},
                                    {"s16", SF_FORMAT_PCM_16}, {"s24", SF_FORMAT_PCM_24},
                                    {"s32", SF_FORMAT_PCM_32}, {"f32", SF_FORMAT_FLOAT},
                                    {"f64", SF_FORMAT_DOUBLE}};
    int type = 0;
    if (!Choose(shown, value, kTypes, "s8, u8, s16, s24, s32, f32 or f64", type, error)) {
        return false;
    }
    // The old subtype is cleared first because libsndfile's subtypes are numbers, not flags: s8 is
    // 1 and s16 is 2, and or-ing them would give 3, which is s24. The other bits stay, so
    // --raw-format and --raw-endian work in either order.
    o.rawInput.format = (o.rawInput.format & ~SF_FORMAT_SUBMASK) | type;
    o.rawDetailGiven = true;
    return true;
}

bool SetRawEndian(const std::string& shown, const std::string& value, Options& o,
                  std::string& error) {
    static const Choice kOrders[] = {{"little", SF_ENDIAN_LITTLE}, {"big", SF_ENDIAN_BIG}};
    int order = 0;
    if (!Choose(shown, value, kOrders, "little or big", order, error)) return false;
    // Clearing the old order matters here too: libsndfile's little and big bits set together mean
    // the byte order of the host's processor.
    o.rawInput.format = (o.rawInput.format & ~SF_FORMAT_ENDMASK) | order;
    o.rawDetailGiven = true;
    return true;
}

// Zero is refused because Run reads a jobs field of 0 as one thread per processor. The upper limit
// is not the thread count: Run also caps that at the number of jobs.
bool SetJobs(const std::string& shown, const std::string& value, Options& o, std::string& error) {
    long number = 0;
    if (!Number(shown, value, 1, 1024, "a number of jobs from 1 to 1024", number, error)) {
        return false;
    }
    o.jobs = static_cast<unsigned>(number);
    return true;
}

bool SetMode(const std::string& shown, const std::string& value, Options& o, std::string& error) {
    // Choose compares whole strings, so the short and the long spelling each need a row.
    static const Choice kModes[] = {
        {"s", kModeStereo}, {"stereo", kModeStereo}, {"j", kModeJoint}, {"joint", kModeJoint},
        {"d", kModeDual},   {"dual", kModeDual},     {"m", kModeMono},  {"mono", kModeMono}};
    int mode = 0;
    if (!Choose(shown, value, kModes, "s, j, d or m (stereo, joint, dual, mono)", mode, error)) {
        return false;
    }
    o.mode = static_cast<ChannelMode>(mode);
    return true;
}

// The header's emphasis codes; 2 is reserved. The one-letter names are twolame's and lame's.
bool SetEmphasis(const std::string& shown, const std::string& value, Options& o,
                 std::string& error) {
    static const Choice kEmphases[] = {{"n", 0},     {"none", 0}, {"5", 1},
                                       {"50/15", 1}, {"c", 3},    {"ccitt", 3}};
    // The field can be passed directly because it is an int and Choose writes it only on a match,
    // so a bad value leaves the earlier setting. The hint about the CRC is added for the short
    // spelling alone; --emphasis and --deemphasis get the plain message.
    if (Choose(shown, value, kEmphases, "n, 5 or c (none, 50/15, ccitt)", o.emphasis, error)) {
        return true;
    }
    // -e once asked for a CRC: say where that went.
    if (shown == "-e") error += "; a CRC is -p (--protect)";
    return false;
}

bool SetEncoding(const std::string& shown, const std::string& value, Options& o,
                 std::string& error) {
    // --reference writes the same field through SetTo, so whichever of the two options comes last
    // decides.
    static const Choice kEncodings[] = {{"improved", static_cast<int>(Encoding::kImproved)},
                                        {"reference", static_cast<int>(Encoding::kReference)}};
    int encoding = 0;
    if (!Choose(shown, value, kEncodings, "improved or reference", encoding, error)) return false;
    o.encoding = static_cast<Encoding>(encoding);
    return true;
}

bool SetAncillary(const std::string& shown, const std::string& value, Options& o,
                  std::string& error) {
    // CheckOptions takes an empty name as no --ancillary given, so an empty value has to be
    // refused here rather than stored.
    if (value.empty() || value == "-") {
        error = "option " + shown + " takes the name of a file (standard input is not read for it)";
        return false;
    }
    o.ancillaryFile = value;
    return true;
}

bool SetAncillaryBytes(const std::string& shown, const std::string& value, Options& o,
                       std::string& error) {
    long number = 0;
    // Zero is accepted here, but CheckOptions refuses it together with --ancillary, since no byte
    // of the file would then be carried.
    if (!Number(shown, value, 0, 4096, "a number of bytes per frame from 0 to 4096", number,
                error)) {
        return false;
    }
    o.ancillaryBytes = static_cast<int>(number);
    return true;
}

// --quiet and --verbose cancel each other: the last one given wins.
bool SetQuiet(const std::string&, const std::string&, Options& o, std::string&) {
    // Both fields are written so that these two setters never leave both true: "-qv" ends verbose
    // and "-vq" ends quiet.
    o.quiet = true;
    o.verbose = false;
    return true;
}

bool SetVerbose(const std::string&, const std::string&, Options& o, std::string&) {
    o.verbose = true;
    o.quiet = false;
    return true;
}

// One row per spelling, so aliases such as --protect and --crc share a setter. The lookups return
// the first match, so a repeated name would hide the later row. The Takes column must fit the
// setter: a value setter marked kNothing would get an empty string. kHelpText is written
// separately and needs its own entry for a new option.
const OptionDef kOptionDefs[] = {
    {'o', "output", Takes::kValue, SetOutput},
    {'l', "layer", Takes::kValue, SetLayer},
    {'b', "bitrate", Takes::kValue, SetBitrate},
    {'m', "mode", Takes::kValue, SetMode},
    {'p', "protect", Takes::kNothing, kSetFlag<&Options::crc>},
    {0, "crc", Takes::kNothing, kSetFlag<&Options::crc>},
    {0, "copyright", Takes::kNothing, kSetFlag<&Options::copyright>},
    {0, "original", Takes::kNothing, kSetFlag<&Options::original>},
    {0, "copy", Takes::kNothing, SetTo<bool, &Options::original, false>},
    {0, "private", Takes::kNothing, kSetFlag<&Options::privateBit>},
    {'e', "deemphasis", Takes::kValue, SetEmphasis},
    {0, "emphasis", Takes::kValue, SetEmphasis},
    {0, "downmix", Takes::kNothing, kSetFlag<&Options::downmix>},
    {0, "strict", Takes::kNothing, kSetFlag<&Options::strict>},
    {0, "no-resample", Takes::kNothing, kSetFlag<&Options::noResample>},
    {0, "rate", Takes::kValue, SetRate},
    {0, "allow-nonstandard", Takes::kNothing, kSetFlag<&Options::allowNonstandard>},
    {0, "encoding", Takes::kValue, SetEncoding},
    {0, "reference", Takes::kNothing, SetTo<Encoding, &Options::encoding, Encoding::kReference>},
    {0, "ancillary", Takes::kValue, SetAncillary},
    {0, "ancillary-bytes", Takes::kValue, SetAncillaryBytes},
    {'r', "raw", Takes::kNothing, kSetFlag<&Options::raw>},
    {0, "raw-rate", Takes::kValue, SetRawRate},
    {0, "raw-channels", Takes::kValue, SetRawChannels},
    {0, "raw-format", Takes::kValue, SetRawFormat},
    {0, "raw-endian", Takes::kValue, SetRawEndian},
    {'j', "jobs", Takes::kValue, SetJobs},
    {'q', "quiet", Takes::kNothing, SetQuiet},
    {'v', "verbose", Takes::kNothing, SetVerbose},
    {'f', "force", Takes::kNothing, kSetFlag<&Options::force>},
    {'h', "help", Takes::kNothing, kSetFlag<&Options::help>},
    {'V', "version", Takes::kNothing, kSetFlag<&Options::version>},
};

// Names must match in full: "--out" is unknown and is not taken as a short form of --output. The
// pointer refers to the static table and stays valid.
const OptionDef* FindLong(const std::string& name) {
    for (const OptionDef& def : kOptionDefs) {
        if (name == def.longName) return &def;
    }
    return nullptr;
}

// Long-only rows hold 0 as their short name. Without the first test a null character would match
// the first of them, --crc.
const OptionDef* FindShort(char c) {
    for (const OptionDef& def : kOptionDefs) {
        if (def.shortName != 0 && def.shortName == c) return &def;
    }
    return nullptr;
}

// The value of an option written apart from its name: the next argument.
bool NextArgument(const std::vector<std::string>& args, size_t& i, const std::string& shown,
                  std::string& value, std::string& error) {
    // The index is the caller's, so advancing it makes ParseOptions skip the value. Whatever comes
    // next is taken, even with a leading dash: "-o -" must work for standard output, and "-o -v"
    // therefore names a file "-v".
    if (i + 1 < args.size()) {
        value = args[++i];
        return true;
    }
    error = "option " + shown + " needs a value";
    return false;
}

// --name or --name=value; a value written apart is taken from the next argument.
bool ParseLongOption(const std::vector<std::string>& args, size_t& i, Options& o,
                     std::string& error) {
    // This reference stays on the option's own argument even after NextArgument has moved i on.
    const std::string& arg = args[i];
    const size_t eq = arg.find('=');
    // The name lies between the dashes and the first equals sign: in "--bitrate=192" the sign is
    // at index 9, so 9 - 2 = 7 characters are taken. With no sign, npos as the count takes the
    // rest.
    const std::string name = arg.substr(2, eq == std::string::npos ? eq : eq - 2);
    const std::string shown = "--" + name;
    const OptionDef* def = FindLong(name);
    if (def == nullptr) {
        error = "unknown option '" + shown + "'";
        return false;
    }
    std::string value;
    // The split is at the first equals sign, so "--output=a=b.mp2" keeps "a=b.mp2". An empty value
    // after the sign goes to the setter as it is; the next argument is fetched only when there is
    // no sign.
    if (def->takes == Takes::kValue) {
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (!NextArgument(args, i, shown, value, error)) {
            return false;
        }
    } else if (eq != std::string::npos) {
        // Even an empty value is refused, so "--force=" is an error rather than a flag.
        error = "option " + shown + " takes no value";
        return false;
    }
    return def->set(shown, value, o, error);
}

// A cluster of short options: -qf, -b192, -b 192. An option that takes a value ends it.
bool ParseShortOptions(const std::vector<std::string>& args, size_t& i, Options& o,
                       std::string& error) {
    const std::string& arg = args[i];
    // Starts after the dash; ParseOptions sends arguments here only if they have at least one more
    // character.
    for (size_t k = 1; k < arg.size(); ++k) {
        const OptionDef* def = FindShort(arg[k]);
        const std::string shown = std::string("-") + arg[k];
        if (def == nullptr) {
            error = "unknown option '" + shown + "'";
            return false;
        }
        // Flags take effect letter by letter, so in "-qx" quiet is already set when the unknown x
        // ends the parse with an error.
        if (def->takes == Takes::kNothing) {
            if (!def->set(shown, {}, o, error)) return false;
            continue;
        }
        // The rest of the cluster is the value, even if it looks like flags: "-qb192" sets quiet
        // and then 192, while "-of" writes to a file named "f". Only when nothing is left, as in
        // "-fo out.mp2", is the next argument used. An equals sign is not skipped, so "-b=192"
        // fails on "=192".
        std::string value = arg.substr(k + 1);
        if (value.empty() && !NextArgument(args, i, shown, value, error)) return false;
        return def->set(shown, value, o, error);
    }
    return true;
}

// What the options say together: inputs given, standard input once, a bitrate of the layer.
bool CheckOptions(const Options& o, std::string& error) {
    // They print and exit: an input beside them would be dropped without a word.
    if (o.help || o.version) {
        // Returns before the checks below, so --help works without an input and beside options
        // that would otherwise contradict each other.
        if (o.inputs.empty()) return true;
        error = std::string(o.help ? "--help" : "--version") +
                " takes no input files; it prints and exits, encoding nothing";
        return false;
    }
    if (o.inputs.empty()) {
        error = "no input file given";
        return false;
    }
    // The reverse is allowed: a byte count without a file reserves zero bytes in each frame.
    if (!o.ancillaryFile.empty() && o.ancillaryBytes == 0) {
        error = "--ancillary needs --ancillary-bytes N, the bytes of the file each frame carries";
        return false;
    }
    // A separate flag is needed because the values cannot tell: "--raw-rate 44100" repeats the
    // default but is still a mistake without --raw.
    if (o.rawDetailGiven && !o.raw) {
        error = "the --raw-* options describe headerless input; add -r (--raw) to read it";
        return false;
    }
    // Two "-" inputs would share one stream, and the first job to read it would leave nothing for
    // the other. A "-" after "--" counts as well.
    int stdinCount = 0;
    for (const std::string& input : o.inputs) stdinCount += input == "-" ? 1 : 0;
    if (stdinCount > 1) {
        error = "standard input ('-') can be read only once";
        return false;
    }
    // No input has been opened yet, so the sampling rate may still be unknown. The test therefore
    // goes by the layer alone, and the message lists the bitrates of both rate groups.
    if (o.bitrate != 0 && !IsLayerBitrate(o.layer, o.bitrate)) {
        error = "Layer " + std::string(o.layer == 1 ? "I" : "II") + " has no " +
                std::to_string(o.bitrate) + " kbit/s; at 32000, 44100 and 48000 Hz it has " +
                JoinBitrates(Bitrates(o.layer, true)) + ", at 16000, 22050 and 24000 Hz " +
                JoinBitrates(Bitrates(o.layer, false));
        return false;
    }
    return true;
}

}  // namespace

// Options and inputs may be mixed: "a.wav -l 1 b.wav" gives two inputs, both encoded as Layer I.
// When an option is repeated, the later value replaces the earlier one.
bool ParseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The length test lets arg[1] be read further down, and makes an empty argument an input.
        // A lone "-" is an input too, meaning standard input.
        if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            o.inputs.push_back(arg);
        } else if (arg == "--") {
            // Must be recognized before the long options, where it would be looked up as an empty
            // name and refused. Later arguments are inputs whatever they look like, including a
            // second "--".
            optionsEnded = true;
        } else if (!(arg[1] == '-' ? ParseLongOption(args, i, o, error)
                                   : ParseShortOptions(args, i, o, error))) {
            return false;
        }
    }
    return CheckOptions(o, error);
}

// Takes an int, so values outside the four modes are possible and yield "default". The strings are
// literals, so the caller need not copy or free them.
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

// Any value other than kReference is reported as "improved", so a third encoding would need its
// own case here.
const char* EncodingName(Encoding encoding) {
    return encoding == Encoding::kReference ? "reference" : "improved";
}

// The text of --help, as the tool prints it.
constexpr char kHelpText[] = R"(Usage: mpenc [options] INPUT...
       mpenc [options] INPUT OUTPUT.mp2

Encodes audio to MPEG-1 or MPEG-2 LSF Audio Layer I or Layer II. INPUT is any
file libsndfile reads (WAV, AIFF, FLAC, W64, RF64, CAF, ...) or - for standard
input. Each INPUT becomes its own output; several inputs encode in parallel.
A second name ending in .mp2, .mp1, .mpa, .m2a or .m1a names the output, as
in lame and twolame, unless it is a sound file of another format.

Output:
  -o, --output FILE     write to FILE, or - for standard output. With several
                        inputs FILE must be an existing folder. Default: the
                        input's name with .mp2 (Layer II) or .mp1 (Layer I);
                        standard output for standard input. /dev/stdout,
                        /dev/fd/N (a shell's >(cmd)), named pipes and devices
                        are written as - is; a terminal is refused. A FILE
                        ending in .wav is a RIFF/WAVE file holding the stream
                        (format tag 0x0050, MPEG-1 wave format fields, fact
                        chunk), as broadcast playout systems keep MPEG audio;
                        it must be a file, not a pipe or device
  -f, --force           overwrite existing output files. A symbolic link is
                        written through and stays a link; the file keeps its
                        mode and, where allowed, its owner. A file with other
                        names, or whose owner cannot be kept, is overwritten
                        in place once the encode has succeeded. An output
                        that is one of the inputs is refused even so

Stream:
  -l, --layer 1|2       Layer I or Layer II (default 2)
  -b, --bitrate KBPS    total bitrate in kbit/s (192 or 192k). Defaults, two
                        channels / one:
                          Layer II: 192 / 96 at 32-48 kHz, 128 / 64 at 16-24 kHz
                          Layer I:  384 / 192 at 32-48 kHz, 192 / 96 at 16-24 kHz
  -m, --mode MODE       s or stereo, j or joint (joint stereo), d or dual (dual
                        channel), m or mono (default: joint stereo for two
                        channels, mono for one). Mono input in a two-channel
                        mode is duplicated; two-channel input with -m m is
                        mixed down
  -p, --protect, --crc  protect every frame with a CRC
      --copyright       set the copyright bit
      --original        mark the stream as an original (default)
      --copy            mark the stream as a copy
      --private         set the private bit
  -e, --deemphasis, --emphasis n|5|c
                        the emphasis the audio carries, which a decoder
                        undoes: n or none (default), 5 or 50/15 (50/15 us),
                        c or ccitt (CCITT J.17). As in twolame and lame;
                        -e no longer means --crc
      --allow-nonstandard
                        encode the Layer II pairs MPEG-1 does not allow: one
                        channel at 224, 256, 320 or 384 kbit/s, two at 32,
                        48, 56 or 80 kbit/s (at 32-48 kHz). Some decoders,
                        libmad among them, refuse such streams
      --encoding improved|reference
                        improved (default): the better-sounding encoding, with
                        a psychoacoustic model at every rate; a joint stereo
                        stream's first two frames share their mode, so that
                        ffmpeg keeps the first frame. reference: the reference
                        encoder's streams bit for bit, for hosts and tests
                        that pin them
      --reference       the same as --encoding reference
      --ancillary-bytes N
                        end every frame in N bytes of ancillary data, taken
                        off the frame's audio bits; decoders skip them. With
                        --ancillary the bytes come from FILE, else they are
                        zeros (room for a later writer)
      --ancillary FILE  fill each frame's N bytes with the next N bytes of
                        FILE, in order; zeros once FILE is used up. Each
                        output reads FILE from its start

Input:
      --strict          refuse a truncated input (one that holds less audio
                        than its header announces) instead of encoding the
                        audio it holds with a warning
      --downmix         mix inputs of more than two channels down to two (or
                        to one with -m m); without it they are refused
      --rate HZ         the stream's sampling rate: 16000, 22050, 24000, 32000,
                        44100 or 48000 (or 16k, 22.05k, 24k, 32k, 44.1k, 48k);
                        inputs at other rates are resampled
      --no-resample     refuse inputs that would be resampled: without --rate,
                        those at rates the format lacks, which are otherwise
                        resampled to the nearest of 16000, 22050, 24000, 32000,
                        44100 or 48000 Hz of the same family
  -r, --raw             the inputs are headerless samples (raw PCM), as the
                        --raw-* options describe them
      --raw-rate HZ     their sampling rate (default 44100; 48000 or 48k)
      --raw-channels N  their interleaved channels (default 2)
      --raw-format s8|u8|s16|s24|s32|f32|f64
                        their sample type: signed or unsigned integers of 8 to
                        32 bits, or floats of full scale 1.0 (default s16)
      --raw-endian little|big
                        their byte order (default little)

Running:
  -j, --jobs N          encode up to N inputs at once (default: one per
                        processor)
  -q, --quiet           print nothing but errors
  -v, --verbose         describe each input, its conversions and the stream
  -h, --help            print this help and exit; takes no input files
  -V, --version         print the versions of mpenc and of the library and
                        its interfaces, and exit; takes no input files

Exit status: 0 success, 1 an input could not be encoded (encode or I/O
failure), 2 a usage error.
)";

// The raw literal above ends at the first closing parenthesis directly followed by a double quote,
// so the help text must not contain that pair.
std::string HelpText() { return kHelpText; }

}  // namespace mpenc_cli
