// The fixed inputs of the conformance suite: the codecs under test with their rates and FFT
// sizes, deterministic test signals generated in code, and the 3D modes' response file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace conformance {

struct CodecCase {
    const char* id;       // as given to the codec manager and the `test` program
    unsigned rate;        // clock rate of the codec's default parameters
    unsigned fft_size;    // the mode's transform length; places the tones on exact bins
    bool conceals_unsent; // KWE: a frame the encoder did not send is concealed, not silent
    bool needs_hrir;      // 3D: hrir.wav must be in the current directory
};

std::span<const CodecCase> all_codecs();

enum class Input {
    speech,      // voiced pulses through two resonators, syllable envelope and pauses
    quiet_two,   // noise within +-2
    quiet_one,   // noise within +-1 alternating with stretches of exact zero
    clipping,    // a sine over-driven into +-32767 / -32768
    clicks,      // isolated impulses in silence
    square,      // a square wave
    two_tones,   // equal-amplitude tones on exact FFT bins of the mode
    three_tones, // the same with three tones
};

std::span<const Input> all_inputs();
std::string input_name(Input input);

// The samples of an input for a codec; the same arguments always give the same samples.
std::vector<int16_t> make_input(Input input, const CodecCase& codec);

// Writes a fixed 48 kHz 16-bit stereo response (a decaying, filtered impulse) as hrir.wav
// into dir.
void write_hrir(const std::filesystem::path& dir);

} // namespace conformance
