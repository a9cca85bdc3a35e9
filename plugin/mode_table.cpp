// The mode bookkeeping of the plug-in: which payload type runs which mode, which mode the single
// engine is configured for, and why a configured mode cannot run frames.
#include "plugin/codec_factory.h"

#include "engine/engine_state.h"
#include "plugin/kwe_rate_control.h"

ModeParams mode_params;
int current_group = kGroupG711;
bool current_high_quality = false;
std::array<bool, kModeGroupCount> group_ready{};

const ModeRow& mode_for_payload_type(unsigned pt) {
    for (const PayloadTypeRow& row : kPayloadTypes) {
        if (row.pt == pt) return kModeRows[row.mode_row];
    }
    return kModeRows[0];
}

void mode_teardown() {
    if (!group_ready[current_group]) return;
    if (current_group == kGroupKwe) {
        kwe_deinit();
    } else if (current_group != kGroupG711) {
        engine_release();
    }
    group_ready[current_group] = false;
}

void mode_setup(const ModeRow& row) {
    const bool configured = group_ready[row.group] && current_group == row.group &&
                            current_high_quality == row.high_quality;
    if (configured) return;

    // One engine serves every group: whatever ran before goes, so that destroy later tears
    // down exactly what is configured and the KWE wrapper never outlives its engine.
    mode_teardown();
    mode_params = row.params;
    if (row.group == kGroupKwe) {
        kwe_init(static_cast<int32_t>(row.params.clock_rate), row.engine_name, codec_factory.pool);
    } else if (row.group != kGroupG711) {
        engine_init(static_cast<int32_t>(row.params.clock_rate), row.engine_name,
                    codec_factory.pool);
    }
    current_group = row.group;
    current_high_quality = row.high_quality;
    group_ready[row.group] = true;
}

pj_status_t engine_open_status() {
    if (current_group == kGroupG711) return PJ_SUCCESS;
    const bool ready = current_group == kGroupKwe ? kwe.kwe_ready != 0 : engine.ready != 0;
    if (ready) return PJ_SUCCESS;
    // The engine records why its last configuration failed; a KWE wrapper whose engine came up
    // can only have failed on its own allocation.
    if (engine.init_status != PJ_SUCCESS && engine.ready == 0) return engine.init_status;
    if (current_group == kGroupKwe && engine.ready != 0) return PJ_ENOMEM;
    return PJ_EINVAL;
}

bool frame_helpers_fit_mode(const CodecPrivate& priv) {
    return priv.plc_clock_rate == mode_params.clock_rate &&
           priv.plc_samples == mode_params.samples_per_frame;
}
