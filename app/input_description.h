// What an input file is, probed once before it is opened: its WAV header as the player sees it
// and, when that does not show the codec's form, libsndfile's view. Opening, converting and every
// message about the input take this description instead of reading the file again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/input_conditioning.h"
#include "app/wav_header.h"

struct InputDescription {
    std::filesystem::path path; // the file to open: the input itself, or its copy of a pipe
    WavHeader header; // format chunk (format, rate, channels), audio length, what is wrong
    // A WAV file of 16-bit PCM (or A-law or µ-law), mono, at the codec's rate: the player takes
    // it as it is, told from the format chunk alone, so libsndfile is not loaded for it.
    bool plain = false;
    // libsndfile's view (rate, channels, container and encoding), probed only when the file is
    // not plain; nothing when libsndfile cannot read it, and library_problem then says why when
    // libsndfile itself could not be loaded.
    std::optional<SoundFileInfo> sound;
    std::string library_problem;

    // Whether the audio must be converted for the codec before the player can take it.
    bool needs_conversion(unsigned codec_rate) const;
};

// Probes path for a codec running at codec_rate.
InputDescription describe_input(const std::filesystem::path& path, unsigned codec_rate);

// libsndfile's view of a plain file as well, for a plain file the player refused for its layout
// (an odd chunk's pad byte...), whose audio a rewritten copy may still give.
void probe_plain_input(InputDescription& input);
