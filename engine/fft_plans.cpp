// FFT plans for every engine: FFTW's planner keeps global state and is not thread-safe, so
// making and destroying plans is serialised by one lock; executing a plan takes none, which
// keeps the per-frame paths free of locks.
#include <mutex>

#include "engine/engine_state.h"

namespace {

std::mutex& planner_lock() {
    static std::mutex lock;
    return lock;
}

} // namespace

FftwPlan make_r2c_plan(int32_t n, double* in, fftw_complex* out) {
    const std::lock_guard guard(planner_lock());
    return FftwPlan(fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE));
}

FftwPlan make_c2r_plan(int32_t n, fftw_complex* in, double* out) {
    const std::lock_guard guard(planner_lock());
    return FftwPlan(fftw_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE));
}

void destroy_fftw_plan(fftw_plan plan) noexcept {
    const std::lock_guard guard(planner_lock());
    fftw_destroy_plan(plan);
}
