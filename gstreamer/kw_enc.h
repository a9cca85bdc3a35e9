// kwenc: the GStreamer encoder element (a GstAudioEncoder) of every KWA and KWE mode.
#pragma once

#include <gst/audio/gstaudioencoder.h>

#define GST_TYPE_KW_ENC (gst_kw_enc_get_type())
G_DECLARE_FINAL_TYPE(GstKwEnc, gst_kw_enc, GST, KW_ENC, GstAudioEncoder)
