// The programs' FFTW set-up: with FFTW linked into them, the planner registers only the solvers
// the built-in wisdom names and takes that wisdom, and must then make for every mode's length, in
// both directions, the very plan a fresh search with every solver makes (same description, same
// bits out).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include <fftw3.h>

#include "engine/fft_wisdom.h"
#include "support/fft_transform.h"
#ifdef KW_FFT_SOLVER_SUBSET
#include "engine/fft_solver_subset.h"
#endif

namespace {

TEST(ProgramFft, SolverSubsetMakesTheFullSearchPlans) {
#ifndef KW_FFT_SOLVER_SUBSET
    GTEST_SKIP() << "the programs link FFTW's shared library (KW_STATIC_PROGRAMS=OFF)";
#else
    for (int n : mode_fft_lengths()) {
        for (bool forward : {true, false}) {
            SCOPED_TRACE(std::to_string(n) + (forward ? " r2c" : " c2r"));
            use_fft_solver_subset(false);
            fftw_cleanup();
            const FftTransform full = run_fft(n, forward, FFTW_ESTIMATE);

            use_fft_solver_subset(true);
            fftw_cleanup();
            // As the engine offers it before the first plan of the length.
            const bool imported = import_fft_wisdom(built_in_fft_wisdom(), n);
            if (!fft_solver_subset_in_use()) GTEST_SKIP() << "the built-in wisdom does not apply";
            ASSERT_TRUE(imported);
            const FftTransform subset = run_fft(n, forward, FFTW_ESTIMATE | FFTW_WISDOM_ONLY);
            expect_same_transform(subset, full);
        }
    }
    fftw_cleanup();
#endif
}

// A process that runs several modes takes one piece after another into the same planner, each
// before the first plan of its length.
TEST(ProgramFft, SolverSubsetTakesPieceAfterPiece) {
#ifndef KW_FFT_SOLVER_SUBSET
    GTEST_SKIP() << "the programs link FFTW's shared library (KW_STATIC_PROGRAMS=OFF)";
#else
    std::map<std::pair<int, bool>, FftTransform> full;
    use_fft_solver_subset(false);
    for (int n : mode_fft_lengths()) {
        for (bool forward : {true, false}) {
            fftw_cleanup();
            full[std::make_pair(n, forward)] = run_fft(n, forward, FFTW_ESTIMATE);
        }
    }
    use_fft_solver_subset(true);
    fftw_cleanup();
    for (int n : mode_fft_lengths()) {
        const bool imported = import_fft_wisdom(built_in_fft_wisdom(), n);
        if (!fft_solver_subset_in_use()) GTEST_SKIP() << "the built-in wisdom does not apply";
        ASSERT_TRUE(imported) << n;
        for (bool forward : {true, false}) {
            SCOPED_TRACE(std::to_string(n) + (forward ? " r2c" : " c2r"));
            const FftTransform& searched = full.at(std::make_pair(n, forward));
            const FftTransform subset = run_fft(n, forward, FFTW_ESTIMATE | FFTW_WISDOM_ONLY);
            expect_same_transform(subset, searched);
        }
    }
    fftw_cleanup();
#endif
}

} // namespace
