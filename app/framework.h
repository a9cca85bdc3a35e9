// Start-up and shut-down of pjlib, pjmedia and the codec registration, shared by `test`, kwenc
// and kwdec, and the framework's error line.
#pragma once

#include <cstdint>
#include <optional>
#include <cstdio>

#include <pjlib.h>
#include <pjmedia.h>

// Framework objects of the whole program.
extern pj_caching_pool cp;
extern pjmedia_endpt* mept;

// Where the program's error lines, notes and the framework's traces go: standard output for
// `test`, whose console text is fixed, standard error for kwenc and kwdec, whose standard output
// holds their results. Each program defines it.
std::FILE* message_stream();

// Logs "<title> error: <status text>" at level 3 with an empty sender.
void report_error(pj_status_t status, const char* title);

// Starts pjlib, makes the media endpoint and registers G.711 and the "qelm" factory. A failure
// is reported with its error line and leaves nothing running. A write past the file-size limit
// then fails with "file too large" instead of ending the program.
pj_status_t start_framework();

// Destroys the endpoint (and with it the codec factories), the pool factory and pjlib.
void stop_framework();

// The memory pool of one run, named after the program's run; null (with its error line logged)
// when there is no memory for it.
pj_pool_t* create_run_pool(const char* name);

// The time since start, less left_out_ms that was not the codec's.
pj_time_val time_since(const pj_time_val& start, uint32_t left_out_ms);

// The closing lines of a successful run: an empty line, "Success", the audio's duration and
// the time the run took, on standard output unless the program writes its audio there.
void print_success(std::FILE* to, uint32_t duration_ms, const pj_time_val& elapsed);

// A process exit code keeps only the low 8 bits; a status that would read as success there
// exits with 1 instead.
int startup_exit_code(pj_status_t status);

// "<program> (kwcodecs) <version>" on standard output, for --version.
void print_version(const char* program);

// A lone --help (the program's usage on standard output) or --version is answered here with
// exit code 0; any other command line is left to the program (nothing).
std::optional<int> answer_help_or_version(int argc, char* argv[], const char* program,
                                          void (*print_usage_to_stdout)());
