// The FFT wisdom recorded at build time: on this machine each mode's length has a piece that alone
// holds its plans in both directions, and the plans made with it are the very plans a fresh
// FFTW_ESTIMATE search makes (same algorithm, same bits out); wisdom of another FFTW or processor,
// or for a length it has no piece of, is left unused.
#include <gtest/gtest.h>

#include <string>

#include <fftw3.h>

#include "engine/fft_wisdom.h"
#include "support/fft_transform.h"

namespace {

TEST(FftWisdom, GivesEveryModeLengthTheFreshlySearchedPlan) {
    for (int n : mode_fft_lengths()) {
        for (bool forward : {true, false}) {
            SCOPED_TRACE(std::to_string(n) + (forward ? " r2c" : " c2r"));
            fftw_forget_wisdom();
            const FftTransform searched = run_fft(n, forward, FFTW_ESTIMATE);
            fftw_forget_wisdom();
            ASSERT_TRUE(import_fft_wisdom(built_in_fft_wisdom(), n));
            // Only wisdom may make this plan: the length's own piece must hold it whole.
            const FftTransform recorded = run_fft(n, forward, FFTW_ESTIMATE | FFTW_WISDOM_ONLY);
            expect_same_transform(recorded, searched);
        }
    }
    fftw_forget_wisdom();
}

TEST(FftWisdom, IsLeftUnusedForAnotherLibraryProcessorOrLength) {
    const FftWisdom& built_in = built_in_fft_wisdom();
    ASSERT_FALSE(built_in.pieces.empty());
    const int32_t length = built_in.pieces.front().length;
    const FftWisdomPiece empty_piece = {length, ""};
    const FftWisdom other_library = {"fftw-0.0.0", built_in.cpu, built_in.pieces};
    const FftWisdom other_cpu = {built_in.library, built_in.cpu ^ 1u, built_in.pieces};
    const FftWisdom empty = {built_in.library, built_in.cpu, {&empty_piece, 1}};
    const FftWisdom none = {built_in.library, built_in.cpu, {}};
    for (const FftWisdom* wisdom : {&other_library, &other_cpu, &empty, &none}) {
        fftw_forget_wisdom();
        EXPECT_FALSE(import_fft_wisdom(*wisdom, length));
        // Nothing was imported: a plan that may come only from wisdom is not made.
        EXPECT_FALSE(run_fft(length, true, FFTW_ESTIMATE | FFTW_WISDOM_ONLY).planned);
    }
    fftw_forget_wisdom();
    EXPECT_FALSE(import_fft_wisdom(built_in, 1000)); // no mode's length
    fftw_forget_wisdom();
}

} // namespace
