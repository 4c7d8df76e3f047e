#include "PipeStream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace mpenc_cli {

namespace {

// The length a view without an end reports: larger than any stream, so that libsndfile takes
// the declared lengths as they are and never shortens them to a file's size.
constexpr sf_count_t kEndless = sf_count_t{1} << 50;

// What a header may take of a pipe before its audio: every byte of it is kept, and libsndfile
// allocates what a chunk declares. Far more than real headers hold (cover art, cue lists,
// packet tables), and a bound on what a hostile one makes the tool read and hold.
constexpr size_t kMaxHeaderBytes = size_t{16} << 20;

CPipeStream::View& ViewOf(void* user) { return *static_cast<CPipeStream::View*>(user); }

// The length a view reports: its window's, or for a view that runs to the stream's end the
// stream's real length once the pipe has ended (libsndfile then checks declared sizes as it
// does a file's), endless before.
sf_count_t LengthOf(const CPipeStream::View& view) {
    if (view.end >= 0) return view.end - view.base;
    return view.stream->Ended() ? view.stream->Length() - view.base : kEndless;
}

// How the chunks of a container are laid out: the tag and the size field of each, the
// alignment of the next chunk, and the tag of the chunk that holds the audio.
struct ChunkLayout {
    size_t first;      // offset of the first chunk
    size_t tagBytes;   // 4, or 16 for a GUID
    size_t sizeBytes;  // 4 or 8
    bool bigEndian;
    bool sizeHasHeader;  // the size counts the tag and the size field too (W64)
    bool signedSize;     // a negative size is no length (CAF)
    size_t align;        // chunks start at multiples of this (a pad byte after odd sizes: 2)
    const unsigned char* audioTag;
};

constexpr unsigned char kData[] = {'d', 'a', 't', 'a'};
constexpr unsigned char kSsnd[] = {'S', 'S', 'N', 'D'};
// Sony Wave64's GUIDs of its outer chunk, its form and its audio chunk.
constexpr unsigned char kW64Riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                        0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr unsigned char kW64Wave[16] = {'w',  'a',  'v',  'e',  0xF3, 0xAC, 0xD3, 0x11,
                                        0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr unsigned char kW64Data[16] = {'d',  'a',  't',  'a',  0xF3, 0xAC, 0xD3, 0x11,
                                        0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

bool Is(const std::vector<unsigned char>& bytes, size_t at, const void* tag, size_t size) {
    return bytes.size() >= at + size && std::memcmp(bytes.data() + at, tag, size) == 0;
}

uint64_t Field(const std::vector<unsigned char>& bytes, size_t at, size_t size, bool bigEndian) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint64_t byte = bytes[at + (bigEndian ? i : size - 1 - i)];
        value = value << 8 | byte;
    }
    return value;
}

}  // namespace

SF_VIRTUAL_IO CPipeStream::Callbacks() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) -> sf_count_t { return LengthOf(ViewOf(user)); };
    // A seek only moves the view's position; the pipe is read when the view reads there.
    io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
        View& view = ViewOf(user);
        const sf_count_t length = LengthOf(view);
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
        // A header that would pass the bound reads as ending there.
        bytes =
            done + std::min<sf_count_t>(bytes - done, static_cast<sf_count_t>(kMaxHeaderBytes) -
                                                          static_cast<sf_count_t>(head_.size()));
        if (bytes <= done) return done;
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

bool CPipeStream::Fill(size_t bytes) {
    if (head_.size() < bytes) {
        const size_t old = head_.size();
        head_.resize(bytes);
        const sf_count_t got =
            ReadDescriptor(head_.data() + old, static_cast<sf_count_t>(bytes - old));
        head_.resize(old + static_cast<size_t>(got));
    }
    return head_.size() >= bytes;
}

bool CPipeStream::ReadHeaderChunks(std::string& error) {
    if (!Fill(12)) return true;
    ChunkLayout layout{};
    const bool wave = Is(head_, 8, "WAVE", 4);
    if (wave && (Is(head_, 0, "RIFF", 4) || Is(head_, 0, "RF64", 4) || Is(head_, 0, "BW64", 4))) {
        layout = {12, 4, 4, false, false, false, 2, kData};
    } else if (wave && Is(head_, 0, "RIFX", 4)) {
        layout = {12, 4, 4, true, false, false, 2, kData};
    } else if (Is(head_, 0, "FORM", 4) && (Is(head_, 8, "AIFF", 4) || Is(head_, 8, "AIFC", 4))) {
        layout = {12, 4, 4, true, false, false, 2, kSsnd};
    } else if (Is(head_, 0, "caff", 4)) {
        layout = {8, 4, 8, true, false, true, 1, kData};
    } else if (Is(head_, 0, kW64Riff, 4)) {
        if (!Fill(40)) return true;
        if (!Is(head_, 0, kW64Riff, 16) || !Is(head_, 24, kW64Wave, 16)) return true;
        layout = {40, 16, 8, false, true, false, 8, kW64Data};
    } else {
        return true;  // a container of another layout: libsndfile parses it as it comes
    }
    const size_t headerBytes = layout.tagBytes + layout.sizeBytes;
    for (uint64_t at = layout.first;;) {
        // A pipe that ends in the header holds the whole stream: libsndfile judges it as a file.
        if (!Fill(static_cast<size_t>(at) + headerBytes)) return true;
        if (Is(head_, static_cast<size_t>(at), layout.audioTag, layout.tagBytes)) return true;
        const uint64_t size = Field(head_, static_cast<size_t>(at) + layout.tagBytes,
                                    layout.sizeBytes, layout.bigEndian);
        // The chunk's name as messages show it, printable whatever its bytes.
        std::string tag = "a Wave64 chunk";
        if (layout.tagBytes == 4) {
            tag = "'";
            for (size_t i = 0; i < 4; ++i) {
                const unsigned char c = head_[static_cast<size_t>(at) + i];
                tag += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
            }
            tag += "'";
        }
        if ((layout.signedSize && static_cast<int64_t>(size) < 0) ||
            (layout.sizeHasHeader && size < headerBytes)) {
            error = "its header declares no valid size for " + tag;
            return false;
        }
        // Sizes up to 2^64 - 1: compared before they are added, so that none wraps around.
        uint64_t next = size > kMaxHeaderBytes
                            ? kMaxHeaderBytes + 1
                            : at + (layout.sizeHasHeader ? size : headerBytes + size);
        next = (next + layout.align - 1) / layout.align * layout.align;
        if (next > kMaxHeaderBytes) {
            if (!Fill(kMaxHeaderBytes)) return true;
            error = "its header declares " + std::to_string(size) + " bytes for " + tag +
                    " before the audio; on a pipe mpenc reads at most " +
                    std::to_string(kMaxHeaderBytes >> 20) + " MiB of header";
            return false;
        }
        if (!Fill(static_cast<size_t>(next))) return true;
        at = next;
    }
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
