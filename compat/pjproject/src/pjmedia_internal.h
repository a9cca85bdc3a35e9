// Hooks between the pjmedia parts of the compatibility layer; not part of the public headers.
#pragma once

#include <pjmedia/codec.h>

namespace pjcompat {

// An empty codec manager with its own pool "codec-mgr" and recursive mutex.
pj_status_t codec_mgr_create(pj_pool_factory* pf, pjmedia_codec_mgr** p_mgr);
// Calls every registered factory's destroy in registration order, then releases the manager.
void codec_mgr_destroy(pjmedia_codec_mgr* mgr);

} // namespace pjcompat
