// Input conditioning: any sound file libsndfile reads becomes 16-bit mono PCM at the codec's
// rate, mixed down and resampled (libsoxr, high quality) into a WAV file of its own, with a
// note for each conversion. A file that already has that form is left to the WAV player as is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What libsndfile reports about a sound file.
struct SoundFileInfo {
    unsigned rate = 0;
    unsigned channels = 0;
    int format = 0; // libsndfile's container and sample-encoding bits
};

// The file's form, or nothing when libsndfile cannot read it; when libsndfile itself cannot be
// loaded, `problem` says why.
std::optional<SoundFileInfo> probe_sound_file(const std::filesystem::path& path,
                                              std::string& problem);

// True when the WAV player can take the file as it is: a WAV file of 16-bit PCM (or A-law or
// µ-law, which the player expands itself), mono, at the codec's rate.
bool player_takes_as_is(const SoundFileInfo& info, unsigned codec_rate);

// The "Note: ..." lines announcing what converting the file for the codec does, in the order
// resampling, mixing down, sample format. None for a file that only needs a plain rewrite.
std::vector<std::string> conversion_notes(const SoundFileInfo& info, unsigned codec_rate);

// How convert_for_codec's answer starts when writing the output failed (a full disk).
inline constexpr std::string_view kConvertedWriteFailure = "cannot write the converted audio";

// Writes the audio of input as a 16-bit mono WAV file at codec_rate into output (an existing
// file, overwritten). Empty on success, else what went wrong in plain words. not_numbers counts
// the samples that were NaN, taken as silence.
std::string convert_for_codec(const std::filesystem::path& input, unsigned codec_rate,
                              const std::filesystem::path& output, std::uint64_t& not_numbers);
