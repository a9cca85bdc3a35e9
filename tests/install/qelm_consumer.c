/* A pjmedia application built against the installed plug-in, as a user would build one: it
 * registers pjmedia's own codecs and then the "qelm" factory with a media endpoint, sets its
 * configuration back as it gets it, lists the codecs the codec manager now offers, and fails
 * unless all ten KW codecs are among them next to pjmedia's G.711. */
#include <stdio.h>
#include <string.h>

#include <pjlib.h>
#include <pjmedia.h>
#include <pjmedia-codec.h>
#include <kwcodec/pjmedia_qelm.h>

static const char* const kw_names[] = {"KWEV6",     "KWAV6",      "KWA8V6",    "KWA16V6",
                                       "KWA32V6",   "KWA48V6",    "KWA16V6HQ", "KWA48V6HQ",
                                       "KWA48V63D", "KWA48V6HQ3D"};

static int offers(const pjmedia_codec_info* info, unsigned count, const char* name) {
    for (unsigned i = 0; i < count; ++i) {
        if (pj_strcmp2(&info[i].encoding_name, name) == 0) return 1;
    }
    return 0;
}

int main(void) {
    pj_log_set_level(1);
    if (pj_init() != PJ_SUCCESS) return 1;
    pj_caching_pool cp;
    pj_caching_pool_init(&cp, &pj_pool_factory_default_policy, 0);
    pjmedia_endpt* endpt = NULL;
    int failed = pjmedia_endpt_create(&cp.factory, NULL, 1, &endpt) != PJ_SUCCESS ||
                 pjmedia_codec_register_audio_codecs(endpt, NULL) != PJ_SUCCESS ||
                 pjmedia_codec_qelm_init(endpt) != PJ_SUCCESS;
    pjmedia_codec_qelm_config qelm_config;
    if (!failed && (pjmedia_codec_qelm_get_config(&qelm_config) != PJ_SUCCESS ||
                    pjmedia_codec_qelm_set_config(&qelm_config) != PJ_SUCCESS)) {
        fprintf(stderr, "qelm consumer: the configuration was refused\n");
        failed = 1;
    }
    pjmedia_codec_info info[PJMEDIA_CODEC_MGR_MAX_CODECS];
    unsigned count = PJ_ARRAY_SIZE(info);
    if (!failed && pjmedia_codec_mgr_enum_codecs(pjmedia_endpt_get_codec_mgr(endpt), &count, info,
                                                 NULL) != PJ_SUCCESS) {
        failed = 1;
    }
    if (!failed) {
        for (unsigned i = 0; i < count; ++i) {
            printf("%.*s/%u/%u pt %u\n", (int)info[i].encoding_name.slen, info[i].encoding_name.ptr,
                   info[i].clock_rate, info[i].channel_cnt, info[i].pt);
        }
        for (unsigned i = 0; i < PJ_ARRAY_SIZE(kw_names); ++i) {
            if (!offers(info, count, kw_names[i])) {
                fprintf(stderr, "qelm consumer: %s is not offered\n", kw_names[i]);
                failed = 1;
            }
        }
        if (!offers(info, count, "PCMU") || !offers(info, count, "PCMA")) {
            fprintf(stderr, "qelm consumer: pjmedia's G.711 is not offered\n");
            failed = 1;
        }
    }
    if (endpt != NULL) pjmedia_endpt_destroy(endpt);
    pj_caching_pool_destroy(&cp);
    pj_shutdown();
    return failed;
}
