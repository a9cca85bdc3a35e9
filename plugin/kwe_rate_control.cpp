// Placeholder until the KWE rate control lands: the wrapper never becomes ready.
#include "plugin/kwe_rate_control.h"

KweRateControl kwe;

void kwe_init(int32_t, const char*, pj_pool_t*) { kwe.kwe_ready = 0; }
void kwe_deinit() { kwe.kwe_ready = 0; }
void kwe_encode(std::span<const int16_t>, std::span<uint8_t>, int*, int*) {}
