// The .kwb bitstream file in GStreamer: its typefinder, kwbparse (application/x-kwb in, one
// audio/x-kw frame per buffer out) and kwbmux (the reverse, writing the bytes kwenc writes).
#pragma once

#include <gst/gst.h>

#define GST_TYPE_KW_KWB_PARSE (gst_kw_kwb_parse_get_type())
G_DECLARE_FINAL_TYPE(GstKwKwbParse, gst_kw_kwb_parse, GST, KW_KWB_PARSE, GstElement)

#define GST_TYPE_KW_KWB_MUX (gst_kw_kwb_mux_get_type())
G_DECLARE_FINAL_TYPE(GstKwKwbMux, gst_kw_kwb_mux, GST, KW_KWB_MUX, GstElement)

// Registers the typefinder of .kwb files (application/x-kwb).
gboolean kw_kwb_typefind_register(GstPlugin* plugin);
