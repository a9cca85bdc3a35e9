// The format chunk of a WAV file as the layer's WAV player and the hrir.wav loader see it,
// read without decoding any audio, for messages about files that could not be used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

struct WavFormatChunk {
    uint16_t format_tag = 0; // 1 = PCM, 6 = A-law, 7 = µ-law, 0xFFFE = extensible
    unsigned channels = 0;
    unsigned rate = 0;
    unsigned bits = 0;
};

// The format chunk of a RIFF/WAVE file; nothing when the file cannot be read or is no WAV.
std::optional<WavFormatChunk> read_wav_format(const std::filesystem::path& path);

// What is wrong with the header of a RIFF/WAVE file that was refused, in a few words ("the data
// chunk comes before the format chunk", "a format chunk of 4294967295 bytes", "a sample rate of
// 4000000000 Hz"); nothing when the header looks sound or the file is no RIFF/WAVE file at all.
std::optional<std::string> wav_header_problem(const std::filesystem::path& path);

// The audio a WAV file's data chunk promises and the bytes the file holds of it.
struct WavDataExtent {
    uint64_t declared = 0;
    uint64_t present = 0;
};

// For a WAV file that ends before the audio its header promises (cut short, or a header that
// claims too much), how much is promised and present; nothing for a whole file or no WAV file.
std::optional<WavDataExtent> wav_data_cut_short(const std::filesystem::path& path);
