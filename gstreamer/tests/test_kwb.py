""".kwb files in GStreamer: kwbmux writes kwenc's bytes, kwbparse (and playbin's typefinding)
reads them into kwdec, and a damaged or mislabelled file is an error that says what is wrong."""

import pathlib
import subprocess

import numpy as np
import pytest

import kwaudio

kwcodec = pytest.importorskip("kwcodec")
pytestmark = pytest.mark.skipif(kwaudio.test_program() is None, reason="the programs are not built")

MODES = ["kwev6", "kwav6", "kwa8v6", "kwa16v6", "kwa16v6hq", "kwa32v6", "kwa48v6", "kwa48v6hq"]


def program(name):
    return str(pathlib.Path(kwaudio.test_program()).parent / name)


def run(args, cwd, timeout=120):
    """A bound for a stuck run only: far above what any run takes on a loaded machine."""
    return subprocess.run(args, capture_output=True, text=True, cwd=cwd, timeout=timeout,
                          stdin=subprocess.DEVNULL)


def launch(description, cwd, timeout=120):
    return run(["gst-launch-1.0", "-q", *description.split()], cwd, timeout)


def launch_failing(description, cwd):
    """Runs a pipeline that must fail; its output. gst-launch-1.0 1.22 sometimes stays in its
    main loop after two errors during preroll (wavparse on a bad file does the same), so a run
    still alive after its error was printed is ended: the verdict is the printed error."""
    try:
        # Long enough for the error to be printed on a busy machine; a run that hangs after it
        # costs this much once.
        result = launch(description, cwd, timeout=60)
        assert result.returncode != 0
        return result.stdout + result.stderr
    except subprocess.TimeoutExpired as hung:
        return "".join(part.decode() if isinstance(part, bytes) else (part or "")
                       for part in (hung.stdout, hung.stderr))


def make_input(tmp_path, mode):
    pcm = kwaudio.speech_like(mode.sample_rate, 40, mode.samples_per_frame)
    pcm[12 * mode.samples_per_frame:18 * mode.samples_per_frame] = 0  # frames not sent
    kwaudio.write_wav(tmp_path / "in.wav", pcm, mode.sample_rate)
    return pcm


@pytest.mark.parametrize("name", MODES)
def test_kwb_round_trips_among_programs_and_elements(tmp_path, name):
    mode = kwcodec.mode(name)
    pcm = make_input(tmp_path, mode)
    made = run([program("kwenc"), name, "in.wav", "prog.kwb"], tmp_path)
    assert made.returncode == 0, made.stderr

    # The muxer writes the program's bytes for the same input.
    muxed = launch(f"filesrc location=in.wav ! wavparse ! kwenc mode={name} ! kwbmux ! "
                   "filesink location=gst.kwb", tmp_path)
    assert muxed.returncode == 0, muxed.stderr
    assert (tmp_path / "gst.kwb").read_bytes() == (tmp_path / "prog.kwb").read_bytes()
    read = run([program("kwdec"), "gst.kwb", "out.wav"], tmp_path)
    assert read.returncode == 0, read.stderr

    # The demuxer gives kwdec (the element) the program's frames, frames not sent as GAPs.
    parsed = launch("filesrc location=prog.kwb ! kwbparse ! kwdec trim-delay=false ! wavenc ! "
                    "filesink location=gst.wav", tmp_path)
    assert parsed.returncode == 0, parsed.stderr
    decoded, _ = kwaudio.read_wav(tmp_path / "gst.wav")
    np.testing.assert_array_equal(decoded, kwcodec.Decoder(mode).decode(
        kwcodec.Encoder(mode).encode(pcm)))


def test_playbin_plays_a_kwb_file(tmp_path):
    mode = kwcodec.mode("kwa16v6")
    make_input(tmp_path, mode)
    assert run([program("kwenc"), "kwa16v6", "in.wav", "in.kwb"], tmp_path).returncode == 0
    played = launch("filesrc location=in.kwb ! decodebin ! audioconvert ! wavenc ! "
                    "filesink location=out.wav", tmp_path)
    assert played.returncode == 0, played.stderr
    decoded, rate = kwaudio.read_wav(tmp_path / "out.wav")
    assert rate == 16000 and len(decoded) > 0


def damaged(data):
    """The damages a reader must name: a cut, a mislabelled mode, bytes after the end, magic."""
    header = 4 + 2 + 1 + len(b"KWA16V6") + 4 + 2
    relabelled = data[:6] + bytes([5]) + b"KWAV6" + (8000).to_bytes(4, "little") + \
        (40).to_bytes(2, "little") + data[header:]
    return [
        (data[:header + 30], "truncated before its end record"),
        (data[:header - 3], "truncated inside the header"),
        (relabelled, "frame 1 (73 bytes) is not one kwav6 frame"),
        (data + b"\x00", "bytes follow its end record"),
        (b"RIFF" + data[4:], "not a .kwb file"),
    ]


@pytest.mark.parametrize("case", range(5))
def test_damaged_files_are_errors_that_say_why(tmp_path, case):
    mode = kwcodec.mode("kwa16v6")
    make_input(tmp_path, mode)
    assert run([program("kwenc"), "kwa16v6", "in.wav", "in.kwb"], tmp_path).returncode == 0
    data, message = damaged((tmp_path / "in.kwb").read_bytes())[case]
    (tmp_path / "bad.kwb").write_bytes(data)
    output = launch_failing("filesrc location=bad.kwb ! kwbparse ! kwdec ! fakesink", tmp_path)
    assert "Cannot read the .kwb stream: " + message in output


def test_inspect_documents_the_kwb_elements():
    plugin = run(["gst-inspect-1.0", "kwcodec"], None).stdout
    assert "kwbparse: .kwb demuxer" in plugin and "kwbmux: .kwb muxer" in plugin
    assert "application/x-kwb: kwb" in plugin
    assert "application/x-kwb" in run(["gst-inspect-1.0", "kwbparse"], None).stdout
