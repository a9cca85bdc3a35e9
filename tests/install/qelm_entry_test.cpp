// The plug-in's public entry point, as an application on its own pjproject uses it: the
// "qelm" factory registers every KW mode with an endpoint without the programs' registration
// function (so no G.711 from it), a second init does nothing, and deinit takes the modes away.
#include <gtest/gtest.h>

#include "kwcodec/kwcodec.h"
#include "kwcodec/pjmedia_qelm.h"

namespace {

class QelmEntryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(pj_init(), PJ_SUCCESS);
        pj_caching_pool_init(&cp_, &pj_pool_factory_default_policy, 0);
        ASSERT_EQ(pjmedia_endpt_create(&cp_.factory, nullptr, 1, &endpt_), PJ_SUCCESS);
    }
    void TearDown() override {
        pjmedia_endpt_destroy(endpt_);
        pj_caching_pool_destroy(&cp_);
        pj_shutdown();
    }

    unsigned codecs_named(const char* id) const {
        pj_str_t text;
        unsigned count = 32;
        const pjmedia_codec_info* found[32];
        if (pjmedia_codec_mgr_find_codecs_by_id(pjmedia_endpt_get_codec_mgr(endpt_),
                                                pj_cstr(&text, id), &count, found,
                                                nullptr) != PJ_SUCCESS)
            return 0;
        return count;
    }

    pj_caching_pool cp_{};
    pjmedia_endpt* endpt_ = nullptr;
};

TEST_F(QelmEntryTest, RegistersTheKwModesOnlyAndUnregistersThem) {
    EXPECT_EQ(pjmedia_codec_qelm_init(nullptr), PJ_EINVAL);
    ASSERT_EQ(pjmedia_codec_qelm_init(endpt_), PJ_SUCCESS);
    ASSERT_EQ(pjmedia_codec_qelm_init(endpt_), PJ_SUCCESS);
    EXPECT_EQ(codecs_named(""), static_cast<unsigned>(KW_MODE_COUNT));
    EXPECT_EQ(codecs_named("KWA48V6HQ3D/48000"), 1u);
    EXPECT_EQ(codecs_named("PCMU"), 0u);

    EXPECT_EQ(pjmedia_codec_qelm_deinit(), PJ_SUCCESS);
    EXPECT_EQ(codecs_named(""), 0u);
    EXPECT_EQ(pjmedia_codec_qelm_deinit(), PJ_SUCCESS);
}

} // namespace
