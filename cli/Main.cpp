// mpenc: the command-line encoder. Parses the command line, plans one output per input and
// encodes the inputs on a pool of threads, one encoder object per job.
#include <fcntl.h>
#include <mpenc/MpEncoder.h>
#include <mpenc/mpenc.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Console.h"
#include "EncodeJob.h"
#include "Options.h"
#include "OutputFile.h"

#ifndef MPENC_TOOL_VERSION
#define MPENC_TOOL_VERSION "unknown"
#endif

namespace mpenc_cli {
namespace {

bool WriteStdout(const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::fflush(stdout) == 0;
}

std::string DefaultOutputName(const std::string& input, int layer) {
    std::filesystem::path path(input);
    path.replace_extension(layer == 1 ? ".mp1" : ".mp2");
    return path.string();
}

// The extensions of MPEG audio files of Layer I or II.
bool HasMpegAudioExtension(const std::string& name) {
    std::string ext = std::filesystem::path(name).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".mp1" || ext == ".mp2" || ext == ".mpa" || ext == ".m1a" || ext == ".m2a";
}

// The name of the sound format libsndfile reads `path` as, other than MPEG audio; empty when
// it is not such a sound file (or not there).
std::string NonMpegSoundFormat(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    sf_close(file);
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) return {};
    SF_FORMAT_INFO major{};
    major.format = info.format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof(major)) != 0) return "sound";
    return major.name;
}

// `mpenc in.wav out.mp2` as lame and twolame read it: two names, no -o, and the second an
// MPEG audio file's name, names the output. When that name is a sound file of another format
// the command line is ambiguous, and refused; so is an MP3 name that does not exist, which
// a lame user means as the output.
bool TakeOutputName(Options& o, std::string& error) {
    if (!o.output.empty() || o.inputs.size() != 2 || o.inputs[1] == "-") return true;
    const std::string& second = o.inputs[1];
    std::error_code ec;
    if (HasMpegAudioExtension(second)) {
        const std::string format = NonMpegSoundFormat(second);
        if (!format.empty()) {
            error = second + " is named as an MPEG audio file but is a " + format +
                    " file; to write the stream to it use -o " + second +
                    ", to encode it as well use -o FOLDER";
            return false;
        }
        o.output = second;
        o.inputs.pop_back();
        return true;
    }
    std::string ext = std::filesystem::path(second).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".mp3" && !std::filesystem::exists(second, ec)) {
        error = second + " does not exist, and mpenc writes MPEG audio Layer I or II, not MP3 " +
                "(Layer III); to name the output " + second + " anyway use -o " + second;
        return false;
    }
    return true;
}

// One output per input. Returns false with a usage error when the command line contradicts
// itself.
bool PlanJobs(const Options& o, std::vector<Job>& jobs, std::string& error) {
    std::error_code ec;
    const bool toFolder =
        !o.output.empty() && o.output != "-" && std::filesystem::is_directory(o.output, ec);
    if (o.inputs.size() > 1 && !o.output.empty() && !toFolder) {
        error = "with several inputs, -o must name an existing folder";
        return false;
    }
    for (const std::string& input : o.inputs) {
        Job job{input, {}};
        if (toFolder) {
            if (input == "-") {
                error = "standard input has no name to give its output in " + o.output +
                        "; use -o FILE";
                return false;
            }
            job.output = (std::filesystem::path(o.output) /
                          std::filesystem::path(DefaultOutputName(input, o.layer)).filename())
                             .string();
        } else if (!o.output.empty()) {
            job.output = o.output;
        } else {
            job.output = input == "-" ? "-" : DefaultOutputName(input, o.layer);
        }
        jobs.push_back(job);
    }
    std::map<std::string, std::string> seen;
    for (const Job& job : jobs) {
        if (job.output == "-") {
            if (isatty(STDOUT_FILENO)) {
                error = "standard output is a terminal; redirect it or use -o FILE";
                return false;
            }
            continue;
        }
        // /dev/stdout, /dev/fd/N: checked now, while every descriptor open is one the tool
        // was given.
        const int fd = DescriptorOfPath(job.output);
        if (fd >= 0) {
            if (::fcntl(fd, F_GETFL) < 0) {
                error =
                    job.output + " names descriptor " + std::to_string(fd) + ", which is not open";
                return false;
            }
            if (isatty(fd)) {
                error = job.output + " is a terminal; redirect it or use -o FILE";
                return false;
            }
            continue;
        }
        // Made absolute first: a relative name whose file does not exist yet stays relative
        // otherwise, and "a.mp2" and "./a.mp2" would not compare equal.
        std::string key = std::filesystem::absolute(job.output, ec).string();
        if (!ec) key = std::filesystem::weakly_canonical(key, ec).string();
        if (ec) key = job.output;
        const auto found = seen.find(key);
        if (found != seen.end()) {
            error = found->second + " and " + job.input + " would both be written to " + job.output;
            return false;
        }
        seen[key] = job.input;
    }
    return true;
}

// Starts a thread running `body`; false when the system cannot start one (out of processes
// or memory), which std::thread reports by throwing.
template <typename Body>
bool StartThread(std::thread& thread, Body&& body) {
    try {
        thread = std::thread(std::forward<Body>(body));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Address space set aside for each worker while the workers start, and given back before any
// job runs. Threads are started until the system refuses one; without a reserve the last
// thread would take the very memory the jobs then need (each job's encoder, reader and
// buffers: a few megabytes), and jobs would fail for memory the tool itself used up.
constexpr size_t kJobReserveBytes = size_t{8} << 20;

// Starts workers 1 to threads - 1 (the calling thread is worker 0), which wait until all have
// started. A worker that cannot be started, or whose reserve cannot be set aside, is said once;
// the jobs are shared among those that run.
template <typename Worker>
std::vector<std::thread> StartWorkers(unsigned threads, Worker& worker, CConsole& console) {
    // Shared with the workers: one that wakes late still finds it after this returns.
    struct StartGate {
        std::mutex mutex;
        std::condition_variable signal;
        bool open = false;
    };
    const auto gate = std::make_shared<StartGate>();
    std::vector<std::unique_ptr<char[]>> reserve;
    std::vector<std::thread> pool;
    reserve.emplace_back(new (std::nothrow) char[kJobReserveBytes]);  // worker 0's
    for (unsigned t = 1; t < threads; ++t) {
        std::unique_ptr<char[]> share(new (std::nothrow) char[kJobReserveBytes]);
        std::thread thread;
        const bool ok = share && reserve.back() && StartThread(thread, [&worker, gate, t] {
                            {
                                std::unique_lock<std::mutex> lock(gate->mutex);
                                gate->signal.wait(lock, [&] { return gate->open; });
                            }
                            worker(t);
                        });
        if (!ok) {
            console.Notice("", "cannot start more than " + std::to_string(t) + " of the " +
                                   std::to_string(threads) + " encoding threads; encoding with " +
                                   std::to_string(t));
            break;
        }
        reserve.push_back(std::move(share));
        pool.push_back(std::move(thread));
    }
    reserve.clear();
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->open = true;
    }
    gate->signal.notify_all();
    return pool;
}

int Run(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    Options o;
    std::string error;
    if (!ParseOptions(args, o, error)) {
        std::fprintf(stderr, "mpenc: %s\nTry 'mpenc --help' for more information.\n",
                     Printable(error).c_str());
        return kExitUsage;
    }
    // --help and --version answer what was asked on standard output, and encode nothing.
    if (o.help) return WriteStdout(HelpText()) ? kExitOk : kExitFailure;
    if (o.version) {
        char text[160];
        std::snprintf(text, sizeof(text),
                      "mpenc %s\nlibrary %s, C interface %d, five-slot interface 0x%04x\n",
                      MPENC_TOOL_VERSION, mpenc_version(), mpenc_api_version(),
                      static_cast<unsigned>(GetInterfaceVersion()));
        return WriteStdout(text) ? kExitOk : kExitFailure;
    }
    std::vector<Job> jobs;
    if (!TakeOutputName(o, error) || !PlanJobs(o, jobs, error)) {
        std::fprintf(stderr, "mpenc: %s\n", Printable(error).c_str());
        return kExitUsage;
    }

    unsigned threads = o.jobs != 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    threads = std::min<unsigned>(threads, static_cast<unsigned>(jobs.size()));
    cleanup::Install(threads);
    const mode_t mask = ::umask(0);
    ::umask(mask);

    CConsole console(o.quiet, o.verbose, isatty(STDERR_FILENO) != 0);
    ProgressCounters progress;
    progress.filesTotal = static_cast<int>(jobs.size());

    std::atomic<size_t> next{0};
    std::atomic<int> worst{kExitOk};
    std::atomic<int> failed{0};
    auto worker = [&](size_t slot) {
        for (size_t i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1)) {
            JobContext context{&o, &jobs, slot, mask, &console, &progress};
            const int status = RunJob(jobs[i], context);
            if (status != kExitOk) failed.fetch_add(1);
            int current = worst.load();
            while (status > current && !worst.compare_exchange_weak(current, status)) {
            }
        }
    };

    // The progress line is redrawn a few times a second while the workers run; without a
    // thread for it the encodes run without one.
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool allDone = false;
    std::thread ticker;
    StartThread(ticker, [&] {
        std::unique_lock<std::mutex> lock(doneMutex);
        while (
            !doneSignal.wait_for(lock, std::chrono::milliseconds(250), [&] { return allDone; })) {
            console.DrawProgress(progress);
        }
    });
    std::vector<std::thread> pool = StartWorkers(threads, worker, console);
    worker(0);
    for (std::thread& t : pool) t.join();
    {
        std::lock_guard<std::mutex> lock(doneMutex);
        allDone = true;
    }
    doneSignal.notify_one();
    if (ticker.joinable()) ticker.join();
    console.EndProgress();
    if (jobs.size() > 1) {
        const int bad = failed.load();
        console.Notice("", std::to_string(jobs.size()) +
                               " inputs: " + std::to_string(static_cast<int>(jobs.size()) - bad) +
                               " encoded, " + std::to_string(bad) + " failed");
    }
    return worst.load();
}

}  // namespace
}  // namespace mpenc_cli

int main(int argc, char** argv) {
    try {
        return mpenc_cli::Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mpenc: %s\n", e.what());
        return mpenc_cli::kExitFailure;
    }
}
