/* The mpencaudioenc element: raw audio in, MPEG-1 and MPEG-2 LSF Audio Layer I or II out. */
#pragma once

#include <gst/audio/gstaudioencoder.h>

G_BEGIN_DECLS

#define GST_TYPE_MPENC_AUDIO_ENC (gst_mpenc_audio_enc_get_type())
G_DECLARE_FINAL_TYPE(GstMpencAudioEnc, gst_mpenc_audio_enc, GST, MPENC_AUDIO_ENC, GstAudioEncoder)

G_END_DECLS
