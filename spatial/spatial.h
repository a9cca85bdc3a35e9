// The spatial renderer of the 3D modes: reads the head-related impulse response from hrir.wav
// and multiplies its spectrum into every decoded frame.
#pragma once

#include <cstdint>

// Reads hrir.wav (left channel) into destination (kHrirMaxFrames doubles); sets hrir_length.
// 1 when the response was read, 0 otherwise; on 0 engine.init_status holds why (PJ_ENOTFOUND,
// PJMEDIA_ENOTVALIDWAVE, PJMEDIA_EWAVEUNSUPP, or the file function's own status).
int32_t hrir_load(double* destination);

// 1 on success, 0 on failure (the 3D mode then cannot be configured; engine.init_status holds
// why, PJ_ENOMEM for memory or a plan).
int32_t spatial_setup();
void spatial_apply();
void spatial_release();
