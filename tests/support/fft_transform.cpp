// The FFT test helper: plan, describe and run one transform.
#include "support/fft_transform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include <fftw3.h>

#include "engine/mode_table.h"

namespace {

struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};
struct PlanDestroy {
    void operator()(fftw_plan p) const { fftw_destroy_plan(p); }
};
using Plan = std::unique_ptr<std::remove_pointer_t<fftw_plan>, PlanDestroy>;

} // namespace

std::set<int> mode_fft_lengths() {
    std::set<int> lengths;
    // The set keeps each length once, even when several modes share it.
    for (const ModeInfo& row : kModeTable)
        lengths.insert(row.frame_length + row.overlap);
    return lengths;
}

FftTransform run_fft(int n, bool forward, unsigned flags) {
    std::unique_ptr<double, FftwFree> real(fftw_alloc_real(static_cast<std::size_t>(n)));
    std::unique_ptr<fftw_complex, FftwFree> spectrum(
        fftw_alloc_complex(static_cast<std::size_t>(n / 2 + 1)));
    // A plan that FFTW fails to make comes back as null, and the result then stays unplanned.
    Plan plan(forward ? fftw_plan_dft_r2c_1d(n, real.get(), spectrum.get(), flags)
                      : fftw_plan_dft_c2r_1d(n, spectrum.get(), real.get(), flags));
    FftTransform result;
    if (!plan) return result;
    result.planned = true;
    // fftw_sprint_plan returns a malloc'd string that the caller must free.
    std::unique_ptr<char, decltype(&std::free)> text(fftw_sprint_plan(plan.get()), &std::free);
    result.plan_text = text ? text.get() : "";

    // A fixed seed gives every call of the same length the same input, so two runs differ only
    // where their plans differ.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Shifting the state right by 11 keeps its top 53 bits; dividing by 2^53 gives a value in
        // [0, 1), which then shifts to [-0.5, 0.5).
        return static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
    };
    const std::size_t bins = static_cast<std::size_t>(n / 2 + 1);
    for (int i = 0; i < n; ++i)
        real.get()[i] = next();
    for (std::size_t k = 0; k < bins; ++k) {
        spectrum.get()[k][0] = next();
        // The spectrum of a real signal has no imaginary part at DC, or at Nyquist when n is even,
        // so these stay zero for the inverse transform.
        spectrum.get()[k][1] = k == 0 || 2 * k == static_cast<std::size_t>(n) ? 0.0 : next();
    }
    // Only the array that the chosen direction writes is read back.
    fftw_execute(plan.get());
    if (forward) {
        for (std::size_t k = 0; k < bins; ++k)
            result.output.insert(result.output.end(), {spectrum.get()[k][0], spectrum.get()[k][1]});
    } else {
        result.output.assign(real.get(), real.get() + n);
    }
    return result;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    // memcmp compares bit patterns, so 0.0 and -0.0 count as different.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

void expect_same_transform(const FftTransform& made, const FftTransform& searched) {
    // An ASSERT failure returns only from this helper; the comparisons below are then skipped.
    ASSERT_TRUE(searched.planned);
    ASSERT_TRUE(made.planned);
    EXPECT_EQ(made.plan_text, searched.plan_text);
    EXPECT_TRUE(same_bits(made.output, searched.output));
}
