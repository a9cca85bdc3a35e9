// The codec manager: registered factories in registration order and one descriptor per codec they
// enumerate. Every codec enters at normal priority, so the manager's order is registration order.
// Default parameters and codec instances are asked of the factories in registration order, each
// gated by its test_alloc; a factory's own error never reaches the caller.
#include <pjmedia/codec.h>

#include "pjmedia_internal.h"

#include <pj/os.h>
#include <pj/string.h>

#include <array>
#include <cstdio>
#include <span>
#include <utility>

namespace {

constexpr unsigned codec_id_size = 32; // identifiers hold at most 31 characters

// One enumerated codec: its info as the factory reported it, its "name/clock/channels" lookup
// identifier, its priority and the factory that owns it.
struct CodecDescriptor {
    pjmedia_codec_info info;
    char id[codec_id_size];
    unsigned prio;
    pjmedia_codec_factory* factory;
};

// Holds the manager's recursive mutex for one scope.
class ManagerLock {
  public:
    // The lock result is ignored. The manager mutex is recursive, so the same thread can re-enter
    // manager functions while it holds the lock.
    explicit ManagerLock(pj_mutex_t* mutex) : mutex_(mutex) { pj_mutex_lock(mutex_); }
    ~ManagerLock() { pj_mutex_unlock(mutex_); }
    ManagerLock(const ManagerLock&) = delete;
    ManagerLock& operator=(const ManagerLock&) = delete;

  private:
    pj_mutex_t* mutex_;
};

// A view of the stored id without a copy. It is valid only while the descriptor stays put, and
// sorting and unregistering both move descriptors.
pj_str_t descriptor_id(CodecDescriptor& desc) {
    return pj_str(desc.id);
}

// Selection sort that moves an entry forward only on strictly higher priority, so equal priorities
// keep their registration order.
void sort_by_priority(std::span<CodecDescriptor> codecs) {
    // Each pass moves the highest remaining priority to position i, so 128, 200, 200 becomes 200,
    // 200, 128. With every codec at PJMEDIA_CODEC_PRIO_NORMAL, as registration leaves them, no
    // swap happens.
    for (std::size_t i = 0; i < codecs.size(); ++i) {
        std::size_t best = i;
        for (std::size_t j = i + 1; j < codecs.size(); ++j)
            if (codecs[j].prio > codecs[best].prio) best = j;
        if (best != i) std::swap(codecs[i], codecs[best]);
    }
    for (CodecDescriptor& desc : codecs)
        if (desc.prio == PJMEDIA_CODEC_PRIO_HIGHEST) desc.prio = PJMEDIA_CODEC_PRIO_NEXT_HIGHER;
}

} // namespace

// The first codec_cnt entries of codec_desc are live. factory_list is a sentinel node, and its
// factories are in registration order. Functions that take the lock read and change these fields
// only under mutex.
struct pjmedia_codec_mgr {
    pj_pool_t* pool;
    pj_mutex_t* mutex;
    pjmedia_codec_factory factory_list;
    unsigned codec_cnt;
    std::array<CodecDescriptor, PJMEDIA_CODEC_MGR_MAX_CODECS> codec_desc;

    // The view covers codec_cnt as it was when taken, so it must be taken again after the count
    // changes.
    std::span<CodecDescriptor> codecs() { return std::span(codec_desc).first(codec_cnt); }
};

// Writes "encoding/clock/channels", such as "PCMU/8000/1". It returns null when the text plus its
// terminator would not fit max_len, and the cut text is still left in id.
PJ_DEF(char*) pjmedia_codec_info_to_id(const pjmedia_codec_info* info, char* id, unsigned max_len) {
    if (info == nullptr || id == nullptr || max_len < 1) return nullptr;
    const int length =
        std::snprintf(id, max_len, "%.*s/%u/%u", static_cast<int>(info->encoding_name.slen),
                      info->encoding_name.ptr, info->clock_rate, info->channel_cnt);
    if (length < 0 || static_cast<unsigned>(length) >= max_len) return nullptr;
    return id;
}

PJ_DEF(pj_status_t)
pjmedia_codec_mgr_register_factory(pjmedia_codec_mgr* mgr, pjmedia_codec_factory* factory) {
    if (mgr == nullptr || factory == nullptr || factory->op == nullptr) return PJ_EINVAL;
    // destroy and enum_info are checked here. The other operations are called later without a null
    // check.
    if (factory->op->destroy == nullptr || factory->op->enum_info == nullptr) return PJ_ENOTSUP;

    std::array<pjmedia_codec_info, PJMEDIA_CODEC_MGR_MAX_CODECS> infos{};
    unsigned count = static_cast<unsigned>(infos.size());
    // Enumeration runs into a local buffer before the lock is taken. count is the capacity going
    // in and the reported number coming out, and a larger report is clamped to the buffer.
    const pj_status_t status = factory->op->enum_info(factory, &count, infos.data());
    if (status != PJ_SUCCESS) return status;
    if (count > infos.size()) count = static_cast<unsigned>(infos.size());

    ManagerLock lock(mgr->mutex);
    // All or nothing: when the new codecs would not fit, none is added and the factory is not
    // linked.
    if (mgr->codec_cnt + count > PJMEDIA_CODEC_MGR_MAX_CODECS) return PJ_ETOOMANY;
    for (const pjmedia_codec_info& info : std::span(infos).first(count)) {
        CodecDescriptor& desc = mgr->codec_desc[mgr->codec_cnt++];
        desc.info = info;
        desc.prio = PJMEDIA_CODEC_PRIO_NORMAL;
        desc.factory = factory;
        // An identifier that does not fit is left empty: only the empty lookup finds it.
        if (pjmedia_codec_info_to_id(&info, desc.id, sizeof desc.id) == nullptr) desc.id[0] = '\0';
    }
    sort_by_priority(mgr->codecs());
    // The factory is linked only after its codecs are in, so every early return leaves the manager
    // unchanged.
    pj_list_push_back(&mgr->factory_list, factory);
    return PJ_SUCCESS;
}

PJ_DEF(pj_status_t)
pjmedia_codec_mgr_unregister_factory(pjmedia_codec_mgr* mgr, pjmedia_codec_factory* factory) {
    if (mgr == nullptr || factory == nullptr) return PJ_EINVAL;
    ManagerLock lock(mgr->mutex);
    // An unregistered factory gets PJ_ENOTFOUND before anything changes. The surviving descriptors
    // are then compacted in their current order.
    if (pj_list_find_node(&mgr->factory_list, factory) != factory) return PJ_ENOTFOUND;
    pj_list_erase(factory);
    unsigned kept = 0;
    for (const CodecDescriptor& desc : mgr->codecs())
        if (desc.factory != factory) mgr->codec_desc[kept++] = desc;
    mgr->codec_cnt = kept;
    return PJ_SUCCESS;
}

PJ_DEF(pj_status_t)
pjmedia_codec_mgr_find_codecs_by_id(pjmedia_codec_mgr* mgr, const pj_str_t* codec_id,
                                    unsigned* count, const pjmedia_codec_info* p_info[],
                                    unsigned prio[]) {
    // An empty or negative-length codec_id matches every codec. Otherwise it is a case-insensitive
    // prefix test over codec_id's length: "pcmu" finds "PCMU/8000/1", but a query longer than a
    // stored id never matches it.
    if (mgr == nullptr || codec_id == nullptr || count == nullptr || *count < 1) return PJ_EINVAL;
    ManagerLock lock(mgr->mutex);
    unsigned found = 0;
    for (CodecDescriptor& desc : mgr->codecs()) {
        if (found == *count) break;
        const pj_str_t id = descriptor_id(desc);
        const bool matches =
            codec_id->slen <= 0 ||
            pj_strnicmp(&id, codec_id, static_cast<pj_size_t>(codec_id->slen)) == 0;
        if (!matches) continue;
        // The returned pointers point into the manager's table, so a later register or unregister
        // can move what they point at.
        if (p_info) p_info[found] = &desc.info;
        if (prio) prio[found] = desc.prio;
        ++found;
    }
    *count = found;
    return found > 0 ? PJ_SUCCESS : PJ_ENOTFOUND;
}

PJ_DEF(pj_status_t)
pjmedia_codec_mgr_get_default_param(pjmedia_codec_mgr* mgr, const pjmedia_codec_info* info,
                                    pjmedia_codec_param* param) {
    if (mgr == nullptr || info == nullptr || param == nullptr) return PJ_EINVAL;
    char id[codec_id_size];
    // An info whose identifier would not fit codec_id_size is refused before any factory is asked.
    if (pjmedia_codec_info_to_id(info, id, sizeof id) == nullptr) return PJ_EINVAL;

    ManagerLock lock(mgr->mutex);
    // The first factory whose test_alloc and default_attr both succeed wins. A factory that fails
    // may already have written part of param.
    for (pjmedia_codec_factory* factory = mgr->factory_list.next; factory != &mgr->factory_list;
         factory = factory->next) {
        if (factory->op->test_alloc(factory, info) != PJ_SUCCESS) continue;
        if (factory->op->default_attr(factory, info, param) != PJ_SUCCESS) continue;
        // max_bps is raised to at least avg_bps: avg 64000 with max 0 gives max 64000.
        if (param->info.max_bps < param->info.avg_bps) param->info.max_bps = param->info.avg_bps;
        return PJ_SUCCESS;
    }
    return PJMEDIA_CODEC_EUNSUP;
}

PJ_DEF(pj_status_t)
pjmedia_codec_mgr_alloc_codec(pjmedia_codec_mgr* mgr, const pjmedia_codec_info* info,
                              pjmedia_codec** p_codec) {
    if (mgr == nullptr || info == nullptr || p_codec == nullptr) return PJ_EINVAL;
    *p_codec = nullptr;
    ManagerLock lock(mgr->mutex);
    for (pjmedia_codec_factory* factory = mgr->factory_list.next; factory != &mgr->factory_list;
         factory = factory->next) {
        if (factory->op->test_alloc(factory, info) != PJ_SUCCESS) continue;
        if (factory->op->alloc_codec(factory, info, p_codec) == PJ_SUCCESS) return PJ_SUCCESS;
    }
    *p_codec = nullptr;
    return PJMEDIA_CODEC_EUNSUP;
}

PJ_DEF(pj_status_t) pjmedia_codec_mgr_dealloc_codec(pjmedia_codec_mgr* mgr, pjmedia_codec* codec) {
    if (mgr == nullptr || codec == nullptr) return PJ_EINVAL;
    // The call goes straight to the codec's own factory, without taking the lock or consulting the
    // manager's list.
    return codec->factory->op->dealloc_codec(codec->factory, codec);
}

namespace pjcompat {

// The manager lives in its own pool taken from pf, and any failure releases that pool and the
// partial manager with it. The zeroed allocation starts codec_cnt at 0.
pj_status_t codec_mgr_create(pj_pool_factory* pf, pjmedia_codec_mgr** p_mgr) {
    pj_pool_t* const pool = pj_pool_create(pf, "codec-mgr", 256, 256, nullptr);
    if (pool == nullptr) return PJ_ENOMEM;
    auto* const mgr = PJ_POOL_ZALLOC_T(pool, pjmedia_codec_mgr);
    if (mgr == nullptr) {
        pj_pool_release(pool);
        return PJ_ENOMEM;
    }
    mgr->pool = pool;
    pj_list_init(&mgr->factory_list);
    const pj_status_t status = pj_mutex_create_recursive(pool, "codec-mgr", &mgr->mutex);
    if (status != PJ_SUCCESS) {
        pj_pool_release(pool);
        return status;
    }
    *p_mgr = mgr;
    return PJ_SUCCESS;
}

// Factories are destroyed in registration order, then the mutex, then the pool holding mgr, so mgr
// is invalid afterwards.
void codec_mgr_destroy(pjmedia_codec_mgr* mgr) {
    if (mgr == nullptr) return;
    // destroy() normally unregisters its factory, unlinking it: read the next link first.
    pjmedia_codec_factory* factory = mgr->factory_list.next;
    while (factory != &mgr->factory_list) {
        pjmedia_codec_factory* const next = factory->next;
        factory->op->destroy();
        factory = next;
    }
    pj_mutex_destroy(mgr->mutex);
    pj_pool_release(mgr->pool);
}

} // namespace pjcompat
