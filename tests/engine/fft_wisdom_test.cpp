// The FFT wisdom recorded at build time: on this machine it holds a plan for every mode's length in
// both directions, and the plans made with it are the very plans a fresh FFTW_ESTIMATE search
// makes (same algorithm, same bits out); wisdom of another FFTW or processor is left unused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fftw3.h>

#include "engine/fft_wisdom.h"
#include "engine/mode_table.h"

namespace {

struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};
struct PlanDestroy {
    void operator()(fftw_plan p) const { fftw_destroy_plan(p); }
};
using Plan = std::unique_ptr<std::remove_pointer_t<fftw_plan>, PlanDestroy>;

std::set<int> mode_lengths() {
    std::set<int> lengths;
    for (const ModeInfo& row : kModeTable)
        lengths.insert(row.frame_length + row.overlap);
    return lengths;
}

// One transform of a fixed pseudo-random input, with the plan's own description.
struct Transform {
    std::string plan_text;
    std::vector<double> output;
    bool planned = false;
};

Transform transform(int n, bool forward, unsigned flags) {
    std::unique_ptr<double, FftwFree> real(fftw_alloc_real(static_cast<std::size_t>(n)));
    std::unique_ptr<fftw_complex, FftwFree> spectrum(
        fftw_alloc_complex(static_cast<std::size_t>(n / 2 + 1)));
    Plan plan(forward ? fftw_plan_dft_r2c_1d(n, real.get(), spectrum.get(), flags)
                      : fftw_plan_dft_c2r_1d(n, spectrum.get(), real.get(), flags));
    Transform result;
    if (!plan) return result;
    result.planned = true;
    std::unique_ptr<char, decltype(&std::free)> text(fftw_sprint_plan(plan.get()), &std::free);
    result.plan_text = text ? text.get() : "";

    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
    };
    const std::size_t bins = static_cast<std::size_t>(n / 2 + 1);
    for (int i = 0; i < n; ++i)
        real.get()[i] = next();
    for (std::size_t k = 0; k < bins; ++k) {
        spectrum.get()[k][0] = next();
        spectrum.get()[k][1] = k == 0 || 2 * k == static_cast<std::size_t>(n) ? 0.0 : next();
    }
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
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(FftWisdom, GivesEveryModeLengthTheFreshlySearchedPlan) {
    for (int n : mode_lengths()) {
        for (bool forward : {true, false}) {
            SCOPED_TRACE(std::to_string(n) + (forward ? " r2c" : " c2r"));
            fftw_forget_wisdom();
            const Transform searched = transform(n, forward, FFTW_ESTIMATE);
            fftw_forget_wisdom();
            ASSERT_TRUE(import_fft_wisdom(built_in_fft_wisdom()));
            // Only wisdom may make this plan: the built-in wisdom must hold it whole.
            const Transform recorded = transform(n, forward, FFTW_ESTIMATE | FFTW_WISDOM_ONLY);
            ASSERT_TRUE(searched.planned);
            ASSERT_TRUE(recorded.planned);
            EXPECT_EQ(recorded.plan_text, searched.plan_text);
            EXPECT_TRUE(same_bits(recorded.output, searched.output));
        }
    }
    fftw_forget_wisdom();
}

TEST(FftWisdom, IsLeftUnusedForAnotherLibraryOrProcessor) {
    const FftWisdom& built_in = built_in_fft_wisdom();
    const FftWisdom other_library = {"fftw-0.0.0", built_in.cpu, built_in.text};
    const FftWisdom other_cpu = {built_in.library, built_in.cpu ^ 1u, built_in.text};
    const FftWisdom none = {built_in.library, built_in.cpu, ""};
    for (const FftWisdom* wisdom : {&other_library, &other_cpu, &none}) {
        fftw_forget_wisdom();
        EXPECT_FALSE(import_fft_wisdom(*wisdom));
        // Nothing was imported: a plan that may come only from wisdom is not made.
        EXPECT_FALSE(transform(768, true, FFTW_ESTIMATE | FFTW_WISDOM_ONLY).planned);
    }
    fftw_forget_wisdom();
}

} // namespace
