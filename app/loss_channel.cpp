// The seeded lossy channel and the loss-pattern reader. The generator is SplitMix64, small and
// fixed here so that a seed gives the same lost frames on every machine and in every release.
#include "app/loss_channel.h"

namespace {

std::uint64_t splitmix64(std::uint64_t& state) {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// A uniform value in [0, 1) from the top 53 bits.
double uniform(std::uint64_t& state) {
    return static_cast<double>(splitmix64(state) >> 11) * 0x1.0p-53;
}

} // namespace

LossChannel LossChannel::random(double percent, std::uint64_t seed) {
    LossChannel channel;
    channel.kind_ = Kind::random;
    channel.probability_ = percent / 100.0;
    channel.state_ = seed;
    return channel;
}

LossChannel LossChannel::pattern(std::vector<bool> lost) {
    LossChannel channel;
    channel.kind_ = Kind::pattern;
    channel.pattern_ = std::move(lost);
    return channel;
}

bool LossChannel::next_frame_lost() {
    const std::size_t frame = frame_++;
    switch (kind_) {
    case Kind::random:
        return uniform(state_) < probability_;
    case Kind::pattern:
        return frame < pattern_.size() && pattern_[frame];
    case Kind::none:
        break;
    }
    return false;
}

std::optional<std::vector<bool>> parse_loss_pattern(std::string_view text, std::string& error) {
    std::vector<bool> lost;
    std::size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line != "0" && line != "1") {
            error = "line " + std::to_string(line_number) + " is not 0 or 1";
            return std::nullopt;
        }
        lost.push_back(line == "1");
    }
    return lost;
}
