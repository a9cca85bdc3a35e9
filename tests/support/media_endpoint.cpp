// pjlib and a pjmedia endpoint with the codecs an application registers, taken down in the
// reverse order.
#include "support/media_endpoint.h"

#include <gtest/gtest.h>

#include <kwcodec/pjmedia_qelm.h>
#include <pjmedia-codec.h>

MediaEndpoint::MediaEndpoint(int log_level) {
    // The log level is set first, so it also covers the messages pj_init prints.
    pj_log_set_level(log_level);
    EXPECT_EQ(pj_init(), PJ_SUCCESS);
    pj_caching_pool_init(&cp_, &pj_pool_factory_default_policy, 0);
    // The events pool comes from the caching pool, so it must be released before that pool is
    // destroyed.
    events_pool_ = pj_pool_create(&cp_.factory, "events", 1000, 1000, nullptr);
    EXPECT_EQ(pjmedia_event_mgr_create(events_pool_, 0, nullptr), PJ_SUCCESS);
    EXPECT_EQ(pjmedia_endpt_create(&cp_.factory, nullptr, 0, &endpt_), PJ_SUCCESS);
    EXPECT_EQ(pjmedia_codec_register_audio_codecs(endpt_, nullptr), PJ_SUCCESS);
    EXPECT_EQ(pjmedia_codec_qelm_init(endpt_), PJ_SUCCESS);
}

MediaEndpoint::~MediaEndpoint() {
    // Teardown runs in the reverse order of the constructor, ending with pj_shutdown.
    pjmedia_endpt_destroy(endpt_);
    pjmedia_event_mgr_destroy(nullptr);
    pj_pool_release(events_pool_);
    pj_caching_pool_destroy(&cp_);
    pj_shutdown();
}

void MediaEndpoint::poll_for(unsigned ms) const {
    pj_ioqueue_t* ioqueue = pjmedia_endpt_get_ioqueue(endpt_);
    pj_timestamp start;
    pj_get_timestamp(&start);
    for (;;) {
        pj_timestamp now;
        pj_get_timestamp(&now);
        const pj_uint32_t elapsed = pj_elapsed_msec(&start, &now);
        // With ms equal to 0 the method returns at once, without polling.
        if (elapsed >= ms) return;
        // Each poll waits at most the time still left; a poll that returns early on I/O goes round
        // the loop again.
        const pj_time_val timeout = {0, static_cast<long>(ms - elapsed)};
        pj_ioqueue_poll(ioqueue, &timeout);
    }
}
