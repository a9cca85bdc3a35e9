// The KWE wrapper around the encoder: decides which frames are sent, writes the rate header
// byte (255 minus the frames left out just before this one) and keeps the sent bits within a
// budget per 25-frame period, with a moving average over the last periods and a hold-off.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include <pj/types.h>

struct KweRateControl {
    uint8_t kwe_ready = 0;
    int32_t frame_bits = 120;
    int32_t period_frames = 25;
    // The counters below survive kwe_deinit and kwe_init: only program start zeroes them.
    uint32_t period_count = 0;
    uint32_t period_bits = 0;
    uint32_t bit_budget = 3000;
    double rate_threshold = 3000.0;
    uint32_t holdoff = 0;
    uint32_t skip_run = 0;
    uint32_t run_limit = 255;
    uint32_t lost_count = 0;
    uint8_t keep_mask = 0x00;
    uint8_t header_mask = 0xFF;
    std::unique_ptr<double[]> history;
    int32_t history_len = 10;
    uint32_t history_pos = 0;
    double history_sum = 0.0;
};

// The one KWE wrapper of the process, shared with the KWE decoder (run_limit, lost_count).
extern KweRateControl kwe;

void kwe_init(int32_t clock_rate, const char* encoding_name, pj_pool_t* pool);
void kwe_deinit();
// The caller clears silent and skip first: skip set = no frame, silent set = the one-byte
// frame, neither = a full frame of frame_bytes bytes.
void kwe_encode(std::span<const int16_t> samples, std::span<uint8_t> frame, int* silent, int* skip);

// The two halves of kwe_encode around the encoder, exposed so the rate control can be driven
// by encoder outcomes directly.
struct KweAdmission {
    bool held_back = false; // the hold-off keeps this frame back: it is not sent
    int force = 0;          // the encoder must send this frame
    uint8_t header = 255;   // run_limit minus the frames left out just before this one
};
// Decides whether the next frame may reach the encoder and what its header byte will be.
KweAdmission kwe_admit();
// Books the encoder's outcome for an admitted frame: bits of the period, the run of frames left
// out, the rate header byte in frame[0] and, every period_frames frames, the moving average.
void kwe_account(const KweAdmission& admission, std::span<uint8_t> frame, int silent, int skip);
