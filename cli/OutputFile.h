// Where an encode's bytes go. A regular file is written to a temporary file in the output's
// folder and renamed over the output only when the encode has succeeded; standard output and
// devices (for example /dev/null) are written directly. Pipes, sockets and devices get each
// write at once, so that a live stream does not wait for a buffer to fill; files are written
// in large blocks.
//
// An output name that is a symbolic link is followed to the file it names: the temporary file
// goes into that file's folder and is renamed to that file, so the link stays a link. An
// existing file keeps its permission bits and, where the system allows it, its owner and
// group. A file with more than one name, or whose owner or group the temporary file cannot
// take, is overwritten in place instead: the encode still goes to the temporary file first,
// and only once it has succeeded are its bytes copied over the existing file. A fatal signal
// during that copy waits for it to end.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mpenc_cli {

// Temporary files that a fatal signal must remove. Each encoding thread owns one slot; the
// signal handler unlinks every registered path and then lets the signal end the process.
namespace cleanup {
// Prepares `slots` slots and installs the handler for the signals that end the process
// (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2 and the like), except those
// ignored at start, which stay ignored; SIGXFSZ is ignored, so that a write past the file size
// limit fails. Called once, before any thread starts.
void Install(size_t slots);
// The signals the handler is installed for, to hold back while a temporary is made.
void BlockedSet(sigset_t& set);
// Between these two calls a fatal signal is held back: the handler notes it and the last
// EndCopy acts on it. For the copy over an existing file, which a signal would leave partial.
void BeginCopy();
void EndCopy();
}  // namespace cleanup

// The descriptor of this process that `path` names, as /dev/stdout, /dev/fd/N (a shell's
// ">(cmd)") or /proc/self/fd/N do; -1 for any other path. Such an output is written as "-"
// is: through the descriptor, never replaced by a new file.
int DescriptorOfPath(const std::string& path);

class COutputFile {
public:
    COutputFile(size_t slot, mode_t umaskValue) : slot_(slot), umask_(umaskValue) {}
    ~COutputFile();  // a file that was not committed is removed
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // Opens the destination ("-" for standard output, or a descriptor's path). A terminal is
    // refused, and so is a name longer than its folder's filesystem takes, before anything is
    // written. Returns false with the reason.
    bool Open(const std::string& path, std::string& error);
    // Writes bytes, at once to a pipe, socket or device, in large blocks to a file; returns
    // false with the reason when a write fails (for example a full disk).
    bool Write(const unsigned char* data, size_t size, std::string& error);
    // True when the output goes to a file of its own (the temporary one) that WriteAt may go
    // back into; false for standard output, descriptors, pipes and devices.
    bool Rewritable() const { return !tempPath_.empty(); }
    // Overwrites bytes already written, `offset` bytes from the start; only when Rewritable.
    bool WriteAt(uint64_t offset, const unsigned char* data, size_t size, std::string& error);
    // Writes what is buffered, then makes the output appear under its name.
    bool Commit(std::string& error);
    // Removes the temporary file, if any. Safe to call more than once.
    void Abort();

private:
    bool OpenDestination(const std::string& path, std::string& error);
    bool OpenDescriptor(int fd, std::string& error);
    bool FlushBuffer(std::string& error);
    bool OpenExisting(const std::string& target, std::string& error);
    bool CreateTemporary(const std::string& target, std::string& error);
    bool KeepOwner(std::string& error);
    bool Rename(std::string& error);
    bool CopyOver(std::string& error);

    size_t slot_;
    mode_t umask_;
    int fd_ = -1;
    bool ownsFd_ = false;
    bool committed_ = false;
    bool streaming_ = false;  // not a regular file: every write goes out at once
    std::string path_;
    std::string target_;      // the file the name leads to, once links are followed
    std::string tempPath_;    // empty when writing directly
    bool replacing_ = false;  // target_ is an existing regular file
    struct stat old_ {};      // its status, when replacing
    bool inPlace_ = false;    // copied over target_ at the end instead of renamed
    int targetFd_ = -1;       // target_ open for writing, when in place
    std::vector<unsigned char> buffer_;
};

}  // namespace mpenc_cli
