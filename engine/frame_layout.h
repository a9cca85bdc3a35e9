// The layout of a coded frame, for every mode: which fields follow each other, how wide each is,
// and the constants the layout itself fixes (the record offsets, the bands of the energy words).
// The mode's row of the mode table gives the counts and widths.
#pragma once

#include <cstdint>

// A group record picks one bin of a pair (1 offset bit) or of a quad (2 offset bits).
inline constexpr int32_t kPairOffsetBits = 1;
inline constexpr int32_t kQuadOffsetBits = 2;

// The energy words of EnergyWords::whole_and_two_bands: bins 1..191 and 192..639.
inline constexpr int32_t kLowBandEnd = 192;
inline constexpr int32_t kHighBandEnd = 640;
// An energy word is 32 bits, sent most significant byte first.
inline constexpr int32_t kEnergyWordBits = 32;
