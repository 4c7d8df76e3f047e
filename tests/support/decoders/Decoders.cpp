/*
 * Decodes a complete stream with three separate decoders and brings their output into one
 * DecodeResult form, so that results can be compared whichever decoder made them. The two linked
 * libraries run a loop that appends a header and its samples for each good frame and turns
 * failures into errors or counters. The ffmpeg path exchanges whole files with a child process and
 * learns of complaints from its exit status and its log. Library enums, sample formats and units
 * are converted to the header's mode codes, 16-bit PCM and kbit/s on the way.
 */
#include "Decoders.h"

#include <mad.h>
#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

namespace HalyxMpEncoder::test {
namespace {

constexpr long kRates[] = {32000, 44100, 48000, 16000, 22050, 24000};

void InitMpg123Once() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

// Owns the handle so that the early returns in DecodeWithMpg123 release it too. It must not be
// copied, as both copies would delete the same handle.
struct Mpg123Handle {
    mpg123_handle* handle = nullptr;
    ~Mpg123Handle() {
        if (handle) mpg123_delete(handle);
    }
};

DecodedHeader FromMpg123(const mpg123_frameinfo2& info) {
    DecodedHeader h;
    h.layer = info.layer;
    h.sampleRate = static_cast<int>(info.rate);
    h.bitrate = info.bitrate;
    h.mode = info.mode;  // mpg123_mode uses the header's codes
    h.modeExtension = info.mode_ext;
    h.crc = (info.flags & MPG123_CRC) != 0;
    h.privateBit = (info.flags & MPG123_PRIVATE) != 0;
    h.copyright = (info.flags & MPG123_COPYRIGHT) != 0;
    h.original = (info.flags & MPG123_ORIGINAL) != 0;
    h.emphasis = info.emphasis;
    return h;
}

// Half of full scale becomes 16384; exactly 1.0 becomes 32768 and is clipped to 32767.
int16_t MadToPcm(mad_fixed_t sample) {
    // mad_fixed_t has MAD_F_FRACBITS fraction bits, 1.0 = full scale; round to 16 bits and clip.
    const double v = std::floor(mad_f_todouble(sample) * 32768.0 + 0.5);
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

int MadLayer(enum mad_layer layer) {
    switch (layer) {
        case MAD_LAYER_I:
            return 1;
        case MAD_LAYER_II:
            return 2;
        default:
            return 3;
    }
}

// libmad numbers its modes in the opposite order to the header, with single channel as 0, so a
// plain cast would give wrong codes. The values returned here match those from FromMpg123.
int MadMode(enum mad_mode mode) {
    switch (mode) {
        case MAD_MODE_SINGLE_CHANNEL:
            return 3;
        case MAD_MODE_DUAL_CHANNEL:
            return 2;
        case MAD_MODE_JOINT_STEREO:
            return 1;
        default:
            return 0;
    }
}

// A file that can't be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A temporary file that is removed when the object goes away.
struct TempFile {
    // Stays empty when the file could not be created; callers test for that, and the destructor
    // then removes nothing.
    std::string path;
    explicit TempFile(const char* suffix) {
        const char* dir = std::getenv("TMPDIR");
        // mkstemps replaces the six X characters in place and needs them directly before the
        // suffix, hence the writable, null-terminated copy and the suffix length passed below.
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/mpenc-rt-XXXXXX" + suffix;
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd =
            mkstemps(name.data(), static_cast<int>(std::char_traits<char>::length(suffix)));
        if (fd >= 0) {
            // Only the name is needed. The empty file stays on disk and keeps the name taken until
            // another stream or program opens it.
            close(fd);
            path = name.data();
        }
    }
    ~TempFile() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

}  // namespace

DecodeResult DecodeWithMpg123(const std::vector<uint8_t>& stream) {
    InitMpg123Once();
    DecodeResult result;
    int err = MPG123_OK;
    Mpg123Handle mh;
    mh.handle = mpg123_new(nullptr, &err);
    if (!mh.handle) {
        result.ran = false;
        result.errors.push_back("mpg123_new failed");
        return result;
    }
    mpg123_param(mh.handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_NO_RESYNC, 0.0);
    // With gapless handling on, mpg123 may trim samples at the start and end, and the sample count
    // would no longer follow from the frame count.
    mpg123_param(mh.handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    // Clears the accepted formats so that only signed 16-bit output at the listed rates remains.
    // The cast to int16_t in the loop depends on this.
    mpg123_format_none(mh.handle);
    for (long rate : kRates) {
        mpg123_format(mh.handle, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    if (mpg123_open_feed(mh.handle) != MPG123_OK ||
        mpg123_feed(mh.handle, stream.data(), stream.size()) != MPG123_OK) {
        result.ran = false;
        result.errors.push_back(std::string("mpg123 feed: ") + mpg123_strerror(mh.handle));
        return result;
    }
    for (;;) {
        off_t frameNumber = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        const int rc = mpg123_decode_frame(mh.handle, &frameNumber, &audio, &bytes);
        // Announces the output format and carries no samples to collect; the next round of the
        // loop fetches the audio.
        if (rc == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            mpg123_getformat(mh.handle, &rate, &channels, &encoding);
            if (result.channels != 0 && result.channels != channels) {
                result.errors.push_back("mpg123: channel count changed mid-stream");
            }
            result.sampleRate = static_cast<int>(rate);
            result.channels = channels;
            continue;
        }
        // The whole stream was fed before the loop, so a request for more input means the end, not
        // a failure.
        if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) break;
        if (rc != MPG123_OK) {
            result.errors.push_back(std::string("mpg123: ") + mpg123_strerror(mh.handle));
            break;
        }
        // Read straight after the decode, while the handle still describes the frame whose samples
        // are in audio.
        mpg123_frameinfo2 info{};
        mpg123_info2(mh.handle, &info);
        result.frames.push_back(FromMpg123(info));
        const auto* samples = reinterpret_cast<const int16_t*>(audio);
        result.pcm.insert(result.pcm.end(), samples, samples + bytes / 2);
    }
    // Frames the decoder swallowed without a complaint would show up as missing samples; a
    // reported resynchronisation after an error is impossible with MPG123_NO_RESYNC.
    return result;
}

DecodeResult DecodeWithMad(const std::vector<uint8_t>& stream) {
    DecodeResult result;
    // libmad reads up to MAD_BUFFER_GUARD bytes past a frame; zeros there end the stream.
    std::vector<unsigned char> buffer(stream.begin(), stream.end());
    buffer.resize(stream.size() + MAD_BUFFER_GUARD, 0);

    mad_stream ms;
    mad_frame mf;
    mad_synth synth;
    mad_stream_init(&ms);
    mad_frame_init(&mf);
    mad_synth_init(&synth);
    // libmad checks Layer I and II CRC words unless told to ignore them: clear every option,
    // MAD_OPTION_IGNORECRC among them, so a wrong CRC fails the frame.
    mad_stream_options(&ms, 0);
    // libmad keeps pointers into this buffer, so it must neither move nor be freed while the loop
    // runs.
    mad_stream_buffer(&ms, buffer.data(), buffer.size());

    for (;;) {
        if (mad_frame_decode(&mf, &ms) != 0) {
            // Too little data left for another frame is how the loop normally ends, so it is not
            // recorded as an error.
            if (ms.error == MAD_ERROR_BUFLEN) break;
            const size_t at = static_cast<size_t>(ms.this_frame - buffer.data());
            if (at >= stream.size()) break;  // the guard bytes after the last frame
            // Lost sync and a refused bitrate/mode pair are kept out of errors so that a caller
            // can tell them apart, but either one still makes Clean() false.
            if (ms.error == MAD_ERROR_LOSTSYNC) {
                ++result.lostSync;
            } else if (ms.error == MAD_ERROR_BADMODE) {
                result.refusedMode = true;
            } else {
                std::ostringstream text;
                text << "mad at byte " << at << ": " << mad_stream_errorstr(&ms);
                result.errors.push_back(text.str());
            }
            // After a recoverable error libmad can go on to a later frame. The failed frame adds
            // neither a header nor samples, so it shows as a gap in both.
            if (MAD_RECOVERABLE(ms.error)) continue;
            break;
        }
        const mad_header& h = mf.header;
        DecodedHeader d;
        d.layer = MadLayer(h.layer);
        d.sampleRate = static_cast<int>(h.samplerate);
        // libmad gives bits per second: 192000 becomes 192.
        d.bitrate = static_cast<int>(h.bitrate / 1000);
        d.mode = MadMode(h.mode);
        d.modeExtension = h.mode_extension;
        // libmad sets this flag when the frame carries a CRC word, although the header bit itself
        // is 0 in that case.
        d.crc = (h.flags & MAD_FLAG_PROTECTION) != 0;
        d.privateBit = (h.private_bits & MAD_PRIVATE_HEADER) != 0;
        d.copyright = (h.flags & MAD_FLAG_COPYRIGHT) != 0;
        d.original = (h.flags & MAD_FLAG_ORIGINAL) != 0;
        d.emphasis = static_cast<int>(h.emphasis);
        result.frames.push_back(d);

        // The synthesis filter carries state from frame to frame, so one synth object must take
        // the frames in stream order.
        mad_synth_frame(&synth, &mf);
        const int channels = synth.pcm.channels;
        if (result.channels != 0 && result.channels != channels) {
            result.errors.push_back("mad: channel count changed mid-stream");
        }
        result.channels = channels;
        result.sampleRate = static_cast<int>(synth.pcm.samplerate);
        for (int i = 0; i < synth.pcm.length; ++i) {
            for (int ch = 0; ch < channels; ++ch) {
                // libmad keeps each channel in its own array; looping over channels inside
                // instants interleaves them.
                result.pcm.push_back(MadToPcm(synth.pcm.samples[ch][i]));
            }
        }
    }
    mad_synth_finish(&synth);
    mad_frame_finish(&mf);
    mad_stream_finish(&ms);
    return result;
}

std::string FfmpegCommand() { return std::string("'") + MPENC_FFMPEG_PROGRAM + "'"; }

DecodeResult DecodeWithFfmpeg(const std::vector<uint8_t>& stream, int channels) {
    DecodeResult result;
    result.channels = channels;
    TempFile input(".mpa");
    TempFile output(".raw");
    TempFile log(".log");
    if (input.path.empty() || output.path.empty() || log.path.empty()) {
        result.ran = false;
        result.errors.push_back("ffmpeg: no temporary files");
        return result;
    }
    {
        // The inner scope closes the file, so its bytes are written out before ffmpeg opens it.
        std::ofstream out(input.path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(stream.data()),
                  static_cast<std::streamsize>(stream.size()));
    }
    // The -y flag is needed because TempFile has already created the output file. At log level
    // error, ffmpeg's ordinary progress text stays out of the log, so any text found there counts
    // as a complaint.
    const std::string command = FfmpegCommand() +
                                " -nostdin -hide_banner -loglevel error -y "
                                "-err_detect crccheck -f mp3 -i '" +
                                input.path + "' -f s16le -acodec pcm_s16le '" + output.path +
                                "' 2> '" + log.path + "'";
    const int rc = std::system(command.c_str());
    const std::string messages = ReadFile(log.path);
    // A failed run does not return early: whatever output was written is still read, and ran stays
    // true.
    if (rc != 0) result.errors.push_back("ffmpeg exit status " + std::to_string(rc));
    if (!messages.empty()) result.errors.push_back("ffmpeg: " + messages);
    const std::string raw = ReadFile(output.path);
    result.pcm.resize(raw.size() / 2);
    for (size_t i = 0; i < result.pcm.size(); ++i) {
        // Casting to uint8_t first prevents sign extension where char is signed. The low byte
        // comes first: 0x00 then 0x80 gives 0x8000, which is -32768.
        const auto lo = static_cast<uint8_t>(raw[2 * i]);
        const auto hi = static_cast<uint8_t>(raw[2 * i + 1]);
        result.pcm[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
    }
    return result;
}

}  // namespace HalyxMpEncoder::test
