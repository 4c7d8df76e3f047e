#include "SoundFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <utility>

#include "Console.h"
#include "PcmScaling.h"

namespace mpenc_cli {

namespace {

// Declared data lengths at or above this are the "length unknown" values that streaming
// writers put in headers, not promises of data.
constexpr unsigned long long kPlaceholderLength = 0x7FFFF000ull;
// The lowest of them, sox's AIFF value: a header that declares this much or more was written
// by a streaming writer, in a pipe or in a file saved from one, never truncated.
constexpr unsigned long long kLowestPlaceholder = 0x7F000000ull;
// More frames than any stream of 32-bit chunk sizes holds: a length derived from the endless
// length a pipe's view reports (see PipeStream.cpp).
constexpr int64_t kEndlessFrames = int64_t{1} << 40;

// libsndfile accepts a header that announces more audio than the file holds and reads what is
// there; its log then has a line such as "data : 176400 (should be 99956)". Returns a message
// when such a line shows missing data.
std::string TruncationFromLog(SNDFILE* file, int frameBytes, int rate) {
    char log[16384] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof(log));
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        const std::string rest = line.substr(start);
        if (rest.rfind("data", 0) != 0 && rest.rfind("SSND", 0) != 0) continue;
        unsigned long long declared = 0, actual = 0;
        char tag[8] = {};
        if (std::sscanf(rest.c_str(), "%4s : %llu (should be %llu)", tag, &declared, &actual) ==
                3 &&
            declared > actual && declared < kLowestPlaceholder) {
            const double missing = static_cast<double>(declared - actual) / frameBytes / rate;
            return "truncated file: its header announces " + std::to_string(declared) +
                   " bytes of audio, it holds " + std::to_string(actual) + ", " +
                   FormatDuration(missing, true) + " of audio is missing";
        }
    }
    return {};
}

int BytesPerSample(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return 1;
        case SF_FORMAT_PCM_16:
            return 2;
        case SF_FORMAT_PCM_24:
            return 3;
        case SF_FORMAT_DOUBLE:
            return 8;
        default:
            return 4;
    }
}

// The descriptor to read: standard input for "-", otherwise the named file, opened here.
int OpenDescriptor(const std::string& path, std::string& error) {
    if (path == "-") return STDIN_FILENO;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = "is a folder, not a sound file";
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) error = std::string("cannot open: ") + std::strerror(errno);
    return fd;
}

// Containers whose audio is one run of uncompressed samples, and the sample codings that a raw
// read of that run decodes as the container's own read would.
bool HoldsRawSamples(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
        case SF_FORMAT_W64:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_CAF:
            break;
        default:
            return false;
    }
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return true;
        default:
            return false;
    }
}

// A declared data length on a pipe is a streaming writer's placeholder when it is none (0),
// sox's AIFF value 0x7F000000 or anything above it (sox's WAV 0x7FFFF000, 0xFFFFFFFF, the
// 64-bit containers' 2^64 - 1). `bytes` is the whole frames the length holds, so a
// placeholder that is no multiple of the frame size falls short of it by less than a frame.
bool IsPlaceholder(unsigned long long bytes, unsigned long long frameBytes) {
    return bytes == 0 || bytes + frameBytes > kLowestPlaceholder;
}

// Whether the length of compressed audio on a pipe is a streaming writer's placeholder: the
// data chunk's declared size (in libsndfile's log) is one, or, where the log names none, the
// frames are so many that they can only come from the endless length the pipe's view reports.
bool DeclaresPlaceholder(SNDFILE* file, int64_t frames) {
    char log[16384] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof(log));
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned long long declared = 0;
        char tag[8] = {};
        if (std::sscanf(line.c_str(), " %4s : %llu", tag, &declared) == 2 &&
            (std::strcmp(tag, "data") == 0 || std::strcmp(tag, "SSND") == 0)) {
            return IsPlaceholder(declared, 1);
        }
    }
    return frames >= kEndlessFrames;
}

// libsndfile 1.2.0 jumps over a LIST sub-chunk that does not fit by its declared size taken as
// a signed number: one of 2 GiB or more sends it back, to read the same sub-chunk again,
// forever. Returns a message when a WAV's LIST chunk holds such a sub-chunk. `readAt` reads
// bytes at an offset of the stream, which is `length` bytes long (as far as it is known).
template <typename ReadAt>
std::string CheckListChunks(const ReadAt& readAt, uint64_t length) {
    unsigned char head[12];
    if (length < 12 || !readAt(0, head, 12) || std::memcmp(head + 8, "WAVE", 4) != 0) return {};
    const bool bigEndian = std::memcmp(head, "RIFX", 4) == 0;
    if (!bigEndian && std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0 &&
        std::memcmp(head, "BW64", 4) != 0) {
        return {};
    }
    const auto size32 = [bigEndian](const unsigned char* b) {
        return bigEndian ? uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]
                         : uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
    };
    unsigned char chunk[8];
    for (uint64_t at = 12; at + 8 <= length && readAt(at, chunk, 8);) {
        const uint64_t size = size32(chunk + 4);
        const uint64_t end = std::min(length, at + 8 + size);
        if (std::memcmp(chunk, "LIST", 4) == 0) {
            for (uint64_t sub = at + 12; sub + 8 <= end && readAt(sub, chunk, 8);) {
                const uint64_t subSize = size32(chunk + 4);
                if (subSize >= 0x80000000u) {
                    return "its header's LIST chunk is malformed (a part of it declares " +
                           std::to_string(subSize) + " bytes)";
                }
                sub += 8 + subSize + (subSize & 1);
            }
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

std::string NotSoundFile() {
    return std::string("not a sound file libsndfile can read (") + sf_strerror(nullptr) + ")";
}

}  // namespace

CSoundFile::~CSoundFile() {
    if (file_ != nullptr) sf_close(file_);
    if (header_ != nullptr) sf_close(header_);
    if (ownedFd_ >= 0) ::close(ownedFd_);
}

bool CSoundFile::Open(const std::string& path, bool strict, std::string& error) {
    strict_ = strict;
    const int fd = OpenDescriptor(path, error);
    if (fd < 0) return false;
    const bool closeFd = path != "-";
    // Only a regular file is read as a file. A pipe, a socket or a device is a stream, even
    // one that can seek: /dev/zero would pass for a seekable file of no length.
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const off_t start = regular ? ::lseek(fd, 0, SEEK_CUR) : -1;
    if (raw_.rate > 0) return OpenHeaderless(fd, closeFd, start >= 0, error);
    if (start < 0) return OpenStream(fd, closeFd, error);
    return OpenFile(fd, closeFd, start, error);
}

bool CSoundFile::CheckHeader(std::string& error) const {
    if (info_.channels < 1 || info_.samplerate < 1) {
        error = "the file describes no channels or no sampling rate";
        return false;
    }
    if (info_.samplerate < kLowestInputRate) {
        error = "its sampling rate of " + std::to_string(info_.samplerate) + " Hz is below " +
                std::to_string(kLowestInputRate) + " Hz, the lowest mpenc reads";
        return false;
    }
    return true;
}

// Headerless samples, file or stream: read to the end; a file's size gives its length. A
// stream is read as it arrives, in whole frames.
bool CSoundFile::OpenHeaderless(int fd, bool closeFd, bool seekable, std::string& error) {
    if (closeFd) ownedFd_ = fd;
    info_ = SF_INFO{};
    info_.samplerate = raw_.rate;
    info_.channels = raw_.channels;
    info_.format = raw_.format;
    if (!CheckHeader(error)) return false;
    if (seekable) {
        file_ = sf_open_fd(fd, SFM_READ, &info_, SF_FALSE);
    } else {
        pipe_ = std::make_unique<CPipeStream>(fd);
        pipe_->StartData();
        dataView_ = {pipe_.get(), 0, -1, 0, info_.channels * BytesPerSample(info_.format)};
        SF_VIRTUAL_IO io = CPipeStream::Callbacks();
        file_ = sf_open_virtual(&io, SFM_READ, &info_, &dataView_);
    }
    if (file_ == nullptr) {
        error = std::string("cannot read it as raw samples (") + sf_strerror(nullptr) + ")";
        return false;
    }
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    knownLength_ = seekable && info_.seekable && info_.frames >= 0 && info_.frames != SF_COUNT_MAX;
    floatSamples_ = HoldsFloatSamples(info_.format);
    return true;
}

// A file that can seek: libsndfile reads it directly and knows its real size.
bool CSoundFile::OpenFile(int fd, bool closeFd, int64_t start, std::string& error) {
    // The descriptor is closed here, not with the handle, so that it can be read again as a
    // stream; standard input stays open.
    if (closeFd) ownedFd_ = fd;
    struct stat st {};
    const uint64_t length =
        ::fstat(fd, &st) == 0 && st.st_size > start ? static_cast<uint64_t>(st.st_size - start) : 0;
    error = CheckListChunks(
        [fd, start](uint64_t at, unsigned char* dst, size_t bytes) {
            return ::pread(fd, dst, bytes, static_cast<off_t>(start + static_cast<int64_t>(at))) ==
                   static_cast<ssize_t>(bytes);
        },
        length);
    if (!error.empty()) return false;
    file_ = sf_open_fd(fd, SFM_READ, &info_, SF_FALSE);
    if (file_ == nullptr) {
        error = NotSoundFile();
        return false;
    }
    if (!CheckHeader(error)) return false;
    if (info_.frames == 0 && HoldsRawSamples(info_.format)) {
        // A streaming writer's header saved to a file can announce no audio where the file
        // holds plenty (ffmpeg's RF64 on standard output leaves the lengths of its ds64 chunk
        // 0): read it as a pipe is read, from the data to the file's end.
        sf_close(file_);
        file_ = nullptr;
        info_ = SF_INFO{};
        if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) != static_cast<off_t>(start)) {
            error = std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        return OpenStream(fd, closeFd, error);
    }
    // Samples beyond the 16-bit range (float input, or after scaling) clip instead of wrapping.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const unsigned long long bytes =
        static_cast<unsigned long long>(info_.frames) *
        static_cast<unsigned long long>(info_.channels * BytesPerSample(info_.format));
    knownLength_ = info_.frames >= 0 && info_.frames != SF_COUNT_MAX &&
                   (info_.seekable || bytes < kPlaceholderLength);
    error = TruncationFromLog(file_, info_.channels * BytesPerSample(info_.format),
                              info_.samplerate);  // known before reading: strict, refuse at once
    if (!error.empty() && strict_) return false;
    truncation_ = error;
    error.clear();
    floatSamples_ = HoldsFloatSamples(info_.format);
    return true;
}

// A pipe: the header is parsed over a view that keeps the pipe's bytes, then uncompressed
// audio is read raw, to the declared end or, for a placeholder, to the pipe's end.
bool CSoundFile::OpenStream(int fd, bool closeFd, std::string& error) {
    if (closeFd) ownedFd_ = fd;
    pipe_ = std::make_unique<CPipeStream>(fd);
    if (!pipe_->ReadHeaderChunks(error)) return false;
    const std::vector<unsigned char>& kept = pipe_->Kept();
    error = CheckListChunks(
        [&kept](uint64_t at, unsigned char* dst, size_t bytes) {
            if (at + bytes > kept.size()) return false;
            std::memcpy(dst, kept.data() + at, bytes);
            return true;
        },
        kept.size());
    if (!error.empty()) return false;
    headerView_ = {pipe_.get(), 0, -1, 0};
    SF_VIRTUAL_IO io = CPipeStream::Callbacks();
    header_ = sf_open_virtual(&io, SFM_READ, &info_, &headerView_);
    if (header_ == nullptr) {
        error = NotSoundFile();
        return false;
    }
    if (!CheckHeader(error)) return false;
    floatSamples_ = HoldsFloatSamples(info_.format);
    if (HoldsRawSamples(info_.format)) return OpenRawData(error);
    // Compressed audio is decoded by the handle that parsed the header, as far as it reads.
    std::swap(file_, header_);
    pipe_->StartData();
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    decodedStream_ = true;
    knownLength_ = info_.frames > 0 && info_.frames != SF_COUNT_MAX &&
                   !DeclaresPlaceholder(file_, info_.frames);
    return true;
}

bool CSoundFile::OpenRawData(std::string& error) {
    // libsndfile ends its header parse at the first frame, and a seek to the first frame goes
    // there again (it fails on a stream that announces no frames, and leaves the view where
    // the parse did).
    sf_seek(header_, 0, SEEK_SET);
    const int64_t start = headerView_.pos;
    const unsigned long long frameBytes =
        static_cast<unsigned long long>(info_.channels * BytesPerSample(info_.format));
    const unsigned long long bytes = static_cast<unsigned long long>(info_.frames) * frameBytes;
    knownLength_ = !IsPlaceholder(bytes, frameBytes);
    dataView_ = {pipe_.get(), start, knownLength_ ? start + static_cast<int64_t>(bytes) : -1, 0,
                 static_cast<int64_t>(frameBytes)};
    // The raw read needs the samples' byte order, which the container decided.
    const bool swapped = sf_command(header_, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
    const uint16_t one = 1;
    const bool bigEndianHost = *reinterpret_cast<const unsigned char*>(&one) == 0;
    SF_INFO raw{};
    raw.samplerate = info_.samplerate;
    raw.channels = info_.channels;
    raw.format = SF_FORMAT_RAW | (info_.format & SF_FORMAT_SUBMASK) |
                 (swapped != bigEndianHost ? SF_ENDIAN_BIG : SF_ENDIAN_LITTLE);
    pipe_->StartData();
    SF_VIRTUAL_IO io = CPipeStream::Callbacks();
    file_ = sf_open_virtual(&io, SFM_READ, &raw, &dataView_);
    if (file_ == nullptr) {
        error = NotSoundFile();
        return false;
    }
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
}

std::string CSoundFile::FormatName() const {
    SF_FORMAT_INFO major{}, sub{};
    major.format = info_.format & SF_FORMAT_TYPEMASK;
    sub.format = info_.format & SF_FORMAT_SUBMASK;
    std::string name = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof(major)) == 0
                           ? major.name
                           : "unknown format";
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof(sub)) == 0) {
        name += ", ";
        name += sub.name;
    }
    return name;
}

std::vector<int> CSoundFile::ChannelPositions() const {
    std::vector<int> positions(static_cast<size_t>(info_.channels), SF_CHANNEL_MAP_INVALID);
    if (sf_command(header_ != nullptr ? header_ : file_, SFC_GET_CHANNEL_MAP_INFO, positions.data(),
                   static_cast<int>(positions.size() * sizeof(int))) != SF_TRUE) {
        positions.clear();
    }
    return positions;
}

long CSoundFile::Read(int16_t* dst, long frames, std::string& error) {
    // Through a buffer of our own: libsndfile reads samples, not frames, and writes the
    // samples of a partial last frame (or zeros, past its announced end) beyond the frames it
    // returns; the caller's buffer holds exactly what is returned.
    const size_t values = static_cast<size_t>(frames) * info_.channels;
    sf_count_t got = 0;
    // Past the end nothing more is asked of libsndfile, whose FLAC decoder fails a second
    // read there.
    if (!atEnd_ && (streamFrames_ < 0 || framesRead_ < streamFrames_)) {
        if (floatSamples_) {
            floats_.resize(values);
            got = sf_readf_float(file_, floats_.data(), frames);
        } else {
            shorts_.resize(values);
            got = sf_readf_short(file_, shorts_.data(), frames);
        }
    }
    if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR) {
        error = std::string("read error: ") + sf_strerror(file_);
        return -1;
    }
    // libsndfile's decoders go on past the end of a pipe, decoding what is not there up to
    // the length the header declares (a streaming writer's placeholder: hours of noise). Once
    // the pipe has ended, its length tells where the audio ends.
    if (decodedStream_ && pipe_->Ended()) {
        if (streamFrames_ < 0) {
            streamFrames_ = pipe_->FramesInFileOf(pipe_->Length());
            if (streamFrames_ < 0) {
                error = "the stream ends where libsndfile cannot read it (" +
                        std::string(sf_strerror(nullptr)) + ")";
                return -1;
            }
        }
        got = std::min<sf_count_t>(got, std::max<int64_t>(0, streamFrames_ - framesRead_));
    }
    if (got > 0) {
        const size_t count = static_cast<size_t>(got) * info_.channels;
        if (floatSamples_) {
            ScaleFloatsToPcm(floats_.data(), count, dst);
        } else {
            std::memcpy(dst, shorts_.data(), count * sizeof(int16_t));
        }
    }
    framesRead_ += got;
    atEnd_ = got == 0;
    if (got == 0 && truncation_.empty() && !CheckComplete(error)) {
        if (strict_) return -1;
        truncation_ = error;
        error.clear();
    }
    return static_cast<long>(got);
}

bool CSoundFile::CheckComplete(std::string& error) const {
    if (knownLength_ && framesRead_ < info_.frames) {
        error = "truncated input: " + std::to_string(framesRead_) + " of the " +
                std::to_string(info_.frames) + " frames it announces could be read, " +
                FormatDuration(static_cast<double>(info_.frames - framesRead_) / info_.samplerate,
                               true) +
                " of audio is missing";
        return false;
    }
    return true;
}

}  // namespace mpenc_cli
