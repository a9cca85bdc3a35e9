// Placeholder until the decoder lands: the engine is never ready, so nothing is decoded.
#include "decoder/decode_frame.h"

void decode_frame(std::span<const uint8_t>, std::span<int16_t>, int) {}
int32_t bitchan_read(uint32_t, uint32_t*, int32_t) { return 1; }
