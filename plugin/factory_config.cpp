// The "qelm" factory's configuration: which modes it registers with the codec manager, at what
// priorities, and where the 3D modes read their head-related impulse response. The 3D modes
// whose response cannot be read at registration are registered disabled, so that no call
// negotiates a codec that fails to open.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include <unistd.h>

#include "kwcodec/pjmedia_qelm.h"
#include "plugin/codec_factory.h"

namespace {

constexpr const char* kLogSender = "qelm";

// The configuration as the factory keeps it: the path in a buffer of its own. The defaults are
// made by the compiler, so that no code runs (and no page of the buffer is touched) at start-up.
struct StoredConfig {
    std::array<char, PJMEDIA_CODEC_QELM_MAX_PATH> hrir_path{};
    std::array<pjmedia_codec_qelm_mode_config, KW_MODE_COUNT> modes{};

    constexpr StoredConfig() {
        std::ranges::copy(std::string_view(PJMEDIA_CODEC_QELM_DEFAULT_HRIR_PATH),
                          hrir_path.begin());
        for (auto& mode : modes)
            mode = {PJ_TRUE, PJMEDIA_CODEC_QELM_DEFAULT_PRIORITY};
    }
};

// Taken by set_config (around the codec manager's calls, never the other way round) and for
// the moment of a copy of the path when a 3D codec opens; enum_info, which the manager calls
// during registration, reads codec_factory.registered_modes instead.
std::mutex config_mutex;
constinit StoredConfig stored_config;

unsigned enabled_modes(const StoredConfig& config) {
    unsigned modes = 0;
    for (int m = 0; m < KW_MODE_COUNT; ++m)
        if (config.modes[m].enabled != PJ_FALSE) modes |= 1U << m;
    return modes;
}

// Whether a 3D codec could open with the response now: the decoder reads and checks it.
int response_status(const char* path) {
    kw_decoder* decoder = nullptr;
    const int status = kw_decoder_create(KW_MODE_KWA48V63D, path, &decoder);
    kw_decoder_destroy(decoder);
    return status;
}

std::string codec_id_of(kw_mode mode) {
    kw_mode_info info{};
    kw_mode_get_info(mode, &info);
    return std::string(info.name) + "/" + std::to_string(info.sample_rate) + "/1";
}

// Gives every registered mode its configured priority, the 3D ones 0 when their response is
// checked here and cannot be read. Just after the factory's registration every codec has the
// manager's normal priority, in a list sorted by priority that sorting again leaves as it is: a
// mode configured with that priority is left alone then. Called with config_mutex held.
pj_status_t apply_priorities(pjmedia_codec_mgr* manager, ResponseCheck check,
                             bool just_registered) {
    const char* path = stored_config.hrir_path.data();
    int response = KW_OK;
    bool response_checked = false;
    for (int m = 0; m < KW_MODE_COUNT; ++m) {
        const auto mode = static_cast<kw_mode>(m);
        if ((codec_factory.registered_modes & (1U << m)) == 0) continue;
        pj_uint8_t priority = stored_config.modes[m].priority;
        kw_mode_info info{};
        kw_mode_get_info(mode, &info);
        if (info.needs_hrir != 0 && priority != PJMEDIA_CODEC_PRIO_DISABLED &&
            check == ResponseCheck::at_registration) {
            if (!response_checked) response = response_status(path);
            response_checked = true;
            if (response != KW_OK) {
                PJ_LOG(4, (kLogSender, "%s disabled: response file %s: %s", info.name, path,
                           kw_strerror(response)));
                priority = PJMEDIA_CODEC_PRIO_DISABLED;
            }
        }
        if (just_registered && priority == PJMEDIA_CODEC_PRIO_NORMAL) continue;
        const std::string id = codec_id_of(mode);
        pj_str_t id_text;
        const pj_status_t status =
            pjmedia_codec_mgr_set_codec_priority(manager, pj_cstr(&id_text, id.c_str()), priority);
        if (status != PJ_SUCCESS) return status;
    }
    return PJ_SUCCESS;
}

pj_status_t register_modes(pjmedia_codec_mgr* manager, ResponseCheck check) {
    codec_factory.registered_modes = enabled_modes(stored_config);
    const pj_status_t status = pjmedia_codec_mgr_register_factory(manager, &codec_factory.base);
    if (status != PJ_SUCCESS) return status;
    return apply_priorities(manager, check, true);
}

pj_status_t store(const pjmedia_codec_qelm_config& cfg) {
    if (cfg.hrir_path.slen < 0 || (cfg.hrir_path.slen > 0 && cfg.hrir_path.ptr == nullptr))
        return PJ_EINVAL;
    const auto length = static_cast<std::size_t>(cfg.hrir_path.slen);
    if (length >= PJMEDIA_CODEC_QELM_MAX_PATH) return PJ_ENAMETOOLONG;
    if (length > 0 && std::memchr(cfg.hrir_path.ptr, '\0', length) != nullptr) return PJ_EINVAL;
    if (length == 0) {
        std::strcpy(stored_config.hrir_path.data(), PJMEDIA_CODEC_QELM_DEFAULT_HRIR_PATH);
    } else {
        // The path may be the stored one itself, as get_config hands it out.
        std::memmove(stored_config.hrir_path.data(), cfg.hrir_path.ptr, length);
        stored_config.hrir_path[length] = '\0';
    }
    for (int m = 0; m < KW_MODE_COUNT; ++m)
        stored_config.modes[m] = cfg.mode[m];
    return PJ_SUCCESS;
}

} // namespace

pj_status_t register_configured_modes(pjmedia_codec_mgr* manager, ResponseCheck check) {
    const std::lock_guard lock(config_mutex);
    return register_modes(manager, check);
}

std::string configured_hrir_path() {
    const std::lock_guard lock(config_mutex);
    return stored_config.hrir_path.data();
}

std::string described_path(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    std::array<char, PJMEDIA_CODEC_QELM_MAX_PATH> directory{};
    if (::getcwd(directory.data(), directory.size()) == nullptr) return path;
    return path + " (in " + directory.data() + ")";
}

PJ_DEF(pj_status_t) pjmedia_codec_qelm_get_config(pjmedia_codec_qelm_config* cfg) {
    if (cfg == nullptr) return PJ_EINVAL;
    const std::lock_guard lock(config_mutex);
    cfg->hrir_path = pj_str(stored_config.hrir_path.data());
    for (int m = 0; m < KW_MODE_COUNT; ++m)
        cfg->mode[m] = stored_config.modes[m];
    return PJ_SUCCESS;
}

PJ_DEF(pj_status_t) pjmedia_codec_qelm_set_config(const pjmedia_codec_qelm_config* cfg) {
    if (cfg == nullptr) return PJ_EINVAL;
    const std::lock_guard lock(config_mutex);
    const pj_status_t stored = store(*cfg);
    if (stored != PJ_SUCCESS) return stored;
    if (codec_factory.endpt == nullptr) return PJ_SUCCESS; // registered by init
    pjmedia_codec_mgr* manager = pjmedia_endpt_get_codec_mgr(codec_factory.endpt);
    if (manager == nullptr) return PJ_EINVALIDOP;
    // An application's own configuration: the response is checked as at its registration.
    if (enabled_modes(stored_config) == codec_factory.registered_modes)
        return apply_priorities(manager, ResponseCheck::at_registration, false);
    // The codec manager lists a factory's codecs only when it registers: a new set of modes
    // takes a new registration. Codecs in use stay valid, since the factory keeps its pool.
    const pj_status_t status = pjmedia_codec_mgr_unregister_factory(manager, &codec_factory.base);
    if (status != PJ_SUCCESS) return status;
    return register_modes(manager, ResponseCheck::at_registration);
}
