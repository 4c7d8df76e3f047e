// Whole-encode throughput per kernel, reported as x realtime (seconds of audio per second).
//
// With --encode it is instead a plain program that encodes one 16-bit PCM WAV file through the
// library alone, with no reading or resampling layer around it, for bench/compare (the library's
// own speed beside the command-line tool's) and bench/cost (instruction counts per kernel):
//   bench_encode --encode [--kernel=probed|portable|sse|3dnow] [--layer=2] [--bitrate=192]
//                [--mode=s|j|d|m] [--crc] [--improved] IN.wav [OUT.mp2]
// --improved encodes in the improved encoding instead of the reference one.
// With --kernels it prints the kernel the encoder's probe picks on this processor, what the
// probe found and the kernels compiled in, for bench/compare's report.
// The input's channels must match the mode (one for m, two otherwise); the stream is written to
// OUT when given. Frames of silence follow the input until the codec delay is covered.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "api/MpegAudioEncoder.h"
#include "dsp/CpuFeatures.h"
#include "dsp/DspSelect.h"

namespace {

using namespace HalyxMpEncoder;

// The mode is the code EncoderConfig takes, the same position in "sjdm" that --mode uses: 0
// stereo, 1 joint, 3 mono. Each name ends up inside a benchmark name, so it carries the layer,
// rate, bitrate and mode of its row.
struct Setup {
    const char* name;
    int sampleRate, layer, bitrate, mode;
};

constexpr Setup kSetups[] = {
    {"L2_44k1_192_joint", 44100, 2, 192, 1},
    {"L2_44k1_192_stereo", 44100, 2, 192, 0},
    {"L1_44k1_384_stereo", 44100, 1, 384, 0},
};

// Ten seconds of a chord with a little noise, interleaved stereo.
std::vector<short> MakeSignal(int sampleRate, int seconds) {
    // Two values per sampling instant: ten seconds at 44100 Hz make 882000 shorts. The size_t cast
    // comes first so that the product is not computed in int.
    std::vector<short> pcm(static_cast<size_t>(sampleRate) * seconds * 2);
    // A fixed seed and unsigned wrap-around give the same noise on each run, so figures from
    // different kernels or builds refer to identical input.
    unsigned state = 12345;
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        state = state * 1664525u + 1013904223u;
        // The upper 16 bits of the state are scaled to -200..200. With the tones below, the left
        // peak stays under 6000 + 4000 + 3000 + 200 = 13200 and the right under 8200, so the casts
        // to short cannot overflow.
        const double noise = (static_cast<double>(state >> 16) / 65536.0 - 0.5) * 400.0;
        const double left = 6000 * std::sin(2 * M_PI * 220 * t) +
                            4000 * std::sin(2 * M_PI * 277 * t) +
                            3000 * std::sin(2 * M_PI * 3300 * t) + noise;
        const double right =
            6000 * std::sin(2 * M_PI * 330 * t) + 2000 * std::sin(2 * M_PI * 5000 * t) + noise;
        pcm[2 * i] = static_cast<short>(left);
        pcm[2 * i + 1] = static_cast<short>(right);
    }
    return pcm;
}

// The signal is made before the timed loop, while creating, initialising and releasing the encoder
// are inside it, so each iteration is a complete encode that starts from a fresh state.
void EncodeWhole(benchmark::State& state, Setup setup, KernelKind kind) {
    constexpr int kSeconds = 10;
    const std::vector<short> pcm = MakeSignal(setup.sampleRate, kSeconds);
    std::vector<unsigned char> out(4096);
    for (auto _ : state) {
        auto* encoder = new (std::nothrow) CMpegAudioEncoder();
        // The kernel is forced before Initialize, the order EncodeFile keeps too.
        encoder->ForceKernel(kind);
        EncoderConfig config{};
        config.channels = 2;
        config.sampleRate = setup.sampleRate;
        config.layer = setup.layer;
        config.bitrate = setup.bitrate;
        config.mode = setup.mode;
        if (!encoder->Initialize(&config)) {
            // After SkipWithError the loop must not go on, so the encoder is released and the
            // function returns at once.
            state.SkipWithError("Initialize failed");
            encoder->Release();
            return;
        }
        // The count covers both channels, so it is also the distance between frames in the
        // interleaved buffer. In Layer II it is 2304, and 882000 values give 382 whole frames; the
        // incomplete last one is not encoded, and no silence is added for the codec delay.
        const size_t step = static_cast<size_t>(encoder->GetFrameSampleCount());
        long bytes = 0;
        for (size_t pos = 0; pos + step <= pcm.size(); pos += step) {
            bytes += encoder->EncodeFrame(pcm.data() + pos, out.data());
        }
        // Using the sum keeps the compiler from treating the encoded results as unneeded.
        benchmark::DoNotOptimize(bytes);
        encoder->Release();
    }
    // The library multiplies this value by the iteration count and divides by the elapsed time: 8
    // iterations of 10 seconds of audio done in 2 seconds give 40, that is 40x realtime.
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// Registers each setup for each compiled kernel that this processor can run; a kernel that cannot
// run here is left out rather than reported as an error. The int result exists only so that the
// call can initialise a namespace-scope constant.
int RegisterAll() {
    for (KernelKind kind : CompiledKernels()) {
        if (!KernelRunsHere(kind)) continue;
        for (const Setup& setup : kSetups) {
            const std::string name = std::string("Encode/") + setup.name + "/" + KernelName(kind);
            benchmark::RegisterBenchmark(name.c_str(), EncodeWhole, setup, kind)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(2.0);
        }
    }
    return 0;
}

// This initialiser runs before main, so the benchmarks are already registered when main calls
// RunSpecifiedBenchmarks. With --encode or --kernels they are registered as well but not run.
const int kRegistered = RegisterAll();

// What the command line asks for. While probed is true, kind is ignored and the encoder picks its
// own kernel. The channel count and sample rate in config stay zero until EncodeFile fills them in
// from the WAV header.
struct FileJob {
    KernelKind kind = KernelKind::Portable;
    bool probed = true;
    Encoding encoding = Encoding::Reference;
    EncoderConfig config{};
    std::string input;
    std::string output;
};

// The bytes are promoted to int before the shifts, so the top one is cast first: shifting a value
// of 0x80 or more left by 24 would not fit a signed int. The bytes 44 AC 00 00 give 0x0000AC44,
// which is 44100.
uint32_t Le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
unsigned Le16(const unsigned char* p) { return p[0] | (p[1] << 8); }

// A 16-bit PCM WAV file read a frame at a time, as an encoding host streams its input, so that
// the figure is the library's and not that of holding the whole file in memory.
class WavReader {
public:
    WavReader() = default;
    // The reader owns its file handle, and a copy would close the same handle a second time.
    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;
    ~WavReader() {
        if (file_) std::fclose(file_);
    }

    // Finds the format and the data chunk; false with a message when it is no such file.
    bool Open(const std::string& path) {
        file_ = std::fopen(path.c_str(), "rb");
        if (!file_) {
            std::fprintf(stderr, "bench_encode: cannot open %s\n", path.c_str());
            return false;
        }
        unsigned char head[12];
        if (std::fread(head, 1, 12, file_) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
            std::memcmp(head + 8, "WAVE", 4) != 0) {
            std::fprintf(stderr, "bench_encode: %s is not a WAV file\n", path.c_str());
            return false;
        }
        bool haveFormat = false;
        unsigned char chunk[8];
        // Walks the chunks in file order. Each has an 8-byte header, a four-character name and a
        // size that leaves out the header, and the loop ends on a short read, which leads to the
        // "no PCM data" message.
        while (std::fread(chunk, 1, 8, file_) == 8) {
            const uint32_t size = Le32(chunk + 4);
            if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
                unsigned char body[16];
                if (std::fread(body, 1, 16, file_) != 16) break;
                const unsigned tag = Le16(body);
                channels_ = static_cast<int>(Le16(body + 2));
                rate_ = static_cast<int>(Le32(body + 4));
                const unsigned bits = Le16(body + 14);
                // 1 is plain PCM and 0xFFFE the extensible form, whose first 16 bytes have the
                // same layout, so both are read alike.
                if ((tag != 1 && tag != 0xFFFE) || bits != 16 || channels_ < 1 || channels_ > 2) {
                    std::fprintf(stderr, "bench_encode: %s: only 16-bit PCM, 1 or 2 channels\n",
                                 path.c_str());
                    return false;
                }
                haveFormat = true;
                // Skips what is left of a longer format chunk, plus the pad byte that follows a
                // chunk of odd size: a size of 18 leaves 2 bytes to skip, a size of 16 none.
                if (std::fseek(file_, static_cast<long>(size - 16 + (size & 1)), SEEK_CUR) != 0) {
                    break;
                }
            } else if (std::memcmp(chunk, "data", 4) == 0 && haveFormat) {
                // Counts single 16-bit values over all channels, not frames. The file is left at
                // the first sample, where Read continues. A data chunk that comes before the
                // format is skipped like an unknown one, since its layout is not yet known.
                samplesLeft_ = size / 2;
                samples_ = samplesLeft_;
                return true;
            } else if (std::fseek(file_, static_cast<long>(size + (size & 1)), SEEK_CUR) != 0) {
                break;
            }
        }
        std::fprintf(stderr, "bench_encode: %s has no PCM data\n", path.c_str());
        return false;
    }

    int Channels() const { return channels_; }
    int Rate() const { return rate_; }
    // Interleaved samples the data chunk announces.
    size_t Samples() const { return samples_; }

    // Up to n samples into out; the rest of out, past the file's end, zeros.
    void Read(short* out, size_t n) {
        // With 1000 values left and n at 2304, 1000 are read and 1304 zeros follow. Once nothing
        // is left each call gives only silence, which EncodeFile relies on for the frames that
        // flush the codec delay.
        const size_t wanted = std::min(n, samplesLeft_);
        bytes_.resize(2 * wanted);
        // Reading in units of 2 bytes makes the result a count of whole samples, so half a sample
        // at a cut-off end is dropped.
        const size_t got = std::fread(bytes_.data(), 2, wanted, file_);
        for (size_t i = 0; i < got; ++i) out[i] = static_cast<short>(Le16(&bytes_[2 * i]));
        std::fill(out + got, out + n, static_cast<short>(0));
        // A short read means that the file ends before the size its header announced; the
        // remainder is set to zero so that later calls do not try again.
        samplesLeft_ = got < wanted ? 0 : samplesLeft_ - got;
    }

private:
    std::FILE* file_ = nullptr;
    int channels_ = 0;
    int rate_ = 0;
    size_t samples_ = 0;
    size_t samplesLeft_ = 0;
    std::vector<unsigned char> bytes_;
};

// Fills the job from the arguments after --encode, hence the start at index 2, and returns false
// for anything it does not know, so that main prints the usage. The defaults are Layer II, 192
// kbit/s, stereo, reference encoding and the probed kernel.
bool ParseFileJob(int argc, char** argv, FileJob& job) {
    job.config.layer = 2;
    job.config.bitrate = 192;
    job.config.mode = 0;
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        // Without an equals sign eq is npos, and substr then takes the whole argument as the name.
        const std::string name = arg.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        if (name == "--kernel") {
            // Any value but "probed" clears the flag and must then match one of the kernel names
            // below. When the option is repeated, the last one counts.
            job.probed = value == "probed";
            if (value == "portable") {
                job.kind = KernelKind::Portable;
            } else if (value == "sse") {
                job.kind = KernelKind::Sse;
            } else if (value == "3dnow") {
                job.kind = KernelKind::ThreeDNow;
            } else if (!job.probed) {
                return false;
            }
        } else if (name == "--layer") {
            job.config.layer = std::atoi(value.c_str());
        } else if (name == "--bitrate") {
            job.config.bitrate = std::atoi(value.c_str());
        } else if (name == "--mode") {
            const char* modes = "sjdm";
            // The length is tested first because strchr given the terminating zero of an empty
            // value would find the end of "sjdm" and yield mode 4. "--mode=j" gives 1.
            const char* found = value.size() == 1 ? std::strchr(modes, value[0]) : nullptr;
            if (!found) return false;
            job.config.mode = static_cast<int>(found - modes);
        } else if (arg == "--crc") {
            job.config.errorProtection = 1;
        } else if (arg == "--improved") {
            job.encoding = Encoding::Improved;
        } else if (!arg.empty() && arg[0] != '-') {
            files.push_back(arg);
        } else {
            return false;
        }
    }
    if (files.empty() || files.size() > 2) return false;
    job.input = files[0];
    if (files.size() == 2) job.output = files[1];
    return true;
}

// Returns the exit status: 0 on success, 2 when mode and channels disagree, 1 for other failures.
// Once the encoder exists, each way out releases it.
int EncodeFile(const FileJob& job) {
    WavReader wav;
    if (!wav.Open(job.input)) return 1;
    const int channels = wav.Channels();
    EncoderConfig config = job.config;
    config.channels = channels;
    config.sampleRate = wav.Rate();
    // Both sides must be equal: mode 3 (m) needs exactly one channel, and the other modes need
    // two.
    if ((config.mode == 3) != (channels == 1)) {
        std::fprintf(stderr, "bench_encode: mode and channel count disagree\n");
        return 2;
    }
    IHxMpEncoder* encoder = nullptr;
    // The factory takes no arguments, so it serves only the default case, where it gives the
    // encoder a host would get. Another encoding or a forced kernel needs the concrete class, and
    // the kernel is set before Initialize.
    if (job.probed && job.encoding == Encoding::Reference) {
        encoder = CreateMpEncoder();
    } else {
        auto* internal = new (std::nothrow) CMpegAudioEncoder(job.encoding);
        if (internal && !job.probed) internal->ForceKernel(job.kind);
        encoder = internal;
    }
    if (!encoder || !encoder->Initialize(&config)) {
        std::fprintf(stderr, "bench_encode: the encoder refuses this configuration or kernel\n");
        if (encoder) encoder->Release();
        return 1;
    }
    // Opened only after Initialize has succeeded, so a refused configuration does not truncate an
    // existing file.
    std::FILE* out = job.output.empty() ? nullptr : std::fopen(job.output.c_str(), "wb");
    if (!job.output.empty() && !out) {
        std::fprintf(stderr, "bench_encode: cannot write %s\n", job.output.c_str());
        encoder->Release();
        return 1;
    }
    const size_t values = static_cast<size_t>(encoder->GetFrameSampleCount());
    const size_t perFrame = values / static_cast<size_t>(channels);
    // Samples per channel by which the decoded signal lags the input: 481, and 64 more in Layer I.
    const size_t delay = config.layer == 1 ? 481 + 64 : 481;
    // Rounds up so that input and delay are covered. In Layer II, with 1152 samples per channel
    // and frame, one second at 44100 Hz gives (44100 + 481 + 1151) / 1152 = 39 frames, or 44928
    // samples for the 44581 needed.
    const size_t frames = (wav.Samples() / channels + delay + perFrame - 1) / perFrame;
    std::vector<short> pcm(values);
    std::vector<unsigned char> stream(static_cast<size_t>(encoder->GetMaxFrameBytes()));
    int status = 0;
    for (size_t f = 0; f < frames; ++f) {
        wav.Read(pcm.data(), values);
        const int slots = encoder->EncodeFrame(pcm.data(), stream.data());
        const size_t bytes = static_cast<size_t>(slots) * (config.layer == 1 ? 4 : 1);
        if (slots <= 0 || bytes > stream.size()) {
            std::fprintf(stderr, "bench_encode: frame %zu failed\n", f);
            status = 1;
            break;
        }
        // A failed write sets the exit status but does not stop the encoding.
        if (out && std::fwrite(stream.data(), 1, bytes, out) != bytes) status = 1;
    }
    // Closing flushes what stdio still holds, so a full disk may show only here.
    if (out && std::fclose(out) != 0) status = 1;
    encoder->Release();
    return status;
}

// Prints three lines, beginning with "kernel", "probe" and "compiled", each followed by its names
// separated by spaces. If no kernel could be chosen it returns 1 and prints nothing.
int PrintKernels() {
    // The kernel an encoder is given: the factory's choice, as it reports it.
    const ChosenKernel chosen = ChooseKernel();
    if (!chosen.kernel) return 1;
    std::printf("kernel %s\n", KernelName(chosen.kind));
    const CpuFeatures f = DetectCpuFeatures();
    std::printf("probe");
    const std::pair<bool, const char*> flags[] = {
        {f.mmx, "mmx"},      {f.cmov, "cmov"}, {f.threeDNow, "3dnow"}, {f.threeDNowExt, "3dnowext"},
        {f.sse, "sse"},      {f.sse2, "sse2"}, {f.sse3, "sse3"},       {f.avx, "avx"},
        {f.avx512, "avx512"}};
    for (const auto& flag : flags) {
        if (flag.first) std::printf(" %s", flag.second);
    }
    std::printf("\ncompiled");
    for (KernelKind kind : CompiledKernels()) std::printf(" %s", KernelName(kind));
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Both plain modes are handled before the benchmark library sees the arguments, because
    // ReportUnrecognizedArguments would reject their options.
    if (argc == 2 && std::strcmp(argv[1], "--kernels") == 0) return PrintKernels();
    if (argc > 1 && std::strcmp(argv[1], "--encode") == 0) {
        FileJob job;
        if (!ParseFileJob(argc, argv, job)) {
            std::fprintf(stderr,
                         "usage: bench_encode --encode [--kernel=probed|portable|sse|3dnow] "
                         "[--layer=N] [--bitrate=KBPS] [--mode=s|j|d|m] [--crc] [--improved] "
                         "IN.wav [OUT]\n");
            return 2;
        }
        return EncodeFile(job);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
