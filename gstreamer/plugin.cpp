// The GStreamer plug-in kwcodec: the kwenc and kwdec elements over the codec library, and the
// RTP payloader and depayloader of their frames, and .kwb files (typefinder, kwbparse, kwbmux).
#include <gst/gst.h>

#include "gstreamer/kw_dec.h"
#include "gstreamer/kw_enc.h"
#include "gstreamer/kw_kwb.h"
#include "gstreamer/kw_rtp_depay.h"
#include "gstreamer/kw_rtp_pay.h"

namespace {

gboolean plugin_init(GstPlugin* plugin) {
    return gst_element_register(plugin, "kwenc", GST_RANK_PRIMARY, GST_TYPE_KW_ENC) &&
           gst_element_register(plugin, "kwdec", GST_RANK_PRIMARY, GST_TYPE_KW_DEC) &&
           gst_element_register(plugin, "rtpkwpay", GST_RANK_SECONDARY, GST_TYPE_KW_RTP_PAY) &&
           gst_element_register(plugin, "rtpkwdepay", GST_RANK_SECONDARY, GST_TYPE_KW_RTP_DEPAY) &&
           gst_element_register(plugin, "kwbparse", GST_RANK_PRIMARY, GST_TYPE_KW_KWB_PARSE) &&
           gst_element_register(plugin, "kwbmux", GST_RANK_PRIMARY, GST_TYPE_KW_KWB_MUX) &&
           kw_kwb_typefind_register(plugin);
}

} // namespace

#define PACKAGE "kwcodecs"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kwcodec,
                  "KWA and KWE speech and audio codecs", plugin_init, KW_PLUGIN_VERSION, "GPL",
                  "kwcodecs", "kwcodecs")
