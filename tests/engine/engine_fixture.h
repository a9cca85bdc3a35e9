// Shared set-up of the engine tests: an engine record of the test's own, configured from a mode
// table row (3D modes with the impulse hrir.wav of a scratch directory), released after the test.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "engine/engine_state.h"
#include "support/scratch_dir.h"

class EngineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // Configures the engine for the named mode (and the 3D response); the mode's kw_status.
    int configure(const char* name);
    // True when no buffer, plan or channel of any mode is left.
    bool engine_is_empty() const;

    EngineState engine;
    static std::unique_ptr<ScratchDir> scratch_dir_;
};
