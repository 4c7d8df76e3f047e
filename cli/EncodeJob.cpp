#include "EncodeJob.h"

#include <mpenc/MpEncoder.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "Formats.h"
#include "InputReader.h"
#include "OutputFile.h"

namespace mpenc_cli {

namespace {

using HalyxMpEncoder::EncoderConfig;
using HalyxMpEncoder::IHxMpEncoder;

struct ReleaseEncoder {
    void operator()(IHxMpEncoder* encoder) const {
        if (encoder != nullptr) encoder->Release();
    }
};
using EncoderPtr = std::unique_ptr<IHxMpEncoder, ReleaseEncoder>;

const char* LayerName(int layer) { return layer == 1 ? "Layer I" : "Layer II"; }

const char* EmphasisName(int code) {
    return code == 1 ? "50/15 us" : (code == 3 ? "CCITT J.17" : "none");
}

// Bitrates of the row at which the library accepts the rest of this configuration.
std::vector<int> WorkingBitrates(EncoderConfig config) {
    std::vector<int> working;
    for (int kbps : Bitrates(config.layer, IsMpeg1Rate(config.sampleRate))) {
        config.bitrate = kbps;
        EncoderPtr scratch(CreateMpEncoder());
        if (scratch && scratch->Initialize(&config)) working.push_back(kbps);
    }
    return working;
}

// True when both name the same existing file, or the same path once made absolute.
bool SameFile(const std::string& a, const std::string& b) {
    if (a == "-" || b == "-") return false;
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec)) return true;
    const auto ca = std::filesystem::weakly_canonical(a, ec);
    if (ec) return false;
    const auto cb = std::filesystem::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

// Tracks one job's part of the shared progress counters and gives it back at the end.
class CProgressShare {
public:
    CProgressShare(ProgressCounters& counters) : counters_(counters) {}
    ~CProgressShare() {
        if (unknown_) counters_.unknownLength.fetch_sub(1);
        counters_.filesDone.fetch_add(1);
    }
    void Start(int64_t expectedMicros) {
        if (expectedMicros < 0) {
            unknown_ = true;
            counters_.unknownLength.fetch_add(1);
        } else {
            counters_.knownTotalMicros.fetch_add(expectedMicros);
        }
    }
    void Add(int64_t micros) { counters_.doneMicros.fetch_add(micros); }

private:
    ProgressCounters& counters_;
    bool unknown_ = false;
};

}  // namespace

std::string InputName(const std::string& path) { return path == "-" ? "standard input" : path; }

std::string OutputName(const std::string& path) { return path == "-" ? "standard output" : path; }

int CodecDelay(int layer) { return 481 + (layer == 1 ? 64 : 0); }

int RunJob(const Job& job, const JobContext& context) {
    const Options& o = *context.options;
    CConsole& console = *context.console;
    const std::string in = InputName(job.input);
    const std::string out = OutputName(job.output);
    CProgressShare progress(*context.progress);
    const auto started = std::chrono::steady_clock::now();

    CInputReader reader;
    std::string error;
    if (!reader.Open(job.input, error)) {
        console.Error(in, error);
        return kExitFailure;
    }
    console.Verbose(
        in,
        reader.FormatName() + ", " + std::to_string(reader.Rate()) + " Hz, " +
            std::to_string(reader.Channels()) + " channel" + (reader.Channels() == 1 ? "" : "s") +
            (reader.Frames() >= 0
                 ? ", " + FormatDuration(static_cast<double>(reader.Frames()) / reader.Rate(), true)
                 : ", length unknown"));

    // The output must not replace an input, nor an existing file unless --force.
    if (job.output != "-") {
        for (const Job& other : *context.allJobs) {
            if (SameFile(job.output, other.input)) {
                console.Error(
                    out, "is the input " + InputName(other.input) + "; refusing to overwrite it");
                return kExitFailure;
            }
        }
        std::error_code ec;
        const auto status = std::filesystem::status(job.output, ec);
        if (std::filesystem::is_regular_file(status) && !o.force) {
            console.Error(out, "exists; use --force to overwrite it");
            return kExitFailure;
        }
    }

    // Channels.
    const int inChannels = reader.Channels();
    if (inChannels > 2 && !o.downmix) {
        console.Error(in, "has " + std::to_string(inChannels) +
                              " channels; MPEG audio carries one or two (use --downmix to mix "
                              "them down)");
        return kExitFailure;
    }
    int mode = o.mode;
    if (mode == kModeDefault) mode = inChannels == 1 ? kModeMono : kModeJoint;
    const int coded = mode == kModeMono ? 1 : 2;
    if (inChannels == 1 && coded == 2) {
        console.Verbose(in, std::string("mono input: both channels of the ") + ModeName(mode) +
                                " stream carry it");
    } else if (inChannels != coded) {
        console.Verbose(in, "mixing " + std::to_string(inChannels) + " channels down to " +
                                (coded == 1 ? "mono" : "stereo"));
    }

    // Sampling rate.
    int rate = reader.Rate();
    if (!IsSupportedRate(rate)) {
        const int target = NearestSupportedRate(rate);
        if (o.noResample) {
            console.Error(in, "its sampling rate, " + std::to_string(rate) +
                                  " Hz, is not one MPEG audio carries (16000, 22050, 24000, "
                                  "32000, 44100, 48000 Hz), and --no-resample forbids "
                                  "resampling it to " +
                                  std::to_string(target) + " Hz");
            return kExitFailure;
        }
        console.Notice(
            in, "resampling " + std::to_string(rate) + " Hz to " + std::to_string(target) + " Hz");
        rate = target;
    }

    // Bitrate.
    const bool mpeg1 = IsMpeg1Rate(rate);
    const std::vector<int>& row = Bitrates(o.layer, mpeg1);
    int bitrate = o.bitrate != 0 ? o.bitrate : DefaultBitrate(o.layer, rate, coded);
    bool carried = false;
    for (int b : row) carried = carried || b == bitrate;
    if (!carried) {
        console.Error(in, std::string(LayerName(o.layer)) + " at " + std::to_string(rate) +
                              " Hz cannot carry " + std::to_string(bitrate) +
                              " kbit/s; choose one of: " + JoinBitrates(row));
        return kExitFailure;
    }

    EncoderConfig config{};
    config.channels = coded;
    config.sampleRate = rate;
    config.layer = o.layer;
    config.errorProtection = o.crc ? 1 : 0;
    config.bitrate = bitrate;
    config.privateBit = o.privateBit ? 1 : 0;
    config.copyright = o.copyright ? 1 : 0;
    config.original = o.original ? 1 : 0;
    config.emphasis = o.emphasis;
    config.mode = mode;
    config.modeExtension = 0;

    EncoderPtr encoder(CreateMpEncoder());
    if (!encoder) {
        console.Error(in, "cannot create an encoder: out of memory");
        return kExitFailure;
    }
    const std::string described = std::string("MPEG-") + (mpeg1 ? "1" : "2 LSF") + " " +
                                  LayerName(o.layer) + ", " + std::to_string(rate) + " Hz, " +
                                  ModeName(mode) + ", " + std::to_string(bitrate) + " kbit/s";
    if (!encoder->Initialize(&config)) {
        const std::vector<int> working = WorkingBitrates(config);
        console.Error(
            in, "the encoder cannot make " + described + (o.crc ? " with CRC" : "") +
                    " (the frame is too small)" +
                    (working.empty() ? std::string("; no bitrate works in this mode")
                                     : "; bitrates that work here: " + JoinBitrates(working)));
        return kExitFailure;
    }
    const int frameSamples = o.layer == 1 ? 384 : 1152;
    const int values = encoder->GetFrameSampleCount();
    if (values != frameSamples * coded) {
        console.Error(in, "the encoder library reports " + std::to_string(values) +
                              " samples per frame, " + std::to_string(frameSamples * coded) +
                              " expected");
        return kExitFailure;
    }
    console.Verbose("",
                    in + " -> " + out + ": " + described + (o.crc ? ", CRC" : "") + ", emphasis " +
                        EmphasisName(o.emphasis) + (o.copyright ? ", copyright" : "") +
                        (o.original ? ", original" : ", copy") + (o.privateBit ? ", private" : ""));

    if (!reader.Configure(coded, rate, error)) {
        console.Error(in, error);
        return kExitFailure;
    }

    COutputFile output(context.slot, context.umaskValue);
    if (!output.Open(job.output, error)) {
        console.Error(out, error);
        return kExitFailure;
    }

    const int64_t inputFrames = reader.Frames();
    progress.Start(inputFrames < 0 ? -1
                                   : static_cast<int64_t>(static_cast<double>(inputFrames) /
                                                          reader.Rate() * 1e6));
    const double microsPerFrame = 1e6 * frameSamples / rate;

    // Every input sample must come out of a decoder, which lags by CodecDelay samples: after
    // the input ends, frames of silence follow until that many samples more have been encoded.
    // Decoders (libmpg123, FFmpeg) accept a stream's first frame only once they see the header
    // after it, and return nothing from a stream of one frame: a short input gets two.
    std::vector<int16_t> pcm(static_cast<size_t>(values));
    std::vector<unsigned char> frame(static_cast<size_t>(encoder->GetMaxFrameBytes()));
    const int slotBytes = o.layer == 1 ? 4 : 1;
    uint64_t samplesIn = 0, framesOut = 0, bytesOut = 0;
    bool ended = false;
    for (;;) {
        long got = 0;
        if (!ended) {
            got = reader.Read(pcm.data(), frameSamples, error);
            if (got < 0) {
                console.Error(in, error);
                return kExitFailure;
            }
            samplesIn += static_cast<uint64_t>(got);
            ended = got < frameSamples;
        }
        std::fill(pcm.begin() + got * coded, pcm.end(), int16_t{0});
        if (ended) {
            const uint64_t needed =
                samplesIn == 0 ? 0
                               : std::max<uint64_t>(
                                     2, (samplesIn + static_cast<uint64_t>(CodecDelay(o.layer)) +
                                         frameSamples - 1) /
                                            frameSamples);
            if (framesOut >= needed) break;
        }
        const int slots = encoder->EncodeFrame(pcm.data(), frame.data());
        if (slots <= 0) {
            console.Error(in, "the encoder failed on frame " + std::to_string(framesOut + 1));
            return kExitFailure;
        }
        const size_t bytes = static_cast<size_t>(slots) * slotBytes;
        if (!output.Write(frame.data(), bytes, error)) {
            console.Error(out, error);
            return kExitFailure;
        }
        ++framesOut;
        bytesOut += bytes;
        progress.Add(static_cast<int64_t>(microsPerFrame));
    }
    if (!output.Commit(error)) {
        console.Error(out, error);
        return kExitFailure;
    }
    if (samplesIn == 0) console.Notice(in, "has no audio; " + out + " is empty");

    const double seconds = static_cast<double>(framesOut) * frameSamples / rate;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char speed[32];
    std::snprintf(speed, sizeof(speed), "%.1fx realtime", wall > 0.0 ? seconds / wall : 0.0);
    char kbps[32];
    std::snprintf(kbps, sizeof(kbps), "%.1f kbit/s",
                  seconds > 0.0 ? static_cast<double>(bytesOut) * 8.0 / seconds / 1000.0 : 0.0);
    console.Notice("", in + " -> " + out + ": " + std::to_string(framesOut) + " frames, " +
                           FormatDuration(seconds, true) + ", " + kbps + ", " + speed);
    return kExitOk;
}

}  // namespace mpenc_cli
