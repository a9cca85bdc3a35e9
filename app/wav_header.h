// The format chunk of a WAV file as the layer's WAV player and the hrir.wav loader see it,
// read without decoding any audio, for messages about files that could not be used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

struct WavFormatChunk {
    uint16_t format_tag = 0; // 1 = PCM, 6 = A-law, 7 = µ-law, 0xFFFE = extensible
    unsigned channels = 0;
    unsigned rate = 0;
    unsigned bits = 0;
};

// The format chunk of a RIFF/WAVE file; nothing when the file cannot be read or is no WAV.
std::optional<WavFormatChunk> read_wav_format(const std::filesystem::path& path);
