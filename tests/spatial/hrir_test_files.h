// Response files for the spatial tests, on the shared WAV builder, and a fixture that runs each
// test in a private temporary directory (hrir.wav is looked up in the current directory).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/decoder_state.h"
#include "spatial/spatial.h"
#include "support/scratch_dir.h"
#include "support/wav_bytes.h"

namespace spatial_test {

// A response file as the 3D modes read it: stereo, 48 kHz, 16-bit PCM.
struct HrirFile : WavBytes {
    HrirFile() {
        channels = 2;
        sample_rate = 48000;
    }
    explicit HrirFile(WavBytes file) : WavBytes(std::move(file)) {}
};

// Stereo frames whose left sample of frame k is left(k) and right sample right(k).
template <class Left, class Right>
std::vector<int16_t> stereo_frames(std::size_t frames, Left left, Right right) {
    std::vector<int16_t> samples;
    for (std::size_t k = 0; k < frames; ++k) {
        samples.push_back(static_cast<int16_t>(left(k)));
        samples.push_back(static_cast<int16_t>(right(k)));
    }
    return samples;
}

// A distinct, non-zero left value for every frame (the right channel is its negation).
inline int16_t left_ramp(std::size_t k) {
    return static_cast<int16_t>(1000 + k * 7 % 20000);
}

// A data chunk of no samples that ends the file. A LIST chunk ahead of it takes the file past the
// 44 bytes a bare header would have: such a short file is refused before it is read.
inline HrirFile empty_data_file() {
    HrirFile file;
    file.chunks_before_data = {{"LIST", {'I', 'N', 'F', 'O'}}};
    return file;
}

inline HrirFile impulse_file() {
    return HrirFile(impulse_hrir(64));
}

inline void write_hrir(const HrirFile& file) {
    write_bytes("hrir.wav", file.bytes());
}

// Runs a test in a fresh temporary directory, with an engine of its own.
class InTempDir : public ::testing::Test {
  protected:
    void SetUp() override { dir_.emplace("spatial-"); }
    void TearDown() override { dir_.reset(); }

    DecoderState engine;

  private:
    std::optional<ScratchDir> dir_;
};

} // namespace spatial_test
