// One run of `test`: a codec over a WAV file, every frame encoded, parsed and decoded into an
// output WAV file.
#pragma once

#include "app/framework.h"
#include "app/program_main.h"

// Runs one codec over filein into fileout; its status is 0 on success. A failed run has cleaned
// up after itself, and any file that was at fileout before is as it was.
RunOutcome run_encode_decode(const Framework& framework, const char* codec_id, const char* filein,
                             const char* fileout);
