// Which codecs each side of the gateway offers and takes, applied to SDP: the link side carries
// the configured KW mode and its fallbacks only, in that order; the local side offers no KW codec.
// A format without an rtpmap is a static payload type and takes the codec manager's name for it.
#include "gateway/sdp_policy.h"

#include <kwcodec/kwcodec.h>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace kwgate {
namespace {

// Only the first audio media line is ever examined or edited; the media type is compared
// case-insensitively. Returns `nullptr` when the session has no audio line.
pjmedia_sdp_media* first_audio(const pjmedia_sdp_session& sdp) {
    for (unsigned i = 0; i < sdp.media_count; ++i)
        if (pj_stricmp2(&sdp.media[i]->desc.media, "audio") == 0) return sdp.media[i];
    return nullptr;
}

// A `pj_str_t` need not end in a null byte, so it is copied by its length.
std::string text_of(const pj_str_t& text) {
    return std::string(text.ptr, static_cast<std::size_t>(text.slen));
}

// Equality ignoring ASCII case, so "pcmu" and "PCMU" match. Texts of different lengths never
// match.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The codec of format `index` of the media line; a format that names nothing yields an empty name.
SdpCodec codec_of(const pjmedia_sdp_media& media, unsigned index, pjmedia_codec_mgr* codecs) {
    // The payload type is read from the format text, and an rtpmap, if present, supplies name and
    // rate. For types below 96, the codec manager's entry replaces both. A dynamic type without an
    // rtpmap keeps an empty name. Example: format "0" without an rtpmap takes the manager's name
    // and rate for type 0.
    SdpCodec codec;
    const std::string format = text_of(media.desc.fmt[index]);
    std::from_chars(format.data(), format.data() + format.size(), codec.payload_type);
    const pjmedia_sdp_attr* attr =
        pjmedia_sdp_media_find_attr2(&media, "rtpmap", &media.desc.fmt[index]);
    pjmedia_sdp_rtpmap rtpmap;
    if (attr != nullptr && pjmedia_sdp_attr_get_rtpmap(attr, &rtpmap) == PJ_SUCCESS) {
        codec.name = text_of(rtpmap.enc_name);
        codec.rate = rtpmap.clock_rate;
    }
    // Static payload types keep the codec manager's description (G722 is 16000 Hz there, not the
    // 8000 its rtpmap says).
    const pjmedia_codec_info* info = nullptr;
    // With no codec manager, static types keep only what their rtpmap says.
    if (codec.payload_type < 96 && codecs != nullptr &&
        pjmedia_codec_mgr_get_codec_info(codecs, codec.payload_type, &info) == PJ_SUCCESS) {
        codec.name = text_of(info->encoding_name);
        codec.rate = info->clock_rate;
    }
    return codec;
}

// Removes format `index` and the attributes that describe it.
void remove_format(pjmedia_sdp_media& media, unsigned index) {
    // An attribute describes the format when its value is the format alone or the format followed
    // by a space. Format "9" matches "9 G722/8000" but not "96 ...". Only rtpmap, fmtp and rtcp-fb
    // go; any other attribute stays. `i` is not advanced after a removal, because the next
    // attribute moves into its place.
    const std::string format = text_of(media.desc.fmt[index]);
    for (unsigned i = 0; i < media.attr_count;) {
        const pjmedia_sdp_attr& attr = *media.attr[i];
        const std::string value = text_of(attr.value);
        const bool describes = value.starts_with(format) &&
                               (value.size() == format.size() || value[format.size()] == ' ');
        const std::string name = text_of(attr.name);
        if (describes && (name == "rtpmap" || name == "fmtp" || name == "rtcp-fb"))
            pjmedia_sdp_media_remove_attr(&media, media.attr[i]);
        else
            ++i;
    }
    // Moves the later formats down one slot over the removed one.
    std::copy(media.desc.fmt + index + 1, media.desc.fmt + media.desc.fmt_count,
              media.desc.fmt + index);
    --media.desc.fmt_count;
}

} // namespace

// Port 0 marks the stream as refused, which gives an empty list. Formats without a name and
// telephone-event are skipped.
std::vector<SdpCodec> audio_codecs(const pjmedia_sdp_session& sdp, pjmedia_codec_mgr* codecs) {
    std::vector<SdpCodec> found;
    const pjmedia_sdp_media* media = first_audio(sdp);
    if (media == nullptr || media->desc.port == 0) return found;
    for (unsigned i = 0; i < media->desc.fmt_count; ++i) {
        SdpCodec codec = codec_of(*media, i, codecs);
        if (!codec.name.empty() && !same_name(codec.name, "telephone-event"))
            found.push_back(std::move(codec));
    }
    return found;
}

bool codec_enabled(pjmedia_codec_mgr* codecs, const SdpCodec& codec) {
    // The trailing slash makes the rate match whole, e.g. "PCMU/8000/". Only the first 8 matches
    // are looked at.
    const std::string id = codec.name + "/" + std::to_string(codec.rate) + "/";
    const pj_str_t id_text = pj_str(const_cast<char*>(id.c_str()));
    const pjmedia_codec_info* infos[8];
    unsigned priorities[8];
    unsigned count = PJ_ARRAY_SIZE(infos);
    if (pjmedia_codec_mgr_find_codecs_by_id(codecs, &id_text, &count, infos, priorities) !=
        PJ_SUCCESS)
        return false;
    return std::any_of(priorities, priorities + count, [](unsigned p) { return p > 0; });
}

// Compares against the name of each mode index below `KW_MODE_COUNT`, skipping any mode whose info
// cannot be read.
bool is_kw_codec(const std::string& name) {
    for (int mode = 0; mode < KW_MODE_COUNT; ++mode) {
        kw_mode_info info;
        if (kw_mode_get_info(static_cast<kw_mode>(mode), &info) == KW_OK &&
            same_name(info.name, name))
            return true;
    }
    return false;
}

// Takes two passes, first removing unlisted formats and then reordering. `rank_of` gives a
// format's place in `names`, or `names.size()` when it is not listed. An empty `names` removes
// every format.
void keep_only_codecs(pjmedia_sdp_session& sdp, pjmedia_codec_mgr* codecs,
                      const std::vector<std::string>& names) {
    pjmedia_sdp_media* media = first_audio(sdp);
    if (media == nullptr) return;
    // Rank of each format by the list; unlisted formats go.
    const auto rank_of = [&](unsigned index) {
        const SdpCodec codec = codec_of(*media, index, codecs);
        const auto at = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
            return same_name(n, codec.name);
        });
        return static_cast<std::size_t>(at - names.begin());
    };
    // `i` is not advanced after a removal, because `remove_format` shifts the rest down.
    for (unsigned i = 0; i < media->desc.fmt_count;) {
        if (rank_of(i) == names.size())
            remove_format(*media, i);
        else
            ++i;
    }
    std::vector<std::pair<std::size_t, pj_str_t>> ranked;
    for (unsigned i = 0; i < media->desc.fmt_count; ++i)
        ranked.emplace_back(rank_of(i), media->desc.fmt[i]);
    // The sort is stable, so two payload types of the same codec keep their relative order. With
    // names [KWAV6, PCMU], the formats "0 96" (96 being KWAV6) become "96 0". Only the `pj_str_t`
    // entries move.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < ranked.size(); ++i)
        media->desc.fmt[i] = ranked[i].second;
}

void drop_kw_codecs(pjmedia_sdp_session& sdp, pjmedia_codec_mgr* codecs) {
    pjmedia_sdp_media* media = first_audio(sdp);
    if (media == nullptr) return;
    // As in `keep_only_codecs`, the index stays put after a removal.
    for (unsigned i = 0; i < media->desc.fmt_count;) {
        if (is_kw_codec(codec_of(*media, i, codecs).name))
            remove_format(*media, i);
        else
            ++i;
    }
}

// An empty list prints "none", so the log line is never blank.
std::string describe_codecs(const std::vector<SdpCodec>& codecs) {
    std::string text;
    for (const SdpCodec& codec : codecs)
        text += (text.empty() ? "" : ", ") + codec.name + "/" + std::to_string(codec.rate);
    return text.empty() ? "none" : text;
}

} // namespace kwgate
