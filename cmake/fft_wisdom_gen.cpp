// Build-time tool: plans every mode's transform lengths in both directions with FFTW_ESTIMATE, the
// way the engine's plan cache does, and prints a C++ source holding the wisdom FFTW recorded, with
// the FFTW version and processor features it belongs to, into the file it is given (empty wisdom
// with --empty).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fftw3.h>

#include "engine/fft_wisdom.h"
#include "engine/kernels.h"
#include "engine/mode_table.h"

namespace {

// Planned on fftw_malloc'd arrays, out of place, exactly like the engine's shared plans.
bool plan_length(int n) {
    double* real = fftw_alloc_real(static_cast<std::size_t>(n));
    fftw_complex* spectrum = fftw_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
    const fftw_plan forward = fftw_plan_dft_r2c_1d(n, real, spectrum, FFTW_ESTIMATE);
    const fftw_plan inverse = fftw_plan_dft_c2r_1d(n, spectrum, real, FFTW_ESTIMATE);
    const bool made = forward != nullptr && inverse != nullptr;
    if (forward != nullptr) fftw_destroy_plan(forward);
    if (inverse != nullptr) fftw_destroy_plan(inverse);
    fftw_free(spectrum);
    fftw_free(real);
    return made;
}

bool write_source(const char* path, const char* library, unsigned cpu, const char* text) {
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) return false;
    std::fprintf(out,
                 "// Made at build time by kw_fft_wisdom_gen; not to be edited.\n"
                 "#include \"engine/fft_wisdom.h\"\n\n"
                 "const FftWisdom& built_in_fft_wisdom() {\n"
                 "    static constexpr FftWisdom kWisdom = {\n"
                 "        R\"kw(%s)kw\",\n        %uu,\n        R\"kw(%s)kw\"};\n"
                 "    return kWisdom;\n}\n",
                 library, cpu, text);
    return std::fclose(out) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kw_fft_wisdom_gen OUTPUT.cpp [--empty]\n");
        return 2;
    }
    if (argc > 2 && std::strcmp(argv[2], "--empty") == 0)
        return write_source(argv[1], "", 0, "") ? 0 : 1;
    std::vector<int> lengths;
    for (const ModeInfo& row : kModeTable) {
        const int n = row.frame_length + row.overlap;
        bool seen = false;
        for (int length : lengths)
            seen = seen || length == n;
        if (!seen) lengths.push_back(n);
    }
    for (int n : lengths) {
        if (!plan_length(n)) {
            std::fprintf(stderr, "kw_fft_wisdom_gen: FFTW made no plan of length %d\n", n);
            return 1;
        }
    }
    char* text = fftw_export_wisdom_to_string();
    if (text == nullptr) return 1;
    const bool written = write_source(argv[1], fftw_version, cpu_feature_bits(), text);
    std::free(text);
    fftw_cleanup();
    return written ? 0 : 1;
}
