// pjmedia's G.711 codec factory: PCMU and PCMA at 8 kHz in 10 ms frames. Encoding may suppress
// frames the silence detector calls silent; decoding feeds the concealment history, which hands
// the decoded frame back 5 ms late; recovery synthesises a lost frame from that history.
#include <pjmedia/g711.h>

#include <pjmedia/alaw_ulaw.h>
#include <pjmedia/config.h>
#include <pjmedia/endpoint.h>
#include <pjmedia/errno.h>
#include <pjmedia/plc.h>
#include <pjmedia/silencedet.h>
#include <pj/errno.h>
#include <pj/list.h>
#include <pj/os.h>
#include <pj/pool.h>
#include <pj/string.h>

#include <array>

namespace {

constexpr unsigned clock_rate = 8000;
constexpr unsigned frame_msec = 10;
// 8000 Hz times 10 ms gives 80 samples in each frame.
constexpr unsigned samples_per_frame = 80;
constexpr unsigned bytes_per_frame = 80; // one code per sample
// 80 samples of 16-bit PCM take 160 bytes.
constexpr unsigned pcm_bytes_per_frame = 2 * samples_per_frame;
// 8 bits per code at 8000 codes per second.
constexpr pj_uint32_t bits_per_second = 64000;
constexpr pj_uint8_t frames_per_packet = 2;
// Frame timestamps count samples, so the period is turned into samples: 5000 ms * 8000 / 1000 =
// 40000.
constexpr pj_int32_t max_silence_samples =
    PJMEDIA_CODEC_MAX_SILENCE_PERIOD * static_cast<pj_int32_t>(clock_rate) / 1000;

// These are mutable arrays because pj_str takes a non-const char pointer.
char pcmu_name[] = "PCMU";
char pcma_name[] = "PCMA";

// Per-codec state. plc and vad are created once in create_codec and kept when the codec is reused,
// while last_tx is reset to 0 on deallocation.
struct G711Private {
    unsigned pt;
    bool plc_enabled;
    pjmedia_plc* plc;
    bool vad_enabled;
    pjmedia_silence_det* vad;
    pj_timestamp last_tx; // timestamp of the last frame actually sent
};

// free_codecs is a bare codec object used only as the head of the list of idle codecs, linked
// through their prev and next fields.
struct G711FactoryState {
    pjmedia_codec_factory base;
    pjmedia_endpt* endpt;
    pj_pool_t* pool;
    pj_mutex_t* mutex;
    pjmedia_codec free_codecs; // list head; codecs in use have null links
};

// The single factory instance. A non-null pool is what marks it as initialised for both init and
// deinit.
G711FactoryState g711_factory;

bool is_g711_pt(unsigned pt) {
    return pt == PJMEDIA_RTP_PT_PCMU || pt == PJMEDIA_RTP_PT_PCMA;
}

// codec_data must point to the G711Private that create_codec attached.
G711Private& private_of(pjmedia_codec* codec) {
    return *static_cast<G711Private*>(codec->codec_data);
}

// ---- codec operations ----

pj_status_t g711_init(pjmedia_codec*, pj_pool_t*) {
    return PJ_SUCCESS;
}
// Nothing is released on close: the detector and concealment objects come from the factory pool
// and stay with the codec for its next use.
pj_status_t g711_close(pjmedia_codec*) {
    return PJ_SUCCESS;
}

// The detector and the history already exist, so the two flags only switch their use on or off.
pj_status_t g711_open(pjmedia_codec* codec, pjmedia_codec_param* param) {
    auto& priv = private_of(codec);
    priv.pt = param->info.pt;
    priv.plc_enabled = param->setting.plc != 0;
    priv.vad_enabled = param->setting.vad != 0;
    return PJ_SUCCESS;
}

pj_status_t g711_modify(pjmedia_codec* codec, const pjmedia_codec_param* param) {
    auto& priv = private_of(codec);
    // The payload type chosen at open cannot be changed here.
    if (param->info.pt != priv.pt) return PJMEDIA_EINVALIDPT;
    priv.plc_enabled = param->setting.plc != 0;
    priv.vad_enabled = param->setting.vad != 0;
    return PJ_SUCCESS;
}

// The packet is split into 80-byte frames that point into pkt itself, with timestamps 80 samples
// apart. *frame_cnt is the capacity on entry and the count on return. Example: a 200-byte packet
// with capacity 4 gives 2 frames, at ts and ts + 80, and the last 40 bytes are ignored.
pj_status_t g711_parse(pjmedia_codec*, void* pkt, pj_size_t pkt_size, const pj_timestamp* ts,
                       unsigned* frame_cnt, pjmedia_frame frames[]) {
    if (!ts || !frame_cnt || !frames) return PJ_EINVAL;
    auto* bytes = static_cast<pj_uint8_t*>(pkt);
    unsigned count = 0;
    while (pkt_size >= bytes_per_frame && count < *frame_cnt) {
        pjmedia_frame& frame = frames[count];
        frame.type = PJMEDIA_FRAME_TYPE_AUDIO;
        frame.buf = bytes;
        frame.size = bytes_per_frame;
        frame.timestamp.u64 = ts->u64 + pj_uint64_t(samples_per_frame) * count;
        bytes += bytes_per_frame;
        pkt_size -= bytes_per_frame;
        ++count;
    }
    *frame_cnt = count;
    return PJ_SUCCESS;
}

// True when the frame is to be left out: the detector calls it silent and the last sent frame
// is recent enough. Frame timestamps that never advance keep every silent frame suppressed.
bool suppress_as_silence(G711Private& priv, const pjmedia_frame& input, const pj_int16_t* samples,
                         pj_size_t sample_count) {
    // The difference is in samples, taken modulo 2^64 and then narrowed to 32 bits.
    const auto silence_period = static_cast<pj_int32_t>(input.timestamp.u64 - priv.last_tx.u64);
    const bool silent = pjmedia_silence_det_detect(priv.vad, samples, sample_count, nullptr);
    // Example: last sent at 1000, silent frame at 30000 gives a period of 29000 < 40000, so it is
    // suppressed. A silent frame at 41000 gives 40000, which is not less, so it is sent and
    // becomes last_tx.
    if (silent && (PJMEDIA_CODEC_MAX_SILENCE_PERIOD == -1 || silence_period < max_silence_samples))
        return true;
    priv.last_tx = input.timestamp;
    return false;
}

pj_status_t g711_encode(pjmedia_codec* codec, const pjmedia_frame* input, unsigned out_size,
                        pjmedia_frame* output) {
    auto& priv = private_of(codec);
    // input->size is in bytes, two per sample; an odd last byte is dropped.
    const pj_size_t sample_count = input->size / 2;
    // out_size counts bytes, and each sample needs one code byte.
    if (out_size < sample_count) return PJMEDIA_CODEC_EFRMTOOSHORT;
    const auto* samples = static_cast<const pj_int16_t*>(input->buf);

    // A suppressed frame comes back with type NONE, a null buf and size 0, but it keeps the input
    // timestamp.
    if (priv.vad_enabled && suppress_as_silence(priv, *input, samples, sample_count)) {
        output->type = PJMEDIA_FRAME_TYPE_NONE;
        output->buf = nullptr;
        output->size = 0;
        output->timestamp = input->timestamp;
        return PJ_SUCCESS;
    }

    auto* codes = static_cast<pj_uint8_t*>(output->buf);
    if (priv.pt == PJMEDIA_RTP_PT_PCMA) {
        for (pj_size_t i = 0; i < sample_count; ++i)
            codes[i] = pjmedia_linear2alaw(samples[i]);
    } else if (priv.pt == PJMEDIA_RTP_PT_PCMU) {
        for (pj_size_t i = 0; i < sample_count; ++i)
            codes[i] = pjmedia_linear2ulaw(samples[i]);
    } else {
        // The silence check above runs first, so a suppressed frame returns success even when pt
        // is unknown.
        return PJMEDIA_EINVALIDPT;
    }
    output->type = PJMEDIA_FRAME_TYPE_AUDIO;
    output->size = sample_count;
    output->timestamp = input->timestamp;
    return PJ_SUCCESS;
}

pj_status_t g711_decode(pjmedia_codec* codec, const pjmedia_frame* input, unsigned out_size,
                        pjmedia_frame* output) {
    auto& priv = private_of(codec);
    // The output room is checked before the frame length, so a short buffer reports EPCMTOOSHORT
    // even for a frame of the wrong size.
    if (out_size < input->size * 2) return PJMEDIA_CODEC_EPCMTOOSHORT;
    if (input->size != bytes_per_frame) return PJMEDIA_CODEC_EFRMINLEN;

    const auto* codes = static_cast<const pj_uint8_t*>(input->buf);
    auto* samples = static_cast<pj_int16_t*>(output->buf);
    if (priv.pt == PJMEDIA_RTP_PT_PCMA) {
        for (unsigned i = 0; i < bytes_per_frame; ++i)
            samples[i] = pjmedia_alaw2linear(codes[i]);
    } else if (priv.pt == PJMEDIA_RTP_PT_PCMU) {
        for (unsigned i = 0; i < bytes_per_frame; ++i)
            samples[i] = pjmedia_ulaw2linear(codes[i]);
    } else {
        return PJMEDIA_EINVALIDPT;
    }
    output->type = PJMEDIA_FRAME_TYPE_AUDIO;
    output->size = pcm_bytes_per_frame;
    output->timestamp = input->timestamp;

    // The history hands the frame back delayed by its 5 ms joint, rewriting it in place.
    if (priv.plc_enabled) pjmedia_plc_save(priv.plc, samples);
    return PJ_SUCCESS;
}

// Only available while concealment is enabled. It writes 160 bytes into the caller's buffer and
// leaves the output's type and timestamp as the caller set them.
pj_status_t g711_recover(pjmedia_codec* codec, unsigned out_size, pjmedia_frame* output) {
    auto& priv = private_of(codec);
    if (!priv.plc_enabled) return PJ_EINVALIDOP;
    if (out_size < pcm_bytes_per_frame) return PJMEDIA_CODEC_EPCMTOOSHORT;
    pjmedia_plc_generate(priv.plc, static_cast<pj_int16_t*>(output->buf));
    output->size = pcm_bytes_per_frame;
    return PJ_SUCCESS;
}

// The initialisation is positional, so the order must follow the fields of pjmedia_codec_op.
pjmedia_codec_op g711_codec_op = {&g711_init,  &g711_open,   &g711_close,  &g711_modify,
                                  &g711_parse, &g711_encode, &g711_decode, &g711_recover};

// ---- factory operations ----

pj_status_t g711_test_alloc(pjmedia_codec_factory*, const pjmedia_codec_info* info) {
    // Any payload type other than PCMU or PCMA is refused with the raw status -1.
    return is_g711_pt(info->pt) ? PJ_SUCCESS : -1;
}

pj_status_t g711_default_attr(pjmedia_codec_factory*, const pjmedia_codec_info* info,
                              pjmedia_codec_param* attr) {
    // Zeroing first leaves every field not set below at 0. frm_per_pkt of 2 gives 20 ms packets,
    // and plc and vad start enabled.
    pj_bzero(attr, sizeof(*attr));
    attr->info.clock_rate = clock_rate;
    attr->info.channel_cnt = 1;
    attr->info.avg_bps = bits_per_second;
    attr->info.max_bps = bits_per_second;
    attr->info.pcm_bits_per_sample = 16;
    attr->info.frm_ptime = frame_msec;
    attr->info.pt = static_cast<pj_uint8_t>(info->pt);
    attr->setting.frm_per_pkt = frames_per_packet;
    attr->setting.plc = 1;
    attr->setting.vad = 1;
    return PJ_SUCCESS;
}

// *count is the capacity on entry and the number written on return. Entries go in the order PCMU,
// then PCMA, so a capacity of 1 yields only PCMU.
pj_status_t g711_enum_info(pjmedia_codec_factory*, unsigned* count, pjmedia_codec_info codecs[]) {
    const std::array<std::pair<unsigned, char*>, 2> offered = {
        {{PJMEDIA_RTP_PT_PCMU, pcmu_name}, {PJMEDIA_RTP_PT_PCMA, pcma_name}}};
    unsigned written = 0;
    for (const auto& [pt, name] : offered) {
        if (written >= *count) break;
        pjmedia_codec_info& info = codecs[written++];
        info.type = PJMEDIA_TYPE_AUDIO;
        info.pt = pt;
        info.encoding_name = pj_str(name);
        info.clock_rate = clock_rate;
        info.channel_cnt = 1;
    }
    *count = written;
    return PJ_SUCCESS;
}

// A new codec object with its own concealment history and silence detector.
pj_status_t create_codec(const pjmedia_codec_info& info, pjmedia_codec** p_codec) {
    // Both objects come from the factory pool. The caller holds the factory mutex, which
    // serialises this use of the pool.
    auto* codec = PJ_POOL_ZALLOC_T(g711_factory.pool, pjmedia_codec);
    auto* priv = PJ_POOL_ZALLOC_T(g711_factory.pool, G711Private);
    if (!codec || !priv) return PJ_ENOMEM;
    priv->pt = info.pt;
    pj_status_t status =
        pjmedia_plc_create(g711_factory.pool, clock_rate, samples_per_frame, 0, &priv->plc);
    if (status != PJ_SUCCESS) return status;
    status =
        pjmedia_silence_det_create(g711_factory.pool, clock_rate, samples_per_frame, &priv->vad);
    if (status != PJ_SUCCESS) return status;
    // These links are set only after both helpers have succeeded, so a failure returns before
    // *p_codec is written.
    codec->factory = &g711_factory.base;
    codec->op = &g711_codec_op;
    codec->codec_data = priv;
    *p_codec = codec;
    return PJ_SUCCESS;
}

// The head of the free list is reused, or a new codec is created when the list is empty. The mutex
// is held across creation too, so list and pool are never used concurrently.
pj_status_t g711_alloc_codec(pjmedia_codec_factory* factory, const pjmedia_codec_info* info,
                             pjmedia_codec** p_codec) {
    if (factory != &g711_factory.base) return PJ_EINVAL;
    pj_mutex_lock(g711_factory.mutex);
    pjmedia_codec* codec = nullptr;
    if (pj_list_empty(&g711_factory.free_codecs)) {
        const pj_status_t status = create_codec(*info, &codec);
        if (status != PJ_SUCCESS) {
            pj_mutex_unlock(g711_factory.mutex);
            return status;
        }
    } else {
        // A reused codec keeps its concealment and detector state.
        codec = g711_factory.free_codecs.next;
        pj_list_erase(codec);
    }
    // dealloc checks these null links to tell a codec in use from one already on the free list.
    codec->prev = nullptr; // null links mark the codec as in use
    codec->next = nullptr;
    *p_codec = codec;
    pj_mutex_unlock(g711_factory.mutex);
    return PJ_SUCCESS;
}

// Two frames of zeros are saved so the next user's concealment starts from silence. The buffer is
// zeroed again before each save because pjmedia_plc_save rewrites it in place with delayed
// history.
void clear_concealment_history(pjmedia_plc* plc) {
    std::array<pj_int16_t, samples_per_frame> silence{};
    for (int frame = 0; frame < 2; ++frame) {
        pjmedia_zero_samples(silence.data(), samples_per_frame);
        pjmedia_plc_save(plc, silence.data());
    }
}

// Deallocating the same codec twice returns PJ_EINVALIDOP on the second call. The history and
// last_tx are reset, but the silence detector keeps its adaptive state.
pj_status_t g711_dealloc_codec(pjmedia_codec_factory* factory, pjmedia_codec* codec) {
    if (factory != &g711_factory.base) return PJ_EINVAL;
    if (codec->prev || codec->next) return PJ_EINVALIDOP; // already back on the free list
    auto& priv = private_of(codec);
    clear_concealment_history(priv.plc);
    priv.last_tx.u64 = 0;
    pj_mutex_lock(g711_factory.mutex);
    pj_list_push_back(&g711_factory.free_codecs, codec);
    pj_mutex_unlock(g711_factory.mutex);
    return PJ_SUCCESS;
}

// The factory's destroy operation is the same as deinit.
pj_status_t g711_destroy() {
    return pjmedia_codec_g711_deinit();
}

pjmedia_codec_factory_op g711_factory_op = {&g711_test_alloc,  &g711_default_attr,  &g711_enum_info,
                                            &g711_alloc_codec, &g711_dealloc_codec, &g711_destroy};

// Clearing pool sets the factory back to uninitialised, so a later init can start again.
void release_factory_resources() {
    if (g711_factory.mutex) pj_mutex_destroy(g711_factory.mutex);
    if (g711_factory.pool) pj_pool_release(g711_factory.pool);
    g711_factory.mutex = nullptr;
    g711_factory.pool = nullptr;
    g711_factory.endpt = nullptr;
}

} // namespace

pj_status_t pjmedia_codec_g711_init(pjmedia_endpt* endpt) {
    // A second init returns success without touching the registration or the endpoint.
    if (g711_factory.pool) return PJ_SUCCESS;
    g711_factory.base.factory_data = nullptr;
    g711_factory.base.op = &g711_factory_op;
    g711_factory.endpt = endpt;
    pj_list_init(&g711_factory.free_codecs);

    // Codecs are allocated from this pool and are never freed one by one; the pool is released as
    // a whole.
    g711_factory.pool = pjmedia_endpt_create_pool(endpt, "g711", 1000, 4000);
    if (!g711_factory.pool) return PJ_ENOMEM;
    // The handle is cleared on failure so release_factory_resources does not destroy a mutex that
    // was never made.
    pj_status_t status = pj_mutex_create_simple(g711_factory.pool, "g711", &g711_factory.mutex);
    if (status != PJ_SUCCESS) {
        g711_factory.mutex = nullptr;
        release_factory_resources();
        return status;
    }
    // An endpoint without a codec manager makes init fail with PJ_EINVALIDOP and release
    // everything.
    pjmedia_codec_mgr* mgr = pjmedia_endpt_get_codec_mgr(endpt);
    // A failed start leaves nothing behind, so that a later call can try again.
    status = mgr ? pjmedia_codec_mgr_register_factory(mgr, &g711_factory.base) : PJ_EINVALIDOP;
    if (status != PJ_SUCCESS) release_factory_resources();
    return status;
}

// If the endpoint has no codec manager, only endpt is cleared: pool and mutex are kept and
// PJ_EINVALIDOP is returned.
pj_status_t pjmedia_codec_g711_deinit(void) {
    if (!g711_factory.pool) return PJ_SUCCESS;
    pj_mutex_lock(g711_factory.mutex);
    pjmedia_codec_mgr* mgr = pjmedia_endpt_get_codec_mgr(g711_factory.endpt);
    if (!mgr) {
        g711_factory.endpt = nullptr;
        pj_mutex_unlock(g711_factory.mutex);
        return PJ_EINVALIDOP;
    }
    // Unlocked before unregistering: the manager takes its own lock.
    pj_mutex_unlock(g711_factory.mutex);
    // Resources are released whatever status unregistering returns, and that status is passed on.
    const pj_status_t status = pjmedia_codec_mgr_unregister_factory(mgr, &g711_factory.base);
    release_factory_resources();
    return status;
}
