// Probes an input file once: its WAV header in one reading, and libsndfile's view only of a file
// that is not already in the codec's form, so that a plain input never loads libsndfile.
#include "app/input_description.h"

#include <cstdint>

namespace {

// The form the player takes as it is, from the format chunk alone.
bool plainly_playable(const std::optional<WavFormatChunk>& format, unsigned codec_rate) {
    if (!format || format->channels != 1 || format->rate != codec_rate) return false;
    constexpr uint16_t kPcm = 1, kAlaw = 6, kUlaw = 7;
    return (format->format_tag == kPcm && format->bits == 16) ||
           ((format->format_tag == kAlaw || format->format_tag == kUlaw) && format->bits == 8);
}

} // namespace

bool InputDescription::needs_conversion(unsigned codec_rate) const {
    return !plain && sound && !player_takes_as_is(*sound, codec_rate);
}

InputDescription describe_input(const std::filesystem::path& path, unsigned codec_rate) {
    InputDescription input;
    input.path = path;
    input.header = read_wav_header(path);
    input.plain = plainly_playable(input.header.format, codec_rate);
    if (!input.plain) input.sound = probe_sound_file(path, input.library_problem);
    return input;
}

void probe_plain_input(InputDescription& input) {
    if (!input.sound) input.sound = probe_sound_file(input.path, input.library_problem);
}
