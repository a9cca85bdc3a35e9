// Placeholder until the KWE receiver lands.
#include "decoder/decode_frame.h"

void kwe_decode(std::span<const uint8_t>, std::span<int16_t>) {}
void kwe_conceal(std::span<int16_t>) {}
void kwe_silence_frame(std::span<int16_t>, int) {}
