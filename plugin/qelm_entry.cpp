// The public entry points of the "qelm" codec factory, for applications that register their
// codecs themselves.
#include "kwcodec/pjmedia_qelm.h"

#include "plugin/codec_factory.h"

PJ_DEF(pj_status_t) pjmedia_codec_qelm_init(pjmedia_endpt* endpt) {
    if (endpt == nullptr) return PJ_EINVAL;
    return codec_factory_init(endpt, ResponseCheck::at_registration);
}

PJ_DEF(pj_status_t) pjmedia_codec_qelm_deinit(void) {
    return codec_factory_deinit();
}
