"""Test audio for the bindings' tests: a speech-like signal, 16-bit mono WAV files, and runs of
the project's `test` program (path in KW_TEST_PROGRAM) to compare with."""

import os
import subprocess
import wave

import numpy as np


def speech_like(rate, frames, samples_per_frame, seed=7):
    """Whole frames of voiced segments with a moving pitch, a held vowel, noise bursts and
    pauses of digital silence (frames the KWA encoders do not send)."""
    total = frames * samples_per_frame
    rng = np.random.default_rng(seed)
    t = np.arange(total) / rate
    pitch = 120 + 40 * np.sin(2 * np.pi * 0.7 * t)
    phase = 2 * np.pi * np.cumsum(pitch) / rate
    voiced = sum(np.sin(k * phase) / k for k in range(1, 12))
    envelope = 0.5 + 0.5 * np.sin(2 * np.pi * 3.1 * t) ** 2
    signal = 6000 * voiced * envelope
    quarter = total // 4
    signal[quarter:quarter + quarter // 2] = 5000 * np.sin(2 * np.pi * 220 * t[:quarter // 2])
    burst = slice(2 * quarter, 2 * quarter + samples_per_frame * 2)
    signal[burst] = rng.normal(0, 3000, samples_per_frame * 2)
    for start in (quarter // 2, 3 * quarter):
        signal[start:start + 3 * samples_per_frame] = 0
    return np.clip(np.round(signal), -32768, 32767).astype(np.int16)


def write_wav(path, samples, rate, channels=1):
    with wave.open(str(path), "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(np.asarray(samples, dtype="<i2").tobytes())


def read_wav(path):
    """(samples, rate) of a 16-bit mono WAV file."""
    with wave.open(str(path), "rb") as wav:
        assert wav.getsampwidth() == 2 and wav.getnchannels() == 1
        return np.frombuffer(wav.readframes(wav.getnframes()), dtype="<i2"), wav.getframerate()


def test_program():
    """The `test` program's path, or None where the programs are not built."""
    return os.environ.get("KW_TEST_PROGRAM")


def program(name):
    """kwenc's or kwdec's path: KW_KWENC_PROGRAM / KW_KWDEC_PROGRAM, else beside `test`; None
    where the programs are not built."""
    chosen = os.environ.get(f"KW_{name.upper()}_PROGRAM")
    if chosen:
        return chosen
    beside = test_program() and os.path.join(os.path.dirname(test_program()), name)
    return beside if beside and os.path.exists(beside) else None


def run_test_program(codec, input_path, output_path):
    """Codes a file with the `test` program; returns the decoded samples."""
    subprocess.run([test_program(), codec, str(input_path), str(output_path)], check=True,
                   capture_output=True, cwd=os.path.dirname(str(output_path)))
    samples, _ = read_wav(output_path)
    return samples


def through_framework_plc(decoded, frames, samples_per_frame, rate):
    """What `test` writes for a KWA mode, from the decoder's own output: it runs the decoder
    under pjmedia's packet-loss concealment, whose history hands every decoded frame back 5 ms
    late; a frame that was not sent is written as silence and does not pass through it."""
    delay = rate * 5 // 1000
    history = np.zeros(delay, dtype=np.int16)
    written = []
    for index, frame in enumerate(frames):
        if not frame:
            written.append(np.zeros(samples_per_frame, dtype=np.int16))
            continue
        block = decoded[index * samples_per_frame:(index + 1) * samples_per_frame]
        written.append(np.concatenate([history, block[:-delay]]))
        history = block[-delay:]
    return np.concatenate(written)
