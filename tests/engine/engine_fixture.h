// Shared set-up of the engine tests: an encoder and a decoder state of the test's own, configured
// from a mode table row (3D decoders with the impulse hrir.wav of a scratch directory).
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "decoder/decoder_state.h"
#include "encoder/encoder_state.h"
#include "support/scratch_dir.h"

class EngineTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // Configures both sides for the named mode (and the 3D response); the first failing
    // kw_status, or KW_OK.
    int configure(const char* name);
    // True when no buffer, plan or filter of any mode is left on either side.
    bool is_empty() const;

    EncoderState encoder;
    DecoderState decoder;
    static std::unique_ptr<ScratchDir> scratch_dir_;
};
