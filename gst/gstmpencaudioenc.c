/* mpencaudioenc: raw audio to MPEG-1 and MPEG-2 LSF Audio Layer I or Layer II frames, through
 * the mpenc library's C interface, on GStreamer's GstAudioEncoder.
 *
 * One output buffer is one whole frame. Timestamps follow the decoded audio: a decoder's output
 * lags the input by the encoder's delay (481 samples in Layer II, 545 in Layer I), so each
 * frame's timestamp is that of its first input sample minus the delay. A stream that starts at
 * time 0 cannot go below it: its first frame starts at 0, is shorter by the delay, and carries a
 * GstAudioClippingMeta saying how many of its decoded samples come before the input. At the end
 * of the stream the library's tail brings every input sample into a decodable frame. */
#include "gstmpencaudioenc.h"

#include <gst/audio/audio.h>
#include <mpenc/mpenc.h>
#include <string.h>

GST_DEBUG_CATEGORY_STATIC(mpenc_audio_enc_debug);
#define GST_CAT_DEFAULT mpenc_audio_enc_debug

/* The sampling rates of MPEG-1 (32, 44.1, 48 kHz) and MPEG-2 LSF (16, 22.05, 24 kHz). */
#define MPENC_RATES "{ 16000, 22050, 24000, 32000, 44100, 48000 }"

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { " GST_AUDIO_NE(S16) ", " GST_AUDIO_NE(
        F32) " }, layout = (string) interleaved, rate = (int) " MPENC_RATES
             ", channels = (int) [ 1, 2 ]"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(
        "audio/mpeg, mpegversion = (int) 1, layer = (int) [ 1, 2 ], rate = (int) " MPENC_RATES
        ", channels = (int) [ 1, 2 ], parsed = (boolean) true"));

/* The tool's defaults (cli/Options.h): Layer II, the bitrate chosen for the layer, rate and
 * channels, mono or joint stereo by the channel count, the improved encoding, no CRC, no
 * emphasis, original set, copyright clear. */
enum {
    PROP_0,
    PROP_BITRATE,
    PROP_MODE,
    PROP_LAYER,
    PROP_ENCODING,
    PROP_CRC,
    PROP_EMPHASIS,
    PROP_COPYRIGHT,
    PROP_ORIGINAL,
    PROP_ANCILLARY_BYTES,
};

#define DEFAULT_BITRATE 0
#define DEFAULT_MODE MPENC_MODE_AUTO
#define DEFAULT_LAYER 2
#define DEFAULT_ENCODING MPENC_ENCODING_IMPROVED
#define DEFAULT_CRC FALSE
#define DEFAULT_EMPHASIS MPENC_EMPHASIS_NONE
#define DEFAULT_COPYRIGHT FALSE
#define DEFAULT_ORIGINAL TRUE
#define DEFAULT_ANCILLARY_BYTES 0

struct _GstMpencAudioEnc {
    GstAudioEncoder parent;

    /* Properties, under the object lock; read when a format is set. */
    gint bitrate;
    gint mode;
    gint layer;
    gint encoding;
    gboolean crc;
    gint emphasis;
    gboolean copyright;
    gboolean original;
    guint ancillary_bytes;
    GByteArray* ancillary; /* bytes pushed for the frames to come, oldest first */

    /* The stream, under the base class's stream lock. */
    mpenc_encoder* encoder;
    mpenc_options options; /* what the encoder was made with, to remake it after a flush */
    gboolean is_float;
    gint bytes_per_instant;
    gint frame_samples;
    GstClockTime delay;   /* the encoder's delay as a time at the stream's rate */
    gboolean finished;    /* mpenc_flush ran: the stream's tail is out */
    GQueue frames;        /* frames the library made in the current call, not yet finished */
    GstFlowReturn pushed; /* the worst result of pushing them */
};

G_DEFINE_TYPE(GstMpencAudioEnc, gst_mpenc_audio_enc, GST_TYPE_AUDIO_ENCODER)

/* Enumerations of the properties; the values are the C interface's. */
static GType gst_mpenc_audio_enc_mode_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {MPENC_MODE_AUTO, "Mono for one channel, joint stereo for two", "auto"},
        {MPENC_MODE_STEREO, "Stereo", "stereo"},
        {MPENC_MODE_JOINT_STEREO, "Joint stereo", "joint"},
        {MPENC_MODE_DUAL_CHANNEL, "Dual channel", "dual"},
        {MPENC_MODE_MONO, "Mono", "mono"},
        {0, NULL, NULL}};
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_enum_register_static("GstMpencAudioEncMode", values));
    }
    return type;
}

static GType gst_mpenc_audio_enc_encoding_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {
        {MPENC_ENCODING_IMPROVED, "Improved: the better-sounding encoding", "improved"},
        {MPENC_ENCODING_REFERENCE, "Reference: the reference encoder's frames, bit for bit",
         "reference"},
        {0, NULL, NULL}};
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_enum_register_static("GstMpencAudioEncEncoding", values));
    }
    return type;
}

static GType gst_mpenc_audio_enc_emphasis_get_type(void) {
    static GType type = 0;
    static const GEnumValue values[] = {{MPENC_EMPHASIS_NONE, "None", "none"},
                                        {MPENC_EMPHASIS_50_15, "50/15 microseconds", "50-15"},
                                        {MPENC_EMPHASIS_CCITT_J17, "CCITT J.17", "ccitt"},
                                        {0, NULL, NULL}};
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_enum_register_static("GstMpencAudioEncEmphasis", values));
    }
    return type;
}

/* The tool's bitrate when none is given (cli/Formats.cpp): half of the stereo one for a
 * single coded channel. */
static gint default_bitrate(gint layer, gint rate, gint coded_channels) {
    const gboolean mpeg1 = rate >= 32000;
    const gint stereo = layer == 1 ? (mpeg1 ? 384 : 192) : (mpeg1 ? 192 : 128);
    return coded_channels == 1 ? stereo / 2 : stereo;
}

/* The next frame's ancillary bytes from those pushed; the rest of the frame's bytes stay the
 * zeros the library hands over. */
static int MPENC_C_CALL fill_ancillary(void* user, uint64_t frame, unsigned char* bytes,
                                       size_t size) {
    GstMpencAudioEnc* self = user;
    (void)frame;
    GST_OBJECT_LOCK(self);
    const guint n = (guint)MIN(size, (size_t)self->ancillary->len);
    memcpy(bytes, self->ancillary->data, n);
    g_byte_array_remove_range(self->ancillary, 0, n);
    GST_OBJECT_UNLOCK(self);
    return 0;
}

/* The push-ancillary-data action: bytes for the frames to come, in order. */
static void push_ancillary_data(GstMpencAudioEnc* self, GBytes* data) {
    gsize size = 0;
    const guint8* bytes = data != NULL ? g_bytes_get_data(data, &size) : NULL;
    if (size == 0) return;
    GST_OBJECT_LOCK(self);
    g_byte_array_append(self->ancillary, bytes, (guint)size);
    GST_OBJECT_UNLOCK(self);
}

static int MPENC_C_CALL queue_frame(void* user, const unsigned char* data, size_t size) {
    GstMpencAudioEnc* self = user;
    g_queue_push_tail(&self->frames, gst_buffer_new_memdup(data, size));
    return 0;
}

/* Hands the frames of the last library call to the base class, each as one frame's samples.
 * At the end of the stream the tail's frames count more samples than are left, which the base
 * class accepts while draining and which keeps their durations whole frames. */
static GstFlowReturn finish_frames(GstMpencAudioEnc* self) {
    GstBuffer* frame;
    while ((frame = g_queue_pop_head(&self->frames)) != NULL) {
        const GstFlowReturn ret =
            gst_audio_encoder_finish_frame(GST_AUDIO_ENCODER(self), frame, self->frame_samples);
        if (ret != GST_FLOW_OK && self->pushed == GST_FLOW_OK) self->pushed = ret;
    }
    return self->pushed;
}

static void drop_frames(GstMpencAudioEnc* self) {
    GstBuffer* frame;
    while ((frame = g_queue_pop_head(&self->frames)) != NULL) gst_buffer_unref(frame);
}

static void destroy_encoder(GstMpencAudioEnc* self) {
    mpenc_destroy(self->encoder);
    self->encoder = NULL;
    drop_frames(self);
}

/* A new encoder for self->options; posts an error naming the refused option. */
static gboolean create_encoder(GstMpencAudioEnc* self) {
    char message[256];
    destroy_encoder(self);
    const int result = mpenc_create(&self->options, &self->encoder, message, sizeof message);
    if (result != MPENC_OK) {
        GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS,
                          ("Cannot encode %d Hz audio with %d channel(s) at these settings.",
                           self->options.sample_rate, self->options.channels),
                          ("%s", message));
        return FALSE;
    }
    mpenc_set_callback(self->encoder, queue_frame, self);
    if (self->options.ancillary_bytes > 0) {
        mpenc_set_ancillary_callback(self->encoder, fill_ancillary, self);
    }
    self->finished = FALSE;
    self->pushed = GST_FLOW_OK;
    return TRUE;
}

static gboolean gst_mpenc_audio_enc_start(GstAudioEncoder* enc) {
    GstMpencAudioEnc* self = GST_MPENC_AUDIO_ENC(enc);
    self->encoder = NULL;
    return TRUE;
}

static gboolean gst_mpenc_audio_enc_stop(GstAudioEncoder* enc) {
    GstMpencAudioEnc* self = GST_MPENC_AUDIO_ENC(enc);
    destroy_encoder(self);
    GST_OBJECT_LOCK(self);
    g_byte_array_set_size(self->ancillary, 0);
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

/* The base class drains the previous format (finishing that stream) before calling this, so a
 * change of rate or channels mid-stream starts a new MPEG stream in the new format. */
static gboolean gst_mpenc_audio_enc_set_format(GstAudioEncoder* enc, GstAudioInfo* info) {
    GstMpencAudioEnc* self = GST_MPENC_AUDIO_ENC(enc);
    const gint rate = GST_AUDIO_INFO_RATE(info);
    const gint channels = GST_AUDIO_INFO_CHANNELS(info);

    mpenc_options_init(&self->options);
    GST_OBJECT_LOCK(self);
    self->options.layer = self->layer;
    self->options.mode = self->mode;
    self->options.bitrate =
        self->bitrate != 0
            ? self->bitrate
            : default_bitrate(self->layer, rate, self->mode == MPENC_MODE_MONO ? 1 : channels);
    self->options.crc = self->crc ? 1 : 0;
    self->options.emphasis = self->emphasis;
    self->options.copyright = self->copyright ? 1 : 0;
    self->options.original = self->original ? 1 : 0;
    self->options.encoding = self->encoding;
    self->options.ancillary_bytes = (int)self->ancillary_bytes;
    GST_OBJECT_UNLOCK(self);
    self->options.sample_rate = rate;
    self->options.channels = channels;
    if (!create_encoder(self)) return FALSE;

    self->is_float = GST_AUDIO_INFO_FORMAT(info) == GST_AUDIO_FORMAT_F32;
    self->bytes_per_instant = GST_AUDIO_INFO_BPF(info);
    self->frame_samples = mpenc_get_frame_samples(self->encoder);
    self->delay = gst_util_uint64_scale(mpenc_get_delay(self->encoder), GST_SECOND, rate);

    GstCaps* caps =
        gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 1, "layer", G_TYPE_INT,
                            self->options.layer, "rate", G_TYPE_INT, rate, "channels", G_TYPE_INT,
                            channels, "parsed", G_TYPE_BOOLEAN, TRUE, NULL);
    const gboolean ok = gst_audio_encoder_set_output_format(enc, caps);
    gst_caps_unref(caps);
    if (!ok) return FALSE;

    /* Whole frames in; an input sample waits at most a frame for its frame to be complete, and
     * its frame's timestamp is the delay earlier than its own. */
    gst_audio_encoder_set_frame_samples_min(enc, self->frame_samples);
    gst_audio_encoder_set_frame_samples_max(enc, self->frame_samples);
    gst_audio_encoder_set_hard_min(enc, FALSE);
    const GstClockTime latency =
        gst_util_uint64_scale(self->frame_samples, GST_SECOND, rate) + self->delay;
    gst_audio_encoder_set_latency(enc, latency, latency);

    GstTagList* tags = gst_tag_list_new(GST_TAG_ENCODER, "mpenc", GST_TAG_ENCODER_VERSION,
                                        (guint)mpenc_api_version(), GST_TAG_NOMINAL_BITRATE,
                                        (guint)self->options.bitrate * 1000, NULL);
    gst_audio_encoder_merge_tags(enc, tags, GST_TAG_MERGE_REPLACE);
    gst_tag_list_unref(tags);
    return TRUE;
}

static GstFlowReturn gst_mpenc_audio_enc_handle_frame(GstAudioEncoder* enc, GstBuffer* buffer) {
    GstMpencAudioEnc* self = GST_MPENC_AUDIO_ENC(enc);
    int result;
    if (self->encoder == NULL) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (NULL), ("no format was set"));
        return GST_FLOW_NOT_NEGOTIATED;
    }
    self->pushed = GST_FLOW_OK;
    if (buffer == NULL) {
        /* Draining: the tail, once per stream. */
        if (self->finished) return GST_FLOW_OK;
        self->finished = TRUE;
        result = mpenc_flush(self->encoder, NULL, 0, NULL);
    } else {
        /* Audio after the end of a stream (EOS, then more without a flush) starts a new one. */
        if (self->finished && !create_encoder(self)) return GST_FLOW_ERROR;
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            GST_ELEMENT_ERROR(self, STREAM, ENCODE, (NULL), ("cannot read the input buffer"));
            return GST_FLOW_ERROR;
        }
        const size_t instants = map.size / (size_t)self->bytes_per_instant;
        result = self->is_float ? mpenc_encode_float(self->encoder, (const float*)map.data,
                                                     instants, NULL, 0, NULL)
                                : mpenc_encode_int16(self->encoder, (const int16_t*)map.data,
                                                     instants, NULL, 0, NULL);
        gst_buffer_unmap(buffer, &map);
    }
    if (result != MPENC_OK) {
        drop_frames(self);
        GST_ELEMENT_ERROR(self, STREAM, ENCODE, (NULL), ("mpenc: %s", mpenc_strerror(result)));
        return GST_FLOW_ERROR;
    }
    return finish_frames(self);
}

/* The base class times a frame from its first input sample; the decoded frame starts the
 * encoder's delay earlier. Where that is before 0 (the first frames of a stream that starts at
 * 0; two in Layer I, whose delay is longer than its frame) the frame starts at 0, shorter, with
 * a GstAudioClippingMeta for its decoded samples before the input. */
static GstFlowReturn gst_mpenc_audio_enc_pre_push(GstAudioEncoder* enc, GstBuffer** buffer) {
    GstMpencAudioEnc* self = GST_MPENC_AUDIO_ENC(enc);
    GstBuffer* buf = *buffer;
    if (!GST_BUFFER_PTS_IS_VALID(buf)) return GST_FLOW_OK;
    const GstClockTime pts = GST_BUFFER_PTS(buf);
    if (pts >= self->delay) {
        GST_BUFFER_PTS(buf) = pts - self->delay;
    } else {
        GST_BUFFER_PTS(buf) = 0;
        guint64 early = gst_util_uint64_scale_round(self->delay - pts,
                                                    (guint64)self->options.sample_rate, GST_SECOND);
        if (GST_BUFFER_DURATION_IS_VALID(buf)) {
            const GstClockTime end = pts + GST_BUFFER_DURATION(buf);
            GST_BUFFER_DURATION(buf) = end > self->delay ? end - self->delay : 0;
        }
        if (early > (guint64)self->frame_samples) early = (guint64)self->frame_samples;
        gst_buffer_add_audio_clipping_meta(buf, GST_FORMAT_DEFAULT, early, 0);
    }
    GST_BUFFER_DTS(buf) = GST_BUFFER_PTS(buf);
    return GST_FLOW_OK;
}

/* A flushing seek throws the stream away: a fresh encoder for the same format. */
static void gst_mpenc_audio_enc_flush(GstAudioEncoder* enc) {
    GstMpencAudioEnc* self = GST_MPENC_AUDIO_ENC(enc);
    if (self->encoder != NULL) create_encoder(self);
}

/* The channel counts the mode allows: one for mono, two for the others. */
static GstCaps* gst_mpenc_audio_enc_getcaps(GstAudioEncoder* enc, GstCaps* filter) {
    GstMpencAudioEnc* self = GST_MPENC_AUDIO_ENC(enc);
    GST_OBJECT_LOCK(self);
    const gint mode = self->mode;
    GST_OBJECT_UNLOCK(self);
    GstCaps* allowed = gst_pad_get_pad_template_caps(GST_AUDIO_ENCODER_SINK_PAD(enc));
    if (mode != MPENC_MODE_AUTO) {
        allowed = gst_caps_make_writable(allowed);
        gst_caps_set_simple(allowed, "channels", G_TYPE_INT, mode == MPENC_MODE_MONO ? 1 : 2, NULL);
    }
    GstCaps* caps = gst_audio_encoder_proxy_getcaps(enc, allowed, filter);
    gst_caps_unref(allowed);
    return caps;
}

static void gst_mpenc_audio_enc_set_property(GObject* object, guint id, const GValue* value,
                                             GParamSpec* pspec) {
    GstMpencAudioEnc* self = GST_MPENC_AUDIO_ENC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_BITRATE:
            self->bitrate = g_value_get_int(value);
            break;
        case PROP_MODE:
            self->mode = g_value_get_enum(value);
            break;
        case PROP_LAYER:
            self->layer = g_value_get_int(value);
            break;
        case PROP_ENCODING:
            self->encoding = g_value_get_enum(value);
            break;
        case PROP_CRC:
            self->crc = g_value_get_boolean(value);
            break;
        case PROP_EMPHASIS:
            self->emphasis = g_value_get_enum(value);
            break;
        case PROP_COPYRIGHT:
            self->copyright = g_value_get_boolean(value);
            break;
        case PROP_ORIGINAL:
            self->original = g_value_get_boolean(value);
            break;
        case PROP_ANCILLARY_BYTES:
            self->ancillary_bytes = g_value_get_uint(value);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_mpenc_audio_enc_get_property(GObject* object, guint id, GValue* value,
                                             GParamSpec* pspec) {
    GstMpencAudioEnc* self = GST_MPENC_AUDIO_ENC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_BITRATE:
            g_value_set_int(value, self->bitrate);
            break;
        case PROP_MODE:
            g_value_set_enum(value, self->mode);
            break;
        case PROP_LAYER:
            g_value_set_int(value, self->layer);
            break;
        case PROP_ENCODING:
            g_value_set_enum(value, self->encoding);
            break;
        case PROP_CRC:
            g_value_set_boolean(value, self->crc);
            break;
        case PROP_EMPHASIS:
            g_value_set_enum(value, self->emphasis);
            break;
        case PROP_COPYRIGHT:
            g_value_set_boolean(value, self->copyright);
            break;
        case PROP_ORIGINAL:
            g_value_set_boolean(value, self->original);
            break;
        case PROP_ANCILLARY_BYTES:
            g_value_set_uint(value, self->ancillary_bytes);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_mpenc_audio_enc_finalize(GObject* object) {
    GstMpencAudioEnc* self = GST_MPENC_AUDIO_ENC(object);
    destroy_encoder(self);
    g_byte_array_unref(self->ancillary);
    G_OBJECT_CLASS(gst_mpenc_audio_enc_parent_class)->finalize(object);
}

static void gst_mpenc_audio_enc_class_init(GstMpencAudioEncClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstAudioEncoderClass* encoder_class = GST_AUDIO_ENCODER_CLASS(klass);

    object_class->set_property = gst_mpenc_audio_enc_set_property;
    object_class->get_property = gst_mpenc_audio_enc_get_property;
    object_class->finalize = gst_mpenc_audio_enc_finalize;

    /* Settings apply from the next format the element is given. */
    const GParamFlags flags =
        (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
    g_object_class_install_property(
        object_class, PROP_BITRATE,
        g_param_spec_int("bitrate", "Bitrate",
                         "Bitrate in kbit/s, one of the layer's at the input rate; 0 picks the "
                         "mpenc tool's default (Layer II: 192 for two channels at 32-48 kHz, "
                         "128 at 16-24 kHz, half that for mono; Layer I twice Layer II's)",
                         0, 448, DEFAULT_BITRATE, flags));
    g_object_class_install_property(
        object_class, PROP_MODE,
        g_param_spec_enum("mode", "Channel mode",
                          "Channel mode; mono takes one input channel, the others two",
                          gst_mpenc_audio_enc_mode_get_type(), DEFAULT_MODE, flags));
    g_object_class_install_property(
        object_class, PROP_LAYER,
        g_param_spec_int("layer", "Layer", "MPEG audio layer, 1 or 2", 1, 2, DEFAULT_LAYER, flags));
    g_object_class_install_property(
        object_class, PROP_ENCODING,
        g_param_spec_enum("encoding", "Encoding", "Which of mpenc's encodings makes the frames",
                          gst_mpenc_audio_enc_encoding_get_type(), DEFAULT_ENCODING, flags));
    g_object_class_install_property(
        object_class, PROP_CRC,
        g_param_spec_boolean("crc", "CRC", "Protect every frame with a CRC word", DEFAULT_CRC,
                             flags));
    g_object_class_install_property(
        object_class, PROP_EMPHASIS,
        g_param_spec_enum("emphasis", "Emphasis", "The emphasis the header declares",
                          gst_mpenc_audio_enc_emphasis_get_type(), DEFAULT_EMPHASIS, flags));
    g_object_class_install_property(
        object_class, PROP_COPYRIGHT,
        g_param_spec_boolean("copyright", "Copyright", "Set the header's copyright bit",
                             DEFAULT_COPYRIGHT, flags));
    g_object_class_install_property(
        object_class, PROP_ORIGINAL,
        g_param_spec_boolean("original", "Original",
                             "Set the header's original bit (clear: a copy)", DEFAULT_ORIGINAL,
                             flags));

    g_object_class_install_property(
        object_class, PROP_ANCILLARY_BYTES,
        g_param_spec_uint("ancillary-bytes", "Ancillary bytes",
                          "Bytes of ancillary data at the end of every frame, taken off its audio "
                          "bits (at most the frame's length less 38); filled in order from "
                          "push-ancillary-data, zeros when none are pending",
                          0, 4096, DEFAULT_ANCILLARY_BYTES, flags));

    /* Bytes for the ancillary data of the frames to come: each frame takes the next
     * ancillary-bytes of them, in order. */
    g_signal_new_class_handler("push-ancillary-data", G_TYPE_FROM_CLASS(klass),
                               (GSignalFlags)(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
                               G_CALLBACK(push_ancillary_data), NULL, NULL, NULL, G_TYPE_NONE, 1,
                               G_TYPE_BYTES);

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "mpenc MPEG audio encoder", "Codec/Encoder/Audio",
        "Encodes raw audio to MPEG-1 and MPEG-2 LSF Audio Layer I or Layer II with mpenc",
        "The mpenc developers");

    encoder_class->start = GST_DEBUG_FUNCPTR(gst_mpenc_audio_enc_start);
    encoder_class->stop = GST_DEBUG_FUNCPTR(gst_mpenc_audio_enc_stop);
    encoder_class->set_format = GST_DEBUG_FUNCPTR(gst_mpenc_audio_enc_set_format);
    encoder_class->handle_frame = GST_DEBUG_FUNCPTR(gst_mpenc_audio_enc_handle_frame);
    encoder_class->pre_push = GST_DEBUG_FUNCPTR(gst_mpenc_audio_enc_pre_push);
    encoder_class->flush = GST_DEBUG_FUNCPTR(gst_mpenc_audio_enc_flush);
    encoder_class->getcaps = GST_DEBUG_FUNCPTR(gst_mpenc_audio_enc_getcaps);

    gst_type_mark_as_plugin_api(gst_mpenc_audio_enc_mode_get_type(), 0);
    gst_type_mark_as_plugin_api(gst_mpenc_audio_enc_encoding_get_type(), 0);
    gst_type_mark_as_plugin_api(gst_mpenc_audio_enc_emphasis_get_type(), 0);
    GST_DEBUG_CATEGORY_INIT(mpenc_audio_enc_debug, "mpencaudioenc", 0, "mpenc audio encoder");
}

static void gst_mpenc_audio_enc_init(GstMpencAudioEnc* self) {
    self->bitrate = DEFAULT_BITRATE;
    self->mode = DEFAULT_MODE;
    self->layer = DEFAULT_LAYER;
    self->encoding = DEFAULT_ENCODING;
    self->crc = DEFAULT_CRC;
    self->emphasis = DEFAULT_EMPHASIS;
    self->copyright = DEFAULT_COPYRIGHT;
    self->original = DEFAULT_ORIGINAL;
    self->ancillary_bytes = DEFAULT_ANCILLARY_BYTES;
    self->ancillary = g_byte_array_new();
    self->encoder = NULL;
    g_queue_init(&self->frames);
}

/* Rank none: autopluggers (encodebin, playbin's sinks) never pick the element on their own, so
 * installing the plugin changes no pipeline that picks an MPEG audio encoder by rank today
 * (twolamemp2enc is primary); pipelines name it, or a user raises it with
 * GST_PLUGIN_FEATURE_RANK=mpencaudioenc:primary. A marginal rank would still win a tie with
 * another marginal encoder by name. */
static gboolean plugin_init(GstPlugin* plugin) {
    return gst_element_register(plugin, "mpencaudioenc", GST_RANK_NONE, GST_TYPE_MPENC_AUDIO_ENC);
}

/* GST_PLUGIN_DEFINE names the package from PACKAGE, as autotools would define it. */
#define PACKAGE "mpenc"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, mpenc,
                  "MPEG-1 and MPEG-2 LSF Audio Layer I and II encoding with mpenc", plugin_init,
                  MPENC_PLUGIN_VERSION, "BSD", "mpenc", "mpenc")
