// The mpencaudioenc element in GStreamer's test harness: negotiated caps, the frames' bytes
// against the C interface's stream for the same samples, timestamps and durations, the tail at
// end of stream, the latency it reports, a change of format mid-stream, the errors it posts and
// the ancillary bytes pushed to it.
#include <gst/audio/audio.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mpenc/mpenc.h"
#include "support/FrameChecker.h"
#include "support/Signals.h"

namespace HalyxMpEncoder::test {
namespace {

#ifdef MPENC_GST_SANITIZED
// GStreamer keeps its type system and registry until the process ends.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

// The plugin of the build tree, with a registry of the tests' own.
class GstEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_setenv("GST_PLUGIN_PATH", MPENC_GST_PLUGIN_DIR, TRUE);
        g_setenv("GST_REGISTRY", MPENC_GST_REGISTRY, TRUE);
#ifdef MPENC_GST_SANITIZED
        // The plugin scanner, a separate uninstrumented program, cannot load a sanitized
        // plugin: scan in this process.
        g_setenv("GST_REGISTRY_FORK", "no", TRUE);
#endif
        gst_init(nullptr, nullptr);
    }
};
const auto* const kGstEnvironment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

struct Format {
    int rate;
    int channels;
    bool isFloat;
};

std::string RawCaps(const Format& f) {
    return std::string("audio/x-raw, format=") + (f.isFloat ? "F32LE" : "S16LE") +
           ", layout=interleaved, rate=" + std::to_string(f.rate) +
           ", channels=" + std::to_string(f.channels);
}

// What the element pushed: the buffers' bytes, times and metas.
struct Pushed {
    std::vector<uint8_t> bytes;
    std::vector<GstClockTime> pts;
    std::vector<GstClockTime> durations;
    std::vector<guint64> clipStart;  // GstAudioClippingMeta start per buffer, 0 without one
};

class Harness {
public:
    // The element with its properties set from "name=value" words.
    explicit Harness(const char* properties = nullptr) {
        GstElement* element = gst_element_factory_make("mpencaudioenc", nullptr);
        EXPECT_NE(element, nullptr) << "mpencaudioenc is not in the plugin path";
        gchar** words = g_strsplit(properties != nullptr ? properties : "", " ", -1);
        for (gchar** word = words; *word != nullptr; ++word) {
            gchar** pair = g_strsplit(*word, "=", 2);
            if (pair[0] != nullptr && pair[1] != nullptr) {
                EXPECT_NE(g_object_class_find_property(G_OBJECT_GET_CLASS(element), pair[0]),
                          nullptr)
                    << pair[0];
                gst_util_set_object_arg(G_OBJECT(element), pair[0], pair[1]);
            }
            g_strfreev(pair);
        }
        g_strfreev(words);
        h_ = gst_harness_new_with_element(element, "sink", "src");
        gst_object_unref(element);
        bus_ = gst_bus_new();
        gst_element_set_bus(h_->element, bus_);
    }
    ~Harness() {
        gst_harness_teardown(h_);
        gst_object_unref(bus_);
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    void SetCaps(const Format& f) {
        gst_harness_set_src_caps_str(h_, RawCaps(f).c_str());
        format_ = f;
    }

    // Pushes `pcm` in buffers of `instants` sampling instants, timestamped from `start`.
    GstFlowReturn Push(const std::vector<int16_t>& pcm, size_t instants, GstClockTime start = 0) {
        const size_t total = pcm.size() / static_cast<size_t>(format_.channels);
        for (size_t at = 0; at < total; at += instants) {
            const size_t n = std::min(instants, total - at);
            const size_t values = n * static_cast<size_t>(format_.channels);
            const int16_t* from = pcm.data() + at * static_cast<size_t>(format_.channels);
            GstBuffer* buffer;
            if (format_.isFloat) {
                std::vector<float> f(values);
                for (size_t i = 0; i < values; ++i) f[i] = static_cast<float>(from[i]) / 32768.0f;
                buffer = gst_buffer_new_memdup(f.data(), values * sizeof(float));
            } else {
                buffer = gst_buffer_new_memdup(from, values * sizeof(int16_t));
            }
            GST_BUFFER_PTS(buffer) =
                start + gst_util_uint64_scale(at, GST_SECOND, static_cast<guint64>(format_.rate));
            GST_BUFFER_DURATION(buffer) =
                gst_util_uint64_scale(n, GST_SECOND, static_cast<guint64>(format_.rate));
            const GstFlowReturn ret = gst_harness_push(h_, buffer);
            if (ret != GST_FLOW_OK) return ret;
        }
        return GST_FLOW_OK;
    }

    void Eos() { ASSERT_TRUE(gst_harness_push_event(h_, gst_event_new_eos())); }

    Pushed Pull() {
        Pushed out;
        while (gst_harness_buffers_in_queue(h_) > 0) {
            GstBuffer* buffer = gst_harness_pull(h_);
            GstMapInfo map;
            EXPECT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
            out.bytes.insert(out.bytes.end(), map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
            out.pts.push_back(GST_BUFFER_PTS(buffer));
            out.durations.push_back(GST_BUFFER_DURATION(buffer));
            const GstAudioClippingMeta* clip = gst_buffer_get_audio_clipping_meta(buffer);
            out.clipStart.push_back(clip != nullptr ? clip->start : 0);
            gst_buffer_unref(buffer);
        }
        return out;
    }

    std::string SrcCaps() {
        GstCaps* caps = gst_pad_get_current_caps(h_->sinkpad);
        if (caps == nullptr) return "";
        gchar* text = gst_caps_to_string(caps);
        std::string s = text;
        g_free(text);
        gst_caps_unref(caps);
        return s;
    }

    // The text of the first error message on the element's bus, empty without one.
    std::string Error() {
        GstMessage* message = gst_bus_pop_filtered(bus_, GST_MESSAGE_ERROR);
        if (message == nullptr) return "";
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        std::string text = std::string(error->message) + " | " + (debug ? debug : "");
        g_error_free(error);
        g_free(debug);
        gst_message_unref(message);
        return text;
    }

    GstHarness* get() { return h_; }

private:
    GstHarness* h_;
    GstBus* bus_;
    Format format_{48000, 2, false};
};

// The C interface's stream for the same options and samples.
std::vector<uint8_t> EncodeWithC(mpenc_options o, const std::vector<int16_t>& pcm,
                                 mpenc_ancillary_fn fill = nullptr, void* user = nullptr) {
    mpenc_encoder* encoder = nullptr;
    EXPECT_EQ(mpenc_create(&o, &encoder, nullptr, 0), MPENC_OK);
    if (encoder == nullptr) return {};
    mpenc_set_ancillary_callback(encoder, fill, user);
    const size_t instants = pcm.size() / static_cast<size_t>(o.channels);
    std::vector<uint8_t> out(mpenc_encode_bound(encoder, instants) + mpenc_flush_bound(encoder));
    size_t written = 0;
    size_t tail = 0;
    EXPECT_EQ(mpenc_encode_int16(encoder, pcm.data(), instants, out.data(), out.size(), &written),
              MPENC_OK);
    EXPECT_EQ(mpenc_flush(encoder, out.data() + written, out.size() - written, &tail), MPENC_OK);
    mpenc_destroy(encoder);
    out.resize(written + tail);
    return out;
}

mpenc_options ToolDefaults(const Format& f) {
    mpenc_options o;
    mpenc_options_init(&o);
    o.sample_rate = f.rate;
    o.channels = f.channels;
    return o;
}

size_t ExpectedFrames(size_t instants, int delay, int frameSamples) {
    const size_t frames = (instants + static_cast<size_t>(delay) + frameSamples - 1) /
                          static_cast<size_t>(frameSamples);
    return std::max<size_t>(2, frames);
}

// Each format with the element's defaults: the caps it negotiates, the bytes of the C
// interface with the tool's defaults, whole frames that pass the frame checker.
TEST(GstElement, FormatsGiveTheCInterfacesStream) {
    struct Case {
        Format format;
        const char* properties;
        int layer;
        int bitrate;  // what the tool would choose
        int mode;
    };
    const Case cases[] = {
        {{48000, 2, false}, nullptr, 2, 192, MPENC_MODE_JOINT_STEREO},
        {{44100, 1, false}, nullptr, 2, 96, MPENC_MODE_MONO},
        {{22050, 2, true}, nullptr, 2, 128, MPENC_MODE_JOINT_STEREO},
        {{16000, 1, true}, nullptr, 2, 64, MPENC_MODE_MONO},
        {{32000, 2, false},
         "layer=1 encoding=reference crc=true mode=stereo",
         1,
         384,
         MPENC_MODE_STEREO},
        {{24000, 2, false},
         "bitrate=160 mode=dual emphasis=50-15 copyright=true original=false",
         2,
         160,
         MPENC_MODE_DUAL_CHANNEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(RawCaps(c.format) + " " + (c.properties ? c.properties : ""));
        const std::vector<int16_t> pcm = MakeProgramme(c.format.rate, c.format.channels,
                                                       9 * 1152 + 123, StereoImage::Different, 3);
        Harness h(c.properties);
        h.SetCaps(c.format);
        ASSERT_EQ(h.Push(pcm, 1000), GST_FLOW_OK);
        h.Eos();
        const Pushed out = h.Pull();
        EXPECT_EQ(h.SrcCaps(), "audio/mpeg, mpegversion=(int)1, layer=(int)" +
                                   std::to_string(c.layer) + ", rate=(int)" +
                                   std::to_string(c.format.rate) + ", channels=(int)" +
                                   std::to_string(c.format.channels) + ", parsed=(boolean)true");

        mpenc_options o = ToolDefaults(c.format);
        o.layer = c.layer;
        o.bitrate = c.bitrate;
        o.mode = c.mode;
        if (c.layer == 1) {
            o.encoding = MPENC_ENCODING_REFERENCE;
            o.crc = 1;
        }
        if (c.mode == MPENC_MODE_DUAL_CHANNEL) {
            o.emphasis = MPENC_EMPHASIS_50_15;
            o.copyright = 1;
            o.original = 0;
        }
        EXPECT_TRUE(out.bytes == EncodeWithC(o, pcm));
        EXPECT_TRUE(IsValidStream(out.bytes.data(), out.bytes.size()));
        EXPECT_EQ(h.Error(), "");
    }
}

// Frame k is timed from its first input sample, less the encoder's delay; the first, at 0, is
// shorter and says how many decoded samples to clip; the tail reaches past the last input
// sample by less than a frame. Each buffer holds one frame.
TEST(GstElement, TimestampsFollowTheDecodedAudio) {
    struct Case {
        int layer;
        int rate;
        size_t instants;
        GstClockTime start;
    };
    const Case cases[] = {
        {2, 48000, 10 * 1152, 0},          // a whole number of frames
        {2, 44100, 10 * 1152 - 400, 0},    // the tail needs a frame of silence more
        {1, 32000, 3000, 0},               // Layer I's delay and frame
        {2, 48000, 5000, 2 * GST_SECOND},  // a stream that starts later
        {2, 16000, 100, 0},                // less than a frame: two frames
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("layer " + std::to_string(c.layer) + ", " + std::to_string(c.rate) + " Hz, " +
                     std::to_string(c.instants) + " instants from " + std::to_string(c.start));
        const Format f{c.rate, 2, false};
        Harness h(c.layer == 1 ? "layer=1" : nullptr);
        h.SetCaps(f);
        const std::vector<int16_t> pcm = MakeNoise(2, static_cast<int>(c.instants), 8000, 7);
        ASSERT_EQ(h.Push(pcm, 777, c.start), GST_FLOW_OK);
        h.Eos();
        const Pushed out = h.Pull();

        const int frameSamples = c.layer == 1 ? 384 : 1152;
        const int delay = c.layer == 1 ? 545 : 481;
        const size_t frames = ExpectedFrames(c.instants, delay, frameSamples);
        ASSERT_EQ(out.pts.size(), frames);
        const auto at = [&](size_t instants) {
            return c.start + gst_util_uint64_scale(instants, GST_SECOND, c.rate);
        };
        const GstClockTime delayTime = gst_util_uint64_scale(delay, GST_SECOND, c.rate);
        const auto decoded = [&](size_t instants) {
            const GstClockTime t = at(instants);
            return t > delayTime ? t - delayTime : 0;
        };
        for (size_t k = 0; k < frames; ++k) {
            SCOPED_TRACE("frame " + std::to_string(k));
            const GstClockTime pts = decoded(k * frameSamples);
            EXPECT_EQ(out.pts[k], pts);
            EXPECT_EQ(out.durations[k], decoded((k + 1) * frameSamples) - pts);
            // Decoded samples of the frame before time 0, where the stream starts there.
            const size_t early = c.start == 0 && k * frameSamples < static_cast<size_t>(delay)
                                     ? std::min<size_t>(frameSamples, delay - k * frameSamples)
                                     : 0;
            EXPECT_EQ(out.clipStart[k], early);
        }
        const GstClockTime last = out.pts.back() + out.durations.back();
        EXPECT_GE(last, at(c.instants));
        if (frames > 2) {
            EXPECT_LT(last, at(c.instants + frameSamples));
        }
    }
}

// The latency a live pipeline must allow: a frame's samples wait for the frame, and the frame
// is timed the delay before its first sample.
TEST(GstElement, AnswersTheLatencyQuery) {
    Harness h;
    h.SetCaps({48000, 2, false});
    ASSERT_EQ(h.Push(MakeSine(48000, 2, 100, 440.0, 9000), 100), GST_FLOW_OK);
    EXPECT_EQ(gst_harness_query_latency(h.get()),
              gst_util_uint64_scale(1152, GST_SECOND, 48000) +
                  gst_util_uint64_scale(481, GST_SECOND, 48000));
}

// A new rate and channel count mid-stream: the first stream is finished with its tail, the
// second is a stream of its own in the new format, and the caps follow.
TEST(GstElement, ChangeOfFormatStartsANewStream) {
    const Format first{48000, 2, false};
    const Format second{32000, 1, true};
    const std::vector<int16_t> a = MakeSine(first.rate, 2, 5000, 440.0, 9000);
    const std::vector<int16_t> b = MakeSine(second.rate, 1, 4000, 660.0, 9000);
    Harness h;
    h.SetCaps(first);
    ASSERT_EQ(h.Push(a, 1024), GST_FLOW_OK);
    h.SetCaps(second);
    ASSERT_EQ(h.Push(b, 1024, GST_SECOND), GST_FLOW_OK);
    h.Eos();
    const Pushed out = h.Pull();
    std::vector<uint8_t> expected = EncodeWithC(ToolDefaults(first), a);
    mpenc_options o = ToolDefaults(second);
    o.bitrate = 96;
    const std::vector<uint8_t> tail = EncodeWithC(o, b);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_TRUE(out.bytes == expected);
    EXPECT_EQ(h.SrcCaps(),
              "audio/mpeg, mpegversion=(int)1, layer=(int)2, rate=(int)32000, channels=(int)1, "
              "parsed=(boolean)true");
    EXPECT_EQ(h.Error(), "");
}

// Settings the library refuses for the format: the format is not accepted, and the bus says
// why, naming the option.
TEST(GstElement, RefusedSettingsPostAnError) {
    struct Case {
        const char* properties;
        Format format;
        const char* named;
    };
    const Case cases[] = {
        {"bitrate=384", {16000, 2, false}, "bitrate"},          // not an MPEG-2 LSF bitrate
        {"bitrate=448 layer=2", {48000, 2, false}, "bitrate"},  // Layer I's only
        {"bitrate=32 mode=stereo", {48000, 2, false}, "32"},    // a pair MPEG-1 forbids
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.properties);
        Harness h(c.properties);
        h.SetCaps(c.format);
        const std::vector<int16_t> pcm = MakeSine(c.format.rate, 2, 2000, 440.0, 9000);
        EXPECT_EQ(h.Push(pcm, 2000), GST_FLOW_NOT_NEGOTIATED);
        const std::string error = h.Error();
        EXPECT_NE(error.find("Cannot encode"), std::string::npos) << error;
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        EXPECT_EQ(h.Pull().bytes.size(), 0u);
    }
}

// The mode decides the channel count the sink pad accepts.
TEST(GstElement, ModeLimitsTheChannels) {
    struct Case {
        const char* properties;
        const char* accepted;
        const char* refused;
    };
    const Case cases[] = {
        {"mode=mono", "channels=1", "channels=2"},
        {"mode=joint", "channels=2", "channels=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.properties);
        Harness h(c.properties);
        const auto accepts = [&](const char* channels) {
            GstCaps* caps = gst_caps_from_string(
                (std::string("audio/x-raw, format=S16LE, layout=interleaved, rate=48000, ") +
                 channels)
                    .c_str());
            GstPad* sink = gst_element_get_static_pad(h.get()->element, "sink");
            const gboolean ok = gst_pad_query_accept_caps(sink, caps);
            gst_object_unref(sink);
            gst_caps_unref(caps);
            return ok == TRUE;
        };
        EXPECT_TRUE(accepts(c.accepted));
        EXPECT_FALSE(accepts(c.refused));
    }
}

// The bytes pushed go into the frames' last ancillary-bytes bytes in order, then zeros; the
// stream is the C interface's with the same bytes.
TEST(GstElement, AncillaryBytesGoIntoTheFramesInOrder) {
    const Format f{48000, 2, false};
    constexpr size_t kBytes = 16;
    std::vector<uint8_t> data(kBytes * 4 + 5);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 7);
    Harness h("ancillary-bytes=16");
    // In two pushes, split inside a frame's bytes.
    for (size_t half : {size_t{0}, data.size() / 2}) {
        const size_t end = half == 0 ? data.size() / 2 : data.size();
        GBytes* bytes = g_bytes_new(data.data() + half, end - half);
        g_signal_emit_by_name(h.get()->element, "push-ancillary-data", bytes);
        g_bytes_unref(bytes);
    }
    h.SetCaps(f);
    const std::vector<int16_t> pcm = MakeNoise(2, 8 * 1152 + 100, 7000, 3);
    ASSERT_EQ(h.Push(pcm, 1000), GST_FLOW_OK);
    h.Eos();
    const Pushed out = h.Pull();

    std::vector<std::vector<uint8_t>> ancillary;
    std::string error;
    ASSERT_TRUE(ReadAncillaryBytes(out.bytes.data(), out.bytes.size(), kBytes, ancillary, error))
        << error;
    ASSERT_EQ(ancillary.size(), ExpectedFrames(8 * 1152 + 100, 481, 1152));
    for (size_t k = 0; k < ancillary.size(); ++k) {
        std::vector<uint8_t> expected(kBytes, 0);
        for (size_t i = 0; i < kBytes && k * kBytes + i < data.size(); ++i) {
            expected[i] = data[k * kBytes + i];
        }
        EXPECT_TRUE(ancillary[k] == expected) << "frame " << k;
    }

    mpenc_options o = ToolDefaults(f);
    o.ancillary_bytes = kBytes;
    struct Source {
        const std::vector<uint8_t>* data;
        size_t at;
    } source{&data, 0};
    const mpenc_ancillary_fn fill = [](void* user, uint64_t, unsigned char* bytes, size_t size) {
        Source& from = *static_cast<Source*>(user);
        for (size_t i = 0; i < size && from.at < from.data->size(); ++i) {
            bytes[i] = (*from.data)[from.at++];
        }
        return 0;
    };
    EXPECT_TRUE(out.bytes == EncodeWithC(o, pcm, fill, &source));
}

// A flushing seek drops the stream in progress; what follows is a fresh stream.
TEST(GstElement, FlushStartsAFreshStream) {
    const Format f{44100, 2, false};
    const std::vector<int16_t> before = MakeNoise(2, 3000, 6000, 1);
    const std::vector<int16_t> after = MakeSine(f.rate, 2, 6000, 1000.0, 9000);
    Harness h;
    h.SetCaps(f);
    ASSERT_EQ(h.Push(before, 1000), GST_FLOW_OK);
    ASSERT_TRUE(gst_harness_push_event(h.get(), gst_event_new_flush_start()));
    ASSERT_TRUE(gst_harness_push_event(h.get(), gst_event_new_flush_stop(TRUE)));
    h.Pull();  // whatever was made before the flush
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    ASSERT_TRUE(gst_harness_push_event(h.get(), gst_event_new_segment(&segment)));
    ASSERT_EQ(h.Push(after, 1000), GST_FLOW_OK);
    h.Eos();
    EXPECT_TRUE(h.Pull().bytes == EncodeWithC(ToolDefaults(f), after));
}

}  // namespace
}  // namespace HalyxMpEncoder::test
