// The search of a call's recording for the frames a receiver should have played: exact frames,
// in order, each free to sit whole frames later than the one before (a jitter buffer's start-up
// delay, or a frame concealed in between).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The numbers of expected's frames of `frame` samples, from first on, that recorded does not
// hold: each is looked for up to 64 frames past where the one before was found. The last two
// frames (maybe still in a jitter buffer when the call ended) and those skip marks are not
// looked for.
std::vector<std::size_t> frames_missing(const std::vector<int16_t>& recorded,
                                        const std::vector<int16_t>& expected, std::size_t frame,
                                        std::size_t first, const std::vector<bool>& skip = {});
