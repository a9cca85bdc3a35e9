"""Bad arguments raise: the library's refusals as kwcodec.Error with its status, wrong types as
TypeError, wrong shapes as ValueError; hostile uses of the objects raise instead of crashing."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import kwcodec
import kwaudio


def _kwa16_encoder():
    return kwcodec.Encoder("kwa16v6")


@pytest.mark.parametrize("call, status", [
    (lambda tmp: kwcodec.Encoder("kwa99"), kwcodec.ERR_UNKNOWN_MODE),
    (lambda tmp: kwcodec.Decoder(""), kwcodec.ERR_UNKNOWN_MODE),
    (lambda tmp: kwcodec.Decoder("kwa48v63d"), kwcodec.ERR_INVALID_ARGUMENT),
    (lambda tmp: kwcodec.Decoder("kwa48v63d", tmp / "absent.wav"), kwcodec.ERR_HRIR_MISSING),
    (lambda tmp: kwcodec.Decoder("kwa48v6hq3d", tmp / "not.wav"), kwcodec.ERR_HRIR_MALFORMED),
    (lambda tmp: kwcodec.Decoder("kwa48v63d", hrir=np.zeros(64, np.int16)),
     kwcodec.ERR_HRIR_EMPTY),
    (lambda tmp: kwcodec.Decoder("kwev6").conceal(-1), kwcodec.ERR_INVALID_ARGUMENT),
])
def test_library_refusals_carry_the_status(tmp_path, call, status):
    (tmp_path / "not.wav").write_bytes(b"RIFF\x04\x00\x00\x00WAVE")
    with pytest.raises(kwcodec.Error) as raised:
        call(tmp_path)
    assert raised.value.status == status
    assert kwcodec.strerror(status) in str(raised.value)


@pytest.mark.parametrize("call", [
    lambda: kwcodec.Encoder(16),
    lambda: _kwa16_encoder().encode([0] * 512),
    lambda: _kwa16_encoder().encode(np.zeros(512, np.int32)),
    lambda: kwcodec.Decoder("kwa16v6").decode([b""], dtype=np.complex64),
    lambda: kwcodec.Decoder("kwa16v6").conceal(1, dtype=np.uint8),
    lambda: _kwa16_encoder().encode(np.zeros(512, ">i2")),
    lambda: kwcodec.Decoder("kwa16v6").decode("not bytes"),
    lambda: kwcodec.Decoder("kwa16v6").decode([b"\x00" * 73, 5]),
    lambda: kwcodec.Decoder("kwa48v63d", hrir=np.zeros(64, np.float64)),
])
def test_wrong_types_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_a_failed_call_leaves_the_object_usable():
    encoder = _kwa16_encoder()
    with pytest.raises(ValueError):
        encoder.encode(np.zeros(100, np.int16))
    assert encoder.encode(np.zeros((2, 512), np.int16)) == [b"", b""]
    assert encoder.encode(np.zeros(0, np.int16)) == []


KWA16 = kwcodec.mode("kwa16v6")
KWE = kwcodec.mode("kwev6")


@pytest.mark.parametrize("mode, call, raised, words", [
    # Samples: 1-D whole frames, or one frame per row; nothing else, stereo included.
    (KWA16, lambda c: c.encode(np.zeros((1024, 2), np.int16)), ValueError, "(1024, 2)"),
    (KWA16, lambda c: c.encode(np.zeros((256, 4), np.int16)), ValueError, "(256, 4)"),
    (KWA16, lambda c: c.encode(np.zeros((2, 2, 256), np.float32)), ValueError, "(2, 2, 256)"),
    (KWA16, lambda c: c.encode(np.zeros(511, np.int16)), ValueError, "(511,)"),
    (KWA16, lambda c: c.encode(np.zeros((2, 511), np.float64)), ValueError, "(frames, 512)"),
    (KWA16, lambda c: c.encode(np.array(0, np.int16)), ValueError, "shape ()"),
    # Frames: a length the mode never sends is the library's refusal.
    (KWA16, lambda c: c.decode(b"\0" * 10), kwcodec.Error, "frame 0 has 10 bytes"),
    (KWA16, lambda c: c.decode(b"\0"), kwcodec.Error, "73 bytes"),
    (KWA16, lambda c: c.decode([b"\0" * 73, b"\0" * 74]), kwcodec.Error, "frame 1 has 74"),
    (KWE, lambda c: c.decode(b"\0" * 2), kwcodec.Error, "1 for the silent frame"),
    (KWE, lambda c: c.decode([b"", b"\0" * 16]), kwcodec.Error, "frame 1 has 16"),
], ids=["stereo", "rows of 4", "3-D", "part frame", "short rows", "0-D", "10 bytes", "1 byte",
        "74 bytes", "KWE 2 bytes", "KWE 16 bytes"])
def test_shapes_and_frame_lengths_are_refused(mode, call, raised, words):
    coder = kwcodec.Encoder(mode) if "encode" in call.__code__.co_names else kwcodec.Decoder(mode)
    with pytest.raises(raised) as caught:
        call(coder)
    assert words in str(caught.value)
    if raised is kwcodec.Error:
        assert caught.value.status == kwcodec.ERR_FRAME_LENGTH


def test_a_refused_frame_length_decodes_nothing():
    frames = kwcodec.Encoder(KWE).encode(kwaudio.speech_like(8000, 8, 320))
    decoder = kwcodec.Decoder(KWE)
    with pytest.raises(kwcodec.Error):
        decoder.decode(frames[:4] + [b"\0" * 7])
    np.testing.assert_array_equal(decoder.decode(frames), kwcodec.Decoder(KWE).decode(frames))


def _made_by_new(cls):
    return cls.__new__(cls)


@pytest.mark.parametrize("call, raised, words", [
    (lambda tmp: _made_by_new(kwcodec.Encoder).encode(np.zeros(512, np.int16)), ValueError,
     "never initialised"),
    (lambda tmp: _made_by_new(kwcodec.Encoder).reset(), ValueError, "never initialised"),
    (lambda tmp: _made_by_new(kwcodec.Decoder).mode, ValueError, "never initialised"),
    (lambda tmp: _made_by_new(kwcodec.Decoder).decode([b""]), ValueError, "never initialised"),
    (lambda tmp: _made_by_new(kwcodec.Decoder).conceal(2), ValueError, "never initialised"),
    (lambda tmp: kwcodec.Encoder.encode(kwcodec.Decoder("kwa16v6"), np.zeros(512, np.int16)),
     TypeError, "kwcodec.Encoder called on"),
    (lambda tmp: kwcodec.Encoder("kwa16v6").__init__("kwev6"), RuntimeError, "already"),
    (lambda tmp: kwcodec.Decoder("kwa16v6").__init__("kwa16v6"), RuntimeError, "already"),
    (lambda tmp: kwcodec.Decoder("kwa48v63d", hrir=np.zeros((256, 2), np.int16)), ValueError,
     "hrir[:, 0]"),
    (lambda tmp: kwcodec.Decoder("kwa48v63d", hrir=str(tmp / "hrir.wav") + "\0junk"),
     ValueError, "NUL"),
    (lambda tmp: kwcodec.Decoder("kwa48v63d", hrir=bytes(tmp / "hrir.wav") + b"\0"), ValueError,
     "NUL"),
    (lambda tmp: kwcodec.Decoder("kwa16v6", hrir=tmp / "hrir.wav"), kwcodec.Error,
     "takes no hrir"),
    (lambda tmp: kwcodec.mode("kwa16v6\0junk"), kwcodec.Error, "unknown mode"),
    (lambda tmp: kwcodec.Encoder("kwa16v6\0"), kwcodec.Error, "unknown mode"),
    (lambda tmp: kwcodec.Decoder("kwa16v6").decode([b""], dtype=None), TypeError, "not None"),
    (lambda tmp: kwcodec.Decoder("kwa16v6").conceal(1, dtype=None), TypeError, "not None"),
], ids=["encode", "reset", "mode", "decode", "conceal", "method on another type",
        "init encoder twice",
        "init decoder twice", "stereo hrir", "NUL in str path", "NUL in bytes path",
        "hrir on a 2D mode", "NUL in mode()", "NUL in a coder's mode", "decode dtype None",
        "conceal dtype None"])
def test_hostile_uses_raise(tmp_path, call, raised, words):
    with pytest.raises(raised) as caught:
        call(tmp_path)
    assert words in str(caught.value)


def test_a_second_init_leaves_the_coder_as_it_was():
    encoder = kwcodec.Encoder("kwa16v6")
    with pytest.raises(RuntimeError):
        encoder.__init__("kwev6")
    assert encoder.mode.name == "KWA16V6"
    assert len(encoder.encode(kwaudio.speech_like(16000, 12, 512))[1]) == 73


def test_mode_info_compares_with_anything_and_strerror_knows_its_statuses():
    assert (kwcodec.mode("kwev6") == None) is False  # noqa: E711
    assert kwcodec.mode("kwev6") != "KWEV6"
    assert kwcodec.strerror(5) == "unknown status 5"
    assert kwcodec.strerror(-99) == "unknown status -99"
    assert kwcodec.strerror(kwcodec.OK) == "success"
    assert kwcodec.strerror(kwcodec.ERR_FRAME_LENGTH) == "frame length does not fit the mode"


def test_response_paths_may_be_bytes_of_any_encoding(tmp_path):
    left = (np.random.default_rng(3).normal(0, 4000, 256) * np.exp(-np.arange(256) / 30))
    left = left.astype(np.int16)
    path = os.fsencode(tmp_path) + b"/h\xff\xfe.wav"  # not UTF-8
    kwaudio.write_wav(path.decode("utf-8", "surrogateescape"),
                      np.stack([left, left], axis=1).reshape(-1), 48000, channels=2)
    frames = kwcodec.Encoder("kwa48v63d").encode(kwaudio.speech_like(48000, 4, 1536))
    from_bytes = kwcodec.Decoder("kwa48v63d", hrir=path).decode(frames)
    from_str = kwcodec.Decoder("kwa48v63d", hrir=os.fsdecode(path)).decode(frames)
    np.testing.assert_array_equal(from_bytes, kwcodec.Decoder("kwa48v63d", hrir=left).decode(frames))
    np.testing.assert_array_equal(from_str, from_bytes)


EXIT_WHILE_CODING = textwrap.dedent("""
    import threading
    import numpy as np
    import kwcodec

    pcm = np.random.default_rng(1).integers(-8000, 8000, 1536 * 400).astype(np.int16)
    frames = kwcodec.Encoder("kwa48v6hq").encode(pcm[:1536 * 40])
    calls = [lambda: kwcodec.Encoder("kwa48v6hq").encode(pcm),
             lambda: kwcodec.Decoder("kwa48v6hq").decode(frames * 10),
             lambda: kwcodec.Decoder("kwa48v6hq").conceal(400)]
    started = [threading.Event() for _ in calls]

    def forever(index):
        started[index].set()
        while True:
            calls[index]()

    for index in range(len(calls)):
        threading.Thread(target=forever, args=(index,), daemon=True).start()
    for event in started:
        event.wait()
    print("exiting", flush=True)
""")


def test_the_interpreter_exits_cleanly_while_daemon_threads_code():
    # The threads spend nearly all their time inside the calls, so the interpreter finalises
    # while they are there; whenever it happens, the exit must be clean.
    done = subprocess.run([sys.executable, "-c", EXIT_WHILE_CODING], capture_output=True,
                          text=True, timeout=300)
    assert (done.returncode, done.stdout) == (0, "exiting\n"), done.stderr
    assert "terminate" not in done.stderr


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_float_input_follows_the_library_rule_in_either_precision(dtype):
    mode = kwcodec.mode("kwa8v6")
    pcm = np.random.default_rng(5).normal(0, 0.3, 4 * mode.samples_per_frame).astype(dtype)
    pcm[:7] = [1.5, -1.5, np.nan, 0.99999, -0.9999999, -0.7 / 32768, 32766.999999 / 32768]
    expected = np.nan_to_num(pcm.astype(np.float64) * 32768)
    expected = np.trunc(np.clip(expected, -32768, 32767)).astype(np.int16)
    frames = kwcodec.Encoder(mode).encode(pcm)
    assert frames == kwcodec.Encoder(mode).encode(expected)
    decoded = kwcodec.Decoder(mode).decode(frames, dtype=np.float64)
    assert decoded.dtype == np.float64
    np.testing.assert_array_equal(decoded, kwcodec.Decoder(mode).decode(frames) / 32768)
