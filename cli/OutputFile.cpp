#include "OutputFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>

namespace mpenc_cli {

namespace cleanup {
namespace {

struct Slot {
    std::atomic<bool> active{false};
    char path[PATH_MAX];
};

Slot* gSlots = nullptr;
size_t gSlotCount = 0;

// Only async-signal-safe calls: unlink, signal, raise.
extern "C" void OnFatalSignal(int sig) {
    for (size_t i = 0; i < gSlotCount; ++i) {
        if (gSlots[i].active.load(std::memory_order_acquire)) ::unlink(gSlots[i].path);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void Install(size_t slots) {
    gSlotCount = slots;
    gSlots = new Slot[slots];  // lives as long as the process
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        sigaddset(&action.sa_mask, sig);
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &action, nullptr);
}

bool Register(size_t slot, const std::string& path) {
    if (slot >= gSlotCount || path.size() >= PATH_MAX) return false;
    std::memcpy(gSlots[slot].path, path.c_str(), path.size() + 1);
    gSlots[slot].active.store(true, std::memory_order_release);
    return true;
}

void Unregister(size_t slot) {
    if (slot < gSlotCount) gSlots[slot].active.store(false, std::memory_order_release);
}

}  // namespace cleanup

namespace {

constexpr size_t kBufferBytes = 1 << 16;

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The hidden name the output is written under: ".NAME.mpenc-XXXXXX", with NAME cut short
// where the whole would pass the file-name limit, so that every name the output may have has
// a temporary name too.
std::string TemporaryName(const std::string& name) {
    const std::string suffix = ".mpenc-XXXXXX";
    const size_t room = NAME_MAX - 1 - suffix.size();
    return "." + name.substr(0, room) + suffix;
}

}  // namespace

COutputFile::~COutputFile() { Abort(); }

bool COutputFile::Open(const std::string& path, std::string& error) {
    path_ = path;
    buffer_.reserve(kBufferBytes);
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        return true;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            error = "is a folder";
            return false;
        }
        // A device or a pipe: there is nothing to replace, so write to it directly.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) {
            error = Reason("cannot open");
            return false;
        }
        ownsFd_ = true;
        return true;
    }
    const std::filesystem::path target(path);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::string temp = (folder / TemporaryName(target.filename().string())).string();
    if (temp.size() >= PATH_MAX) {
        error = "the path is too long";
        return false;
    }
    std::unique_ptr<char[]> pattern(new char[temp.size() + 1]);
    std::memcpy(pattern.get(), temp.c_str(), temp.size() + 1);
    // Signals are held while the file is created and registered, so that none can leave it.
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    fd_ = ::mkostemp(pattern.get(), O_CLOEXEC);
    const int savedErrno = errno;
    if (fd_ >= 0) {
        tempPath_ = pattern.get();
        cleanup::Register(slot_, tempPath_);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (fd_ < 0) {
        errno = savedErrno;
        error = Reason(("cannot create a file in " + folder.string()).c_str());
        return false;
    }
    ownsFd_ = true;
    return true;
}

bool COutputFile::FlushBuffer(std::string& error) {
    size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = Reason("cannot write");
            return false;
        }
        done += static_cast<size_t>(n);
    }
    buffer_.clear();
    return true;
}

bool COutputFile::Write(const unsigned char* data, size_t size, std::string& error) {
    buffer_.insert(buffer_.end(), data, data + size);
    if (buffer_.size() >= kBufferBytes) return FlushBuffer(error);
    return true;
}

bool COutputFile::Commit(std::string& error) {
    if (!FlushBuffer(error)) return false;
    if (tempPath_.empty()) {
        if (ownsFd_ && ::close(fd_) != 0) {
            fd_ = -1;
            error = Reason("cannot write");
            return false;
        }
        fd_ = -1;
        committed_ = true;
        return true;
    }
    // The data reaches the disk before the name points at it; the mode is that of a file
    // created normally.
    if (::fsync(fd_) != 0) {
        error = Reason("cannot write");
        return false;
    }
    if (::fchmod(fd_, 0666 & ~umask_) != 0) {
        error = Reason("cannot set the file's permissions");
        return false;
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
        error = Reason("cannot write");
        return false;
    }
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        error = Reason("cannot rename the finished file to its name");
        return false;
    }
    // Renamed first, unregistered second: a signal in between finds no file to remove.
    cleanup::Unregister(slot_);
    tempPath_.clear();
    committed_ = true;
    return true;
}

void COutputFile::Abort() {
    if (fd_ >= 0 && ownsFd_) ::close(fd_);
    fd_ = -1;
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        cleanup::Unregister(slot_);
        tempPath_.clear();
    }
}

}  // namespace mpenc_cli
