"""Bad arguments raise: the library's refusals as kwcodec.Error with its status, wrong types as
TypeError."""

import numpy as np
import pytest

import kwcodec


def _kwa16_encoder():
    return kwcodec.Encoder("kwa16v6")


@pytest.mark.parametrize("call, status", [
    (lambda tmp: kwcodec.Encoder("kwa99"), kwcodec.ERR_UNKNOWN_MODE),
    (lambda tmp: kwcodec.Decoder(""), kwcodec.ERR_UNKNOWN_MODE),
    (lambda tmp: _kwa16_encoder().encode(np.zeros(511, np.int16)), kwcodec.ERR_INVALID_ARGUMENT),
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
    lambda: _kwa16_encoder().encode(np.zeros(512, np.float64)),
    lambda: kwcodec.Decoder("kwa16v6").decode([b""], dtype=np.float64),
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
    with pytest.raises(kwcodec.Error):
        encoder.encode(np.zeros(100, np.int16))
    assert encoder.encode(np.zeros((2, 512), np.int16)) == [b"", b""]
    assert encoder.encode(np.zeros(0, np.int16)) == []
