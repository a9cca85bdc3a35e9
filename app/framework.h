// Start-up and shut-down of pjlib, pjmedia and the codec registration, shared by `test`, kwenc
// and kwdec, and the framework's error line.
#pragma once

#include <cstdint>

#include <pjlib.h>
#include <pjmedia.h>

// Framework objects of the whole program.
extern pj_caching_pool cp;
extern pjmedia_endpt* mept;

// Logs "<title> error: <status text>" at level 3 with an empty sender.
void report_error(pj_status_t status, const char* title);

// Starts pjlib, makes the media endpoint and registers G.711 and the "qelm" factory. A failure
// is reported with its error line and leaves nothing running.
pj_status_t start_framework();

// Destroys the endpoint (and with it the codec factories), the pool factory and pjlib.
void stop_framework();

// The memory pool of one run, named after the program's run; null (with its error line logged)
// when there is no memory for it.
pj_pool_t* create_run_pool(const char* name);

// The time since start, less left_out_ms that was not the codec's.
pj_time_val time_since(const pj_time_val& start, uint32_t left_out_ms);

// The closing lines of a successful run: an empty line, "Success", the audio's duration and
// the time the run took.
void print_success(uint32_t duration_ms, const pj_time_val& elapsed);

// A process exit code keeps only the low 8 bits; a status that would read as success there
// exits with 1 instead.
int startup_exit_code(pj_status_t status);
