// The bin-by-bin spectrum multiplication: every bin between DC and Nyquist gets exactly the
// complex product, whichever way the processor computes it, and DC and Nyquist are dropped.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/shared_dsp.h"

namespace {

// Values of every size the products may meet: zeros of both signs, subnormals, tiny and huge.
double varied_value(std::mt19937_64& rng) {
    constexpr double kSpecial[] = {0.0,
                                   -0.0,
                                   std::numeric_limits<double>::denorm_min(),
                                   -std::numeric_limits<double>::min() / 3.0,
                                   1e-300,
                                   -1e300,
                                   1.0,
                                   -3.5};
    std::uniform_int_distribution<int> pick(0, 15);
    const int choice = pick(rng);
    if (choice < 8) return kSpecial[choice];
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-60, 60);
    return std::ldexp(mantissa(rng), exponent(rng));
}

std::vector<double> varied_values(std::size_t count, std::mt19937_64& rng) {
    std::vector<double> values(count);
    for (double& v : values)
        v = varied_value(rng);
    return values;
}

TEST(SpectrumFilter, EveryBinIsTheExactProductAndTheEndsAreDropped) {
    std::mt19937_64 rng(7);
    // Even and odd numbers of bins between the ends, and the mode sizes of the filtered modes,
    // with the plain kernel and with the processor's.
    for (const Kernels& kernels : {plain_kernels(), processor_kernels()})
        for (const int32_t half : {1, 2, 3, 4, 5, 192, 320, 1536}) {
            const auto bins = static_cast<std::size_t>(half) + 2; // one past Nyquist stays as it is
            const std::vector<double> original = varied_values(2 * bins, rng);
            const std::vector<double> response_values = varied_values(2 * bins, rng);
            std::vector<double> spectrum_values = original;
            auto* spectrum = reinterpret_cast<fftw_complex*>(spectrum_values.data());
            const auto* response = reinterpret_cast<const fftw_complex*>(response_values.data());

            multiply_spectrum(kernels, spectrum, response, half);

            for (std::size_t k = 0; k < bins; ++k) {
                const double hr = response[k][0], hi = response[k][1];
                const double wr = original[2 * k], wi = original[2 * k + 1];
                double re = hr * wr - hi * wi;
                double im = hr * wi + hi * wr;
                if (k == 0 || k == static_cast<std::size_t>(half)) re = im = 0.0;
                if (k > static_cast<std::size_t>(half)) re = wr, im = wi;
                // Bit patterns, so that the sign of a zero counts too.
                EXPECT_EQ(std::bit_cast<uint64_t>(spectrum[k][0]), std::bit_cast<uint64_t>(re))
                    << "half " << half << " bin " << k;
                EXPECT_EQ(std::bit_cast<uint64_t>(spectrum[k][1]), std::bit_cast<uint64_t>(im))
                    << "half " << half << " bin " << k;
            }
        }
}

} // namespace
