""".kwb files in Python: byte-identical to kwenc's, read by kwdec as kwenc's are, and refused
where kwdec refuses them; `python -m kwcodec` does what kwenc and kwdec do."""

import io
import os
import struct
import subprocess
import sys

import numpy as np
import pytest

import kwcodec
import kwaudio

KWENC, KWDEC = kwaudio.program("kwenc"), kwaudio.program("kwdec")
needs_programs = pytest.mark.skipif(KWENC is None or KWDEC is None,
                                    reason="kwenc and kwdec are not built")
PROGRAM_TIMEOUT = 120


def _response(folder):
    """hrir.wav in folder (kwenc and kwdec read it there for the 3D modes); its left channel."""
    rng = np.random.default_rng(3)
    left = (rng.normal(0, 4000, 256) * np.exp(-np.arange(256) / 30)).astype(np.int16)
    kwaudio.write_wav(folder / "hrir.wav", np.stack([left, left], axis=1).reshape(-1), 48000,
                      channels=2)
    return left


def _run(command, folder, **options):
    return subprocess.run([str(part) for part in command], cwd=folder, capture_output=True,
                          timeout=PROGRAM_TIMEOUT, **options)


@needs_programs
@pytest.mark.parametrize("name", [mode.name.lower() for mode in kwcodec.modes()])
def test_kwb_round_trips_with_kwenc_and_kwdec(tmp_path, name):
    mode = kwcodec.mode(name)
    response = _response(tmp_path)
    pcm = kwaudio.speech_like(mode.sample_rate, 40, mode.samples_per_frame)
    kwaudio.write_wav(tmp_path / "in.wav", pcm, mode.sample_rate)
    frames = kwcodec.Encoder(mode).encode(pcm)

    # Python writes what kwenc writes for the same input, byte for byte.
    _run([KWENC, name, "in.wav", "kwenc.kwb"], tmp_path, check=True)
    kwcodec.write_kwb(tmp_path / "python.kwb", mode, frames)
    assert (tmp_path / "python.kwb").read_bytes() == (tmp_path / "kwenc.kwb").read_bytes()

    # Python reads kwenc's file as its own frames, and kwdec decodes Python's file as Python
    # does (kwdec's library decoder: the codec's own concealment, no framework in between).
    read = kwcodec.read_kwb(tmp_path / "kwenc.kwb")
    assert (read.mode, read.frames) == (mode, frames)
    _run([KWDEC, "python.kwb", "out.wav", "--conceal=library"], tmp_path, check=True)
    decoded, rate = kwaudio.read_wav(tmp_path / "out.wav")
    hrir = response if mode.needs_hrir else None
    assert rate == mode.sample_rate
    np.testing.assert_array_equal(decoded, kwcodec.Decoder(mode, hrir=hrir).decode(frames))


def _kwb(name="KWA16V6", rate=16000, frame_ms=32, frames=(b"\0" * 73, b""), count=None,
         version=1, magic=b"KWBF", name_size=None, end=True, after=b""):
    """A .kwb file built field by field, each field open to damage."""
    codec = name.encode("ascii")
    data = magic + struct.pack("<HB", version, len(codec) if name_size is None else name_size)
    data += codec + struct.pack("<IH", rate, frame_ms)
    for frame in frames:
        data += struct.pack("<H", len(frame)) + frame
    if end:
        data += struct.pack("<HI", 0xFFFF, len(frames) if count is None else count)
    return data + after


DAMAGED = {
    "not kwb": (_kwb(magic=b"RIFF"), "not a .kwb file"),
    "version 2": (_kwb(version=2), "version 2"),
    "empty name": (_kwb(name_size=0), "malformed codec name"),
    "unprintable name": (_kwb(name="KWA16\x01V6"), "malformed codec name"),
    "unknown codec": (_kwb(name="KWA99"), "unknown codec KWA99"),
    "wrong rate": (_kwb(rate=8000), "does not run at 8000 Hz"),
    "wrong frame ms": (_kwb(frame_ms=20), "in 20 ms frames"),
    "frame too long": (_kwb(frames=[b"\0" * 74]), "frame 1 has 74 bytes"),
    "frame of another mode": (_kwb(frames=[b"\0" * 73, b"\0" * 24]), "frame 2 (24 bytes)"),
    "KWA one-byte frame": (_kwb(frames=[b"\0"]), "is not one KWA16V6 frame"),
    "KWE two-byte frame": (_kwb("KWEV6", 8000, 40, [b"\xff", b"\xff\0"]), "frame 2 (2 bytes)"),
    "cut inside a frame": (_kwb(frames=[b"\0" * 73], end=False)[:-10], "truncated inside frame"),
    "no end record": (_kwb(end=False), "truncated before its end record"),
    "wrong count": (_kwb(count=3), "counts 3 frames"),
    "bytes after the end": (_kwb(after=b"junk"), "4 bytes after the end record"),
    "cut in the header": (_kwb()[:9], "truncated inside the header"),
}


@pytest.mark.parametrize("case", DAMAGED, ids=list(DAMAGED))
def test_damaged_files_are_refused_as_kwdec_refuses_them(tmp_path, case):
    data, words = DAMAGED[case]
    (tmp_path / "bad.kwb").write_bytes(data)
    with pytest.raises(kwcodec.KwbError) as caught:
        kwcodec.read_kwb(tmp_path / "bad.kwb")
    assert words in str(caught.value)
    with pytest.raises(kwcodec.KwbError):  # a stream, read frame by frame
        list(kwcodec.KwbReader(io.BytesIO(data)))
    if KWDEC is not None:
        refused = _run([KWDEC, "bad.kwb", "out.wav"], tmp_path)
        assert refused.returncode != 0 and not (tmp_path / "out.wav").exists()


def test_a_sound_file_of_each_edge_is_read():
    kwe = [b"\xff" + bytes(14), b"\xfe", b""]
    for data, frames in [(_kwb(frames=[]), []), (_kwb("KWEV6", 8000, 40, kwe), kwe),
                         (_kwb(name="kwa16v6"), [b"\0" * 73, b""])]:
        assert kwcodec.read_kwb(io.BytesIO(data)).frames == frames


def test_the_writer_refuses_what_no_reader_takes_and_leaves_no_partial_file(tmp_path):
    target = tmp_path / "out.kwb"
    target.write_bytes(b"kept")
    with pytest.raises(kwcodec.KwbError, match="not one KWA16V6 frame"):
        kwcodec.write_kwb(target, "kwa16v6", [b"\0" * 73, b"\0" * 10])
    with pytest.raises(RuntimeError):
        with kwcodec.KwbWriter(target, "kwa16v6") as writer:
            writer.write(b"\0" * 73)
            raise RuntimeError("the producer failed")
    assert target.read_bytes() == b"kept" and os.listdir(tmp_path) == ["out.kwb"]

    stream = io.BytesIO()
    with kwcodec.KwbWriter(stream, kwcodec.mode("kwev6")) as writer:
        writer.write([b"\xff" + bytes(14), b""])
        writer.write(b"\xfe")
    assert stream.getvalue() == _kwb("KWEV6", 8000, 40, [b"\xff" + bytes(14), b"", b"\xfe"])


@needs_programs
@pytest.mark.parametrize("name", ["kwev6", "kwa48v6hq3d"])
def test_the_command_line_encodes_and_decodes_as_kwenc_and_kwdec(tmp_path, name):
    mode = kwcodec.mode(name)
    _response(tmp_path)
    pcm = kwaudio.speech_like(mode.sample_rate, 24, mode.samples_per_frame)
    kwaudio.write_wav(tmp_path / "in.wav", pcm, mode.sample_rate)
    module = [sys.executable, "-m", "kwcodec"]
    _run(module + ["encode", name, "in.wav", "python.kwb"], tmp_path, check=True)
    _run([KWENC, name, "in.wav", "kwenc.kwb"], tmp_path, check=True)
    assert (tmp_path / "python.kwb").read_bytes() == (tmp_path / "kwenc.kwb").read_bytes()

    _run(module + ["decode", "kwenc.kwb", "python.wav"], tmp_path, check=True)
    _run([KWDEC, "kwenc.kwb", "kwdec.wav", "--conceal=library"], tmp_path, check=True)
    np.testing.assert_array_equal(kwaudio.read_wav(tmp_path / "python.wav")[0],
                                  kwaudio.read_wav(tmp_path / "kwdec.wav")[0])


def test_the_command_line_refuses_what_it_cannot_read(tmp_path):
    kwaudio.write_wav(tmp_path / "stereo.wav", np.zeros(1024, np.int16), 16000, channels=2)
    (tmp_path / "bad.kwb").write_bytes(_kwb(count=9))
    module = [sys.executable, "-m", "kwcodec"]
    for command, words in [(["encode", "kwa16v6", "stereo.wav", "o.kwb"], b"2 channel(s)"),
                           (["encode", "kwa99", "stereo.wav", "o.kwb"], b"unknown mode"),
                           (["decode", "bad.kwb", "o.wav"], b"counts 9 frames")]:
        refused = _run(module + command, tmp_path)
        assert refused.returncode == 1 and words in refused.stderr, refused.stderr
        assert not (tmp_path / "o.kwb").exists() and not (tmp_path / "o.wav").exists()
