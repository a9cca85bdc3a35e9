// The codec operations of every "qelm" codec object: G.711 conversion for payload types 0 and 8,
// otherwise the codec object's own encoder and decoder from the codec library, the KWE decoder
// concealing frames that were not sent and pjmedia's packet-loss concealment serving the KWA modes.
#include "plugin/codec_factory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

CodecPrivate& private_of(pjmedia_codec* codec) {
    return *static_cast<CodecPrivate*>(codec->codec_data);
}

pj_size_t pcm_frame_bytes(const CodecPrivate& priv) {
    return static_cast<pj_size_t>(priv.params.samples_per_frame) * 2;
}

bool is_kwe(const CodecPrivate& priv) {
    return !priv.g711 && priv.params.variable_rate;
}

// The reason a response file could not be read, as the operating system gives it.
pj_status_t unreadable_file_status(const char* path) {
    pj_pool_t* pool = pjmedia_endpt_create_pool(codec_factory.endpt, "hrir", 256, 256);
    pj_oshandle_t file = nullptr;
    pj_status_t status = pj_file_open(pool, path, PJ_O_RDONLY, &file);
    if (status == PJ_SUCCESS) {
        char byte = 0;
        pj_ssize_t size = 1;
        status = pj_file_read(file, &byte, &size);
        pj_file_close(file);
        if (status == PJ_SUCCESS) status = PJ_STATUS_FROM_OS(EIO);
    }
    if (pool != nullptr) pj_pool_release(pool);
    return status;
}

// The pjlib status of a failed creation: the statuses pjmedia's WAV functions give for the same
// faults of a response file.
pj_status_t status_of(int kw_status, const char* hrir_path) {
    switch (kw_status) {
    case KW_OK:
        return PJ_SUCCESS;
    case KW_ERR_NO_MEMORY:
        return PJ_ENOMEM;
    case KW_ERR_HRIR_MISSING:
        return PJ_ENOTFOUND;
    case KW_ERR_HRIR_MALFORMED:
        return PJMEDIA_ENOTVALIDWAVE;
    case KW_ERR_HRIR_UNSUPPORTED:
        return PJMEDIA_EWAVEUNSUPP;
    case KW_ERR_HRIR_EMPTY:
        return PJMEDIA_EWAVETOOSHORT;
    case KW_ERR_HRIR_UNREADABLE:
        return unreadable_file_status(hrir_path);
    case KW_ERR_NOT_SUPPORTED:
        return PJ_ENOTSUP;
    default:
        return PJ_EINVAL;
    }
}

bool needs_response(kw_mode mode) {
    kw_mode_info info{};
    return kw_mode_get_info(mode, &info) == KW_OK && info.needs_hrir != 0;
}

const char* name_of(kw_mode mode) {
    kw_mode_info info{};
    return kw_mode_get_info(mode, &info) == KW_OK ? info.name : "?";
}

// Says which file a 3D codec could not open with and what is wrong with it: the status alone
// cannot name the file.
void log_refused_response(const CodecPrivate& priv, const std::string& path, int kw_status) {
    PJ_LOG(2, ("qelm", "%s cannot open: response file %s: %s", name_of(priv.mode),
               described_path(path).c_str(), kw_strerror(kw_status)));
}

} // namespace

pj_status_t codec_objects_open(CodecPrivate& priv) {
    codec_objects_close(priv);
    if (priv.g711) return PJ_SUCCESS;
    const bool spatial = needs_response(priv.mode);
    const std::string hrir_path = spatial ? configured_hrir_path() : std::string();
    int status = kw_encoder_create(priv.mode, &priv.encoder);
    if (status == KW_OK) status = kw_decoder_create(priv.mode, hrir_path.c_str(), &priv.decoder);
    if (status != KW_OK) {
        codec_objects_close(priv);
        if (spatial && status != KW_ERR_NO_MEMORY) log_refused_response(priv, hrir_path, status);
        return status_of(status, hrir_path.c_str());
    }
    return PJ_SUCCESS;
}

void codec_objects_close(CodecPrivate& priv) {
    kw_encoder_destroy(priv.encoder);
    priv.encoder = nullptr;
    kw_decoder_destroy(priv.decoder);
    priv.decoder = nullptr;
}

namespace {

pj_status_t codec_init(pjmedia_codec*, pj_pool_t*) {
    return PJ_SUCCESS;
}
pj_status_t codec_close(pjmedia_codec* codec) {
    codec_objects_close(private_of(codec));
    return PJ_SUCCESS;
}

// The codec layer never suppresses frames: VAD stays off whatever the parameters ask. KWE
// conceals with its own decoder, never with the framework's PLC. KWE frames differ in size (a
// full frame, the one-byte silent frame, or none) and carry no length, so a KWE packet holds
// exactly one frame: more frames per packet are refused.
pj_status_t apply_settings(CodecPrivate& priv, const pjmedia_codec_param* param) {
    if (is_kwe(priv) && param->setting.frm_per_pkt > 1) return PJ_ENOTSUP;
    priv.plc_enabled = !is_kwe(priv) && param->setting.plc != 0;
    return PJ_SUCCESS;
}

// Makes the stream's encoder and decoder for the payload type the codec was allocated for, so
// that a caller is told at once why a mode cannot run (a missing hrir.wav, memory).
pj_status_t codec_open(pjmedia_codec* codec, pjmedia_codec_param* param) {
    CodecPrivate& priv = private_of(codec);
    const pj_status_t status = apply_settings(priv, param);
    if (status != PJ_SUCCESS) return status;
    priv.pt = param->info.pt;
    return codec_objects_open(priv);
}

pj_status_t codec_modify(pjmedia_codec* codec, const pjmedia_codec_param* param) {
    CodecPrivate& priv = private_of(codec);
    if (param->info.pt != priv.pt) return PJMEDIA_EINVALIDPT;
    return apply_settings(priv, param);
}

pj_status_t codec_parse(pjmedia_codec* codec, void* pkt, pj_size_t pkt_size, const pj_timestamp* ts,
                        unsigned* frame_cnt, pjmedia_frame frames[]) {
    if (ts == nullptr || frame_cnt == nullptr || frames == nullptr) return PJ_EINVAL;
    const CodecPrivate& priv = private_of(codec);

    // G.711 frames are bytes_per_frame samples; the library knows how a KW payload divides
    // (the KWE silent frame is the rate header byte alone).
    std::size_t frame_bytes = static_cast<std::size_t>(priv.params.bytes_per_frame);
    std::size_t whole = pkt_size / frame_bytes;
    if (!priv.g711 && kw_payload_frames(priv.mode, pkt_size, &whole, &frame_bytes) != KW_OK)
        return PJ_EINVAL;
    const auto count = static_cast<unsigned>(std::min<std::size_t>(whole, *frame_cnt));
    auto* bytes = static_cast<pj_uint8_t*>(pkt);
    for (unsigned i = 0; i < count; ++i) {
        frames[i].type = PJMEDIA_FRAME_TYPE_AUDIO;
        frames[i].buf = bytes + i * frame_bytes;
        frames[i].size = frame_bytes;
        frames[i].timestamp.u64 =
            ts->u64 + static_cast<pj_uint64_t>(i) * priv.params.samples_per_frame;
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

// A pjmedia stream hands encode all the frames of a packet in one block. Each is coded into its
// place in the payload; a silent KWA frame that shares its packet with sound keeps its place as
// a frame of zero bytes, and a packet whose frames are all silent is not sent.
pj_status_t codec_encode(pjmedia_codec* codec, const pjmedia_frame* input, unsigned out_size,
                         pjmedia_frame* output) {
    const CodecPrivate& priv = private_of(codec);
    if (priv.g711) {
        const pj_status_t status = encode_g711(priv, input, out_size, output);
        if (status == PJ_SUCCESS) output->timestamp = input->timestamp;
        return status;
    }
    if (priv.encoder == nullptr) return PJ_EINVALIDOP; // not open

    // The encoder reads whole frames and writes whole coded frames.
    const pj_size_t frame_pcm_bytes = pcm_frame_bytes(priv);
    if (input->size < frame_pcm_bytes) return PJMEDIA_CODEC_EPCMTOOSHORT;
    if (input->size % frame_pcm_bytes != 0) return PJMEDIA_CODEC_EPCMFRMINLEN;
    const pj_size_t frames = input->size / frame_pcm_bytes;
    if (frames > 1 && is_kwe(priv)) return PJMEDIA_CODEC_EPCMFRMINLEN;
    const auto frame_bytes = static_cast<unsigned>(priv.params.bytes_per_frame);
    if (out_size / frame_bytes < frames) return PJMEDIA_CODEC_EFRMTOOSHORT;

    const auto* pcm = static_cast<const pj_int16_t*>(input->buf);
    auto* payload = static_cast<pj_uint8_t*>(output->buf);
    const auto samples = static_cast<std::size_t>(priv.params.samples_per_frame);
    int bytes = 0; // of the last frame
    bool any_sent = false;
    for (pj_size_t k = 0; k < frames; ++k) {
        pj_uint8_t* out = payload + k * frame_bytes;
        bytes = kw_encode(priv.encoder, pcm + k * samples, samples, out,
                          out_size - static_cast<unsigned>(k * frame_bytes));
        if (bytes < 0) return PJ_EINVAL;
        if (bytes == 0 && frames > 1) std::memset(out, 0, frame_bytes);
        any_sent = any_sent || bytes > 0;
    }
    if (!any_sent) {
        set_no_frame(output); // silent KWA frames, or a KWE frame that is not sent
    } else {
        // One frame keeps its own size (a KWE silent frame is one byte); several fill the payload.
        output->type = PJMEDIA_FRAME_TYPE_AUDIO;
        output->size = frames > 1 ? frames * frame_bytes : static_cast<pj_size_t>(bytes);
    }
    output->timestamp = input->timestamp;
    return PJ_SUCCESS;
}

pj_status_t decode_g711(const CodecPrivate& priv, const pjmedia_frame* input, unsigned out_size,
                        pjmedia_frame* output) {
    if (out_size < input->size * 2) return PJMEDIA_CODEC_EPCMTOOSHORT;
    if (input->size != static_cast<pj_size_t>(priv.params.bytes_per_frame)) {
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
    if (out_size < pcm_frame_bytes(priv)) return PJMEDIA_CODEC_EPCMTOOSHORT;

    if (priv.g711) {
        const pj_status_t status = decode_g711(priv, input, out_size, output);
        if (status != PJ_SUCCESS) return status;
    } else {
        if (priv.decoder == nullptr) return PJ_EINVALIDOP; // not open
        const int samples =
            kw_decode(priv.decoder, static_cast<const pj_uint8_t*>(input->buf), input->size,
                      static_cast<pj_int16_t*>(output->buf), out_size / 2);
        if (samples < 0) return PJ_EINVAL;
        output->size = pcm_frame_bytes(priv);
    }
    output->type = PJMEDIA_FRAME_TYPE_AUDIO;
    output->timestamp = input->timestamp;

    // The PLC learns the signal from the decoded frame itself and hands it back 5 ms late,
    // as pjmedia's own codecs do.
    if (priv.plc_enabled) pjmedia_plc_save(priv.plc, static_cast<pj_int16_t*>(output->buf));
    return PJ_SUCCESS;
}

// Recover never sets the output's type or timestamp: they keep what the caller put there.
pj_status_t codec_recover(pjmedia_codec* codec, unsigned out_size, pjmedia_frame* output) {
    CodecPrivate& priv = private_of(codec);
    if (is_kwe(priv)) {
        if (out_size < pcm_frame_bytes(priv)) return PJMEDIA_CODEC_EPCMTOOSHORT;
        // Without an open decoder there is no signal to replay.
        if (priv.decoder == nullptr) return PJ_EINVALIDOP;
        if (kw_conceal(priv.decoder, static_cast<pj_int16_t*>(output->buf), out_size / 2) < 0)
            return PJ_EINVALIDOP;
        output->size = pcm_frame_bytes(priv);
        return PJ_SUCCESS;
    }
    if (!priv.plc_enabled) return PJ_EINVALIDOP;
    if (out_size < pcm_frame_bytes(priv)) return PJMEDIA_CODEC_EPCMTOOSHORT;
    pjmedia_plc_generate(priv.plc, static_cast<pj_int16_t*>(output->buf));
    output->size = pcm_frame_bytes(priv);
    return PJ_SUCCESS;
}

pjmedia_codec_op codec_op = {
    &codec_init,  &codec_open,   &codec_close,  &codec_modify,
    &codec_parse, &codec_encode, &codec_decode, &codec_recover,
};

} // namespace

pjmedia_codec_op* codec_operations() {
    return &codec_op;
}
