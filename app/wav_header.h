// The header of a WAV file as the layer's WAV player and the hrir.wav loader see it, read once
// without decoding any audio: its format chunk, what is wrong with it, whether the file ends early.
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

// The audio a WAV file's data chunk promises and the bytes the file holds of it.
struct WavDataExtent {
    uint64_t declared = 0;
    uint64_t present = 0;
};

// What the programs read of a WAV file's header, from one opening of the file.
struct WavHeader {
    // The format chunk of a RIFF/WAVE file, found by walking the chunks the way the player
    // does; nothing when the file cannot be read or is no WAV.
    std::optional<WavFormatChunk> format;
    // What is wrong with the header of a RIFF/WAVE file, in a few words ("the data chunk comes
    // before the format chunk", "a format chunk of 4294967295 bytes", "a sample rate of
    // 4000000000 Hz"); nothing when the header looks sound or the file is no RIFF/WAVE file. It
    // only explains a file that was refused: the player takes some headers this finds fault with.
    std::optional<std::string> problem;
    // The audio the data chunk promises and the bytes the file holds of it; nothing when the
    // walk over the chunks meets no data chunk.
    std::optional<WavDataExtent> data;

    // For a WAV file that ends before the audio its header promises (cut short, or a header
    // that claims too much), how much is promised and present; nothing for a whole file.
    std::optional<WavDataExtent> cut_short() const {
        return data && data->present < data->declared ? data : std::nullopt;
    }
};

WavHeader read_wav_header(const std::filesystem::path& path);
