// Linked into the programs only, with FFTW's static library and the linker's --wrap of
// fftw_solvtab_exec and fftw_import_wisdom_from_string. When FFTW's planner is first used it
// registers every solver FFTW has (several hundred, each allocated, named and hashed, their code
// pages touched), which is the largest part of a short run's start-up. Where the built-in wisdom
// applies (the FFTW linked here, the processor features it was recorded with), its pieces name
// every solver of the engine's plans: only those are registered, in FFTW's own order. FFTW takes
// wisdom only from a planner with the very solvers it was recorded with (it signs wisdom with a
// digest of their names), so the built-in wisdom is signed afresh for the smaller planner; its
// entries name solvers and their registration numbers, which stay what they were. The plans then
// come from the wisdom, as with every solver registered: a search over the subset could choose
// otherwise, since FFTW_ESTIMATE stops at the first solver that claims a problem outright. Should
// FFTW refuse the wisdom even so, the planner is made again with every solver.
#include "engine/fft_solver_subset.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fftw3.h>

#include "engine/fft_wisdom.h"
#include "engine/kernels.h"

namespace {

// One entry of FFTW's solver tables (its `solvtab_s`): a registration function and its name,
// which is also the name wisdom gives the solvers it registers. A null name ends a table.
struct SolverTableEntry {
    void (*reg)(void* planner);
    const char* reg_nam;
};

// The registration functions of the solvers the wisdom names, sorted by address; empty when the
// wisdom does not apply or names a solver this FFTW lacks. FFTW's tables are matched by the
// functions' addresses: their names lie scattered over the program's read-only data, and reading
// several hundred of them costs more than registering the few solvers wanted.
std::vector<uintptr_t> wanted_registrations(const FftWisdom& wisdom) {
    std::vector<uintptr_t> wanted;
    if (wisdom.pieces.empty() || wisdom.library == nullptr ||
        std::strcmp(wisdom.library, fftw_version) != 0 || wisdom.cpu != cpu_feature_bits())
        return wanted;
    for (const SolverRegistration registration : wisdom_solver_registrations()) {
        if (registration == nullptr) return {};
        wanted.push_back(reinterpret_cast<uintptr_t>(registration));
    }
    std::ranges::sort(wanted);
    return wanted;
}

// Every planner call runs under the engine's planner lock; these change only inside them or
// between a planner's life and the next (tests).
std::atomic<bool> subset_enabled{true};
std::atomic<bool> subset_in_use{false};
// Whether the planner took a piece of the wisdom signed afresh: it then has plans of it, and a
// piece it refused could not be mended by making the planner again.
std::atomic<bool> signed_piece_taken{false};

bool is_built_in_piece(const char* text) {
    for (const FftWisdomPiece& piece : built_in_fft_wisdom().pieces)
        if (text == piece.text) return true;
    return false;
}

const std::vector<uintptr_t>& wanted_solvers() {
    static const std::vector<uintptr_t> wanted = wanted_registrations(built_in_fft_wisdom());
    return wanted;
}

struct FftwText {
    void operator()(char* text) const { std::free(text); }
};

} // namespace

void use_fft_solver_subset(bool enabled) {
    subset_enabled = enabled;
}

bool fft_solver_subset_in_use() {
    return subset_in_use;
}

extern "C" {

void __real_fftw_solvtab_exec(const SolverTableEntry* table, void* planner);
int __real_fftw_import_wisdom_from_string(const char* text);

// FFTW's table walk, through which its configuration registers every solver.
void __wrap_fftw_solvtab_exec(const SolverTableEntry* table, void* planner) {
    const std::vector<uintptr_t>& wanted = wanted_solvers();
    subset_in_use = subset_enabled && !wanted.empty();
    signed_piece_taken = false; // a planner being made has taken no wisdom yet
    if (!subset_in_use) {
        __real_fftw_solvtab_exec(table, planner);
        return;
    }
    for (; table->reg_nam != nullptr; ++table) {
        if (!std::ranges::binary_search(wanted, reinterpret_cast<uintptr_t>(table->reg))) continue;
        const SolverTableEntry one[2] = {*table, {nullptr, nullptr}};
        __real_fftw_solvtab_exec(one, planner);
    }
}

// A piece of the built-in wisdom, signed for the planner's own solvers when it has the subset.
int __wrap_fftw_import_wisdom_from_string(const char* text) {
    if (text == nullptr || !is_built_in_piece(text))
        return __real_fftw_import_wisdom_from_string(text);
    // Exporting makes the planner (configuring it) and writes its signature in the header line.
    const std::unique_ptr<char, FftwText> own(fftw_export_wisdom_to_string());
    if (!subset_in_use || own == nullptr) return __real_fftw_import_wisdom_from_string(text);
    const std::string_view own_text = own.get();
    const std::string_view recorded = text;
    const std::size_t own_header = own_text.find('\n');
    const std::size_t recorded_header = recorded.find('\n');
    if (own_header != std::string_view::npos && recorded_header != std::string_view::npos) {
        const std::string signed_afresh = std::string(own_text.substr(0, own_header)) +
                                          std::string(recorded.substr(recorded_header));
        if (__real_fftw_import_wisdom_from_string(signed_afresh.c_str()) != 0) {
            signed_piece_taken = true;
            return 1;
        }
    }
    // Every piece is signed alike, so a refusal comes with the first: then no plan exists yet,
    // and the planner is made again with every solver, as the wisdom was recorded with.
    if (signed_piece_taken) return 0;
    subset_enabled = false;
    fftw_cleanup();
    return __real_fftw_import_wisdom_from_string(text);
}

} // extern "C"
