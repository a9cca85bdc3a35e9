// Placeholder until the engine configuration lands: no mode can be configured yet.
#include "engine/engine_state.h"

EngineState engine;

void engine_init(int32_t sample_rate, const char*, pj_pool_t* pool) {
    engine.ready = 0;
    engine.sample_rate = sample_rate;
    engine.pool = pool;
    engine.init_status = 70004; // PJ_EINVAL until the engine exists
}
void engine_release() { engine.ready = 0; }
void overlap_reset() {}
int32_t bitchan_open(uint32_t, int32_t, int32_t) { return 1; }
int32_t bitchan_close(uint32_t) { return 1; }
int32_t bitchan_attach(uint32_t, uint8_t*) { return 1; }
int32_t filters_design() { return 0; }
void filters_release() {}
void filter_taps_release() {}
void lowpass_reset() {}
