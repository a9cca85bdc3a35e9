// What the encoder and decoder elements share: the mode enumeration of the `mode` property, the
// caps of coded audio (audio/x-kw with the mode and rate) and of the PCM each mode takes.
#pragma once

#include <gst/gst.h>
#include <kwcodec/kwcodec.h>

#define GST_TYPE_KW_MODE (gst_kw_mode_get_type())
GType gst_kw_mode_get_type();

// The lower-case name of a mode ("kwa16v6"), as the `mode` caps field and property nick hold it.
const char* kw_mode_nick(kw_mode mode);

// audio/x-kw with every mode and rate (pad templates), and with one mode's.
GstCaps* kw_coded_caps_all();
GstCaps* kw_coded_caps(kw_mode mode);
// application/x-rtp of every mode (encoding names and clock rates), with a dynamic payload type
// when `dynamic_payload` (the payloader's source) and any payload type otherwise.
GstCaps* kw_rtp_caps_all(bool dynamic_payload);
// 16-bit mono PCM at every rate of a mode (templates), and at one mode's rate.
GstCaps* kw_pcm_caps_all();
GstCaps* kw_pcm_caps(kw_mode mode);

// A mode's facts; the number must be a mode's.
kw_mode_info kw_info(kw_mode mode);
