// The `test` driver: start-up and shut-down of pjlib and pjmedia, one encode/parse/decode run
// over a WAV file, and the messages and exit codes of the program.
#pragma once

#include <cstdint>

#include <pjlib.h>
#include <pjmedia.h>
#include <pjmedia-codec.h>

// Framework objects of the whole program.
extern pj_caching_pool cp;
extern pjmedia_endpt* mept;
// Milliseconds of input audio read by the run.
extern uint32_t total_duration_ms;

void print_usage();

// Logs "<title> error: <status text>" at level 3 with an empty sender.
void report_error(pj_status_t status, const char* title);

// Runs one codec over filein into fileout; 0 on success. A failed run has cleaned up after
// itself and removed the output file it created.
pj_status_t run_encode_decode(const char* codec_id, const char* filein, const char* fileout);

// Channel count of a WAV file from its format chunk; 0 when the header cannot be read.
unsigned wav_channel_count(pj_pool_t* pool, const char* filename);
