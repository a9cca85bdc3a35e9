// WAV files for the tests, built byte by byte so that every header field, chunk and size can be
// set to the case under test: little-endian appenders, a RIFF/WAVE builder and file writers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Append little-endian values and four-character tags.
void put16(std::vector<uint8_t>& out, uint32_t v);
void put32(std::vector<uint8_t>& out, uint32_t v);
void put_tag(std::vector<uint8_t>& out, const char* tag);

struct WavChunk {
    std::string id;
    std::vector<uint8_t> body; // written with its pad byte when odd-sized
};

// A 16-bit (by default) PCM file; the RIFF size always matches the bytes built.
struct WavBytes {
    uint16_t audio_format = 1;
    uint16_t channels = 1;
    uint32_t sample_rate = 8000;
    uint16_t bits = 16;
    std::vector<uint8_t> format_extension; // after the 16 standard bytes; padded when odd
    std::vector<WavChunk> chunks_before_data;
    std::vector<int16_t> samples;               // interleaved, left first
    std::optional<uint32_t> declared_data_size; // default: the samples' byte count
    std::vector<uint8_t> after_data;            // raw bytes after the samples

    std::vector<uint8_t> bytes() const;
};

void write_bytes(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// What a 16-bit PCM file holds: its format and the samples of its data chunk (empty when the
// file has none).
struct WavData {
    unsigned rate = 0;
    unsigned channels = 0;
    std::vector<int16_t> samples;
};
WavData read_wav(const std::filesystem::path& path);

// A canonical 16-bit PCM file of the given samples.
void write_wav(const std::filesystem::path& path, unsigned rate, unsigned channels,
               const std::vector<int16_t>& samples);

// A stereo 48 kHz response of `frames` frames: a full-scale impulse in the left channel, so the
// 3D modes configure and pass the decoded spectrum through with a gain of 32767 / 24576.
WavBytes impulse_hrir(std::size_t frames);
void write_impulse_hrir(const std::filesystem::path& path, std::size_t frames);
