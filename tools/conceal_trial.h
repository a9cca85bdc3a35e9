// One concealment trial: a KWA mode codes an input once, the same frames are lost, and two
// receivers stand in for them — the library's kw_conceal, and pjmedia's packet-loss concealment
// fed exactly as the plug-in feeds it — each compared with its own loss-free decode.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kwcodec/kwcodec.hpp"

struct pj_pool_factory;

namespace conceal_trial {

// Which frames a trial loses: each frame sent with a probability, or bursts of a fixed length.
struct LossPattern {
    std::string name;     // "random 5 %", "bursts of 3"
    double percent = 0;   // random losses; 0 for bursts
    int burst_frames = 0; // burst losses; 0 for random
};
// The patterns the table shows: random 5, 10 and 20 %, bursts of 2 to 5 frames.
std::vector<LossPattern> standard_patterns();

// One flag per frame (true: lost), drawn from the seed alone, so that every run and machine
// loses the same frames. Bursts start after gaps of 10 to 29 frames.
std::vector<bool> loss_flags(const LossPattern& pattern, std::size_t frames, uint64_t seed);

// Test inputs made here, without files: voiced speech with a gliding pitch, syllables and pauses;
// and plucked-string notes (a Karplus-Strong string per note, overlapping decays).
std::vector<int16_t> synthetic_speech(unsigned rate, double seconds);
std::vector<int16_t> synthetic_music(unsigned rate, double seconds);

// The two figures of a decode against the loss-free decode of the same receiver.
struct Figures {
    double lsd_db = 0;    // log-spectral distance, lower is better
    double segsnr_db = 0; // segmental SNR, higher is better
};

struct TrialResult {
    Figures library; // kw_conceal
    Figures pjmedia; // pjmedia_plc_generate
};

// The frames of one input coded in one mode: each frame's bytes (empty for a frame not sent).
struct CodedInput {
    kw_mode mode{};
    unsigned samples_per_frame = 0;
    std::vector<std::vector<uint8_t>> frames;
};
// Empty when the encoder cannot be made.
std::optional<CodedInput> code_input(kw_mode mode, std::span<const int16_t> input);

// Decodes the coded input with the losses, both ways, and measures both; pjmedia's concealment
// takes its memory from pools (the caller's, made after pj_init). Empty (with `error`) when a
// decoder or pjmedia's concealment cannot be made, or the input has no audible frame.
std::optional<TrialResult> run_trial(const CodedInput& coded, const std::vector<bool>& lost,
                                     pj_pool_factory& pools, std::string& error);

// The library's decode of the coded input with the losses (kw_conceal for a lost frame), for
// tests that pin it.
std::vector<int16_t> library_decode(const CodedInput& coded, const std::vector<bool>& lost);

} // namespace conceal_trial
