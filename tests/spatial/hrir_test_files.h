// Small WAV files for the spatial tests, built byte by byte so that every header field, chunk and
// size can be set to the case under test, and a fixture that runs each test in a private
// temporary directory (hrir.wav is looked up in the current directory).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine_state.h"
#include "spatial/spatial.h"

namespace spatial_test {

// Appends little-endian values and tags (each grows the vector first, then writes in place).
inline void put_bytes(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
    const std::size_t at = out.size();
    out.resize(at + bytes.size());
    std::size_t i = at;
    for (uint8_t b : bytes)
        out[i++] = b;
}
inline void put16(std::vector<uint8_t>& out, uint32_t v) {
    put_bytes(out, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
}
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
inline void put_tag(std::vector<uint8_t>& out, const char* tag) {
    put_bytes(out, {static_cast<uint8_t>(tag[0]), static_cast<uint8_t>(tag[1]),
                    static_cast<uint8_t>(tag[2]), static_cast<uint8_t>(tag[3])});
}

struct Chunk {
    std::string id;
    std::vector<uint8_t> body; // written with its pad byte when odd-sized
};

struct HrirFile {
    uint16_t audio_format = 1;
    uint16_t channels = 2;
    uint32_t sample_rate = 48000;
    uint16_t bits = 16;
    std::vector<uint8_t> format_extension; // after the 16 standard bytes; padded when odd
    std::vector<Chunk> chunks_before_data;
    std::vector<int16_t> samples;               // interleaved, left first
    std::optional<uint32_t> declared_data_size; // default: the samples' byte count
    std::vector<uint8_t> after_data;            // raw bytes after the samples

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        out.reserve(1024 + samples.size() * 2 + after_data.size() + format_extension.size());
        put_tag(out, "RIFF");
        put32(out, 0); // patched below
        put_tag(out, "WAVE");
        put_tag(out, "fmt ");
        put32(out, static_cast<uint32_t>(16 + format_extension.size()));
        put16(out, audio_format);
        put16(out, channels);
        put32(out, sample_rate);
        put32(out, sample_rate * channels * bits / 8);
        put16(out, channels * bits / 8);
        put16(out, bits);
        out.insert(out.end(), format_extension.begin(), format_extension.end());
        if (format_extension.size() % 2 != 0) out.push_back(0);
        for (const auto& chunk : chunks_before_data) {
            put_tag(out, chunk.id.c_str());
            put32(out, static_cast<uint32_t>(chunk.body.size()));
            out.insert(out.end(), chunk.body.begin(), chunk.body.end());
            if (chunk.body.size() % 2 != 0) out.push_back(0);
        }
        put_tag(out, "data");
        put32(out, declared_data_size.value_or(static_cast<uint32_t>(samples.size() * 2)));
        for (int16_t s : samples)
            put16(out, static_cast<uint16_t>(s));
        out.insert(out.end(), after_data.begin(), after_data.end());
        const auto riff_size = static_cast<uint32_t>(out.size() - 8);
        for (int i = 0; i < 4; ++i)
            out[4 + i] = static_cast<uint8_t>(riff_size >> (8 * i));
        return out;
    }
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
    HrirFile file;
    file.samples = stereo_frames(
        64, [](std::size_t k) { return k == 0 ? 32767 : 0; }, [](std::size_t) { return 0; });
    return file;
}

inline void write_bytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline void write_hrir(const HrirFile& file) {
    write_bytes("hrir.wav", file.bytes());
}

// Runs a test in a fresh temporary directory and leaves the engine empty afterwards.
class InTempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_dir_ = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "spatial-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        engine_release();
        spatial_release();
        std::filesystem::current_path(previous_dir_);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;

  private:
    std::filesystem::path previous_dir_;
};

} // namespace spatial_test
