// What the encoder and decoder elements share: the mode enumeration of the `mode` property, the
// caps of coded audio (audio/x-kw with the mode and rate) and of the PCM each mode takes.
#pragma once

#include <cstddef>
#include <optional>

#include <gst/gst.h>
#include <kwcodec/kwcodec.hpp>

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

// The coded frames a buffer or RTP payload of bytes bytes holds, as the library divides a
// payload: one frame, or in the fixed-rate modes several whole frames. Nothing when bytes are
// left over past the last whole frame, or when a KWE one holds more than its one frame (full,
// or the 1-byte silent frame).
std::optional<kw::PayloadFrames> kw_whole_frames(kw_mode mode, std::size_t bytes);
