// The spatial renderer of the 3D modes: reads the head-related impulse response from hrir.wav
// and multiplies its spectrum into every decoded frame.
#pragma once

#include <cstdint>

// Reads hrir.wav (left channel) into destination (kHrirMaxFrames doubles); sets hrir_length.
// 1 when the response was read, 0 otherwise.
int32_t hrir_load(double* destination);

// 1 on success, 0 on failure (the 3D mode then cannot be configured).
int32_t spatial_setup();
void spatial_apply();
void spatial_release();
