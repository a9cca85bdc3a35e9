// rtpkwdepay: the RTP depayloader of the KWA and KWE frames (a GstRTPBaseDepayload).
#pragma once

#include <gst/rtp/gstrtpbasedepayload.h>

#define GST_TYPE_KW_RTP_DEPAY (gst_kw_rtp_depay_get_type())
G_DECLARE_FINAL_TYPE(GstKwRtpDepay, gst_kw_rtp_depay, GST, KW_RTP_DEPAY, GstRTPBaseDepayload)
