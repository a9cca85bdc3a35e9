// Placeholder until the encoder lands: the engine is never ready, so nothing is coded.
#include "encoder/encode_frame.h"

void encode_frame(std::span<const int16_t>, std::span<uint8_t>, int, int, int*, int*) {}
int32_t bitchan_write(uint32_t, uint32_t, int32_t) { return 1; }
