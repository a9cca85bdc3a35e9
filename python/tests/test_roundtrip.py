"""Whole files through the module give what the project's programs give."""

import numpy as np
import pytest

import kwcodec
import kwaudio


@pytest.mark.skipif(kwaudio.test_program() is None, reason="the programs are not built")
@pytest.mark.parametrize("name", ["kwa16v6", "kwev6", "kwa8v6"])
def test_file_matches_test_program(tmp_path, name):
    mode = kwcodec.mode(name)
    pcm = kwaudio.speech_like(mode.sample_rate, 120, mode.samples_per_frame)
    kwaudio.write_wav(tmp_path / "in.wav", pcm, mode.sample_rate)
    expected = kwaudio.run_test_program(name, tmp_path / "in.wav", tmp_path / "out.wav")

    frames = kwcodec.Encoder(name).encode(pcm)
    decoded = kwcodec.Decoder(name).decode(frames)

    # The signal must reach the paths that differ: frames not sent, and KWE's silent frames.
    assert b"" in frames
    if mode.variable_rate:
        assert any(len(frame) == 1 for frame in frames)
    else:
        decoded = kwaudio.through_framework_plc(decoded, frames, mode.samples_per_frame,
                                                mode.sample_rate)
    assert decoded.dtype == np.int16
    np.testing.assert_array_equal(decoded, expected)


def test_frames_one_at_a_time_equal_many_at_once():
    mode = kwcodec.mode("kwev6")
    pcm = kwaudio.speech_like(mode.sample_rate, 60, mode.samples_per_frame)
    many = kwcodec.Encoder(mode).encode(pcm.reshape(-1, mode.samples_per_frame))
    encoder = kwcodec.Encoder(mode)
    one_by_one = [frame for row in pcm.reshape(-1, mode.samples_per_frame)
                  for frame in encoder.encode(row)]
    assert many == one_by_one

    decoder = kwcodec.Decoder(mode)
    pieces = np.concatenate([decoder.decode(frame) for frame in many])
    np.testing.assert_array_equal(pieces, kwcodec.Decoder(mode).decode(many))


@pytest.mark.parametrize("name, per_frame", [("kwev6", 320), ("kwa16v6", 512)])
def test_lost_frames_are_concealed_as_the_library_does(name, per_frame):
    rate = kwcodec.mode(name).sample_rate
    # The first 20 of 40 frames end in voiced sound, which the concealment carries on.
    frames = kwcodec.Encoder(name).encode(kwaudio.speech_like(rate, 40, per_frame))[:20]
    decoder, again = kwcodec.Decoder(name), kwcodec.Decoder(name)
    decoder.decode(frames)
    again.decode(frames)
    concealed = decoder.conceal(3)
    assert concealed.shape == (3 * per_frame,)
    assert np.any(concealed != 0)
    np.testing.assert_array_equal(concealed, np.concatenate([again.conceal() for _ in range(3)]))


def test_response_from_file_equals_response_from_samples(tmp_path):
    rng = np.random.default_rng(3)
    left = (rng.normal(0, 4000, 256) * np.exp(-np.arange(256) / 30)).astype(np.int16)
    stereo = np.stack([left, np.zeros_like(left)], axis=1).reshape(-1)
    kwaudio.write_wav(tmp_path / "hrir.wav", stereo, 48000, channels=2)

    frames = kwcodec.Encoder("kwa48v63d").encode(kwaudio.speech_like(48000, 10, 1536))
    from_file = kwcodec.Decoder("kwa48v63d", hrir=tmp_path / "hrir.wav").decode(frames)
    from_samples = kwcodec.Decoder("kwa48v63d", hrir=left).decode(frames)
    np.testing.assert_array_equal(from_file, from_samples)
    assert np.any(from_file)


def test_modes_carry_the_library_facts():
    modes = {mode.name: mode for mode in kwcodec.modes()}
    assert len(modes) == 10
    kwa16 = modes["KWA16V6"]
    assert (kwa16.sample_rate, kwa16.frame_ms, kwa16.samples_per_frame, kwa16.bytes_per_frame,
            kwa16.bit_rate) == (16000, 32, 512, 73, 18250)
    assert modes["KWEV6"].variable_rate and not kwa16.variable_rate
    assert modes["KWA48V6HQ3D"].needs_hrir and modes["KWA48V6HQ3D"].high_quality
    assert kwcodec.mode("Kwa16V6") == kwa16
