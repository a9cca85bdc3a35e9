// kwdec: the GStreamer decoder element (a GstAudioDecoder) of every KWA and KWE mode.
#pragma once

#include <gst/audio/gstaudiodecoder.h>

#define GST_TYPE_KW_DEC (gst_kw_dec_get_type())
G_DECLARE_FINAL_TYPE(GstKwDec, gst_kw_dec, GST, KW_DEC, GstAudioDecoder)
