// Shared set-up of the decoder tests: the modes, a writer that packs frames in the decoder's bit
// order, a builder for frames of the configured mode from lists of codes, and a fixture that owns
// a pjlib pool and a scratch directory with an impulse hrir.wav for the 3D modes.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine_state.h"
#include "support/pj_env.h"
#include "support/scratch_dir.h"

namespace decoder_test {

struct Mode {
    const char* name;
    int32_t rate;
};

inline constexpr Mode kAllModes[] = {
    {"KWAV6", 8000},      {"KWEV6", 8000},       {"KWA8V6", 8000},   {"KWA16V6", 16000},
    {"KWA16V6HQ", 16000}, {"KWA32V6", 32000},    {"KWA48V6", 48000}, {"KWA48V6HQ", 48000},
    {"KWA48V63D", 48000}, {"KWA48V6HQ3D", 48000}};

inline void PrintTo(const Mode& mode, std::ostream* os) {
    *os << mode.name;
}

// Packs fields most significant bit first, stream bit p in bit (p mod 8) of byte p / 8.
class BitWriter {
  public:
    explicit BitWriter(std::size_t bytes) : bytes_(bytes, 0) {}
    void put(uint32_t value, int32_t bits) {
        for (int32_t i = bits - 1; i >= 0; --i) {
            if (((value >> i) & 1u) != 0)
                bytes_.at(position_ / 8) |= uint8_t(1u << (position_ % 8));
            ++position_;
        }
    }
    std::size_t position() const { return position_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    std::size_t position_ = 0;
};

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
int32_t pair_record_count();
int32_t quad_record_count();

// A frame of frame_bytes bytes for the configured mode (a KWE frame gets header byte 0xA5).
std::vector<uint8_t> build_frame(const FrameCodes& codes);

// Clears synthesis_spectrum, rebuilds it from `frame` and returns a copy of it.
std::vector<std::complex<double>> rebuilt_spectrum(const std::vector<uint8_t>& frame);

class DecoderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void TearDown() override { engine_release(); }

    // Configures the engine and fails the test when the mode cannot be set up.
    static void configure(const Mode& mode);

    static PjEnv pj_;
    static std::unique_ptr<ScratchDir> scratch_dir_;
};

} // namespace decoder_test
