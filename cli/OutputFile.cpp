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
#include <vector>

namespace mpenc_cli {

namespace cleanup {
namespace {

struct Slot {
    std::atomic<bool> active{false};
    char path[PATH_MAX];
};

Slot* gSlots = nullptr;
size_t gSlotCount = 0;

// Copies over existing files under way, and a fatal signal that came during one. Lock-free
// atomics, so that the handler may touch them.
std::atomic<int> gCopying{0};
std::atomic<int> gHeldSignal{0};

void RemoveTemporariesAndDie(int sig) {
    for (size_t i = 0; i < gSlotCount; ++i) {
        if (gSlots[i].active.load(std::memory_order_acquire)) ::unlink(gSlots[i].path);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Only async-signal-safe calls: unlink, signal, raise. The signal is noted before the copies
// are counted, and EndCopy counts before it looks for a signal, so that one of the two always
// acts on it.
extern "C" void OnFatalSignal(int sig) {
    gHeldSignal.store(sig);
    if (gCopying.load() > 0) return;
    RemoveTemporariesAndDie(sig);
}

}  // namespace

void BeginCopy() { gCopying.fetch_add(1); }

void EndCopy() {
    if (gCopying.fetch_sub(1) == 1) {
        const int sig = gHeldSignal.load();
        if (sig != 0) RemoveTemporariesAndDie(sig);
    }
}

namespace {

// The signals whose default action ends the process, which would leave the temporaries.
// SIGXFSZ is not among them: ignored, a write past the file size limit fails (EFBIG), and the
// job fails as on a full disk while the others go on.
constexpr int kFatalSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGPIPE, SIGQUIT, SIGUSR1, SIGUSR2,
                                 SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT, SIGPOLL, SIGPWR};

// A signal ignored when the tool started (nohup, a shell's background job) stays ignored.
bool IgnoredAtStart(int sig) {
    struct sigaction old {};
    return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

}  // namespace

void Install(size_t slots) {
    gSlotCount = slots;
    gSlots = new Slot[slots];  // lives as long as the process
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    // The handler returns while a copy holds the signal back: reads and writes elsewhere
    // carry on rather than fail.
    action.sa_flags = SA_RESTART;
    BlockedSet(action.sa_mask);
    for (int sig : kFatalSignals) {
        if (!IgnoredAtStart(sig)) sigaction(sig, &action, nullptr);
    }
    ::signal(SIGXFSZ, SIG_IGN);
}

void BlockedSet(sigset_t& set) {
    sigemptyset(&set);
    for (int sig : kFatalSignals) sigaddset(&set, sig);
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

// The file a name leads to: the name itself, or the end of its chain of symbolic links, which
// need not exist yet. Relative links are read from the folder of the link. Links among the
// folders on the way need no following: the name reaches the same folder through them.
bool FollowLinks(const std::string& path, std::string& target, std::string& error) {
    target = path;
    // The kernel's own limit of links on one path.
    constexpr int kMaxLinks = 40;
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        char link[PATH_MAX];
        const ssize_t n = ::readlink(target.c_str(), link, sizeof(link));
        if (n < 0 || static_cast<size_t>(n) >= sizeof(link)) {
            if (n >= 0) errno = ENAMETOOLONG;
            error = Reason("cannot read the symbolic link");
            return false;
        }
        std::filesystem::path next(std::string(link, static_cast<size_t>(n)));
        if (next.is_relative()) next = std::filesystem::path(target).parent_path() / next;
        target = next.string();
    }
    errno = ELOOP;
    error = Reason("cannot follow the symbolic link");
    return false;
}

// True when `name` is a whole decimal number, as descriptors are named in /proc.
bool IsDecimal(const std::string& name) {
    if (name.empty() || name.size() > 9) return false;
    for (char c : name) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A name longer than the folder's filesystem takes would fail only at the rename, after the
// whole encode (the temporary name is cut to fit): it is refused before.
bool CheckNameLength(const std::string& target, std::string& error) {
    const std::filesystem::path targetPath(target);
    std::filesystem::path folder = targetPath.parent_path();
    if (folder.empty()) folder = ".";
    long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    const size_t length = targetPath.filename().string().size();
    if (length > static_cast<size_t>(limit)) {
        error = "the name is too long: " + std::to_string(length) +
                " bytes, where its folder takes at most " + std::to_string(limit);
        return false;
    }
    if (target.size() >= PATH_MAX) {
        error = "the path is too long: " + std::to_string(target.size()) +
                " bytes, where the system takes at most " + std::to_string(PATH_MAX - 1);
        return false;
    }
    return true;
}

bool WriteAllAt(int fd, const unsigned char* data, size_t size, off_t at) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, at + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int DescriptorOfPath(const std::string& path) {
    if (path.empty() || path == "-") return -1;
    std::error_code ec;
    std::filesystem::path at = std::filesystem::absolute(path, ec);
    if (ec) return -1;
    // The folder /proc shows this process's descriptors in, /proc/self/fd once resolved (or a
    // thread's, /proc/self/task/TID/fd).
    const std::string own = "/proc/" + std::to_string(::getpid()) + "/";
    constexpr int kMaxLinks = 40;
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        const std::string folder = std::filesystem::weakly_canonical(at.parent_path(), ec).string();
        if (!ec && folder.rfind(own, 0) == 0 && folder.size() > 3 &&
            folder.compare(folder.size() - 3, 3, "/fd") == 0 && IsDecimal(at.filename().string())) {
            return std::stoi(at.filename().string());
        }
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        char link[PATH_MAX];
        const ssize_t n = ::readlink(at.c_str(), link, sizeof(link));
        if (n < 0 || static_cast<size_t>(n) >= sizeof(link)) return -1;
        std::filesystem::path next(std::string(link, static_cast<size_t>(n)));
        at = next.is_relative() ? at.parent_path() / next : next;
    }
    return -1;
}

COutputFile::~COutputFile() { Abort(); }

bool COutputFile::Open(const std::string& path, std::string& error) {
    path_ = path;
    if (!OpenDestination(path, error)) return false;
    // A pipe, a socket or a terminal passes each frame on as it is made, so that a listener
    // downstream hears it at once; a file takes the output in large writes.
    struct stat st {};
    streaming_ = ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode);
    if (!streaming_) buffer_.reserve(kBufferBytes);
    return true;
}

bool COutputFile::OpenDestination(const std::string& path, std::string& error) {
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        return true;
    }
    const int descriptor = DescriptorOfPath(path);
    if (descriptor >= 0) return OpenDescriptor(descriptor, error);
    std::string target;
    if (!FollowLinks(path, target, error)) return false;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = "is a folder";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            // A device or a pipe: there is nothing to replace, so write to it directly.
            fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fd_ < 0) {
                error = Reason("cannot open");
                return false;
            }
            ownsFd_ = true;
            if (::isatty(fd_)) {
                error = "is a terminal; audio is not written to one: redirect it or name a file";
                return false;
            }
            return true;
        }
        if (!OpenExisting(target, error)) return false;
    }
    return CheckNameLength(target, error) && CreateTemporary(target, error) && KeepOwner(error);
}

// A descriptor the tool was started with, written as standard output is: a copy of it, so
// that the position and the append mode a shell gave it hold, and a file behind it is neither
// replaced nor truncated again.
bool COutputFile::OpenDescriptor(int fd, std::string& error) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        error = "names descriptor " + std::to_string(fd) + ", which is not open";
        return false;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        error = "names descriptor " + std::to_string(fd) + ", which is open for reading only";
        return false;
    }
    if (::isatty(fd)) {
        error = "is a terminal; audio is not written to one: redirect it or name a file";
        return false;
    }
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) {
        error = Reason("cannot write");
        return false;
    }
    ownsFd_ = true;
    return true;
}

// An existing file is overwritten only when it may be written, as a shell's ">" would: the
// permission to replace it through its folder is not enough.
bool COutputFile::OpenExisting(const std::string& target, std::string& error) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) {
        error = Reason("cannot overwrite it");
        return false;
    }
    if (::fstat(fd, &old_) != 0) {
        error = Reason("cannot overwrite it");
        ::close(fd);
        return false;
    }
    replacing_ = true;
    // A second name would keep the old contents after a rename.
    inPlace_ = old_.st_nlink > 1;
    if (inPlace_) {
        targetFd_ = fd;
    } else {
        ::close(fd);
    }
    return true;
}

bool COutputFile::CreateTemporary(const std::string& target, std::string& error) {
    target_ = target;
    const std::filesystem::path targetPath(target);
    std::filesystem::path folder = targetPath.parent_path();
    if (folder.empty()) folder = ".";
    std::string temp = (folder / TemporaryName(targetPath.filename().string())).string();
    if (temp.size() >= PATH_MAX) {
        error = "the path is too long";
        return false;
    }
    std::unique_ptr<char[]> pattern(new char[temp.size() + 1]);
    std::memcpy(pattern.get(), temp.c_str(), temp.size() + 1);
    // Signals are held while the file is created and registered, so that none can leave it.
    sigset_t block, old;
    cleanup::BlockedSet(block);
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

// The replacement takes the old file's owner and group; where the system does not allow that
// (only root may give a file away), the old file is overwritten in place, which keeps them.
bool COutputFile::KeepOwner(std::string& error) {
    if (!replacing_ || inPlace_) return true;
    struct stat temp {};
    if (::fstat(fd_, &temp) != 0) {
        error = Reason("cannot write");
        return false;
    }
    if (temp.st_uid == old_.st_uid && temp.st_gid == old_.st_gid) return true;
    if (::fchown(fd_, old_.st_uid, old_.st_gid) == 0) return true;
    targetFd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (targetFd_ < 0) {
        error = Reason("cannot overwrite it");
        return false;
    }
    inPlace_ = true;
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
    if (streaming_ || buffer_.size() >= kBufferBytes) return FlushBuffer(error);
    return true;
}

bool COutputFile::WriteAt(uint64_t offset, const unsigned char* data, size_t size,
                          std::string& error) {
    if (!Rewritable()) {
        error = "cannot go back in the output";
        return false;
    }
    if (!FlushBuffer(error)) return false;
    if (!WriteAllAt(fd_, data, size, static_cast<off_t>(offset))) {
        error = Reason("cannot write");
        return false;
    }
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
    if (!(inPlace_ ? CopyOver(error) : Rename(error))) return false;
    // Done first, unregistered second: a signal in between finds no file to remove.
    cleanup::Unregister(slot_);
    tempPath_.clear();
    committed_ = true;
    return true;
}

// The data reaches the disk before the name points at it. The mode is the old file's, or that
// of a file created normally.
bool COutputFile::Rename(std::string& error) {
    if (::fsync(fd_) != 0) {
        error = Reason("cannot write");
        return false;
    }
    const mode_t mode = replacing_ ? (old_.st_mode & 0777) : (0666 & ~umask_);
    if (::fchmod(fd_, mode) != 0) {
        error = Reason("cannot set the file's permissions");
        return false;
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
        error = Reason("cannot write");
        return false;
    }
    if (::rename(tempPath_.c_str(), target_.c_str()) != 0) {
        error = Reason("cannot rename the finished file to its name");
        return false;
    }
    return true;
}

// The finished stream, copied from the temporary file over the existing one, which keeps its
// every name, its owner and its mode. Fatal signals wait for the copy; a failure part way (a
// full disk, for the part that is longer than the old file) leaves the old file partly
// overwritten, and the message says so.
bool COutputFile::CopyOver(std::string& error) {
    std::vector<unsigned char> block(kBufferBytes);
    cleanup::BeginCopy();
    off_t at = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::pread(fd_, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = Reason("cannot read back the temporary file");
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!WriteAllAt(targetFd_, block.data(), static_cast<size_t>(n), at)) {
            error = Reason("cannot write");
            ok = false;
            break;
        }
        at += n;
    }
    if (ok && (::ftruncate(targetFd_, at) != 0 || ::fsync(targetFd_) != 0)) {
        error = Reason("cannot write");
        ok = false;
    }
    const int closed = ::close(targetFd_);
    targetFd_ = -1;
    if (ok && closed != 0) {
        error = Reason("cannot write");
        ok = false;
    }
    if (!ok && at > 0) error += "; it is left partly overwritten";
    if (ok) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(tempPath_.c_str());
    }
    cleanup::EndCopy();
    return ok;
}

void COutputFile::Abort() {
    if (fd_ >= 0 && ownsFd_) ::close(fd_);
    fd_ = -1;
    if (targetFd_ >= 0) ::close(targetFd_);
    targetFd_ = -1;
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        cleanup::Unregister(slot_);
        tempPath_.clear();
    }
}

}  // namespace mpenc_cli
