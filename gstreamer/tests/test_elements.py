"""The kwenc and kwdec elements in gst-launch-1.0 pipelines, against the library and `test`."""

import os
import subprocess

import numpy as np
import pytest

import kwaudio

kwcodec = pytest.importorskip("kwcodec")

PIPELINE = ("filesrc location={src} ! wavparse ! audioconvert ! audioresample ! "
            "kwenc mode={mode} ! kwdec trim-delay=false ! wavenc ! filesink location={dst}")


def gst(tool, *args, cwd=None):
    return subprocess.run([tool, *args], capture_output=True, text=True, cwd=cwd, timeout=120)


def launch(description, cwd):
    return gst("gst-launch-1.0", "-q", *description.split(), cwd=cwd)


@pytest.mark.skipif(kwaudio.test_program() is None, reason="the programs are not built")
@pytest.mark.parametrize("name, frames", [("kwa16v6", 90), ("kwev6", 90)])
def test_pipeline_gives_the_samples_of_test(tmp_path, name, frames):
    mode = kwcodec.mode(name)
    # A last frame cut short is coded with silence after it, by the elements as by `test`.
    pcm = kwaudio.speech_like(mode.sample_rate, frames, mode.samples_per_frame)[:-100]
    kwaudio.write_wav(tmp_path / "in.wav", pcm, mode.sample_rate)
    expected = kwaudio.run_test_program(name, tmp_path / "in.wav", tmp_path / "test.wav")

    run = launch(PIPELINE.format(src="in.wav", mode=name, dst="gst.wav"), tmp_path)
    assert run.returncode == 0, run.stderr
    decoded, rate = kwaudio.read_wav(tmp_path / "gst.wav")
    assert rate == mode.sample_rate

    whole = np.concatenate([pcm, np.zeros(100, np.int16)])
    sent = kwcodec.Encoder(mode).encode(whole)
    assert b"" in sent  # frames not sent travel as GAP events
    np.testing.assert_array_equal(decoded, kwcodec.Decoder(mode).decode(sent))
    if not mode.variable_rate:
        decoded = kwaudio.through_framework_plc(decoded, sent, mode.samples_per_frame,
                                                mode.sample_rate)
    np.testing.assert_array_equal(decoded, expected)


@pytest.mark.parametrize("source, elements, message", [
    ("in48.wav", "kwenc mode=kwa16v6 ! fakesink",
     "Mode kwa16v6 codes mono audio at 16000 Hz, not 1 channel(s) at 48000 Hz"),
    ("in48.wav", "kwenc mode=kwa48v63d ! kwdec ! fakesink",
     "Mode kwa48v63d needs a head-related impulse response: set the hrir property"),
    ("in48.wav", "kwenc mode=kwa48v63d ! kwdec hrir=absent.wav ! fakesink",
     "Cannot make a kwa48v63d decoder: impulse response file not found: absent.wav"),
])
def test_refusals_say_why(tmp_path, source, elements, message):
    kwaudio.write_wav(tmp_path / "in48.wav", kwaudio.speech_like(48000, 4, 1536), 48000)
    run = launch(f"filesrc location={source} ! wavparse ! {elements}", tmp_path)
    assert run.returncode != 0
    assert message in run.stderr + run.stdout


def test_3d_decoder_takes_its_response_from_the_property(tmp_path):
    left = (np.random.default_rng(5).normal(0, 4000, 128) * np.exp(-np.arange(128) / 20))
    left = left.astype(np.int16)
    kwaudio.write_wav(tmp_path / "hrir.wav", np.stack([left, left], axis=1).reshape(-1), 48000,
                      channels=2)
    pcm = kwaudio.speech_like(48000, 20, 1536)
    kwaudio.write_wav(tmp_path / "in.wav", pcm, 48000)
    run = launch("filesrc location=in.wav ! wavparse ! kwenc mode=kwa48v63d ! "
                 f"kwdec trim-delay=false hrir={tmp_path / 'hrir.wav'} ! wavenc ! filesink location=out.wav",
                 tmp_path)
    assert run.returncode == 0, run.stderr
    decoded, _ = kwaudio.read_wav(tmp_path / "out.wav")
    expected = kwcodec.Decoder("kwa48v63d", hrir=left).decode(
        kwcodec.Encoder("kwa48v63d").encode(pcm))
    np.testing.assert_array_equal(decoded, expected)


def test_inspect_documents_the_elements():
    plugin = gst("gst-inspect-1.0", "kwcodec")
    assert plugin.returncode == 0, plugin.stderr
    assert "kwenc: KWA/KWE audio encoder" in plugin.stdout
    assert "kwdec: KWA/KWE audio decoder" in plugin.stdout
    encoder = gst("gst-inspect-1.0", "kwenc").stdout
    assert "audio/x-kw" in encoder and "mode" in encoder
    assert all(mode.name.lower() in encoder for mode in kwcodec.modes())
    decoder = gst("gst-inspect-1.0", "kwdec").stdout
    assert "hrir" in decoder and "audio/x-kw" in decoder


def test_inspect_documents_the_rtp_elements():
    plugin = gst("gst-inspect-1.0", "kwcodec").stdout
    assert "rtpkwpay: RTP KWA/KWE payloader" in plugin
    assert "rtpkwdepay: RTP KWA/KWE depayloader" in plugin
    payloader = gst("gst-inspect-1.0", "rtpkwpay").stdout
    assert "application/x-rtp" in payloader and "KWA16V6" in payloader
    assert "max-ptime" in payloader and "min-ptime" in payloader
    depayloader = gst("gst-inspect-1.0", "rtpkwdepay").stdout
    assert "audio/x-kw" in depayloader and "encoding-name" in depayloader


@pytest.mark.parametrize("name, ptime_ms", [("kwa16v6", 96), ("kwav6", 80), ("kwev6", 120)])
def test_rtp_round_trip_at_any_ptime_plays_the_library_frames(tmp_path, name, ptime_ms):
    """Several KWA frames per packet (KWE keeps one), frames left out between them."""
    mode = kwcodec.mode(name)
    pcm = kwaudio.speech_like(mode.sample_rate, 40, mode.samples_per_frame)
    pcm[10 * mode.samples_per_frame:17 * mode.samples_per_frame] = 0  # left out by KWA
    kwaudio.write_wav(tmp_path / "in.wav", pcm, mode.sample_rate)
    run = launch(f"filesrc location=in.wav ! wavparse ! kwenc mode={name} ! "
                 f"rtpkwpay min-ptime={ptime_ms * 1000000} ! rtpkwdepay ! kwdec trim-delay=false ! wavenc ! "
                 "filesink location=out.wav", tmp_path)
    assert run.returncode == 0, run.stderr
    decoded, _ = kwaudio.read_wav(tmp_path / "out.wav")
    sent = kwcodec.Encoder(mode).encode(pcm)
    if not mode.variable_rate:
        assert b"" in sent
    expected = kwcodec.Decoder(mode).decode(sent)
    # The stream ends with the last frame sent.
    last = max(i for i, frame in enumerate(sent) if frame) + 1
    np.testing.assert_array_equal(decoded, expected[:last * mode.samples_per_frame])


@pytest.mark.parametrize("name", ["kwa16v6", "kwev6", "kwa8v6"])
def test_decoder_trims_the_codec_delay(tmp_path, name):
    """By default output sample n is input sample n: the codec's delay is dropped at the start."""
    mode = kwcodec.mode(name)
    pcm = kwaudio.speech_like(mode.sample_rate, 30, mode.samples_per_frame)
    kwaudio.write_wav(tmp_path / "in.wav", pcm, mode.sample_rate)
    run = launch(f"filesrc location=in.wav ! wavparse ! kwenc mode={name} ! kwdec ! wavenc ! "
                 "filesink location=out.wav", tmp_path)
    assert run.returncode == 0, run.stderr
    decoded, _ = kwaudio.read_wav(tmp_path / "out.wav")
    expected = kwcodec.Decoder(mode).decode(kwcodec.Encoder(mode).encode(pcm))
    np.testing.assert_array_equal(decoded, expected[mode.delay_samples:])
