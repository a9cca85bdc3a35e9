// The GStreamer plug-in kwcodec: the kwenc and kwdec elements over the codec library.
#include <gst/gst.h>

#include "gstreamer/kw_dec.h"
#include "gstreamer/kw_enc.h"

namespace {

gboolean plugin_init(GstPlugin* plugin) {
    return gst_element_register(plugin, "kwenc", GST_RANK_PRIMARY, GST_TYPE_KW_ENC) &&
           gst_element_register(plugin, "kwdec", GST_RANK_PRIMARY, GST_TYPE_KW_DEC);
}

} // namespace

#define PACKAGE "kwcodecs"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kwcodec,
                  "KWA and KWE speech and audio codecs", plugin_init, KW_PLUGIN_VERSION, "GPL",
                  "kwcodecs", "kwcodecs")
