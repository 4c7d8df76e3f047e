#include "EncodeJob.h"

#include <mpenc/mpenc.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>

#include "Formats.h"
#include "InputReader.h"
#include "OutputFile.h"
#include "StreamPlan.h"
#include "WaveHeader.h"

namespace mpenc_cli {

namespace {

struct DestroyEncoder {
    void operator()(mpenc_encoder* encoder) const { mpenc_destroy(encoder); }
};
using EncoderPtr = std::unique_ptr<mpenc_encoder, DestroyEncoder>;

// The --ancillary file, read in order into each frame's ancillary bytes; once it is used up
// the bytes stay the zeros the library hands over.
class CAncillaryFile {
public:
    CAncillaryFile() = default;
    CAncillaryFile(const CAncillaryFile&) = delete;
    CAncillaryFile& operator=(const CAncillaryFile&) = delete;
    ~CAncillaryFile() {
        if (file_ != nullptr) std::fclose(file_);
    }

    bool Open(const std::string& path, std::string& error) {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            error = "is a folder, not a file of ancillary data";
            return false;
        }
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) {
            error = std::string("cannot open: ") + std::strerror(errno);
            return false;
        }
        return true;
    }

    static int MPENC_C_CALL Fill(void* user, uint64_t, unsigned char* bytes, size_t size) {
        CAncillaryFile& self = *static_cast<CAncillaryFile*>(user);
        if (self.ended_) return 0;
        if (std::fread(bytes, 1, size, self.file_) < size) {
            if (std::ferror(self.file_)) {
                self.error_ = std::string("cannot read: ") + std::strerror(errno);
                return 1;
            }
            self.ended_ = true;
        }
        return 0;
    }

    const std::string& Error() const { return error_; }

private:
    std::FILE* file_ = nullptr;
    bool ended_ = false;
    std::string error_;
};

const char* EmphasisName(int code) {
    return code == 1 ? "50/15 us" : (code == 3 ? "CCITT J.17" : "none");
}

// Bitrates of the row at which the library accepts the rest of this configuration.
std::vector<int> WorkingBitrates(mpenc_options options) {
    std::vector<int> working;
    for (int kbps : Bitrates(options.layer, IsMpeg1Rate(options.sample_rate))) {
        options.bitrate = kbps;
        if (mpenc_validate(&options, nullptr, 0) == MPENC_OK) working.push_back(kbps);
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
    ~CProgressShare() { Done(); }
    // Counts the job as done; returns true while other jobs still run. Once only.
    bool Done() {
        if (done_) return false;
        done_ = true;
        if (unknown_) counters_.unknownLength.fetch_sub(1);
        return counters_.filesDone.fetch_add(1) + 1 < counters_.filesTotal;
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
    bool done_ = false;
};

// The library's options for the planned stream and the header options.
mpenc_options OptionsFor(const StreamPlan& plan, const Options& o) {
    mpenc_options options;
    mpenc_options_init(&options);
    options.layer = o.layer;
    options.sample_rate = plan.rate;
    options.channels = plan.coded;
    options.bitrate = plan.bitrate;
    options.mode = plan.mode;
    options.crc = o.crc ? 1 : 0;
    options.private_bit = o.privateBit ? 1 : 0;
    options.copyright = o.copyright ? 1 : 0;
    options.original = o.original ? 1 : 0;
    options.emphasis = o.emphasis;
    options.allow_nonstandard = o.allowNonstandard ? 1 : 0;
    options.encoding =
        o.encoding == Encoding::kReference ? MPENC_ENCODING_REFERENCE : MPENC_ENCODING_IMPROVED;
    options.ancillary_bytes = o.ancillaryBytes;
    return options;
}

std::string WaveTooLong() {
    return "the stream outgrows a WAV file, whose sizes are 32 bits (4 GiB, 2^32 samples); "
           "name the output .mp2 for a bare stream";
}

// Frames of audio the input is read in at a time.
constexpr long kFramesPerRead = 4;

// What an encode made, for the summary.
struct EncodeTotals {
    uint64_t samplesIn = 0;  // input frames (sampling instants)
    uint64_t framesOut = 0;  // MPEG audio frames
    uint64_t bytesOut = 0;
};

// One job from its input to its summary: open and check, plan and configure, encode, report.
// Each step reports its own failure and returns false.
class CJob {
public:
    CJob(const Job& job, const JobContext& context)
        : job_(job),
          o_(*context.options),
          context_(context),
          console_(*context.console),
          in_(InputName(job.input)),
          out_(OutputName(job.output)),
          progress_(*context.progress),
          started_(std::chrono::steady_clock::now()) {}

    int Run() {
        const bool done =
            OpenInput() && CheckOutputName() &&
            PlanStream(o_, reader_.Channels(), reader_.Rate(), in_, console_, plan_) &&
            ConfigureEncoder() && ConfigureReader() && OpenOutput() && EncodeLoop() && Finish();
        return done ? kExitOk : kExitFailure;
    }

private:
    bool Fail(const std::string& subject, const std::string& message) {
        console_.Error(subject, message);
        return false;
    }

    int FrameSamples() const { return o_.layer == 1 ? 384 : 1152; }

    bool OpenInput();
    bool CheckOutputName();
    bool ConfigureEncoder();
    bool ConfigureReader();
    bool OpenOutput();
    bool EncodeLoop();
    bool WriteFrames(const unsigned char* data, size_t bytes, double microsPerFrame);
    bool Finish();
    bool FinishWave();
    void Report();

    const Job& job_;
    const Options& o_;
    const JobContext& context_;
    CConsole& console_;
    const std::string in_;   // the input's name in messages
    const std::string out_;  // the output's name in messages
    CProgressShare progress_;
    const std::chrono::steady_clock::time_point started_;
    CInputReader reader_;
    StreamPlan plan_;
    EncoderPtr encoder_;
    CAncillaryFile ancillary_;
    std::unique_ptr<COutputFile> output_;
    EncodeTotals totals_;
    bool wave_ = false;  // the output is a RIFF/WAVE file: a header before the frames
};

bool CJob::OpenInput() {
    std::string error;
    if (o_.raw) reader_.SetRaw(o_.rawInput);
    if (!reader_.Open(job_.input, o_.strict, error)) return Fail(in_, error);
    const int channels = reader_.Channels();
    console_.Verbose(
        in_, reader_.FormatName() + ", " + std::to_string(reader_.Rate()) + " Hz, " +
                 std::to_string(channels) + " channel" + (channels == 1 ? "" : "s") +
                 (reader_.Frames() >= 0
                      ? ", " + FormatDuration(
                                   static_cast<double>(reader_.Frames()) / reader_.Rate(), true)
                      : ", length unknown"));
    return true;
}

// The output must not replace an input, nor an existing file unless --force.
bool CJob::CheckOutputName() {
    if (job_.output == "-") return true;
    for (const Job& other : *context_.allJobs) {
        if (SameFile(job_.output, other.input)) {
            return Fail(out_,
                        "is the input " + InputName(other.input) + "; refusing to overwrite it");
        }
    }
    // A descriptor's path is standard output under another name: nothing there is replaced.
    if (o_.force || DescriptorOfPath(job_.output) >= 0) return true;
    std::error_code ec;
    const auto status = std::filesystem::status(job_.output, ec);
    if (std::filesystem::is_regular_file(status)) {
        return Fail(out_, "exists; use --force to overwrite it");
    }
    // A link to a file that does not exist yet: --force writes through it, creating the file.
    if (!std::filesystem::exists(status) &&
        std::filesystem::is_symlink(std::filesystem::symlink_status(job_.output, ec))) {
        return Fail(out_, "is a symbolic link to a missing file; use --force to write through it");
    }
    return true;
}

bool CJob::ConfigureEncoder() {
    const mpenc_options options = OptionsFor(plan_, o_);
    const std::string described = DescribeStream(plan_, o_.layer);
    mpenc_encoder* encoder = nullptr;
    char message[512];
    const int result = mpenc_create(&options, &encoder, message, sizeof(message));
    encoder_.reset(encoder);
    if (result == MPENC_ERR_FRAME_TOO_SHORT) {
        const std::vector<int> working = WorkingBitrates(options);
        return Fail(in_,
                    "the encoder cannot make " + described + (o_.crc ? " with CRC" : "") +
                        " (the frame is too small)" +
                        (working.empty() ? std::string("; no bitrate works in this mode")
                                         : "; bitrates that work here: " + JoinBitrates(working)));
    }
    if (result == MPENC_ERR_NO_MEMORY) return Fail(in_, "cannot create an encoder: out of memory");
    if (result == MPENC_ERR_ANCILLARY_BYTES) {
        // The library names its field; the user wrote the option.
        const std::string text = message;
        const size_t colon = text.find(':');
        return Fail(in_, "--ancillary-bytes " + std::to_string(o_.ancillaryBytes) +
                             (colon == std::string::npos ? ": " + text : text.substr(colon)));
    }
    if (result != MPENC_OK) {
        return Fail(in_, "the encoder cannot make " + described + ": " + message);
    }
    if (!o_.ancillaryFile.empty()) {
        std::string error;
        if (!ancillary_.Open(o_.ancillaryFile, error)) return Fail(o_.ancillaryFile, error);
        mpenc_set_ancillary_callback(encoder_.get(), CAncillaryFile::Fill, &ancillary_);
    }
    const int frameSamples = mpenc_get_frame_samples(encoder_.get());
    if (frameSamples != FrameSamples()) {
        return Fail(in_, "the encoder library reports " + std::to_string(frameSamples) +
                             " samples per frame, " + std::to_string(FrameSamples()) + " expected");
    }
    console_.Verbose(
        "", in_ + " -> " + out_ + ": " + described + (o_.crc ? ", CRC" : "") + ", emphasis " +
                EmphasisName(o_.emphasis) + (o_.copyright ? ", copyright" : "") +
                (o_.original ? ", original" : ", copy") + (o_.privateBit ? ", private" : "") +
                ", " + EncodingName(o_.encoding) + " encoding");
    return true;
}

bool CJob::ConfigureReader() {
    std::string error;
    return reader_.Configure(plan_.coded, plan_.rate, error) || Fail(in_, error);
}

// An output named .wav is a RIFF/WAVE file, whose header gives the stream's length: it is
// written once the encode is done, over a placeholder, so it needs a file of its own. A pipe
// or a device cannot be gone back into, and holding a stream of unbounded length in memory to
// write it at the end would defeat a live pipe: such an output is refused.
bool CJob::OpenOutput() {
    const std::string notAFile =
        "a WAV file's header holds the stream's length, written when the encode ends, and this "
        "output (a pipe, a device or a descriptor) cannot be gone back into; write the WAV "
        "file to a file, or name the output .mp2 for a bare stream";
    wave_ = IsWaveName(job_.output);
    // Refused before it is opened: a named pipe's open would wait for a reader first.
    std::error_code ec;
    const auto status = std::filesystem::status(job_.output, ec);
    if (wave_ && (DescriptorOfPath(job_.output) >= 0 ||
                  (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
                   !std::filesystem::is_directory(status)))) {
        return Fail(out_, notAFile);
    }
    std::string error;
    output_ = std::make_unique<COutputFile>(context_.slot, context_.umaskValue);
    if (!output_->Open(job_.output, error)) return Fail(out_, error);
    if (!wave_) return true;
    if (!output_->Rewritable()) return Fail(out_, notAFile);
    // A stream that is known to outgrow RIFF's 32-bit sizes is refused before it is encoded.
    if (reader_.Frames() >= 0) {
        const double seconds = static_cast<double>(reader_.Frames()) / reader_.Rate();
        const double bytes = seconds * plan_.bitrate * 1000.0 / 8.0;
        const double samples = seconds * plan_.rate + FrameSamples() * 2.0;
        if (bytes >= static_cast<double>(kWaveMaxDataBytes) ||
            samples >= static_cast<double>(kWaveMaxSamples)) {
            return Fail(out_, WaveTooLong());
        }
    }
    const std::array<unsigned char, kWaveHeaderBytes> placeholder{};
    return output_->Write(placeholder.data(), placeholder.size(), error) || Fail(out_, error);
}

// The input in reads of up to a few frames, each of what has arrived; the library keeps what
// does not fill a frame, and its flush adds the frames of silence a decoder needs to return
// every input sample.
bool CJob::EncodeLoop() {
    const int64_t inputFrames = reader_.Frames();
    progress_.Start(inputFrames < 0 ? -1
                                    : static_cast<int64_t>(static_cast<double>(inputFrames) /
                                                           reader_.Rate() * 1e6));
    const long readFrames = static_cast<long>(FrameSamples()) * kFramesPerRead;
    const double microsPerFrame = 1e6 * FrameSamples() / plan_.rate;
    std::vector<int16_t> pcm(static_cast<size_t>(readFrames) * plan_.coded);
    std::vector<unsigned char> out(
        std::max(mpenc_encode_bound(encoder_.get(), static_cast<size_t>(readFrames)),
                 mpenc_flush_bound(encoder_.get())));
    std::string error;
    for (bool ended = false; !ended;) {
        const long got = reader_.Read(pcm.data(), readFrames, error);
        if (got < 0) return Fail(in_, error);
        totals_.samplesIn += static_cast<uint64_t>(got);
        ended = got == 0;
        size_t written = 0;
        int result = mpenc_encode_int16(encoder_.get(), pcm.data(), static_cast<size_t>(got),
                                        out.data(), out.size(), &written);
        if (result == MPENC_OK && !WriteFrames(out.data(), written, microsPerFrame)) return false;
        if (result == MPENC_OK && ended) {
            result = mpenc_flush(encoder_.get(), out.data(), out.size(), &written);
            if (result == MPENC_OK && !WriteFrames(out.data(), written, microsPerFrame)) {
                return false;
            }
        }
        if (result == MPENC_ERR_ANCILLARY) return Fail(o_.ancillaryFile, ancillary_.Error());
        if (result != MPENC_OK) {
            return Fail(in_, "the encoder failed on frame " +
                                 std::to_string(mpenc_get_frame_count(encoder_.get()) + 1) + ": " +
                                 mpenc_strerror(result));
        }
    }
    return true;
}

bool CJob::WriteFrames(const unsigned char* data, size_t bytes, double microsPerFrame) {
    std::string error;
    if (wave_ && (totals_.bytesOut + bytes > kWaveMaxDataBytes ||
                  (mpenc_get_frame_count(encoder_.get()) * FrameSamples() > kWaveMaxSamples))) {
        return Fail(out_, WaveTooLong());
    }
    if (bytes > 0 && !output_->Write(data, bytes, error)) return Fail(out_, error);
    const uint64_t frames = mpenc_get_frame_count(encoder_.get());
    progress_.Add(static_cast<int64_t>(microsPerFrame) *
                  static_cast<int64_t>(frames - totals_.framesOut));
    totals_.framesOut = frames;
    totals_.bytesOut += bytes;
    return true;
}

bool CJob::Finish() {
    // An empty stream is no stream a player takes: nothing is written. A header that announced
    // audio which is not there is said in the same message.
    if (totals_.samplesIn == 0) {
        if (reader_.Truncation().empty()) return Fail(in_, "has no audio; nothing written");
        return Fail(in_, reader_.Truncation() + "; no audio at all, so nothing written");
    }
    // Said even with --quiet: audio the user expects is not in the stream.
    if (!reader_.Truncation().empty()) {
        console_.Error(in_, "warning: " + reader_.Truncation() +
                                "; encoded the audio it holds (--strict refuses such inputs)");
    }
    if (wave_ && !FinishWave()) return false;
    std::string error;
    if (!output_->Commit(error)) return Fail(out_, error);
    Report();
    return true;
}

// The WAV file's header over its placeholder, and the pad byte RIFF wants after data of odd
// length. The length in samples is what the frames decode to, the codec's delay and the last
// frame's silence included: a player that trusts it plays every frame to its end.
bool CJob::FinishWave() {
    WaveStream stream;
    stream.layer = o_.layer;
    stream.bitrate = plan_.bitrate;
    stream.rate = plan_.rate;
    stream.channels = plan_.coded;
    stream.mode = plan_.mode;
    stream.mpeg1 = plan_.mpeg1;
    stream.crc = o_.crc;
    stream.privateBit = o_.privateBit;
    stream.copyright = o_.copyright;
    stream.original = o_.original;
    stream.emphasis = o_.emphasis;
    const uint64_t samples = totals_.framesOut * static_cast<uint64_t>(FrameSamples());
    const auto header = WaveHeader(stream, samples, totals_.bytesOut);
    std::string error;
    if ((totals_.bytesOut & 1) != 0) {
        const unsigned char pad = 0;
        if (!output_->Write(&pad, 1, error)) return Fail(out_, error);
    }
    return output_->WriteAt(0, header.data(), header.size(), error) || Fail(out_, error);
}

// The summary line: the input's duration, the frames and their duration, the output's size,
// bitrate and speed.
void CJob::Report() {
    const double inSeconds = static_cast<double>(totals_.samplesIn) / plan_.rate;
    const double seconds = static_cast<double>(totals_.framesOut) * FrameSamples() / plan_.rate;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    char speed[32];
    std::snprintf(speed, sizeof(speed), "%.1fx realtime", wall > 0.0 ? seconds / wall : 0.0);
    char kbps[32];
    std::snprintf(
        kbps, sizeof(kbps), "%.1f kbit/s",
        seconds > 0.0 ? static_cast<double>(totals_.bytesOut) * 8.0 / seconds / 1000.0 : 0.0);
    const bool othersRunning = progress_.Done();
    console_.Summary(in_ + " -> " + out_ + ": " + FormatDuration(inSeconds, true) + " of audio, " +
                         std::to_string(totals_.framesOut) + " frames (" +
                         FormatDuration(seconds, true) + "), " + std::to_string(totals_.bytesOut) +
                         " bytes, " + kbps + ", " + speed,
                     othersRunning);
}

}  // namespace

std::string InputName(const std::string& path) { return path == "-" ? "standard input" : path; }

std::string OutputName(const std::string& path) { return path == "-" ? "standard output" : path; }

// A job that cannot get memory fails alone: the exception unwinds it (its temporary file is
// removed on the way) and the batch goes on.
int RunJob(const Job& job, const JobContext& context) {
    try {
        return CJob(job, context).Run();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // The job's memory is free again by now; should the message itself find none, a fixed one.
    try {
        context.console->Error(InputName(job.input), "out of memory; not encoded");
    } catch (const std::exception&) {
        std::fputs("mpenc: out of memory\n", stderr);
    }
    return kExitFailure;
}

}  // namespace mpenc_cli
