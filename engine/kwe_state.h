// The KWE wrapper's record: the rate control of the sending side (which frames are sent, the rate
// header byte, the bit accounting per 25-frame period) and the loss count of the receiving side.
// A KWE encoder and a KWE decoder each own one; every counter starts at zero with its object.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/buffer_source.h"

struct KweRateControl {
    uint8_t kwe_ready = 0;
    int32_t frame_bits = 120;
    int32_t period_frames = 25;
    // The counters below survive kwe_deinit and kwe_init of the same object.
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
    FftwArray<double> history;
    int32_t history_len = 10;
    uint32_t history_pos = 0;
    double history_sum = 0.0;
};
