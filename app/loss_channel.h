// The lossy channel kwdec puts between the file and the decoder: no loss, a seeded random loss
// of a given percentage of frames, or a pattern of lost frames read from a file. The decision
// for frame i depends only on the seed (or the pattern) and i, so every run with the same
// arguments loses the same frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class LossChannel {
  public:
    // A channel that loses nothing.
    LossChannel() = default;
    // Loses each frame with probability percent / 100 (0 to 100), drawn from a generator of
    // this program's own seeded with seed.
    static LossChannel random(double percent, std::uint64_t seed);
    // Loses frame i when lost[i] is set; frames past the pattern's end are not lost.
    static LossChannel pattern(std::vector<bool> lost);

    // Whether the next frame of the stream is lost; called once for every frame in order.
    bool next_frame_lost();

    // The number of frames a pattern speaks for; 0 for the other channels.
    std::size_t pattern_size() const { return pattern_.size(); }

  private:
    enum class Kind { none, random, pattern };
    Kind kind_ = Kind::none;
    double probability_ = 0.0;
    std::uint64_t state_ = 0;
    std::vector<bool> pattern_;
    std::size_t frame_ = 0;
};

// Reads a loss pattern: one line per frame, "1" for a lost frame and "0" for one that arrives
// (a line may end in CR LF, and the last line feed may be left out). Empty with the reason in
// error when a line holds anything else.
std::optional<std::vector<bool>> parse_loss_pattern(std::string_view text, std::string& error);
