// Build-time tool: plans each of the modes' transform lengths alone, in both directions, with
// FFTW_ESTIMATE, the way the engine's plan cache does, and prints a C++ source holding the wisdom
// FFTW recorded for each length, with the FFTW version and processor features it belongs to, into
// the first file it is given, and into the second a source naming the registration function of
// every solver the wisdom names, for the programs' planner (no wisdom and no solvers with
// --empty).
#include <algorithm>
#include <cctype>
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

struct RecordedPiece {
    int length;
    std::string text;
};

bool write_source(const char* path, const char* library, unsigned cpu,
                  const std::vector<RecordedPiece>& pieces) {
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) return false;
    std::fprintf(out, "// Made at build time by kw_fft_wisdom_gen; not to be edited.\n"
                      "#include \"engine/fft_wisdom.h\"\n\n"
                      "const FftWisdom& built_in_fft_wisdom() {\n");
    if (pieces.empty()) {
        std::fprintf(out, "    static constexpr FftWisdom kWisdom = {R\"kw(%s)kw\", %uu, {}};\n",
                     library, cpu);
    } else {
        std::fprintf(out, "    static constexpr FftWisdomPiece kPieces[] = {\n");
        for (const RecordedPiece& piece : pieces)
            std::fprintf(out, "        {%d, R\"kw(%s)kw\"},\n", piece.length, piece.text.c_str());
        std::fprintf(out,
                     "    };\n"
                     "    static constexpr FftWisdom kWisdom = {R\"kw(%s)kw\", %uu, kPieces};\n",
                     library, cpu);
    }
    std::fprintf(out, "    return kWisdom;\n}\n");
    return std::fclose(out) == 0;
}

// The registration names the pieces' entries use, each once, in their first order. After the
// header line "(fftw-3.3.10 fftw_wisdom #x...", one entry a line: "  (name id ...". FFTW names
// each after its registration function.
std::vector<std::string> solver_names(const std::vector<RecordedPiece>& pieces) {
    std::vector<std::string> names;
    for (const RecordedPiece& piece : pieces) {
        const std::string& text = piece.text;
        for (std::size_t open = text.find("\n  ("); open != std::string::npos;
             open = text.find("\n  (", open + 1)) {
            const std::size_t start = open + 4;
            const std::size_t end = text.find(' ', start);
            if (end == std::string::npos) break;
            std::string name = text.substr(start, end - start);
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(std::move(name));
        }
    }
    return names;
}

bool is_identifier(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) != 0) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    });
}

// The registration functions, weak: a name this FFTW lacks leaves a null entry (and the planner
// every solver) instead of failing the link.
bool write_solver_source(const char* path, const std::vector<std::string>& names) {
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) return false;
    std::fprintf(out, "// Made at build time by kw_fft_wisdom_gen; not to be edited.\n"
                      "#include \"engine/fft_solver_subset.h\"\n\n");
    if (names.empty()) {
        std::fprintf(out, "std::span<const SolverRegistration> wisdom_solver_registrations() {\n"
                          "    return {};\n}\n");
        return std::fclose(out) == 0;
    }
    std::fprintf(out, "extern \"C\" {\n");
    for (const std::string& name : names)
        std::fprintf(out, "void %s() __attribute__((weak));\n", name.c_str());
    std::fprintf(out, "}\n\n"
                      "std::span<const SolverRegistration> wisdom_solver_registrations() {\n"
                      "    static const SolverRegistration kRegistrations[] = {\n");
    for (const std::string& name : names)
        std::fprintf(out, "        &%s,\n", name.c_str());
    std::fprintf(out, "    };\n    return kRegistrations;\n}\n");
    return std::fclose(out) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kw_fft_wisdom_gen WISDOM.cpp SOLVERS.cpp [--empty]\n");
        return 2;
    }
    if (argc > 3 && std::strcmp(argv[3], "--empty") == 0)
        return write_source(argv[1], "", 0, {}) && write_solver_source(argv[2], {}) ? 0 : 1;
    std::vector<int> lengths;
    for (const ModeInfo& row : kModeTable) {
        const int n = row.frame_length + row.overlap;
        bool seen = false;
        for (int length : lengths)
            seen = seen || length == n;
        if (!seen) lengths.push_back(n);
    }
    // Each length from an empty planner, as a run of one mode plans it.
    std::vector<RecordedPiece> pieces;
    for (int n : lengths) {
        fftw_forget_wisdom();
        if (!plan_length(n)) {
            std::fprintf(stderr, "kw_fft_wisdom_gen: FFTW made no plan of length %d\n", n);
            return 1;
        }
        char* text = fftw_export_wisdom_to_string();
        if (text == nullptr) return 1;
        pieces.push_back({n, text});
        std::free(text);
    }
    std::vector<std::string> names = solver_names(pieces);
    if (!std::all_of(names.begin(), names.end(), is_identifier)) names.clear();
    const bool written = write_source(argv[1], fftw_version, cpu_feature_bits(), pieces) &&
                         write_solver_source(argv[2], names);
    fftw_cleanup();
    return written ? 0 : 1;
}
