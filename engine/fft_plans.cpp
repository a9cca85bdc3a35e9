// The process-wide FFT plans: one FFTW_ESTIMATE plan per transform length and direction, made the
// first time an engine asks for it. FFTW's planner keeps global state and is not thread-safe, so
// the lookup and the planning share one lock; running a plan on new arrays takes none, which keeps
// the per-frame paths free of locks. The wisdom recorded at build time is offered to the planner
// before its first plan.
#include <mutex>
#include <new>
#include <vector>

#include "engine/engine_state.h"
#include "engine/fft_wisdom.h"

namespace {

enum class Direction { r2c, c2r };

// A plan with the arrays it was made on. Engines only run it on their own arrays, but the
// originals stay with it so that the plan never refers to freed memory.
struct SharedPlan {
    Direction direction;
    int32_t length;
    FftwArray<double> real;
    ComplexArray spectrum;
    fftw_plan plan;
};

class PlanCache {
  public:
    PlanCache() = default;
    PlanCache(const PlanCache&) = delete;
    PlanCache& operator=(const PlanCache&) = delete;
    ~PlanCache() {
        const std::lock_guard guard(lock_);
        for (SharedPlan& entry : plans_)
            fftw_destroy_plan(entry.plan);
    }

    fftw_plan get(Direction direction, int32_t n) {
        if (n <= 0) return nullptr;
        const std::lock_guard guard(lock_);
        for (const SharedPlan& entry : plans_)
            if (entry.direction == direction && entry.length == n) return entry.plan;
        return make(direction, n);
    }

  private:
    // Planned on fftw_malloc'd arrays, out of place, like every engine's own arrays.
    fftw_plan make(Direction direction, int32_t n) {
        if (!wisdom_offered_) {
            wisdom_offered_ = true;
            import_fft_wisdom(built_in_fft_wisdom());
        }
        auto real = fftw_array<double>(static_cast<std::size_t>(n));
        auto spectrum = fftw_array<fftw_complex>(static_cast<std::size_t>(n / 2 + 1));
        if (!real || !spectrum) return nullptr;
        const fftw_plan plan =
            direction == Direction::r2c
                ? fftw_plan_dft_r2c_1d(n, real.get(), spectrum.get(), FFTW_ESTIMATE)
                : fftw_plan_dft_c2r_1d(n, spectrum.get(), real.get(), FFTW_ESTIMATE);
        if (plan == nullptr) return nullptr;
        try {
            plans_.push_back({direction, n, std::move(real), std::move(spectrum), plan});
        } catch (const std::bad_alloc&) {
            fftw_destroy_plan(plan);
            return nullptr;
        }
        return plan;
    }

    std::mutex lock_;
    bool wisdom_offered_ = false;
    std::vector<SharedPlan> plans_;
};

PlanCache& plan_cache() {
    static PlanCache cache;
    return cache;
}

} // namespace

fftw_plan shared_r2c_plan(int32_t n) {
    return plan_cache().get(Direction::r2c, n);
}

fftw_plan shared_c2r_plan(int32_t n) {
    return plan_cache().get(Direction::c2r, n);
}
