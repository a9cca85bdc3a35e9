// The codec steps shared by `test`, kwenc and kwdec: the manager lookup and opening of a codec,
// and per frame the encoder's side (encode) and the receiver's (parse and decode, recover, or
// silence), each failure reported with the call that failed.
#include "app/codec_session.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/framework.h"
#include "app/plain_errors.h"
#include "kwcodec/kwcodec.h"

namespace {

constexpr std::size_t kCodecIdBytes = 64; // "NAME/RATE/CHANNELS"

// What the codec library says of the codec the manager found (nothing for G.711).
CodecTraits traits_of(const pjmedia_codec_info& info) {
    const std::string name(info.encoding_name.ptr,
                           static_cast<std::size_t>(info.encoding_name.slen));
    kw_mode mode;
    kw_mode_info mode_info{};
    if (kw_mode_from_name(name.c_str(), &mode) != KW_OK ||
        kw_mode_get_info(mode, &mode_info) != KW_OK)
        return {};
    return {mode_info.needs_hrir != 0, mode_info.variable_rate != 0, mode_info.sample_rate};
}

// Checks the codec's parameters; prints every finding and answers whether the run may go on.
bool check_parameters(const CodecTraits& traits, const pjmedia_codec_param& param) {
    bool ok = true;
    const unsigned rate = param.info.clock_rate;
    if (param.info.channel_cnt != 1) {
        std::fprintf(message_stream(), "Error: invalid number of channels!\n");
        ok = false;
    }
    // The library's rate for the mode: a 3D mode cannot run at another, the rest only warn.
    const bool other_rate = traits.sample_rate != 0 && rate != traits.sample_rate;
    if (other_rate && traits.reads_hrir) {
        std::fprintf(message_stream(), "Error: unsupported sampling rate!\n");
        ok = false;
    } else if (other_rate) {
        std::fprintf(message_stream(), "Warning: unsupported sampling rate!\n");
    }
    if (rate < 8000 || rate > 192000) {
        std::fprintf(message_stream(), "Error: invalid sampling rate!\n");
        ok = false;
    }
    return ok;
}

pj_status_t fail(pj_status_t status, const char* title) {
    report_error(status, title);
    return status;
}

// Decodes the frame the parser found in buf.bitstream, or recovers it when it was lost.
pj_status_t decode_sent_frame(CodecSession& session, CodecBuffers& buf, std::size_t bytes,
                              bool lost, pjmedia_frame& out_frm) {
    pj_timestamp ts;
    ts.u64 = 0;
    unsigned cnt = kMaxParsedFrames;
    pj_status_t status = pjmedia_codec_parse(session.codec, buf.bitstream.data(), bytes, &ts, &cnt,
                                             buf.frames.data());
    if (status != PJ_SUCCESS) {
        return fail(status,
                    "pjmedia_codec_parse(codec, bitstream, frm_bit.size, &ts, &cnt, frames)");
    }
    if (cnt != 1) return kNotOneFrame;

    out_frm.size = kPcmBufBytes;
    buf.pcmbuf.fill(0);
    if (lost) {
        status = pjmedia_codec_recover(session.codec, kPcmBufBytes, &out_frm);
        if (status != PJ_SUCCESS) {
            return fail(status, "pjmedia_codec_recover(codec, sizeof(pcmbuf), &out_frm)");
        }
        return PJ_SUCCESS;
    }
    status = pjmedia_codec_decode(session.codec, &buf.frames[0], kPcmBufBytes, &out_frm);
    if (status != PJ_SUCCESS) {
        return fail(status, "pjmedia_codec_decode(codec, &frames[0], sizeof(pcmbuf), &out_frm)");
    }
    return PJ_SUCCESS;
}

// No frame from the encoder: one frame of silence, or the KWE receiver's concealment.
pj_status_t receive_left_out_frame(CodecSession& session, CodecBuffers& buf,
                                   pjmedia_frame& out_frm) {
    out_frm.size = static_cast<pj_size_t>(session.param.info.frm_ptime) *
                   session.param.info.clock_rate / 1000 * 2;
    buf.pcmbuf.fill(0);
    if (session.traits.conceals_left_out_frames) {
        const pj_status_t status = pjmedia_codec_recover(session.codec, kPcmBufBytes, &out_frm);
        if (status != PJ_SUCCESS) {
            return fail(status, "pjmedia_codec_recover(codec, sizeof(pcmbuf), &out_frm)");
        }
    }
    return PJ_SUCCESS;
}

// The manager takes any prefix of "NAME/RATE/CHANNELS" ("kwa" finds KWAV6, "p" PCMU): when the
// name given is not a whole codec name, a note says which codec runs.
void note_codec_chosen_by_prefix(std::string_view codec_id, const pjmedia_codec_info& info) {
    const std::string_view given_name = codec_id.substr(0, codec_id.find('/'));
    const std::string_view name(info.encoding_name.ptr,
                                static_cast<std::size_t>(info.encoding_name.slen));
    const auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    if (std::ranges::equal(given_name, name, {}, lower, lower)) return;
    char id[kCodecIdBytes];
    pjmedia_codec_info_to_id(&info, id, sizeof(id));
    std::fprintf(message_stream(),
                 "Note: %s is not a whole codec name; running %s, the first that starts so\n",
                 quoted_name(codec_id).c_str(), id);
}

} // namespace

pj_status_t find_codec(pjmedia_endpt* endpt, const char* codec_id, CodecSession& session) {
    if (*codec_id == '\0') { // the manager would take the empty text as a prefix of any codec
        explain_unknown_codec(codec_id);
        return PJ_EINVAL;
    }
    session.cm = pjmedia_endpt_get_codec_mgr(endpt);
    pj_str_t tmp;
    unsigned cnt = 1;
    pj_status_t status = pjmedia_codec_mgr_find_codecs_by_id(session.cm, pj_cstr(&tmp, codec_id),
                                                             &cnt, &session.info, nullptr);
    if (status != PJ_SUCCESS) {
        fail(status, "pjmedia_codec_mgr_find_codecs_by_id(cm, pj_cstr(&tmp, codec_id), "
                     "&cnt, &pci, NULL)");
        explain_unknown_codec(codec_id);
        return status;
    }
    status = pjmedia_codec_mgr_get_default_param(session.cm, session.info, &session.param);
    if (status != PJ_SUCCESS) {
        return fail(status, "pjmedia_codec_mgr_get_default_param(cm, pci, &param)");
    }
    session.param.setting.vad = 1;
    session.samples_per_frame = session.param.info.frm_ptime * session.param.info.clock_rate / 1000;
    session.traits = traits_of(*session.info);
    note_codec_chosen_by_prefix(codec_id, *session.info);
    return PJ_SUCCESS;
}

std::string_view encoding_name(const CodecSession& session) {
    return {session.info->encoding_name.ptr,
            static_cast<std::size_t>(session.info->encoding_name.slen)};
}

pj_status_t open_codec(pj_pool_t* pool, CodecSession& session) {
    pj_status_t status = pjmedia_codec_mgr_alloc_codec(session.cm, session.info, &session.codec);
    if (status != PJ_SUCCESS) return fail(status, "pjmedia_codec_mgr_alloc_codec(cm, pci, &codec)");
    status = pjmedia_codec_init(session.codec, pool);
    if (status != PJ_SUCCESS) return fail(status, "pjmedia_codec_init(codec, pool)");
    status = pjmedia_codec_open(session.codec, &session.param);
    if (status != PJ_SUCCESS) {
        fail(status, "pjmedia_codec_open(codec, &param)");
        // A 3D mode opens only with a usable hrir.wav, the usual reason for this failure.
        if (session.traits.reads_hrir) explain_hrir_failure(status);
        return status;
    }
    if (session.traits.reads_hrir)
        note_wav_cut_short("hrir.wav", read_wav_header("hrir.wav").cut_short());
    return check_parameters(session.traits, session.param) ? PJ_SUCCESS : PJ_EINVAL;
}

void close_codec(CodecSession& session) {
    if (session.codec == nullptr) return;
    pjmedia_codec_close(session.codec);
    pjmedia_codec_mgr_dealloc_codec(session.cm, session.codec);
    session.codec = nullptr;
}

pj_status_t encode_frame(CodecSession& session, CodecBuffers& buf, const pjmedia_frame& frm_pcm,
                         std::span<const pj_uint8_t>& coded) {
    buf.bitstream.fill(0);
    pjmedia_frame frm_bit{};
    frm_bit.buf = buf.bitstream.data();
    frm_bit.size = kBitstreamBytes;
    const pj_status_t status =
        pjmedia_codec_encode(session.codec, &frm_pcm, kBitstreamBytes, &frm_bit);
    if (status != PJ_SUCCESS) {
        return fail(status, "pjmedia_codec_encode(codec, &frm_pcm, sizeof(bitstream), &frm_bit)");
    }
    const bool sent = frm_bit.size != 0 && frm_bit.type == PJMEDIA_FRAME_TYPE_AUDIO;
    coded = std::span<const pj_uint8_t>(buf.bitstream.data(), sent ? frm_bit.size : 0);
    return PJ_SUCCESS;
}

pj_status_t receive_frame(CodecSession& session, CodecBuffers& buf,
                          std::span<const pj_uint8_t> coded, bool lost, pjmedia_frame& out_frm) {
    out_frm = pjmedia_frame{};
    out_frm.buf = buf.pcmbuf.data();
    if (coded.empty()) return receive_left_out_frame(session, buf, out_frm);
    if (coded.size() > kBitstreamBytes) return fail(PJ_ETOOBIG, "receive_frame(coded.size())");

    // A frame from elsewhere is laid out in the bitstream buffer as the encoder leaves it there:
    // its bytes, then zeros.
    if (coded.data() != buf.bitstream.data()) {
        buf.bitstream.fill(0);
        std::memcpy(buf.bitstream.data(), coded.data(), coded.size());
    }
    return decode_sent_frame(session, buf, coded.size(), lost, out_frm);
}

bool read_input_frame(pjmedia_port* wavin, const CodecSession& session, CodecBuffers& buf,
                      pjmedia_frame& frm_pcm) {
    frm_pcm = pjmedia_frame{};
    frm_pcm.buf = buf.pcmbuf.data();
    frm_pcm.size = static_cast<pj_size_t>(session.samples_per_frame) * 2;
    if (pjmedia_port_get_frame(wavin, &frm_pcm) != PJ_SUCCESS ||
        frm_pcm.type != PJMEDIA_FRAME_TYPE_AUDIO) {
        return false;
    }
    return true;
}

std::uint32_t frame_duration_ms(const CodecSession& session) {
    return session.samples_per_frame * 1000 / session.param.info.clock_rate;
}

pj_status_t write_output_frame(pjmedia_port* wavout, const char* fileout, pjmedia_frame& out_frm,
                               WavDataBudget& budget) {
    if (!budget.take(out_frm.size)) {
        std::fprintf(message_stream(),
                     "Error: %s: cannot write: the audio would pass the 4 GiB a WAV file holds\n",
                     quoted_name(fileout).c_str());
        return PJ_ETOOBIG;
    }
    const pj_status_t status = pjmedia_port_put_frame(wavout, &out_frm);
    if (status != PJ_SUCCESS) {
        report_error(status, "pjmedia_port_put_frame(wavout, &out_frm)");
        explain_output_failure(fileout, status);
    }
    return status;
}
