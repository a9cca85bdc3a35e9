// The process-wide FFT plans: one FFTW_ESTIMATE plan per transform length and direction, made the
// first time an engine asks for it. FFTW's planner keeps global state and is not thread-safe, so
// the lookup, the planning and every other planner call of the library share one lock, which a
// host that plans with FFTW itself takes around its own planner calls; running a plan on new
// arrays takes none, which keeps the per-frame paths free of locks. The wisdom recorded at build
// time for a length is offered to the planner before the first plan of that length.
//
// The cache is never destroyed: a host may have called fftw_cleanup() before the process exits,
// after which destroying a plan reads memory FFTW already freed. A host that wants FFTW's memory
// back releases the plans first (release_shared_plans), while no codec object uses them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "engine/shared_dsp.h"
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
    ~PlanCache() = delete;

    fftw_plan get(Direction direction, int32_t n) {
        if (n <= 0) return nullptr;
        const std::lock_guard guard(lock_);
        for (const SharedPlan& entry : plans_)
            if (entry.direction == direction && entry.length == n) return entry.plan;
        return make(direction, n);
    }

    void add_user() {
        const std::lock_guard guard(lock_);
        ++users_;
    }

    void remove_user() {
        const std::lock_guard guard(lock_);
        --users_;
    }

    // Destroys every plan, unless an object still uses them; the next object plans afresh.
    bool release() {
        const std::lock_guard guard(lock_);
        if (users_ > 0) return false;
        for (SharedPlan& entry : plans_)
            fftw_destroy_plan(entry.plan);
        plans_.clear();
        // fftw_cleanup() forgets imported wisdom too: offer it again with the next plans.
        pieces_offered_ = 0;
        return true;
    }

    std::mutex& lock() { return lock_; }

  private:
    // Offers the planner the wisdom of length n once (its piece imported again would change
    // nothing).
    void offer_wisdom(int32_t n) {
        const FftWisdom& wisdom = built_in_fft_wisdom();
        const FftWisdomPiece* piece = fft_wisdom_piece(wisdom, n);
        if (piece == nullptr) return;
        const auto index = static_cast<std::size_t>(piece - wisdom.pieces.data());
        const uint64_t bit = index < 64 ? uint64_t{1} << index : 0;
        if ((pieces_offered_ & bit) != 0) return;
        pieces_offered_ |= bit;
        import_fft_wisdom(wisdom, n);
    }

    // Planned on fftw_malloc'd arrays, out of place, like every engine's own arrays.
    fftw_plan make(Direction direction, int32_t n) {
        offer_wisdom(n);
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
    uint64_t pieces_offered_ = 0; // a bit for each piece of the wisdom the planner was offered
    long users_ = 0;              // codec objects alive, which may run the plans at any time
    std::vector<SharedPlan> plans_;
};

// Made on first use in static storage and never destroyed (see above); the plans stay reachable,
// so leak checkers count them as FFTW's own process-wide state.
PlanCache& plan_cache() {
    alignas(PlanCache) static std::byte storage[sizeof(PlanCache)];
    static PlanCache* const cache = std::construct_at(reinterpret_cast<PlanCache*>(storage));
    return *cache;
}

} // namespace

fftw_plan shared_r2c_plan(int32_t n) {
    return plan_cache().get(Direction::r2c, n);
}

fftw_plan shared_c2r_plan(int32_t n) {
    return plan_cache().get(Direction::c2r, n);
}

void shared_plans_add_user() {
    plan_cache().add_user();
}

void shared_plans_remove_user() {
    plan_cache().remove_user();
}

bool release_shared_plans() {
    return plan_cache().release();
}

std::mutex& fft_planner_lock() {
    return plan_cache().lock();
}
