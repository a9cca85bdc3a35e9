// Error lines in plain words, printed after the framework's own error line so that a user sees
// which file is at fault and why: "Error: cannot read hrir.wav: not a WAV file",
// "Error: input.wav: file name too long", "Error: out.wav: cannot write: file too large".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <pjlib.h>

#include "app/wav_header.h"

// A file or codec name as coreutils shows one in a message: as it is when it holds only letters,
// digits, UTF-8 text and "%+,-./:=@_", else in single quotes, with control characters and bytes
// that are no UTF-8 written $'\n'-style outside the quotes; no name can break a message's line
// or reach the terminal as a control sequence.
std::string quoted_name(std::string_view name);

// The status as a pjlib status of the operating system's error.
pj_status_t status_of(const std::error_code& error);

// The reason a status gives, in a few lower-case words.
std::string status_words(pj_status_t status);

// An input file that could not be opened or read: "Error: <file>: <reason>" for a problem with
// its name or access, "Error: cannot read <file>: <reason>" for one with its content.
void explain_input_failure(const std::string& file, pj_status_t status);
// "Error: cannot read <file>: <reason>" for a reason already in words.
void explain_unreadable_input(const std::string& file, const std::string& reason);

// An output file that could not be created or completed: "Error: <file>: cannot write: ...".
void explain_output_failure(const std::string& file, pj_status_t status);

// A 3D mode whose codec did not open (with that status): what is wrong with hrir.wav in the
// current directory.
void explain_hrir_failure(pj_status_t open_status);

// A codec name that matches no codec, or none at all.
void explain_unknown_codec(const std::string& codec_id);

// A WAV file that ends before the audio its header promises is used as far as it goes, as sox
// does, with a note: "Note: in.wav ends early: its header promises 64000 bytes of audio, the file
// holds 16000". Nothing for a whole file (cut_short empty, as its header reading gave it).
void note_wav_cut_short(const std::string& name, const std::optional<WavDataExtent>& cut_short);

// An empty file name, for which "Error: : ..." would say nothing: "Error: the output file name is
// empty". which is "input", "output"...
void explain_empty_file_name(const char* which);
