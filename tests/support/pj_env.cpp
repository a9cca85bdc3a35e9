// Start and stop of the tests' pjlib environment.
#include "support/pj_env.h"

#include <gtest/gtest.h>
#include <pj/types.h>

void PjEnv::start(const char* pool_name, pj_size_t initial_size, pj_size_t increment) {
    // An ASSERT here returns from start at once, leaving pool null, which stop checks for before
    // releasing it.
    ASSERT_EQ(pj_init(), PJ_SUCCESS);
    pj_caching_pool_init(&caching_pool, nullptr, 0);
    pool = pj_pool_create(&caching_pool.factory, pool_name, initial_size, increment, nullptr);
    ASSERT_NE(pool, nullptr);
}

void PjEnv::stop() {
    // The pool goes back to the caching pool before that is destroyed, and pjlib is shut down
    // last.
    if (pool != nullptr) pj_pool_release(pool);
    pool = nullptr;
    pj_caching_pool_destroy(&caching_pool);
    pj_shutdown();
}
