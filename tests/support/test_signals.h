// Signals for the tests that carry audio end to end: voiced sound with a gliding pitch and
// syllable-like loudness over a faint noise floor, so that no frame is digital silence and the
// variable-rate codec finds frames worth sending throughout.
#pragma once

#include <cstdint>
#include <vector>

std::vector<int16_t> voiced_speech(unsigned rate, double seconds);

// A steady 440 Hz sine at a quarter of full scale: input for tests of the programs' handling,
// where what is coded does not matter.
std::vector<int16_t> sine_440(unsigned rate, double seconds);
