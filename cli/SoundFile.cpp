#include "SoundFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "PcmScaling.h"

namespace mpenc_cli {

namespace {

// Declared data lengths at or above this are the "length unknown" values that streaming
// writers put in headers, not promises of data.
constexpr unsigned long long kPlaceholderLength = 0x7FFFF000ull;

// libsndfile accepts a header that announces more audio than the file holds and reads what is
// there; its log then has a line such as "data : 176400 (should be 99956)". Returns a message
// when such a line shows missing data.
std::string TruncationFromLog(SNDFILE* file) {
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
            declared > actual && declared < kPlaceholderLength) {
            return "truncated file: its header announces " + std::to_string(declared) +
                   " bytes of audio, it holds " + std::to_string(actual);
        }
    }
    return {};
}

int BytesPerSample(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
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

}  // namespace

CSoundFile::~CSoundFile() {
    if (file_ != nullptr) sf_close(file_);
}

bool CSoundFile::Open(const std::string& path, std::string& error) {
    const int fd = OpenDescriptor(path, error);
    if (fd < 0) return false;
    // libsndfile closes a file's descriptor with the handle; standard input stays open.
    file_ = sf_open_fd(fd, SFM_READ, &info_, path != "-" ? SF_TRUE : SF_FALSE);
    if (file_ == nullptr) {
        error = std::string("not a sound file libsndfile can read (") + sf_strerror(nullptr) + ")";
        if (path != "-") ::close(fd);
        return false;
    }
    if (info_.channels < 1 || info_.samplerate < 1) {
        error = "the file describes no channels or no sampling rate";
        return false;
    }
    // Samples beyond the 16-bit range (float input, or after scaling) clip instead of wrapping.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const unsigned long long bytes =
        static_cast<unsigned long long>(info_.frames) *
        static_cast<unsigned long long>(info_.channels * BytesPerSample(info_.format));
    knownLength_ = info_.frames >= 0 && info_.frames != SF_COUNT_MAX &&
                   (info_.seekable || bytes < kPlaceholderLength);
    error = TruncationFromLog(file_);  // known before reading: refuse at once
    if (!error.empty()) return false;
    floatSamples_ = HoldsFloatSamples(info_.format);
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
    if (sf_command(file_, SFC_GET_CHANNEL_MAP_INFO, positions.data(),
                   static_cast<int>(positions.size() * sizeof(int))) != SF_TRUE) {
        positions.clear();
    }
    return positions;
}

long CSoundFile::Read(int16_t* dst, long frames, std::string& error) {
    sf_count_t got = 0;
    if (floatSamples_) {
        floats_.resize(static_cast<size_t>(frames) * info_.channels);
        got = sf_readf_float(file_, floats_.data(), frames);
        if (got > 0)
            ScaleFloatsToPcm(floats_.data(), static_cast<size_t>(got) * info_.channels, dst);
    } else {
        got = sf_readf_short(file_, dst, frames);
    }
    if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR) {
        error = std::string("read error: ") + sf_strerror(file_);
        return -1;
    }
    framesRead_ += got;
    if (got < frames && !CheckComplete(error)) return -1;
    return static_cast<long>(got);
}

bool CSoundFile::CheckComplete(std::string& error) const {
    if (knownLength_ && framesRead_ < info_.frames) {
        error = "truncated input: " + std::to_string(framesRead_) + " of the " +
                std::to_string(info_.frames) + " frames it announces could be read";
        return false;
    }
    return true;
}

}  // namespace mpenc_cli
