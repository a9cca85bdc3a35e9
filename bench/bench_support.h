// What the codec benchmarks share: the framework pool the engine is configured with, a
// deterministic voiced test signal, and a scratch directory holding hrir.wav for the 3D modes.
#pragma once

#include <cstdint>
#include <filesystem>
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

// Makes a temporary directory with a short hrir.wav, works in it while alive, then goes back
// and removes it. The engine reads the file only while a 3D mode is being configured.
class ScratchHrirDir {
  public:
    ScratchHrirDir();
    ~ScratchHrirDir();
    ScratchHrirDir(const ScratchHrirDir&) = delete;
    ScratchHrirDir& operator=(const ScratchHrirDir&) = delete;
    bool ok() const { return ok_; }

  private:
    std::filesystem::path previous_dir_;
    std::filesystem::path dir_;
    bool ok_ = false;
};

} // namespace bench
