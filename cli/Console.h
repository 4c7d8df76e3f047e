// Everything mpenc says goes to standard error through here: errors, notices, verbose detail
// and, on a terminal, one progress line that the other messages clear and redraw.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace mpenc_cli {

// Encoding progress shared by the jobs; every field is updated without a lock.
struct ProgressCounters {
    std::atomic<int64_t> knownTotalMicros{0};  // audio length of inputs whose length is known
    std::atomic<int> unknownLength{0};         // inputs of unknown length still running
    std::atomic<int64_t> doneMicros{0};        // audio encoded so far
    std::atomic<int> filesDone{0};
    int filesTotal = 0;
};

class CConsole {
public:
    CConsole(bool quiet, bool verbose, bool progress);

    void Error(const std::string& subject, const std::string& message);
    void Notice(const std::string& subject, const std::string& message);   // unless --quiet
    void Verbose(const std::string& subject, const std::string& message);  // with --verbose
    // An encode's summary, unless --quiet. The progress line comes back after it only while
    // other inputs are still being encoded.
    void Summary(const std::string& message, bool othersRunning);
    bool IsVerbose() const { return verbose_; }

    // Redraws the progress line (only on a terminal, never with --quiet), until every input
    // is done.
    void DrawProgress(const ProgressCounters& counters);
    // Removes the progress line for good.
    void EndProgress();

private:
    void Line(const std::string& text, bool redraw = true);

    std::mutex mutex_;
    bool quiet_;
    bool verbose_;
    bool progress_;
    bool lineShown_ = false;
    std::string lastProgress_;
    std::chrono::steady_clock::time_point start_;
};

// `text` made safe for a terminal: control characters (C0, DEL and C1, which a file name may
// hold and which would move the cursor, recolour or rewrite the screen) and bytes that are not
// UTF-8 become escapes: \n, \t, \r, \xHH. Every message goes through this.
std::string Printable(const std::string& text);

// "1:02.35" for seconds of audio, "0:05" for whole seconds of wall time.
std::string FormatDuration(double seconds, bool fraction);

}  // namespace mpenc_cli
