// Where an encode's bytes go. A regular file is written to a temporary file in the output's
// folder and renamed over the output only when the encode has succeeded; standard output and
// devices (for example /dev/null) are written directly.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace mpenc_cli {

// Temporary files that a fatal signal must remove. Each encoding thread owns one slot; the
// signal handler unlinks every registered path and then lets the signal end the process.
namespace cleanup {
// Prepares `slots` slots and installs the handler for SIGINT, SIGTERM, SIGHUP and SIGPIPE.
// Called once, before any thread starts.
void Install(size_t slots);
}  // namespace cleanup

class COutputFile {
public:
    COutputFile(size_t slot, mode_t umaskValue) : slot_(slot), umask_(umaskValue) {}
    ~COutputFile();  // a file that was not committed is removed
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // Opens the destination ("-" for standard output). Returns false with the reason.
    bool Open(const std::string& path, std::string& error);
    // Buffers bytes; returns false with the reason when a write fails (for example a full disk).
    bool Write(const unsigned char* data, size_t size, std::string& error);
    // Writes what is buffered, then makes the output appear under its name.
    bool Commit(std::string& error);
    // Removes the temporary file, if any. Safe to call more than once.
    void Abort();

private:
    bool FlushBuffer(std::string& error);

    size_t slot_;
    mode_t umask_;
    int fd_ = -1;
    bool ownsFd_ = false;
    bool committed_ = false;
    std::string path_;
    std::string tempPath_;  // empty when writing directly
    std::vector<unsigned char> buffer_;
};

}  // namespace mpenc_cli
