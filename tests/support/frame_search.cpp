// The in-order search of a recording for exact frames.
#include "support/frame_search.h"

#include <algorithm>

std::vector<std::size_t> frames_missing(const std::vector<int16_t>& recorded,
                                        const std::vector<int16_t>& expected, std::size_t frame,
                                        std::size_t first, const std::vector<bool>& skip) {
    const std::size_t recorded_frames = recorded.size() / frame;
    const std::size_t expected_frames = expected.size() / frame;
    std::vector<std::size_t> missing;
    std::size_t next = 0;
    // The last two expected frames are never looked for: with 10 frames, j stops at 7.
    for (std::size_t j = first; j + 2 < expected_frames; ++j) {
        if (j < skip.size() && skip[j]) continue;
        const auto want = expected.begin() + static_cast<std::ptrdiff_t>(j * frame);
        bool found = false;
        // The search starts just past the previous match, so frames must appear in order, and it
        // gives up after 64 recorded frames.
        for (std::size_t k = next; k < recorded_frames && k < next + 64 && !found; ++k) {
            found = std::equal(want, want + static_cast<std::ptrdiff_t>(frame),
                               recorded.begin() + static_cast<std::ptrdiff_t>(k * frame));
            if (found) next = k + 1;
        }
        // A missing frame leaves next unchanged, so the following frame is searched from the same
        // place.
        if (!found) missing.push_back(j);
    }
    return missing;
}
