"""A coder's stream restarts with reset(); float32 samples code as the library's float path does;
the module says the library's version."""

import importlib.metadata
import re
from pathlib import Path

import numpy as np
import pytest

import kwcodec
import kwaudio

HEADER = Path(__file__).resolve().parents[2] / "include" / "kwcodec" / "kwcodec.h"


def _response():
    rng = np.random.default_rng(3)
    return (rng.normal(0, 4000, 256) * np.exp(-np.arange(256) / 30)).astype(np.int16)


def _decoder(name):
    return kwcodec.Decoder(name, hrir=_response() if kwcodec.mode(name).needs_hrir else None)


@pytest.mark.parametrize("name", ["kwev6", "kwav6", "kwa16v6", "kwa48v63d"])
def test_reset_codes_as_a_new_object(name):
    mode = kwcodec.mode(name)
    # The first stream ends in sound, so that the coders carry state over from it.
    first = kwaudio.speech_like(mode.sample_rate, 12, mode.samples_per_frame, seed=1)
    first = first[:8 * mode.samples_per_frame]
    second = kwaudio.speech_like(mode.sample_rate, 12, mode.samples_per_frame, seed=2)
    second = np.roll(second, mode.samples_per_frame * 5)  # start in sound, not in a pause

    encoder = kwcodec.Encoder(mode)
    encoder.encode(first)
    encoder.reset()
    frames = encoder.encode(second)
    assert frames == kwcodec.Encoder(mode).encode(second)

    decoder = _decoder(name)
    decoder.decode(kwcodec.Encoder(mode).encode(first))
    decoder.conceal(2)  # a reset also ends a run of losses
    decoder.reset()
    decoded = decoder.decode(frames)
    np.testing.assert_array_equal(decoded, _decoder(name).decode(frames))
    assert np.any(decoded)


@pytest.mark.parametrize("name", ["kwev6", "kwa16v6"])
def test_float32_is_the_int16_path_scaled(name):
    mode = kwcodec.mode(name)
    pcm = kwaudio.speech_like(mode.sample_rate, 30, mode.samples_per_frame)
    pcm[:4] = [-32768, 32767, -1, 1]  # the ends of the scale, exactly representable
    frames = kwcodec.Encoder(mode).encode(pcm)
    assert kwcodec.Encoder(mode).encode(pcm.astype(np.float32) / 32768) == frames

    as_int, as_float = kwcodec.Decoder(mode), kwcodec.Decoder(mode)
    decoded = as_float.decode(frames, dtype=np.float32)
    assert decoded.dtype == np.float32
    np.testing.assert_array_equal(decoded, as_int.decode(frames).astype(np.float32) / 32768)
    concealed = as_float.conceal(2, dtype="float32")
    np.testing.assert_array_equal(concealed, as_int.conceal(2).astype(np.float32) / 32768)
    assert np.any(concealed)


def test_float32_input_follows_the_library_rule():
    # Scaled by 32768, saturated, truncated toward zero, NaN read as 0.
    mode = kwcodec.mode("kwa8v6")
    rng = np.random.default_rng(5)
    pcm = (rng.normal(0, 0.3, 4 * mode.samples_per_frame)).astype(np.float32)
    pcm[:6] = [1.5, -1.5, np.nan, 0.99999, -0.9999999, -0.7 / 32768]
    expected = np.nan_to_num(pcm.astype(np.float64) * 32768)
    expected = np.trunc(np.clip(expected, -32768, 32767)).astype(np.int16)
    assert kwcodec.Encoder(mode).encode(pcm) == kwcodec.Encoder(mode).encode(expected)


def test_version_is_the_headers_and_the_packages():
    header = HEADER.read_text(encoding="utf-8")
    parts = [re.search(rf"#define KWCODEC_VERSION_{part} (\d+)", header).group(1)
             for part in ("MAJOR", "MINOR", "PATCH")]
    assert kwcodec.__version__ == ".".join(parts)
    try:
        installed = importlib.metadata.version("kwcodec")
    except importlib.metadata.PackageNotFoundError:
        return  # the module of the build tree, not an installed package
    assert installed == kwcodec.__version__


def test_the_package_shows_its_signatures_and_types():
    import inspect
    import subprocess
    import sys

    encoder = kwcodec.Encoder("kwev6")
    signatures = {name: str(inspect.signature(call)) for name, call in [
        ("Encoder", kwcodec.Encoder), ("Decoder", kwcodec.Decoder), ("encode", encoder.encode),
        ("decode", kwcodec.Decoder.decode), ("conceal", kwcodec.Decoder.conceal),
        ("mode", kwcodec.mode), ("strerror", kwcodec.strerror)]}
    assert signatures == {
        "Encoder": "(mode)", "Decoder": "(mode, hrir=None)", "encode": "(pcm)",
        "decode": "(self, /, frames, *, dtype='int16')",
        "conceal": "(self, /, count=1, *, dtype='int16')", "mode": "(name)",
        "strerror": "(status)"}
    package = Path(kwcodec.__file__).parent
    assert (package / "py.typed").is_file() and (package / "_kwcodec.pyi").is_file()
    listed = subprocess.run([sys.executable, "-m", "kwcodec", "modes"], capture_output=True,
                            text=True, check=True, timeout=60).stdout.splitlines()
    assert len(listed) == len(kwcodec.modes()) and "KWA16V6" in listed[3]
