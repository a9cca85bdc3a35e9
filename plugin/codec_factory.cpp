// The "qelm" codec factory: registration with pjmedia's codec manager (after pjmedia's own
// G.711 factory), codec information and default parameters per payload type, and the codec
// objects, which are kept on a free list and handed out again.
#include "plugin/codec_factory.h"

#include <pjmedia/g711.h>

CodecFactoryState codec_factory;

namespace {

struct CodecSettings {
    pj_uint8_t frames_per_packet;
    unsigned plc;
    unsigned vad;
};

// The settings row of a mode group: KWE conceals with its own engine and carries one frame
// per packet; the 3D and G.711 groups carry two.
constexpr CodecSettings settings_of_group(int group) {
    if (group == kGroupKwe) return {1, 0, 0};
    if (group == kGroupG711 || group == 7) return {2, 1, 1};
    return {1, 1, 1};
}

pj_status_t test_alloc(pjmedia_codec_factory*, const pjmedia_codec_info* info) {
    for (const PayloadTypeRow& row : kPayloadTypes) {
        if (row.pt == info->pt) return PJ_SUCCESS;
    }
    return -1;
}

// Reads the mode table only: asking about a mode configures nothing and leaves ModeParams to
// the mode that is allocated.
pj_status_t default_attr(pjmedia_codec_factory*, const pjmedia_codec_info* info,
                         pjmedia_codec_param* attr) {
    const ModeRow& row = mode_for_payload_type(info->pt);
    pj_bzero(attr, sizeof(*attr));
    attr->info.clock_rate = row.params.clock_rate;
    attr->info.channel_cnt = 1;
    attr->info.avg_bps = static_cast<pj_uint32_t>(row.params.bit_rate);
    attr->info.max_bps = static_cast<pj_uint32_t>(row.params.bit_rate);
    attr->info.pcm_bits_per_sample = 16;
    attr->info.frm_ptime = static_cast<pj_uint16_t>(row.params.frame_ms);
    attr->info.pt = static_cast<pj_uint8_t>(info->pt);

    const CodecSettings settings = settings_of_group(row.group);
    attr->setting.frm_per_pkt = settings.frames_per_packet;
    attr->setting.plc = settings.plc;
    attr->setting.vad = settings.vad;
    return PJ_SUCCESS;
}

pj_status_t enum_info(pjmedia_codec_factory*, unsigned* count, pjmedia_codec_info codecs[]) {
    unsigned written = 0;
    for (const EnumeratedCodec& codec : kEnumeratedCodecs) {
        if (written >= *count) break;
        pjmedia_codec_info& info = codecs[written++];
        pj_bzero(&info, sizeof(info));
        info.type = PJMEDIA_TYPE_AUDIO;
        info.pt = codec.pt;
        info.encoding_name = pj_str(const_cast<char*>(codec.encoding_name));
        info.clock_rate = codec.clock_rate;
        info.channel_cnt = 1;
    }
    *count = written;
    return PJ_SUCCESS;
}

// Makes the PLC and silence detector of a codec object for the frame size of the current mode.
pj_status_t make_frame_helpers(CodecPrivate& priv) {
    const auto clock_rate = mode_params.clock_rate;
    const auto samples = static_cast<unsigned>(mode_params.samples_per_frame);
    pj_status_t status = pjmedia_plc_create(codec_factory.pool, clock_rate, samples, 0, &priv.plc);
    if (status != PJ_SUCCESS) return status;
    status = pjmedia_silence_det_create(codec_factory.pool, clock_rate, samples, &priv.vad);
    if (status != PJ_SUCCESS) return status;
    priv.plc_clock_rate = clock_rate;
    priv.plc_samples = mode_params.samples_per_frame;
    return PJ_SUCCESS;
}

// A new codec object from the factory pool; null (with the reason) when it cannot be made.
pjmedia_codec* new_codec(unsigned pt, pj_status_t& status) {
    auto* codec = PJ_POOL_ZALLOC_T(codec_factory.pool, pjmedia_codec);
    auto* priv = PJ_POOL_ZALLOC_T(codec_factory.pool, CodecPrivate);
    if (codec == nullptr || priv == nullptr) {
        status = PJ_ENOMEM;
        return nullptr;
    }
    priv->pt = pt;
    status = make_frame_helpers(*priv);
    if (status != PJ_SUCCESS) return nullptr;
    codec->codec_data = priv;
    codec->factory = &codec_factory.base;
    codec->op = &codec_op;
    return codec;
}

pj_status_t alloc_codec(pjmedia_codec_factory* factory, const pjmedia_codec_info* info,
                        pjmedia_codec** p_codec) {
    if (factory != &codec_factory.base) return PJ_EINVAL;
    mode_setup(mode_for_payload_type(info->pt));

    pj_mutex_lock(codec_factory.mutex);
    pjmedia_codec* codec = nullptr;
    pj_status_t status = PJ_SUCCESS;
    if (pj_list_empty(&codec_factory.codec_list)) {
        codec = new_codec(info->pt, status);
    } else {
        codec = codec_factory.codec_list.next;
        pj_list_erase(codec);
        auto& priv = *static_cast<CodecPrivate*>(codec->codec_data);
        if (!frame_helpers_fit_mode(priv)) {
            status = make_frame_helpers(priv);
            if (status != PJ_SUCCESS) pj_list_push_front(&codec_factory.codec_list, codec);
        }
    }
    if (status != PJ_SUCCESS) {
        pj_mutex_unlock(codec_factory.mutex);
        return status;
    }
    // Null links mark a codec that is in use (pj_list_erase leaves it linked to itself).
    codec->prev = nullptr;
    codec->next = nullptr;
    *p_codec = codec;
    pj_mutex_unlock(codec_factory.mutex);
    return PJ_SUCCESS;
}

pj_status_t dealloc_codec(pjmedia_codec_factory* factory, pjmedia_codec* codec) {
    if (factory != &codec_factory.base) return PJ_EINVAL;
    if (codec->prev != nullptr || codec->next != nullptr) return PJ_EINVALIDOP;

    // Two frames of silence wipe the PLC's history before the object is handed out again.
    auto& priv = *static_cast<CodecPrivate*>(codec->codec_data);
    std::array<pj_int16_t, 1536> silence{};
    for (int i = 0; i < 2; ++i) {
        silence.fill(0);
        pjmedia_plc_save(priv.plc, silence.data());
    }

    pj_mutex_lock(codec_factory.mutex);
    pj_list_push_back(&codec_factory.codec_list, codec);
    pj_mutex_unlock(codec_factory.mutex);
    return PJ_SUCCESS;
}

pj_status_t destroy() {
    return codec_factory_deinit();
}

} // namespace

pjmedia_codec_factory_op codec_factory_op = {
    &test_alloc, &default_attr, &enum_info, &alloc_codec, &dealloc_codec, &destroy,
};

pj_status_t codec_factory_init(pjmedia_endpt* endpt) {
    if (codec_factory.endpt != nullptr) return PJ_SUCCESS;

    codec_factory.base.factory_data = nullptr;
    codec_factory.base.op = &codec_factory_op;
    codec_factory.endpt = endpt;
    pj_list_init(&codec_factory.codec_list);

    // A factory that could not get its pool or mutex stays uninitialised, so that a later
    // destroy does not lock a mutex that does not exist.
    codec_factory.pool = pjmedia_endpt_create_pool(endpt, "qelm", 4000, 4000);
    if (codec_factory.pool == nullptr) {
        codec_factory.endpt = nullptr;
        return PJ_ENOMEM;
    }

    pj_status_t status = pj_mutex_create_simple(codec_factory.pool, "qelm", &codec_factory.mutex);
    if (status != PJ_SUCCESS) {
        if (codec_factory.mutex != nullptr) pj_mutex_destroy(codec_factory.mutex);
        pj_pool_release(codec_factory.pool);
        codec_factory.mutex = nullptr;
        codec_factory.pool = nullptr;
        codec_factory.endpt = nullptr;
        return status;
    }

    pjmedia_codec_mgr* manager = pjmedia_endpt_get_codec_mgr(endpt);
    if (manager == nullptr) return PJ_EINVALIDOP;
    return pjmedia_codec_mgr_register_factory(manager, &codec_factory.base);
}

pj_status_t codec_factory_deinit() {
    if (codec_factory.endpt == nullptr) return PJ_SUCCESS;

    pj_mutex_lock(codec_factory.mutex);
    pjmedia_codec_mgr* manager = pjmedia_endpt_get_codec_mgr(codec_factory.endpt);
    if (manager == nullptr) {
        codec_factory.endpt = nullptr;
        pj_mutex_unlock(codec_factory.mutex);
        return PJ_EINVALIDOP;
    }
    const pj_status_t status = pjmedia_codec_mgr_unregister_factory(manager, &codec_factory.base);
    codec_factory.endpt = nullptr;

    pj_mutex_unlock(codec_factory.mutex);
    pj_mutex_destroy(codec_factory.mutex);
    codec_factory.mutex = nullptr;
    pj_pool_release(codec_factory.pool);
    codec_factory.pool = nullptr;

    mode_teardown();
    return status;
}

PJ_DEF(pj_status_t)
pjmedia_codec_register_audio_codecs(pjmedia_endpt* endpt, const pjmedia_audio_codec_config* c) {
    if (endpt == nullptr) return PJ_EINVAL;

    // The defaults are filled here rather than by pjmedia_audio_codec_config_default, which
    // would pull pjmedia-codec's own registration into a link against pjproject.
    pjmedia_audio_codec_config defaults;
    if (c == nullptr) {
        pj_bzero(&defaults, sizeof(defaults));
        defaults.speex.option = 0;
        defaults.speex.quality = 8;
        defaults.speex.complexity = 2;
        defaults.ilbc.mode = 30;
        defaults.passthrough.setting.ilbc_mode = 30;
        c = &defaults;
    }
    if (c->ilbc.mode != 20 && c->ilbc.mode != 30) return PJ_EINVAL;

    const pj_status_t status = pjmedia_codec_g711_init(endpt);
    if (status != PJ_SUCCESS) return status;
    return codec_factory_init(endpt);
}
