// The programs' FFTW planner set-up (fft_solver_subset.cpp, linked with FFTW's static library):
// where the built-in wisdom applies, the planner registers only the solvers it names and takes
// the wisdom as its own.
#pragma once

#include <span>

// On by default; takes effect when FFTW's planner is next made (its first use, or the first after
// fftw_cleanup). Off registers every solver, as FFTW does by itself.
void use_fft_solver_subset(bool enabled);

// Whether the planner FFTW has now was made with the subset.
bool fft_solver_subset_in_use();

// A solver registration function of FFTW's, by its address only.
using SolverRegistration = void (*)();

// The registration functions of the solvers the built-in wisdom names (made at build time; null
// for one this FFTW lacks; none without wisdom).
std::span<const SolverRegistration> wisdom_solver_registrations();
