// The codec operations of every "qelm" codec object. They dispatch on the group configured
// last: G.711 conversion in group 0, the KWE wrapper in group 1 (which conceals with the engine
// itself), the KWA engine with pjmedia's packet-loss concealment in groups 2 to 7.
#include "plugin/codec_factory.h"

#include <span>

#include "decoder/decode_frame.h"
#include "encoder/encode_frame.h"
#include "engine/engine_state.h"
#include "plugin/kwe_rate_control.h"

namespace {

CodecPrivate& private_of(pjmedia_codec* codec) {
    return *static_cast<CodecPrivate*>(codec->codec_data);
}

pj_size_t pcm_frame_bytes() {
    return static_cast<pj_size_t>(mode_params.samples_per_frame) * 2;
}

std::span<int16_t> pcm_out(pjmedia_frame* frame) {
    return {static_cast<int16_t*>(frame->buf),
            static_cast<std::size_t>(mode_params.samples_per_frame)};
}

pj_status_t codec_init(pjmedia_codec*, pj_pool_t*) {
    return PJ_SUCCESS;
}
pj_status_t codec_close(pjmedia_codec*) {
    return PJ_SUCCESS;
}

// The PLC of a codec still held when another allocation switched the mode was made for the old
// frame size; it would read and write past a frame of the new one, so it sits out until then.
bool plc_usable(const CodecPrivate& priv) {
    return priv.plc_enabled && frame_helpers_fit_mode(priv);
}

// The codec layer never suppresses frames: VAD stays off whatever the parameters ask.
void apply_settings(CodecPrivate& priv, const pjmedia_codec_param* param) {
    priv.plc_enabled = current_group != kGroupKwe && param->setting.plc != 0;
    priv.vad_enabled = false;
}

// Fails when the engine or the KWE wrapper did not come up for the configured mode, so that a
// caller is told why instead of coding silence.
pj_status_t codec_open(pjmedia_codec* codec, pjmedia_codec_param* param) {
    CodecPrivate& priv = private_of(codec);
    priv.pt = param->info.pt;
    apply_settings(priv, param);
    return engine_open_status();
}

pj_status_t codec_modify(pjmedia_codec* codec, const pjmedia_codec_param* param) {
    CodecPrivate& priv = private_of(codec);
    if (param->info.pt != priv.pt) return PJMEDIA_EINVALIDPT;
    apply_settings(priv, param);
    return PJ_SUCCESS;
}

pj_status_t codec_parse(pjmedia_codec*, void* pkt, pj_size_t pkt_size, const pj_timestamp* ts,
                        unsigned* frame_cnt, pjmedia_frame frames[]) {
    if (ts == nullptr || frame_cnt == nullptr || frames == nullptr) return PJ_EINVAL;

    // The KWE silent frame is the rate header byte alone.
    if (current_group == kGroupKwe && pkt_size == 1) {
        if (*frame_cnt == 0) return PJ_SUCCESS;
        frames[0].type = PJMEDIA_FRAME_TYPE_AUDIO;
        frames[0].buf = pkt;
        frames[0].size = 1;
        frames[0].timestamp.u64 = ts->u64;
        *frame_cnt = 1;
        return PJ_SUCCESS;
    }

    const auto frame_bytes = static_cast<pj_size_t>(mode_params.bytes_per_frame);
    auto* bytes = static_cast<pj_uint8_t*>(pkt);
    unsigned count = 0;
    while (pkt_size >= frame_bytes && count < *frame_cnt) {
        frames[count].type = PJMEDIA_FRAME_TYPE_AUDIO;
        frames[count].buf = bytes + count * frame_bytes;
        frames[count].size = frame_bytes;
        frames[count].timestamp.u64 =
            ts->u64 + static_cast<pj_uint64_t>(count) * mode_params.samples_per_frame;
        pkt_size -= frame_bytes;
        ++count;
    }
    *frame_cnt = count;
    return PJ_SUCCESS;
}

pj_status_t encode_g711(const CodecPrivate& priv, const pjmedia_frame* input, unsigned out_size,
                        pjmedia_frame* output) {
    const pj_size_t samples = input->size / 2;
    if (out_size < samples) return PJMEDIA_CODEC_EFRMTOOSHORT;
    if (priv.pt != PJMEDIA_RTP_PT_PCMU && priv.pt != PJMEDIA_RTP_PT_PCMA) {
        return PJMEDIA_EINVALIDPT;
    }
    const auto* pcm = static_cast<const pj_int16_t*>(input->buf);
    auto* codes = static_cast<pj_uint8_t*>(output->buf);
    for (pj_size_t i = 0; i < samples; ++i) {
        codes[i] = priv.pt == PJMEDIA_RTP_PT_PCMA ? pjmedia_linear2alaw(pcm[i])
                                                  : pjmedia_linear2ulaw(pcm[i]);
    }
    output->type = PJMEDIA_FRAME_TYPE_AUDIO;
    output->size = samples;
    return PJ_SUCCESS;
}

void set_no_frame(pjmedia_frame* output) {
    output->type = PJMEDIA_FRAME_TYPE_NONE;
    output->buf = nullptr;
    output->size = 0;
}

pj_status_t codec_encode(pjmedia_codec* codec, const pjmedia_frame* input, unsigned out_size,
                         pjmedia_frame* output) {
    if (current_group == kGroupG711) {
        const pj_status_t status = encode_g711(private_of(codec), input, out_size, output);
        if (status == PJ_SUCCESS) output->timestamp = input->timestamp;
        return status;
    }

    // The engine reads a whole frame and writes a whole coded frame.
    if (input->size < pcm_frame_bytes()) return PJMEDIA_CODEC_EPCMTOOSHORT;
    if (out_size < static_cast<unsigned>(mode_params.bytes_per_frame)) {
        return PJMEDIA_CODEC_EFRMTOOSHORT;
    }
    const std::span<const int16_t> samples(static_cast<const int16_t*>(input->buf),
                                           static_cast<std::size_t>(mode_params.samples_per_frame));
    const std::span<uint8_t> frame(static_cast<uint8_t*>(output->buf),
                                   static_cast<std::size_t>(mode_params.bytes_per_frame));
    int silent = 0;
    int skip = 0;
    if (current_group == kGroupKwe) {
        kwe_encode(samples, frame, &silent, &skip);
    } else {
        encode_frame(samples, frame, 0, 1, &silent, nullptr);
    }

    if (skip != 0 || (silent != 0 && current_group != kGroupKwe)) {
        set_no_frame(output);
    } else {
        output->type = PJMEDIA_FRAME_TYPE_AUDIO;
        output->size = silent != 0 ? 1 : static_cast<pj_size_t>(mode_params.bytes_per_frame);
    }
    output->timestamp = input->timestamp;
    return PJ_SUCCESS;
}

pj_status_t decode_g711(const CodecPrivate& priv, const pjmedia_frame* input, unsigned out_size,
                        pjmedia_frame* output) {
    if (out_size < input->size * 2) return PJMEDIA_CODEC_EPCMTOOSHORT;
    if (input->size != static_cast<pj_size_t>(mode_params.bytes_per_frame)) {
        return PJMEDIA_CODEC_EFRMINLEN;
    }
    if (priv.pt != PJMEDIA_RTP_PT_PCMU && priv.pt != PJMEDIA_RTP_PT_PCMA) {
        return PJMEDIA_EINVALIDPT;
    }
    const auto* codes = static_cast<const pj_uint8_t*>(input->buf);
    auto* pcm = static_cast<pj_int16_t*>(output->buf);
    for (pj_size_t i = 0; i < input->size; ++i) {
        pcm[i] = priv.pt == PJMEDIA_RTP_PT_PCMA ? pjmedia_alaw2linear(codes[i])
                                                : pjmedia_ulaw2linear(codes[i]);
    }
    output->size = input->size * 2;
    return PJ_SUCCESS;
}

pj_status_t codec_decode(pjmedia_codec* codec, const pjmedia_frame* input, unsigned out_size,
                         pjmedia_frame* output) {
    CodecPrivate& priv = private_of(codec);
    if (out_size < pcm_frame_bytes()) return PJMEDIA_CODEC_EPCMTOOSHORT;

    if (current_group == kGroupG711) {
        const pj_status_t status = decode_g711(priv, input, out_size, output);
        if (status != PJ_SUCCESS) return status;
    } else {
        const std::span<const uint8_t> frame(static_cast<const uint8_t*>(input->buf), input->size);
        if (current_group == kGroupKwe) {
            kwe_decode(frame, pcm_out(output));
        } else {
            decode_frame(frame, pcm_out(output), 0);
        }
        output->size = pcm_frame_bytes();
    }
    output->type = PJMEDIA_FRAME_TYPE_AUDIO;
    output->timestamp = input->timestamp;

    // The PLC learns the signal from the decoded frame itself and hands it back 5 ms late,
    // as pjmedia's own codecs do.
    if (plc_usable(priv)) pjmedia_plc_save(priv.plc, static_cast<pj_int16_t*>(output->buf));
    return PJ_SUCCESS;
}

// Recover never sets the output's type or timestamp: they keep what the caller put there.
pj_status_t codec_recover(pjmedia_codec* codec, unsigned out_size, pjmedia_frame* output) {
    CodecPrivate& priv = private_of(codec);
    if (current_group == kGroupKwe) {
        if (out_size < pcm_frame_bytes()) return PJMEDIA_CODEC_EPCMTOOSHORT;
        // Without a configured KWE engine there is no signal to replay.
        if (kwe.kwe_ready == 0) return PJ_EINVALIDOP;
        kwe_conceal(pcm_out(output));
        output->size = pcm_frame_bytes();
        return PJ_SUCCESS;
    }
    if (!plc_usable(priv)) return PJ_EINVALIDOP;
    if (out_size < pcm_frame_bytes()) return PJMEDIA_CODEC_EPCMTOOSHORT;
    pjmedia_plc_generate(priv.plc, static_cast<pj_int16_t*>(output->buf));
    output->size = pcm_frame_bytes();
    return PJ_SUCCESS;
}

} // namespace

pjmedia_codec_op codec_op = {
    &codec_init,  &codec_open,   &codec_close,  &codec_modify,
    &codec_parse, &codec_encode, &codec_decode, &codec_recover,
};
