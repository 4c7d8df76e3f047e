/*
 * Produces two byte streams from the same options record and PCM buffer, one through the mpenc_*
 * calls with freely chosen call lengths and one through IHxMpEncoder a frame at a time. The
 * options record drives both paths: the C path passes it to mpenc_create, the other copies its
 * fields into an EncoderConfig. Failures are recorded as non-fatal test failures, so the helpers
 * return what they have collected instead of stopping the test. The frame arithmetic at the end
 * predicts how many frames an input length yields.
 */
#include "CapiSupport.h"

#include <gtest/gtest.h>

#include "mpenc/MpEncoder.h"

namespace HalyxMpEncoder::test {

mpenc_options MakeOptions(int layer, int sampleRate, int mode, int bitrate, int crc) {
    mpenc_options o;
    // Must come before the assignments: fields not set below keep the values it gives them, and a
    // later call could overwrite the chosen ones.
    mpenc_options_init(&o);
    o.encoding = MPENC_ENCODING_REFERENCE;  // most cases compare with the five-slot interface
    o.layer = layer;
    o.sample_rate = sampleRate;
    o.mode = mode;
    o.channels = mode == MPENC_MODE_MONO ? 1 : 2;
    o.bitrate = bitrate;
    o.crc = crc;
    return o;
}

std::string Describe(const mpenc_options& o) {
    return "layer " + std::to_string(o.layer) + " " + std::to_string(o.sample_rate) + " Hz mode " +
           std::to_string(o.mode) + " channels " + std::to_string(o.channels) + " " +
           std::to_string(o.bitrate) + " kbit/s crc " + std::to_string(o.crc);
}

CEncoderPtr Create(const mpenc_options& o) {
    mpenc_encoder* e = nullptr;
    char message[512];
    const int status = mpenc_create(&o, &e, message, sizeof message);
    EXPECT_EQ(status, MPENC_OK) << message;
    return CEncoderPtr(e);
}

std::vector<uint8_t> EncodeThroughC(const mpenc_options& o, const std::vector<int16_t>& pcm,
                                    const std::vector<size_t>& callLengths) {
    std::vector<uint8_t> stream;
    CEncoderPtr e = Create(o);
    if (!e) return stream;
    const size_t channels = static_cast<size_t>(o.channels);
    const size_t instants = pcm.size() / channels;
    std::vector<unsigned char> out;
    size_t done = 0;
    for (size_t call = 0; done < instants; ++call) {
        // The list needs at least one entry for the modulo and one non-zero length for progress.
        // With lengths {1000, 500} and 2304 instants, the calls take 1000, 500 and then 804, the
        // last cut to what remains.
        size_t n = callLengths[call % callLengths.size()];
        if (n > instants - done) n = instants - done;
        out.resize(mpenc_encode_bound(e.get(), n));
        size_t written = 0;
        EXPECT_EQ(mpenc_encode_int16(e.get(), pcm.data() + done * channels, n, out.data(),
                                     out.size(), &written),
                  MPENC_OK);
        // The buffer has the size of the bound, so only the bytes reported as written belong to
        // the stream.
        stream.insert(stream.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(written));
        done += n;
    }
    out.resize(mpenc_flush_bound(e.get()));
    size_t written = 0;
    EXPECT_EQ(mpenc_flush(e.get(), out.data(), out.size(), &written), MPENC_OK);
    stream.insert(stream.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(written));
    return stream;
}

std::vector<uint8_t> EncodeThroughFiveSlots(const mpenc_options& o, const std::vector<int16_t>& pcm,
                                            size_t frames) {
    std::vector<uint8_t> stream;
    IHxMpEncoder* encoder = CreateMpEncoder();
    if (encoder == nullptr) {
        ADD_FAILURE() << "CreateMpEncoder failed";
        return stream;
    }
    EncoderConfig c{};
    c.channels = o.channels;
    c.sampleRate = o.sample_rate;
    c.layer = o.layer;
    c.errorProtection = o.crc;
    c.bitrate = o.bitrate;
    c.privateBit = o.private_bit;
    c.copyright = o.copyright;
    c.original = o.original;
    c.emphasis = o.emphasis;
    c.mode = o.mode;
    if (!encoder->Initialize(&c)) {
        ADD_FAILURE() << "Initialize refused " << Describe(o);
        encoder->Release();
        return stream;
    }
    const size_t values = static_cast<size_t>(encoder->GetFrameSampleCount());
    std::vector<short> frame(values);
    std::vector<unsigned char> out(static_cast<size_t>(encoder->GetMaxFrameBytes()));
    const int slotBytes = o.layer == 1 ? 4 : 1;
    for (size_t f = 0; f < frames; ++f) {
        for (size_t i = 0; i < values; ++i) {
            // The frame's value count spans all channels, so this indexes the interleaved input
            // directly.
            const size_t at = f * values + i;
            frame[i] = at < pcm.size() ? pcm[at] : 0;
        }
        const int slots = encoder->EncodeFrame(frame.data(), out.data());
        stream.insert(stream.end(), out.begin(), out.begin() + slots * slotBytes);
    }
    encoder->Release();
    return stream;
}

int FrameInstants(int layer) { return layer == 1 ? 384 : 1152; }
int Delay(int layer) { return layer == 1 ? 545 : 481; }

size_t ExpectedFrames(int layer, size_t instants) {
    if (instants == 0) return 0;
    const size_t s = static_cast<size_t>(FrameInstants(layer));
    const size_t frames = (instants + static_cast<size_t>(Delay(layer)) + s - 1) / s;
    return frames < 2 ? 2 : frames;
}

}  // namespace HalyxMpEncoder::test
