#include "InputReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace mpenc_cli {

namespace {

constexpr long kChunkFrames = 4096;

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

// Which side a loudspeaker position feeds in a stereo down-mix, and how strongly.
void Weights(int position, float& left, float& right) {
    constexpr float kHalfPower = 0.70710678f;
    left = right = 0.0f;
    switch (position) {
        case SF_CHANNEL_MAP_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
            left = 1.0f;
            break;
        case SF_CHANNEL_MAP_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
            right = 1.0f;
            break;
        case SF_CHANNEL_MAP_REAR_LEFT:
        case SF_CHANNEL_MAP_SIDE_LEFT:
        case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
        case SF_CHANNEL_MAP_TOP_REAR_LEFT:
            left = kHalfPower;
            break;
        case SF_CHANNEL_MAP_REAR_RIGHT:
        case SF_CHANNEL_MAP_SIDE_RIGHT:
        case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
        case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
            right = kHalfPower;
            break;
        case SF_CHANNEL_MAP_LFE:
            break;  // the low-frequency effects channel is left out, as in broadcast down-mixes
        default:    // centres, mono, ambisonic W and unknown positions feed both sides
            left = right = kHalfPower;
            break;
    }
}

// Positions of a file that states none: the usual WAVE order for the common layouts.
std::vector<int> DefaultPositions(int channels) {
    if (channels == 4) {
        return {SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
                SF_CHANNEL_MAP_REAR_RIGHT};
    }
    if (channels == 5) {
        return {SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_FRONT_CENTER,
                SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
    }
    static const int kWaveOrder[] = {SF_CHANNEL_MAP_FRONT_LEFT,
                                     SF_CHANNEL_MAP_FRONT_RIGHT,
                                     SF_CHANNEL_MAP_FRONT_CENTER,
                                     SF_CHANNEL_MAP_LFE,
                                     SF_CHANNEL_MAP_REAR_LEFT,
                                     SF_CHANNEL_MAP_REAR_RIGHT,
                                     SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
                                     SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
                                     SF_CHANNEL_MAP_REAR_CENTER,
                                     SF_CHANNEL_MAP_SIDE_LEFT,
                                     SF_CHANNEL_MAP_SIDE_RIGHT};
    std::vector<int> positions;
    for (int i = 0; i < channels; ++i) {
        positions.push_back(i < 11 ? kWaveOrder[i] : SF_CHANNEL_MAP_INVALID);
    }
    return positions;
}

int16_t ToPcm(float value) {
    if (std::isnan(value)) return 0;
    const float rounded = std::nearbyint(value);
    if (rounded >= 32767.0f) return 32767;
    if (rounded <= -32768.0f) return -32768;
    return static_cast<int16_t>(rounded);
}

}  // namespace

CInputReader::~CInputReader() {
    if (resampler_ != nullptr) soxr_delete(resampler_);
    if (file_ != nullptr) sf_close(file_);
}

bool CInputReader::Open(const std::string& path, std::string& error) {
    int fd = STDIN_FILENO;
    if (path != "-") {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            error = "is a folder, not a sound file";
            return false;
        }
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = std::string("cannot open: ") + std::strerror(errno);
            return false;
        }
    }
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
    truncation_ = TruncationFromLog(file_);
    if (!truncation_.empty()) {  // known before reading: refuse at once
        error = truncation_;
        return false;
    }
    return true;
}

std::string CInputReader::FormatName() const {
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

void CInputReader::BuildDownmix() {
    const int in = info_.channels;
    matrix_.assign(static_cast<size_t>(outChannels_) * in, 0.0f);
    if (in == outChannels_) {
        for (int c = 0; c < in; ++c) matrix_[static_cast<size_t>(c) * in + c] = 1.0f;
        return;
    }
    if (in == 1) {  // one channel into two: both carry it
        matrix_[0] = 1.0f;
        matrix_[1] = 1.0f;
        return;
    }
    std::vector<float> left(in), right(in);
    if (in == 2) {
        left = {1.0f, 0.0f};
        right = {0.0f, 1.0f};
    } else {
        std::vector<int> positions(in, SF_CHANNEL_MAP_INVALID);
        if (sf_command(file_, SFC_GET_CHANNEL_MAP_INFO, positions.data(),
                       static_cast<int>(positions.size() * sizeof(int))) != SF_TRUE) {
            positions = DefaultPositions(in);
        }
        for (int c = 0; c < in; ++c) Weights(positions[c], left[c], right[c]);
    }
    // Each output is normalised by its total weight, so that full-scale input cannot clip.
    float leftSum = 0.0f, rightSum = 0.0f;
    for (int c = 0; c < in; ++c) {
        leftSum += left[c];
        rightSum += right[c];
    }
    for (int c = 0; c < in; ++c) {
        left[c] = leftSum > 0.0f ? left[c] / leftSum : 0.0f;
        right[c] = rightSum > 0.0f ? right[c] / rightSum : 0.0f;
    }
    for (int c = 0; c < in; ++c) {
        if (outChannels_ == 2) {
            matrix_[c] = left[c];
            matrix_[static_cast<size_t>(in) + c] = right[c];
        } else {
            matrix_[c] = 0.5f * (left[c] + right[c]);
        }
    }
}

bool CInputReader::Configure(int outChannels, int outRate, std::string& error) {
    outChannels_ = outChannels;
    outRate_ = outRate;
    BuildDownmix();
    passThrough_ = outChannels_ == info_.channels && outRate_ == info_.samplerate;
    if (outRate_ != info_.samplerate) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // one thread per job
        soxr_error_t failure = nullptr;
        resampler_ = soxr_create(info_.samplerate, outRate_, static_cast<unsigned>(outChannels_),
                                 &failure, &io, &quality, &runtime);
        if (resampler_ == nullptr || failure != nullptr) {
            error = std::string("cannot set up the resampler: ") +
                    (failure != nullptr ? failure : "unknown error");
            return false;
        }
    }
    chunk_.resize(static_cast<size_t>(kChunkFrames) * info_.channels);
    // libsndfile hands float and double samples to a 16-bit read unscaled (full scale 1.0
    // becomes 1), so they are read as floats and scaled here: full scale is 32768, as libsndfile
    // scales 16-bit samples into floats, and a NaN sample is silence.
    const int subtype = info_.format & SF_FORMAT_SUBMASK;
    floatSamples_ = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    if (floatSamples_) floatChunk_.resize(chunk_.size());
    return true;
}

sf_count_t CInputReader::ReadChunk() {
    if (!floatSamples_) return sf_readf_short(file_, chunk_.data(), kChunkFrames);
    const sf_count_t got = sf_readf_float(file_, floatChunk_.data(), kChunkFrames);
    for (size_t i = 0; got > 0 && i < static_cast<size_t>(got) * info_.channels; ++i) {
        chunk_[i] = ToPcm(floatChunk_[i] * 32768.0f);
    }
    return got;
}

void CInputReader::Mix(const int16_t* in, long frames, std::vector<float>& out) const {
    const int inCh = info_.channels;
    out.resize(static_cast<size_t>(frames) * outChannels_);
    for (long f = 0; f < frames; ++f) {
        const int16_t* frame = in + static_cast<size_t>(f) * inCh;
        for (int o = 0; o < outChannels_; ++o) {
            const float* weights = &matrix_[static_cast<size_t>(o) * inCh];
            float sum = 0.0f;
            for (int c = 0; c < inCh; ++c) sum += weights[c] * static_cast<float>(frame[c]);
            out[static_cast<size_t>(f) * outChannels_ + o] = sum;
        }
    }
}

void CInputReader::Emit(const float* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) pending_.push_back(ToPcm(samples[i]));
}

bool CInputReader::CheckComplete(std::string& error) const {
    if (!truncation_.empty()) {
        error = truncation_;
        return false;
    }
    if (knownLength_ && framesRead_ < info_.frames) {
        error = "truncated input: " + std::to_string(framesRead_) + " of the " +
                std::to_string(info_.frames) + " frames it announces could be read";
        return false;
    }
    return true;
}

bool CInputReader::FillPending(std::string& error) {
    // Drop what was handed out, then append one chunk's worth of converted frames.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(pendingStart_));
    pendingStart_ = 0;
    if (sourceDone_) {
        if (resampler_ != nullptr && !flushed_) {
            // Drain the resampler's filter tail.
            resampled_.resize(static_cast<size_t>(kChunkFrames) * outChannels_);
            size_t done = 0;
            soxr_error_t failure = soxr_process(resampler_, nullptr, 0, nullptr, resampled_.data(),
                                                kChunkFrames, &done);
            if (failure != nullptr) {
                error = std::string("resampling failed: ") + failure;
                return false;
            }
            Emit(resampled_.data(), done * outChannels_);
            if (done == 0) flushed_ = true;
        }
        return true;
    }
    const sf_count_t got = ReadChunk();
    if (got < 0 || sf_error(file_) != SF_ERR_NO_ERROR) {
        error = std::string("read error: ") + sf_strerror(file_);
        return false;
    }
    framesRead_ += got;
    if (got < kChunkFrames) {
        sourceDone_ = true;
        if (!CheckComplete(error)) return false;
    }
    if (passThrough_) {
        pending_.insert(pending_.end(), chunk_.begin(),
                        chunk_.begin() + static_cast<long>(got * info_.channels));
        return true;
    }
    Mix(chunk_.data(), static_cast<long>(got), mixed_);
    if (resampler_ == nullptr) {
        Emit(mixed_.data(), mixed_.size());
        return true;
    }
    const double ratio = static_cast<double>(outRate_) / info_.samplerate;
    const size_t room = static_cast<size_t>(std::ceil(static_cast<double>(got) * ratio)) + 64;
    resampled_.resize(room * outChannels_);
    size_t consumed = 0;
    while (consumed < static_cast<size_t>(got)) {
        size_t used = 0, done = 0;
        soxr_error_t failure = soxr_process(resampler_, mixed_.data() + consumed * outChannels_,
                                            static_cast<size_t>(got) - consumed, &used,
                                            resampled_.data(), room, &done);
        if (failure != nullptr) {
            error = std::string("resampling failed: ") + failure;
            return false;
        }
        Emit(resampled_.data(), done * outChannels_);
        consumed += used;
        if (used == 0 && done == 0) break;
    }
    return true;
}

long CInputReader::Read(int16_t* dst, long frames, std::string& error) {
    const size_t wanted = static_cast<size_t>(frames) * outChannels_;
    while (pending_.size() - pendingStart_ < wanted &&
           !(sourceDone_ && (resampler_ == nullptr || flushed_))) {
        if (!FillPending(error)) return -1;
    }
    const size_t available = std::min(wanted, pending_.size() - pendingStart_);
    if (available > 0) {
        std::memcpy(dst, pending_.data() + pendingStart_, available * sizeof(int16_t));
    }
    pendingStart_ += available;
    return static_cast<long>(available / outChannels_);
}

}  // namespace mpenc_cli
