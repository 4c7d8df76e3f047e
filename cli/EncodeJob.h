// One input encoded to one output by one encoder object, on the calling thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "Console.h"
#include "Options.h"

namespace mpenc_cli {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct Job {
    std::string input;   // "-" for standard input
    std::string output;  // "-" for standard output
};

struct JobContext {
    const Options* options;
    const std::vector<Job>* allJobs;  // to refuse an output that is one of the inputs
    size_t slot;                      // this thread's temporary-file slot
    mode_t umaskValue;
    CConsole* console;
    ProgressCounters* progress;
};

// Encodes one job; returns kExitOk or kExitFailure after reporting any failure.
int RunJob(const Job& job, const JobContext& context);

// How a path is named in messages.
std::string InputName(const std::string& path);
std::string OutputName(const std::string& path);

}  // namespace mpenc_cli
