// A pipe (or any input that cannot seek) as libsndfile reads it through its virtual I/O.
//
// libsndfile stops reading a stream at the data length its header declares, and streaming
// writers put placeholders there (0, 0x7F000000, 0x7FFFF000, 0xFFFFFFFF, 2^64 - 1) because
// they cannot come back to write the real one: a long pipe would lose everything beyond. So
// the header is parsed over a view that keeps every byte it reads and never consumes the pipe
// to follow a seek, and uncompressed audio is then read as raw samples over a second view that
// starts at the data and ends where the declared length does, or at the pipe's end when the
// length is a placeholder.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mpenc_cli {

class CPipeStream {
public:
    explicit CPipeStream(int fd) : fd_(fd) {}
    CPipeStream(const CPipeStream&) = delete;
    CPipeStream& operator=(const CPipeStream&) = delete;

    // A window [base, end) of the stream as one libsndfile handle sees it, with its own
    // position; end -1 runs to the stream's end. With a granule (the frame size of raw samples)
    // a read returns as soon as the pipe has delivered any whole granules, so that audio is
    // passed on as it arrives; without one (a header, compressed audio in blocks) a read waits
    // for all it asks for, or the end.
    struct View {
        CPipeStream* stream;
        int64_t base;
        int64_t end;
        int64_t pos;
        int64_t granule = 0;
    };

    // The virtual I/O callbacks; their user data is a View.
    static SF_VIRTUAL_IO Callbacks();

    // Before libsndfile parses the header of a WAV, RF64, W64, AIFF or CAF stream: reads every
    // chunk before the audio, so that libsndfile allocates no more for one than the pipe has
    // delivered. Returns false with the reason for a header that declares more than a pipe's
    // header may take (16 MiB) while the pipe goes on, or a chunk of no valid size. A pipe
    // that ends meanwhile is then known whole, and its views report its real length.
    bool ReadHeaderChunks(std::string& error);

    // After the header is parsed: from now on the pipe is consumed as the data view reads it.
    void StartData() { headerDone_ = true; }

    // The reason the last read of the descriptor failed; empty when none did.
    const std::string& ReadError() const { return readError_; }

    // The bytes read while the header was parsed (all its chunks before the audio, once
    // ReadHeaderChunks has read them).
    const std::vector<unsigned char>& Kept() const { return head_; }
    // True once the pipe has ended; Length() is then the stream's whole length in bytes.
    bool Ended() const { return ended_; }
    int64_t Length() const { return fdPos_; }
    // The frames libsndfile finds in a file of `length` bytes that starts with the bytes the
    // header parse kept (the rest, which only its decoder would read, taken as zeros): where
    // compressed audio ends once the pipe's length is known. -1 when it refuses that file.
    int64_t FramesInFileOf(int64_t length) const;

private:
    sf_count_t Read(const View& view, unsigned char* dst, sf_count_t bytes);
    // Reads up to `bytes`: all of them, or fewer at the end; with a granule, stops sooner where
    // the stream offset reaches a multiple of it (from `base`) and the pipe has no more yet.
    sf_count_t ReadDescriptor(unsigned char* dst, sf_count_t bytes, int64_t base = 0,
                              int64_t granule = 0);
    bool SkipTo(int64_t at);
    // Reads on in the header until `bytes` are kept; false when the pipe ends first.
    bool Fill(size_t bytes);

    int fd_;
    std::vector<unsigned char> head_;  // every byte read while the header was parsed
    int64_t fdPos_ = 0;                // stream offset of the descriptor's next byte
    bool headerDone_ = false;
    bool ended_ = false;
    std::string readError_;
};

}  // namespace mpenc_cli
