// Shared set-up of the decoder tests: the modes, builders for frames of the configured mode from
// lists of codes, and a fixture that owns a scratch directory with an impulse hrir.wav for the 3D
// modes.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/decoder_state.h"
#include "support/scratch_dir.h"

namespace decoder_test {

// Parameterised tests run over the rows of the mode table.
using Mode = ModeInfo;

inline const ModeInfo& mode_named(const char* name) {
    return *mode_by_name(name);
}

// One record of the pair or quad pass: the picked bin's offset and its magnitude code.
struct Record {
    uint32_t offset = 0;
    uint32_t magnitude = 0;
};

// The codes of one frame; lists shorter than the mode's counts are padded with zero codes.
struct FrameCodes {
    std::vector<uint32_t> positions = {}, amplitudes = {}, phases = {}, groups = {};
    std::vector<Record> records = {}; // pair records first, then quad records, in stream order
    std::vector<uint32_t> energies = {};
};

// The number of pair and quad records of a frame of the configured mode.
int32_t pair_record_count(DecoderState& engine);
int32_t quad_record_count(DecoderState& engine);

// The codes as the fields of a frame of the configured mode.
FrameFields frame_fields(DecoderState& engine, const FrameCodes& codes);
// A frame of frame_bytes bytes for the configured mode (a KWE frame gets header byte 0xA5), laid
// out by put_frame.
std::vector<uint8_t> build_frame(DecoderState& engine, const FrameCodes& codes);
// The same frame laid out field by field, one bit at a time, from the format's description.
std::vector<uint8_t> reference_frame(DecoderState& engine, const FrameCodes& codes);

// Clears the synthesis spectrum, rebuilds it from `frame` and returns a copy of it.
std::vector<std::complex<double>> rebuilt_spectrum(DecoderState& engine,
                                                   const std::vector<uint8_t>& frame);

class DecoderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // Configures the test's engine (3D modes with the scratch directory's hrir.wav) and fails
    // the test when the mode cannot be set up.
    void configure(const ModeInfo& mode);
    void configure(const char* name) { configure(mode_named(name)); }

    DecoderState engine;
    static std::unique_ptr<ScratchDir> scratch_dir_;
};

} // namespace decoder_test
