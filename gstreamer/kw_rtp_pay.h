// rtpkwpay: the RTP payloader of the KWA and KWE frames (a GstRTPBasePayload).
#pragma once

#include <gst/rtp/gstrtpbasepayload.h>

#define GST_TYPE_KW_RTP_PAY (gst_kw_rtp_pay_get_type())
G_DECLARE_FINAL_TYPE(GstKwRtpPay, gst_kw_rtp_pay, GST, KW_RTP_PAY, GstRTPBasePayload)
