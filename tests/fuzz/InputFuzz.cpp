// Fuzz harness of the tool's input path: arbitrary file contents through the reader mpenc
// encodes from (cli/InputReader: the sound file, the channel mixer, the resampler), once as a
// seekable file and once as a pipe, read to the end in the tool's way.
//
// Input: one control byte, then the file's bytes. The control byte is the tool's options as far
// as they shape the reader, and how it is read:
//   bits 0-1  channel mode: 1 mono, 2 stereo, otherwise the input decides (one channel mono)
//   bit 2     --downmix (inputs of more than two channels are refused without it)
//   bit 3     --no-resample (an unlisted rate is refused with it, resampled by libsoxr without)
//   bits 4-6  frames asked for per read: the tool's 1152 and 384, and sizes around the
//             reader's own chunk of 4096 and single frames
//   bit 7     the pipe's writer hands the bytes over in small pieces instead of all at once
// The file is a memory file reopened by its /proc name (seekable: libsndfile reads it
// directly), and a pipe that a writer thread fills, opened the same way (the tool's pipe path).
//
// Checked, besides what AddressSanitizer and UndefinedBehaviorSanitizer see:
//   - each call's error text is non-empty exactly when the call fails;
//   - a read never returns more frames than asked for nor writes past the frames it returns,
//     and after a read of none (the end) a further read returns none;
//   - with a known length, a successful read delivers exactly the announced frames (at the
//     output rate: the announced frames times the rate ratio, within the resampler's rounding);
//   - uncompressed audio never yields more frames than the given bytes can hold;
//   - the file and a direct read of the sound file agree: unchanged when the channels and rate
//     are kept, each mixed sample within the range of its frame's input samples, one channel
//     duplicated exactly into two;
//   - a pipe that announces the same known length as the file delivers the same samples;
//   - no descriptor is left open.
// Inputs that would deliver more than kMaxSamples samples (a low rate resampled sixteenfold,
// thousands of channels) are read that far and no further.
#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Formats.h"
#include "InputReader.h"
#include "SoundFile.h"

using namespace mpenc_cli;

namespace {

constexpr size_t kMaxSamples = size_t{1} << 20;
constexpr int16_t kCanary = 0x5A5A;
constexpr long kReadSizes[] = {1152, 384, 1, 4095, 4096, 4097, 1151, 2};

std::string g_case;  // what the current input is, for the failure report

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n  input: %s\n", what.c_str(), g_case.c_str());
    std::abort();
}

struct Control {
    int mode = 0;  // 0 the input decides, 1 mono, 2 stereo
    bool downmix = false;
    bool noResample = false;
    long readFrames = 1152;
    bool smallPieces = false;
};

Control ControlFrom(uint8_t b) {
    Control c;
    c.mode = (b & 3) == 3 ? 0 : (b & 3);
    c.downmix = (b & 4) != 0;
    c.noResample = (b & 8) != 0;
    c.readFrames = kReadSizes[(b >> 4) & 7];
    c.smallPieces = (b & 0x80) != 0;
    return c;
}

// The channels and rate the tool hands the encoder for this input, as its stream plan chooses
// them; false where the tool refuses the input.
bool Plan(const Control& c, int channels, int rate, int& coded, int& outRate) {
    if (channels > 2 && !c.downmix) return false;
    coded = c.mode == 1 ? 1 : (c.mode == 2 ? 2 : (channels == 1 ? 1 : 2));
    outRate = rate;
    if (!IsSupportedRate(rate)) {
        if (c.noResample) return false;
        outRate = NearestSupportedRate(rate);
    }
    return true;
}

int OpenDescriptors() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count;
}

std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// What one reader delivered.
struct Delivery {
    bool opened = false;
    bool planned = false;  // the tool would encode it (not refused for channels or rate)
    bool ok = false;       // read to its end without an error
    bool capped = false;   // stopped at kMaxSamples
    int rate = 0;
    int channels = 0;
    int64_t announced = -1;
    int outChannels = 0;
    int outRate = 0;
    std::string format;
    std::string error;
    std::vector<int16_t> samples;
};

// Reads to the end, or to the first error, in `frames`-frame calls into a heap buffer of
// exactly that size. Read is CInputReader::Read or CSoundFile::Read; neither writes past the
// frames it returns.
template <typename Reader>
void ReadAll(Reader& reader, int channels, long frames, Delivery& d) {
    const size_t values = static_cast<size_t>(frames) * static_cast<size_t>(channels);
    std::unique_ptr<int16_t[]> buffer(new int16_t[values]);
    for (;;) {
        std::fill(buffer.get(), buffer.get() + values, kCanary);
        std::string error;
        const long got = reader.Read(buffer.get(), frames, error);
        if (got < 0) {
            if (got != -1) Fail("Read returned " + std::to_string(got));
            if (error.empty()) Fail("a failed Read gave no reason");
            d.error = error;
            return;
        }
        if (!error.empty()) Fail("Read returned " + std::to_string(got) + " frames and: " + error);
        if (got > frames) {
            Fail("Read returned " + std::to_string(got) + " frames of " + std::to_string(frames));
        }
        const size_t written = static_cast<size_t>(got) * static_cast<size_t>(channels);
        for (size_t i = written; i < values; ++i) {
            if (buffer[i] != kCanary) {
                Fail("Read of " + std::to_string(got) + " frames wrote value " + std::to_string(i) +
                     " of the buffer");
            }
        }
        d.samples.insert(d.samples.end(), buffer.get(), buffer.get() + written);
        if (d.samples.size() >= kMaxSamples) {
            d.capped = true;
            return;
        }
        if (got == 0) break;
    }
    // The end: a further read has nothing more to give.
    std::string error;
    const long again = reader.Read(buffer.get(), frames, error);
    if (again != 0 || !error.empty()) {
        Fail("a Read after the end returned " + std::to_string(again) +
             (error.empty() ? "" : " and: " + error));
    }
    d.ok = true;
}

template <typename Reader>
bool OpenChecked(Reader& reader, const std::string& path, Delivery& d) {
    std::string error;
    // Strict, as --strict reads: a truncated input is an error, so an announced length is one
    // the reader keeps.
    d.opened = reader.Open(path, true, error);
    if (d.opened != error.empty()) {
        Fail(d.opened ? "Open succeeded with: " + error : "a failed Open gave no reason");
    }
    if (!d.opened) {
        d.error = error;
        return false;
    }
    d.rate = reader.Rate();
    d.channels = reader.Channels();
    d.announced = reader.Frames();
    d.format = reader.FormatName();
    if (d.rate < 1 || d.channels < 1) {
        Fail("opened with " + std::to_string(d.channels) + " channels at " +
             std::to_string(d.rate) + " Hz");
    }
    if (d.announced < -1) Fail("announces " + std::to_string(d.announced) + " frames");
    return true;
}

// The sound file alone, as it hands its samples to the mixer.
Delivery ReadSoundFile(const std::string& path, long frames) {
    Delivery d;
    CSoundFile file;
    if (!OpenChecked(file, path, d)) return d;
    d.outChannels = d.channels;
    d.outRate = d.rate;
    ReadAll(file, d.channels, frames, d);
    return d;
}

// The tool's reader, configured as the tool configures it for this input. `closeAfterOpen`,
// when not -1, is a descriptor the path names, closed once the reader has its own.
Delivery ReadInput(const std::string& path, const Control& c, int closeAfterOpen = -1) {
    Delivery d;
    CInputReader reader;
    const bool opened = OpenChecked(reader, path, d);
    if (closeAfterOpen >= 0) ::close(closeAfterOpen);
    if (!opened) return d;
    d.planned = Plan(c, d.channels, d.rate, d.outChannels, d.outRate);
    if (!d.planned) return d;
    std::string error;
    const bool configured = reader.Configure(d.outChannels, d.outRate, error);
    if (configured != error.empty()) {
        Fail(configured ? "Configure succeeded with: " + error
                        : "a failed Configure gave no reason");
    }
    if (!configured) {
        d.error = error;
        return d;
    }
    ReadAll(reader, d.outChannels, c.readFrames, d);
    return d;
}

// A memory file that holds the input, made once and refilled for each input.
int MemoryFile() {
    static const int fd = ::memfd_create("mpenc-fuzz-input", MFD_CLOEXEC);
    if (fd < 0) Fail(std::string("memfd_create: ") + std::strerror(errno));
    return fd;
}

void Refill(int fd, const uint8_t* data, size_t size) {
    if (::ftruncate(fd, 0) != 0) Fail(std::string("ftruncate: ") + std::strerror(errno));
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) Fail(std::string("pwrite: ") + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
}

// The input through a pipe filled by a writer thread; the writer stops when the reader has
// closed its end (the write fails with EPIPE, SIGPIPE being ignored).
Delivery ReadPipe(const uint8_t* data, size_t size, const Control& c) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) Fail(std::string("pipe2: ") + std::strerror(errno));
    const size_t piece = c.smallPieces ? 61 : size;
    std::thread writer([&] {
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::write(ends[1], data + done, std::min(piece, size - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(ends[1]);
    });
    // The reader opens the pipe by name, as it would a named pipe; only its descriptor stays,
    // and it closes that when it is done: then the writer ends.
    const Delivery d = ReadInput(ProcName(ends[0]), c, ends[0]);
    writer.join();
    return d;
}

// Bytes per sample of the uncompressed codings, 0 for the others.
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
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 4;
        case SF_FORMAT_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

// libsndfile's own reading of the header over the bytes in memory, knowing their size as it
// does a file's: whether it opens them, the frame size of an uncompressed coding (0 for a
// compressed one), and whether it found one audio chunk (a file can have more, and then the
// file and the pipe may each read another).
struct Header {
    bool opens = false;
    size_t frameBytes = 0;
    bool oneAudioChunk = false;
};

int AudioChunks(SNDFILE* file) {
    std::vector<char> log(16384);
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    int chunks = 0;
    for (const char* line = log.data(); *line != 0;) {
        while (*line == ' ') ++line;
        if (std::strncmp(line, "data", 4) == 0 || std::strncmp(line, "SSND", 4) == 0) ++chunks;
        const char* end = std::strchr(line, '\n');
        if (end == nullptr) break;
        line = end + 1;
    }
    return chunks;
}

struct MemoryView {
    const uint8_t* data;
    sf_count_t size;
    sf_count_t pos;
};

Header ParseHeader(const uint8_t* data, size_t size) {
    MemoryView view{data, static_cast<sf_count_t>(size), 0};
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) { return static_cast<MemoryView*>(user)->size; };
    io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
        MemoryView& v = *static_cast<MemoryView*>(user);
        const sf_count_t from = whence == SEEK_CUR ? v.pos : (whence == SEEK_END ? v.size : 0);
        if (from + offset < 0) return -1;
        v.pos = from + offset;
        return v.pos;
    };
    io.read = [](void* ptr, sf_count_t count, void* user) -> sf_count_t {
        MemoryView& v = *static_cast<MemoryView*>(user);
        const sf_count_t n = std::max<sf_count_t>(0, std::min(count, v.size - v.pos));
        if (n > 0) std::memcpy(ptr, v.data + v.pos, static_cast<size_t>(n));
        v.pos += n;
        return n;
    };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* user) { return static_cast<MemoryView*>(user)->pos; };
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &view);
    if (file == nullptr) return {};
    Header header;
    header.opens = true;
    header.frameBytes = static_cast<size_t>(BytesPerSample(info.format)) *
                        static_cast<size_t>(std::max(info.channels, 0));
    header.oneAudioChunk = AudioChunks(file) <= 1;
    sf_close(file);
    return header;
}

std::string Describe(const Delivery& d) {
    return d.format + ", " + std::to_string(d.channels) + " channels at " + std::to_string(d.rate) +
           " Hz, announces " + std::to_string(d.announced) + " frames, to " +
           std::to_string(d.outChannels) + " channels at " + std::to_string(d.outRate) + " Hz";
}

int64_t FramesOf(const Delivery& d) {
    return static_cast<int64_t>(d.samples.size() / static_cast<size_t>(d.outChannels));
}

// A delivery read to its end against what its header announced and what the bytes hold.
void CheckLength(const Delivery& d, const char* path, size_t frameBytes, size_t size) {
    if (!d.ok || d.capped) return;
    const int64_t frames = FramesOf(d);
    if (d.outRate == d.rate) {
        if (d.announced >= 0 && frames != d.announced) {
            Fail(std::string(path) + ": " + std::to_string(frames) + " frames read, " +
                 Describe(d));
        }
        if (frameBytes > 0 && static_cast<uint64_t>(frames) * frameBytes > size) {
            Fail(std::string(path) + ": " + std::to_string(frames) + " frames of " +
                 std::to_string(frameBytes) + " bytes from " + std::to_string(size) + " bytes, " +
                 Describe(d));
        }
    } else if (d.announced >= 0) {
        const double expected = static_cast<double>(d.announced) * d.outRate / d.rate;
        if (static_cast<double>(frames) < expected - 2.0 ||
            static_cast<double>(frames) > expected + 2.0) {
            Fail(std::string(path) + ": " + std::to_string(frames) + " frames resampled, " +
                 Describe(d));
        }
    }
}

// The reader's frames against the sound file's own, when the rate is kept: the same samples
// when the channels are kept too, one channel duplicated, or each mixed sample within the range
// of the samples it was mixed from (the weights of each side add up to at most one).
void CheckMixed(const Delivery& source, const Delivery& mixed) {
    if (!source.ok || !mixed.ok || source.capped || mixed.capped || mixed.outRate != source.rate) {
        return;
    }
    const int in = source.channels;
    const int out = mixed.outChannels;
    const int64_t frames = FramesOf(source);
    if (FramesOf(mixed) != frames) {
        Fail("the reader gave " + std::to_string(FramesOf(mixed)) + " frames, the sound file " +
             std::to_string(frames) + ", " + Describe(mixed));
    }
    for (int64_t f = 0; f < frames; ++f) {
        const int16_t* from = &source.samples[static_cast<size_t>(f) * in];
        const int16_t* to = &mixed.samples[static_cast<size_t>(f) * out];
        int low = from[0], high = from[0];
        for (int c = 1; c < in; ++c) {
            low = std::min<int>(low, from[c]);
            high = std::max<int>(high, from[c]);
        }
        for (int c = 0; c < out; ++c) {
            const int expected = in == out ? from[c] : (in == 1 ? from[0] : 0);
            const bool exact = in == out || in == 1;
            // A side that no input channel feeds is silent; otherwise rounding may add one.
            const bool fits =
                to[c] == 0 || (to[c] >= std::min(low, 0) - 1 && to[c] <= std::max(high, 0) + 1);
            if (exact ? to[c] != expected : !fits) {
                Fail("frame " + std::to_string(f) + " channel " + std::to_string(c) + ": " +
                     std::to_string(to[c]) + " from samples in [" + std::to_string(low) + ", " +
                     std::to_string(high) + "], " + Describe(mixed));
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        std::signal(SIGPIPE, SIG_IGN);  // the pipe's writer sees EPIPE when the reader stops
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    const Control control = ControlFrom(data[0]);
    const uint8_t* bytes = data + 1;
    const size_t length = size - 1;
    g_case = "control " + std::to_string(data[0]) + ", " + std::to_string(length) + " bytes";

    const int memory = MemoryFile();
    const int descriptorsBefore = OpenDescriptors();
    Refill(memory, bytes, length);
    const std::string path = ProcName(memory);

    const Delivery source = ReadSoundFile(path, 4096);
    const Delivery file = ReadInput(path, control);
    const Delivery pipe = ReadPipe(bytes, length, control);
    // libsndfile's own parse only where the sound file opened the bytes: the sound file
    // refuses headers that would send libsndfile into an endless loop.
    const Header header = source.opened ? ParseHeader(bytes, length) : Header{};

    if (source.opened != file.opened) Fail("the sound file and the reader disagree on opening");
    if (file.planned && !file.error.empty() == source.ok && !file.capped && !source.capped &&
        file.outRate == file.rate) {
        Fail("the sound file " + (source.ok ? std::string("read to its end") : source.error) +
             ", the reader " + (file.ok ? std::string("read to its end") : file.error));
    }
    CheckLength(source, "file", header.frameBytes, length);
    CheckLength(file, "file", header.frameBytes, length);
    CheckLength(pipe, "pipe", header.frameBytes, length);
    CheckMixed(source, file);
    // The pipe and the file agree where the pipe knows the length as the file does. Where the
    // pipe's header gives no length (a streaming writer's placeholder) and the pipe is read to
    // its end with audio, the file, whose real end is the same, is read too (unless libsndfile
    // itself refuses the header once it knows the size) and holds audio. (Their samples may
    // differ on broken headers: libsndfile parses a seekable file's chunks past the audio and
    // may place the audio elsewhere. A broken FLAC stream can end a pipe with no frame where
    // the file's decoder reports its lost sync: both refuse the input then, as no audio.)
    if (file.ok && pipe.ok && !file.capped && !pipe.capped && file.announced >= 0 &&
        pipe.announced == file.announced && header.oneAudioChunk && pipe.samples != file.samples) {
        Fail("the pipe delivered other samples than the file, " + Describe(file));
    }
    if (pipe.ok && !pipe.capped && pipe.announced < 0) {
        if (header.opens && FramesOf(pipe) > 0 &&
            (!file.opened || (file.planned && !file.ok && !file.capped))) {
            Fail("the pipe was read to its end, the file failed: " + file.error + ", " +
                 Describe(pipe));
        }
        if (file.ok && FramesOf(file) == 0 && FramesOf(pipe) > 0) {
            Fail("the pipe delivered " + std::to_string(FramesOf(pipe)) +
                 " frames, the file none, " + Describe(file));
        }
    }

    const int descriptorsAfter = OpenDescriptors();
    if (descriptorsAfter != descriptorsBefore) {
        Fail(std::to_string(descriptorsBefore) + " descriptors open before, " +
             std::to_string(descriptorsAfter) + " after");
    }
    return 0;
}
