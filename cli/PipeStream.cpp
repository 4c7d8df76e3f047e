#include "PipeStream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mpenc_cli {

namespace {

// The length a view without an end reports: larger than any stream, so that libsndfile takes
// the declared lengths as they are and never shortens them to a file's size.
constexpr sf_count_t kEndless = sf_count_t{1} << 50;

CPipeStream::View& ViewOf(void* user) { return *static_cast<CPipeStream::View*>(user); }

}  // namespace

SF_VIRTUAL_IO CPipeStream::Callbacks() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) -> sf_count_t {
        const View& view = ViewOf(user);
        return view.end < 0 ? kEndless : view.end - view.base;
    };
    // A seek only moves the view's position; the pipe is read when the view reads there.
    io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
        View& view = ViewOf(user);
        const sf_count_t length = view.end < 0 ? kEndless : view.end - view.base;
        const sf_count_t from = whence == SEEK_CUR ? view.pos : (whence == SEEK_END ? length : 0);
        if (from + offset < 0) return -1;
        view.pos = from + offset;
        return view.pos;
    };
    io.read = [](void* ptr, sf_count_t count, void* user) -> sf_count_t {
        View& view = ViewOf(user);
        if (view.end >= 0)
            count = std::max<sf_count_t>(0, std::min(count, view.end - view.base - view.pos));
        const sf_count_t got = view.stream->Read(view, static_cast<unsigned char*>(ptr), count);
        view.pos += got;
        return got;
    };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* user) -> sf_count_t { return ViewOf(user).pos; };
    return io;
}

sf_count_t CPipeStream::ReadDescriptor(unsigned char* dst, sf_count_t bytes, int64_t base,
                                       int64_t granule) {
    sf_count_t done = 0;
    while (done < bytes) {
        if (granule > 0 && done > 0 && (fdPos_ + done - base) % granule == 0) break;
        const ssize_t n = ::read(fd_, dst + done, static_cast<size_t>(bytes - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readError_ = std::strerror(errno);
        if (n == 0) ended_ = true;
        if (n <= 0) break;
        done += n;
    }
    fdPos_ += done;
    return done;
}

// Moves the descriptor forward to `at` by reading; only the data view does this.
bool CPipeStream::SkipTo(int64_t at) {
    unsigned char scrap[4096];
    while (fdPos_ < at) {
        const sf_count_t want = std::min<int64_t>(static_cast<int64_t>(sizeof(scrap)), at - fdPos_);
        if (ReadDescriptor(scrap, want) < want) return false;
    }
    return true;
}

sf_count_t CPipeStream::Read(const View& view, unsigned char* dst, sf_count_t bytes) {
    int64_t at = view.base + view.pos;
    sf_count_t done = 0;
    if (at < static_cast<int64_t>(head_.size())) {
        done = std::min<sf_count_t>(bytes, static_cast<sf_count_t>(head_.size()) - at);
        std::memcpy(dst, head_.data() + at, static_cast<size_t>(done));
        at += done;
    }
    if (done == bytes) return done;
    if (view.granule > 0 && done > 0 && (at - view.base) % view.granule == 0) return done;
    if (!headerDone_) {
        // The header parse reads on only where the pipe stands: a seek beyond (past the data,
        // to chunks that follow it) reads as the end, and the audio stays in the pipe.
        if (at != fdPos_) return done;
        const size_t old = head_.size();
        head_.resize(old + static_cast<size_t>(bytes - done));
        const sf_count_t got = ReadDescriptor(head_.data() + old, bytes - done);
        head_.resize(old + static_cast<size_t>(got));
        std::memcpy(dst + done, head_.data() + old, static_cast<size_t>(got));
        return done + got;
    }
    if (at < fdPos_ || !SkipTo(at)) return done;
    return done + ReadDescriptor(dst + done, bytes - done, view.base, view.granule);
}

int64_t CPipeStream::FramesInFileOf(int64_t length) const {
    struct FileView {
        const std::vector<unsigned char>* head;
        sf_count_t length;
        sf_count_t pos;
    } file{&head_, length, 0};
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) { return static_cast<FileView*>(user)->length; };
    io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
        FileView& f = *static_cast<FileView*>(user);
        const sf_count_t from = whence == SEEK_CUR ? f.pos : (whence == SEEK_END ? f.length : 0);
        if (from + offset < 0) return -1;
        f.pos = from + offset;
        return f.pos;
    };
    io.read = [](void* ptr, sf_count_t count, void* user) -> sf_count_t {
        FileView& f = *static_cast<FileView*>(user);
        count = std::max<sf_count_t>(0, std::min(count, f.length - f.pos));
        const sf_count_t kept = static_cast<sf_count_t>(f.head->size());
        const sf_count_t copied = std::max<sf_count_t>(0, std::min(count, kept - f.pos));
        auto* dst = static_cast<unsigned char*>(ptr);
        if (copied > 0) std::memcpy(dst, f.head->data() + f.pos, static_cast<size_t>(copied));
        std::memset(dst + copied, 0, static_cast<size_t>(count - copied));
        f.pos += count;
        return count;
    };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* user) { return static_cast<FileView*>(user)->pos; };
    SF_INFO info{};
    SNDFILE* handle = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (handle == nullptr) return -1;
    sf_close(handle);
    return info.frames;
}

}  // namespace mpenc_cli
