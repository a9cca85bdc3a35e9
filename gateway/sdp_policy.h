// Which codecs each side of the gateway offers and takes, applied to SDP: the link side carries
// the configured KW mode and its fallbacks only, in that order; the local side offers no KW codec.
#pragma once

#include <pjmedia.h>

#include <string>
#include <vector>

namespace kwgate {

// One format of an audio media line: its payload type and codec, as the codec manager names it.
struct SdpCodec {
    unsigned payload_type = 0;
    std::string name; // encoding name, as written
    unsigned rate = 0;
};

// The formats of the session's first audio line, telephone-event left out.
std::vector<SdpCodec> audio_codecs(const pjmedia_sdp_session& sdp, pjmedia_codec_mgr* codecs);

// Whether the codec manager has the codec enabled (registered at a priority above 0).
bool codec_enabled(pjmedia_codec_mgr* codecs, const SdpCodec& codec);

// Whether the encoding name is one of the KW modes.
bool is_kw_codec(const std::string& name);

// Keeps the formats of the first audio line whose encoding names are in `names`, in the order of
// `names`, and drops every other with its attributes.
void keep_only_codecs(pjmedia_sdp_session& sdp, pjmedia_codec_mgr* codecs,
                      const std::vector<std::string>& names);

// Drops every KW codec from the first audio line.
void drop_kw_codecs(pjmedia_sdp_session& sdp, pjmedia_codec_mgr* codecs);

// "PCMU/8000, PCMA/8000": for the log.
std::string describe_codecs(const std::vector<SdpCodec>& codecs);

} // namespace kwgate
