// pjlib for a test suite: pj_init, a caching pool and one pool from it, taken down again in the
// reverse order.
#pragma once

#include <pj/pool.h>

struct PjEnv {
    pj_caching_pool caching_pool{};
    pj_pool_t* pool = nullptr;

    // Fails the current test or suite set-up when pjlib or the pool cannot be set up.
    void start(const char* pool_name, pj_size_t initial_size = 4000, pj_size_t increment = 4000);
    void stop();
};
