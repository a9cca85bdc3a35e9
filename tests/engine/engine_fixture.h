// Shared set-up of the engine tests: a pjlib pool for engine_init, a scratch directory holding a
// valid hrir.wav for the 3D modes, and a release of the global engine after every test.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "engine/engine_state.h"
#include "support/pj_env.h"
#include "support/scratch_dir.h"

class EngineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void TearDown() override { engine_release(); }

    // Configures the engine; pool comes from the fixture.
    static void configure(const char* name, int32_t rate) { engine_init(rate, name, pj_.pool); }
    // True when the spatial renderer can read the fixture's hrir.wav (it is not a stub).
    static bool spatial_available();
    // True when no buffer, plan or channel of any mode is left.
    static bool engine_is_empty();

    static PjEnv pj_;
    static std::unique_ptr<ScratchDir> scratch_dir_;
};
