// Silence detection on the mean absolute level of each frame. The threshold adapts: it rises
// during long talk and settles at twice the background level during silence. Speech must be
// followed by a hang-over of quiet frames before silence is reported.
#include <pjmedia/silencedet.h>

#include <pjmedia/config.h>
#include <pj/errno.h>
#include <pj/pool.h>

#include <algorithm>
#include <cstdlib>

namespace {

enum class SilenceState { voiced, start_silence, silence };

constexpr unsigned initial_threshold = PJMEDIA_SILENCE_DET_THRESHOLD;
constexpr unsigned minimum_threshold = PJMEDIA_SILENCE_DET_MIN_THRESHOLD;
constexpr unsigned maximum_level = PJMEDIA_SILENCE_DET_MAX_THRESHOLD;
constexpr unsigned recalc_on_voiced_msec = 4000;
constexpr unsigned recalc_on_silence_msec = 2000;
constexpr unsigned before_silence_msec = 400;

} // namespace

struct pjmedia_silence_det {
    unsigned frame_msec;
    unsigned threshold;
    unsigned level_sum; // running sum of recent levels, level_count of them
    unsigned level_count;
    SilenceState state;
    unsigned voiced_msec;  // time since the last quiet frame
    unsigned silence_msec; // time since the last loud frame
};

namespace {

void restart_average(pjmedia_silence_det& sd, unsigned level) {
    sd.level_sum = level;
    sd.level_count = 1;
}

unsigned silence_threshold(unsigned average) {
    return std::max(2 * average, minimum_threshold);
}

void on_loud_frame(pjmedia_silence_det& sd, unsigned level, unsigned average) {
    sd.silence_msec = 0;
    sd.voiced_msec += sd.frame_msec;
    if (sd.state != SilenceState::voiced) {
        sd.state = SilenceState::voiced;
        restart_average(sd, level);
    } else if (sd.voiced_msec > recalc_on_voiced_msec) {
        // Talking for this long means the threshold sits too low.
        sd.threshold = (average + sd.threshold) / 2;
        sd.voiced_msec = 0;
        restart_average(sd, average);
    }
}

void on_quiet_frame(pjmedia_silence_det& sd, unsigned level, unsigned average) {
    sd.voiced_msec = 0;
    sd.silence_msec += sd.frame_msec;
    if (sd.state == SilenceState::silence) {
        if (sd.silence_msec >= recalc_on_silence_msec) {
            sd.threshold = silence_threshold(average);
            sd.silence_msec = 0;
            restart_average(sd, average);
        }
        return;
    }
    if (sd.state == SilenceState::voiced) {
        sd.state = SilenceState::start_silence;
        restart_average(sd, level);
    }
    if (sd.silence_msec >= before_silence_msec) {
        sd.state = SilenceState::silence;
        sd.threshold = silence_threshold(average);
        restart_average(sd, average);
    }
}

} // namespace

pj_int32_t pjmedia_calc_avg_signal(const pj_int16_t samples[], pj_size_t count) {
    if (count == 0) return 0;
    pj_uint32_t sum = 0; // wraps like the original 32-bit accumulator on very long frames
    for (pj_size_t i = 0; i < count; ++i)
        sum += static_cast<pj_uint32_t>(std::abs(int(samples[i])));
    return static_cast<pj_int32_t>(sum / count);
}

pj_status_t pjmedia_silence_det_create(pj_pool_t* pool, unsigned clock_rate,
                                       unsigned samples_per_frame, pjmedia_silence_det** p_sd) {
    // A zero clock rate has no frame time; refusing it avoids a division by zero.
    if (!pool || !p_sd || clock_rate == 0) return PJ_EINVAL;
    auto* sd = PJ_POOL_ZALLOC_T(pool, pjmedia_silence_det);
    if (!sd) return PJ_ENOMEM;
    sd->frame_msec = static_cast<unsigned>(static_cast<unsigned long long>(samples_per_frame) *
                                           1000 / clock_rate);
    sd->threshold = initial_threshold;
    sd->state = SilenceState::silence;
    *p_sd = sd;
    return PJ_SUCCESS;
}

pj_bool_t pjmedia_silence_det_detect(pjmedia_silence_det* sd, const pj_int16_t samples[],
                                     pj_size_t count, pj_int32_t* p_level) {
    const pj_int32_t level = pjmedia_calc_avg_signal(samples, count);
    if (p_level) *p_level = level;

    const auto unsigned_level = static_cast<unsigned>(level);
    sd->level_sum += unsigned_level;
    ++sd->level_count;
    const unsigned average = sd->level_sum / sd->level_count;
    if (unsigned_level > sd->threshold || unsigned_level >= maximum_level)
        on_loud_frame(*sd, unsigned_level, average);
    else
        on_quiet_frame(*sd, unsigned_level, average);
    return sd->state == SilenceState::silence ? PJ_TRUE : PJ_FALSE;
}
