// The encoder's state, one small record per stage: the framing, the spectral analysis, the group
// choice and the KWE change reference, with the mode's row and what is derived from it once per
// object (quantiser scales, phase steps, input filter, transform plan).
#pragma once

#include <array>
#include <cstdint>

#include "encoder/log_codes.h"
#include "engine/shared_dsp.h"

// The directions where the peak phase code steps up, at the angles code / scale for codes 1 to
// count (every step below pi), as made for one phase scale (see make_phase_steps), and a first
// guess of the code for each of 64 equal slices of a cheap monotonic stand-in for the angle: the
// steps below the slice. Entry 0 is the direction 0 and the entries past count the direction pi,
// so that the steps around any guess can be read without a test. Empty, or made for another
// scale, it leaves every phase code to atan2.
struct PhaseSteps {
    double scale = 0.0;
    int32_t count = 0;
    std::array<double, 18> cos{}; // indexed by code
    std::array<double, 18> sin{};
    std::array<uint8_t, 64> guess{};
};

// The tables the quantisers read beside the code scales, made once per object from them: the
// phase steps and the code boundaries of the peak amplitudes and group magnitudes.
struct QuantiserTables {
    PhaseSteps phase_steps;
    LogCodeBoundaries peak_amplitude_codes;
    LogCodeBoundaries group_magnitude_codes;
};

// Framing: the window, the raw last samples of the previous frame and the windowed transform
// input (fft_size samples).
struct Framing {
    FftwArray<double> window;
    FftwArray<double> memory; // overlap samples
    FftwArray<double> input;
};

// Spectral analysis of the current frame, bin by bin (spectrum_bins): the spectrum, the
// magnitudes (normalised for candidates once marked), which bins may become peaks and which were
// chosen; and the energies of the frame's energy words.
struct Analysis {
    ComplexArray spectrum;
    FftwArray<double> magnitude;
    FftwArray<uint8_t> candidate;
    FftwArray<uint8_t> chosen;
    double frame_energy = 0.0;
    double low_band_energy = 0.0;
    double high_band_energy = 0.0;
};

// The strongest-groups choice: each group's energy and whether it was chosen (group_count).
struct GroupChoice {
    FftwArray<double> energy;
    FftwArray<uint8_t> selected;
};

// KWE: the magnitudes and chosen flags of the last coded frame, which the change test compares
// against, and whether the last frame was silent.
struct KweReference {
    FftwArray<double> values;
    FftwArray<uint8_t> flags;
    bool previous_silent = false;
};

struct EncoderState {
    const ModeInfo* mode = nullptr; // the mode's row; null until configured
    bool ready = false;
    CodeScales scales;
    Kernels kernels;                  // chosen with the object
    fftw_plan forward_plan = nullptr; // the process-wide plan of the mode's length
    ComplexArray input_fir;           // the input filter's response (8 kHz modes)
    Framing framing;
    Analysis analysis;
    GroupChoice groups;
    KweReference kwe;
    QuantiserTables tables;
};

// Configures an encoder for a mode (buffers, plan, filter, window, phase steps). KW_OK, or the
// kw_status of what failed; on failure the state is left empty.
int encoder_init(EncoderState& encoder, const ModeInfo& mode);
// The same with the buffers taken from source (a carved block, see engine/buffer_source.h).
int encoder_init(EncoderState& encoder, const ModeInfo& mode, BufferSource& source);
// The bytes the mode's buffers take when carved from one block.
std::size_t encoder_buffer_bytes(const ModeInfo& mode);
// Frees everything and leaves the state empty, as a new one; harmless twice.
void encoder_release(EncoderState& encoder);
