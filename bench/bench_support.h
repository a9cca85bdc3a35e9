// What the codec benchmarks share: the framework pool the engine is configured with, a
// deterministic voiced test signal, and a scratch directory holding hrir.wav for the 3D modes.
#pragma once

#include <cstdint>
#include <vector>

#include <pj/pool.h>

namespace bench {

// pjlib and one pool for the whole run; made by bench_start, taken down by bench_stop.
pj_pool_t* bench_pool();
bool bench_start();
void bench_stop();

// `seconds` of a voiced sound at `sample_rate`: a few harmonics of a pitch that glides slowly
// up and down, plus a little noise. The same arguments always give the same samples.
std::vector<int16_t> voiced_signal(int32_t sample_rate, double seconds);

} // namespace bench
