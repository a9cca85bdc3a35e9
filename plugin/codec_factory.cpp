// The "qelm" codec factory: registration with pjmedia's codec manager (after pjmedia's own
// G.711 factory), codec information and default parameters per payload type from the codec
// library's mode table, and the codec objects, which are kept on a free list and handed out again.
#include "plugin/codec_factory.h"

#include <array>
#include <cstring>

#include <pjmedia/g711.h>

CodecFactoryState codec_factory;

namespace {

constexpr ModeParams kG711Params = {8000, 10, 80, 80, 64000};
constexpr std::array<unsigned, 2> kG711PayloadTypes = {PJMEDIA_RTP_PT_PCMU, PJMEDIA_RTP_PT_PCMA};

bool is_g711_payload_type(unsigned pt) {
    return pt == kG711PayloadTypes[0] || pt == kG711PayloadTypes[1];
}

// The KW mode a codec description names: by its encoding name (any case), or by its payload
// type when it carries no name.
bool mode_of(const pjmedia_codec_info& info, kw_mode& mode) {
    if (info.encoding_name.slen <= 0) return kw_mode_from_payload_type(info.pt, &mode) == KW_OK;
    std::array<char, 32> name{};
    if (static_cast<std::size_t>(info.encoding_name.slen) >= name.size()) return false;
    std::memcpy(name.data(), info.encoding_name.ptr,
                static_cast<std::size_t>(info.encoding_name.slen));
    return kw_mode_from_name(name.data(), &mode) == KW_OK;
}

// pjmedia's G.711 under its own static payload type and name (or no name).
bool is_g711(const pjmedia_codec_info& info) {
    if (!is_g711_payload_type(info.pt)) return false;
    if (info.encoding_name.slen <= 0) return true;
    const char* name = info.pt == PJMEDIA_RTP_PT_PCMU ? "PCMU" : "PCMA";
    return pj_stricmp2(&info.encoding_name, name) == 0;
}

bool is_registered(kw_mode mode) {
    return (codec_factory.registered_modes & (1U << mode)) != 0;
}

// A codec this factory serves: G.711 under its static payload type, or a registered KW mode
// named by its encoding name at the mode's own clock rate, mono. A payload type alone does not make
// a codec ours, since other factories use the same dynamic numbers (iLBC's is KWA32V6's).
pj_status_t test_alloc(pjmedia_codec_factory*, const pjmedia_codec_info* info) {
    if (is_g711(*info)) return PJ_SUCCESS;
    kw_mode mode;
    if (!mode_of(*info, mode) || !is_registered(mode)) return -1;
    if (info->encoding_name.slen > 0 &&
        (info->clock_rate != kw_mode_sample_rate(mode) || info->channel_cnt > 1))
        return -1;
    return PJ_SUCCESS;
}

// Reads the mode table only: asking about a mode makes no codec object.
pj_status_t default_attr(pjmedia_codec_factory*, const pjmedia_codec_info* info,
                         pjmedia_codec_param* attr) {
    kw_mode mode;
    kw_mode_info mode_info{};
    const bool kw =
        !is_g711(*info) && mode_of(*info, mode) && kw_mode_get_info(mode, &mode_info) == KW_OK;
    const ModeParams params = kw ? params_for_mode(mode) : kG711Params;
    pj_bzero(attr, sizeof(*attr));
    attr->info.clock_rate = params.clock_rate;
    attr->info.channel_cnt = 1;
    attr->info.avg_bps = static_cast<pj_uint32_t>(params.bit_rate);
    attr->info.max_bps = static_cast<pj_uint32_t>(params.bit_rate);
    attr->info.pcm_bits_per_sample = 16;
    attr->info.frm_ptime = static_cast<pj_uint16_t>(params.frame_ms);
    attr->info.pt = static_cast<pj_uint8_t>(info->pt);

    // G.711 carries two frames per packet, the KW modes their table's count. The PLC setting is
    // on for every mode: a pjmedia stream calls a codec's recover only when it is, and KWE's
    // recover is its own concealment. VAD is off for KWE, whose rate control leaves out frames
    // itself.
    attr->setting.frm_per_pkt = kw ? static_cast<pj_uint8_t>(mode_info.frames_per_packet) : 2;
    attr->setting.plc = 1;
    attr->setting.vad = kw && mode_info.variable_rate != 0 ? 0 : 1;
    return PJ_SUCCESS;
}

pj_status_t enum_info(pjmedia_codec_factory*, unsigned* count, pjmedia_codec_info codecs[]) {
    unsigned written = 0;
    for (int m = 0; m < KW_MODE_COUNT && written < *count; ++m) {
        kw_mode_info mode_info{};
        if (!is_registered(static_cast<kw_mode>(m)) ||
            kw_mode_get_info(static_cast<kw_mode>(m), &mode_info) != KW_OK)
            continue;
        pjmedia_codec_info& info = codecs[written++];
        pj_bzero(&info, sizeof(info));
        info.type = PJMEDIA_TYPE_AUDIO;
        info.pt = mode_info.payload_type;
        info.encoding_name = pj_str(const_cast<char*>(mode_info.name));
        info.clock_rate = mode_info.sample_rate;
        info.channel_cnt = 1;
    }
    *count = written;
    return PJ_SUCCESS;
}

// Makes the PLC of a codec object for the frame size of its mode.
pj_status_t make_frame_helpers(CodecPrivate& priv) {
    const auto clock_rate = priv.params.clock_rate;
    const auto samples = static_cast<unsigned>(priv.params.samples_per_frame);
    const pj_status_t status =
        pjmedia_plc_create(codec_factory.pool, clock_rate, samples, 0, &priv.plc);
    if (status != PJ_SUCCESS) return status;
    priv.plc_clock_rate = clock_rate;
    priv.plc_samples = priv.params.samples_per_frame;
    return PJ_SUCCESS;
}

bool frame_helpers_fit(const CodecPrivate& priv) {
    return priv.plc != nullptr && priv.plc_clock_rate == priv.params.clock_rate &&
           priv.plc_samples == priv.params.samples_per_frame;
}

// A codec object from the free list, or a new one from the factory pool; called with the
// factory's mutex held. Null (with the reason) when it cannot be made.
pjmedia_codec* take_codec(pj_status_t& status) {
    if (!pj_list_empty(&codec_factory.codec_list)) {
        pjmedia_codec* codec = codec_factory.codec_list.next;
        pj_list_erase(codec);
        return codec;
    }
    auto* codec = PJ_POOL_ZALLOC_T(codec_factory.pool, pjmedia_codec);
    auto* priv = PJ_POOL_ZALLOC_T(codec_factory.pool, CodecPrivate);
    if (codec == nullptr || priv == nullptr) {
        status = PJ_ENOMEM;
        return nullptr;
    }
    *priv = CodecPrivate{};
    priv->next_made = codec_factory.made_list;
    codec_factory.made_list = priv;
    codec->codec_data = priv;
    codec->factory = &codec_factory.base;
    codec->op = codec_operations();
    return codec;
}

// Points a codec object at the mode a codec description names; a recycled object whose PLC was
// made for another frame size gets new frame helpers.
pj_status_t assign_mode(CodecPrivate& priv, const pjmedia_codec_info& info) {
    priv.pt = info.pt;
    kw_mode mode;
    priv.g711 = is_g711(info) || !mode_of(info, mode);
    if (!priv.g711) priv.mode = mode;
    priv.params = priv.g711 ? kG711Params : params_for_mode(priv.mode);
    if (frame_helpers_fit(priv)) return PJ_SUCCESS;
    return make_frame_helpers(priv);
}

pj_status_t alloc_codec(pjmedia_codec_factory* factory, const pjmedia_codec_info* info,
                        pjmedia_codec** p_codec) {
    if (factory != &codec_factory.base) return PJ_EINVAL;

    pj_mutex_lock(codec_factory.mutex);
    pj_status_t status = PJ_SUCCESS;
    pjmedia_codec* codec = take_codec(status);
    if (codec != nullptr) {
        status = assign_mode(*static_cast<CodecPrivate*>(codec->codec_data), *info);
        if (status != PJ_SUCCESS) pj_list_push_front(&codec_factory.codec_list, codec);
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

    // A codec released without close still frees its stream's objects.
    auto& priv = *static_cast<CodecPrivate*>(codec->codec_data);
    codec_objects_close(priv);
    // Two frames of silence wipe the PLC's history before the object is handed out again.
    std::array<pj_int16_t, KW_MAX_FRAME_SAMPLES> silence{}; // the longest frame of any mode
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

pjmedia_codec_factory_op codec_factory_op = {
    &test_alloc, &default_attr, &enum_info, &alloc_codec, &dealloc_codec, &destroy,
};

} // namespace

ModeParams params_for_mode(kw_mode mode) {
    kw_mode_info info{};
    if (kw_mode_get_info(mode, &info) != KW_OK) return kG711Params;
    return {info.sample_rate,
            static_cast<int>(info.frame_ms),
            static_cast<int>(info.samples_per_frame),
            static_cast<int>(info.bytes_per_frame),
            static_cast<int>(info.bit_rate),
            info.variable_rate != 0};
}

pj_status_t codec_factory_init(pjmedia_endpt* endpt, ResponseCheck check) {
    if (codec_factory.endpt != nullptr) return PJ_SUCCESS;

    codec_factory.base.factory_data = nullptr;
    codec_factory.base.op = &codec_factory_op;
    codec_factory.endpt = endpt;
    pj_list_init(&codec_factory.codec_list);
    codec_factory.made_list = nullptr;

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
    return register_configured_modes(manager, check);
}

pj_status_t codec_factory_deinit() {
    if (codec_factory.endpt == nullptr) return PJ_SUCCESS;

    // The manager takes its own mutex while it unregisters, and holds it while it allocates a
    // codec from this factory (which takes the factory's): the factory's mutex is therefore not
    // held across the unregistration, so the two locks are always taken in the same order.
    pjmedia_codec_mgr* manager = pjmedia_endpt_get_codec_mgr(codec_factory.endpt);
    const pj_status_t status =
        manager != nullptr ? pjmedia_codec_mgr_unregister_factory(manager, &codec_factory.base)
                           : PJ_EINVALIDOP;
    codec_factory.endpt = nullptr;

    // A codec still open when the factory goes (its owner never closed it) would keep its
    // encoder and decoder on the heap, outside the pool: they are freed here.
    for (CodecPrivate* priv = codec_factory.made_list; priv != nullptr; priv = priv->next_made)
        codec_objects_close(*priv);
    codec_factory.made_list = nullptr;
    pj_mutex_destroy(codec_factory.mutex);
    codec_factory.mutex = nullptr;
    pj_pool_release(codec_factory.pool);
    codec_factory.pool = nullptr;
    return status;
}
