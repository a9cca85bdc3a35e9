"""python -m kwcodec: encode a WAV file to .kwb, decode a .kwb file to WAV, list the modes.

    python -m kwcodec encode MODE INPUT.wav OUTPUT.kwb
    python -m kwcodec decode INPUT.kwb OUTPUT.wav [--hrir FILE]
    python -m kwcodec modes

The files are those of kwenc and kwdec. "-" is standard input or output. The input WAV file must
be 16-bit PCM mono at the mode's rate (convert others first, e.g. with sox, or use kwenc, which
converts); a last partial frame is padded with silence. The 3D modes read their response from
--hrir (default hrir.wav in the current directory, as kwdec does).
"""

import argparse
import os
import sys
import wave

import numpy as np

from . import Decoder, Encoder, Error, KwbError, KwbWriter, mode, modes, read_kwb
from ._kwb import _staged_file


def _read_wav(path, info):
    source = sys.stdin.buffer if path == "-" else path
    try:
        with wave.open(source, "rb") as wav:
            shape = (wav.getsampwidth(), wav.getnchannels(), wav.getframerate())
            if shape != (2, 1, info.sample_rate):
                raise SystemExit(
                    f"kwcodec: {path}: {8 * shape[0]}-bit, {shape[1]} channel(s) at {shape[2]} Hz;"
                    f" {info.name} takes 16-bit mono at {info.sample_rate} Hz (convert it first,"
                    " or use kwenc, which converts)")
            data = wav.readframes(wav.getnframes())
    except (wave.Error, EOFError) as error:
        raise SystemExit(f"kwcodec: {path}: not a 16-bit PCM WAV file ({error})") from None
    samples = np.frombuffer(data, dtype="<i2").astype(np.int16)
    padding = -len(samples) % info.samples_per_frame
    return np.concatenate([samples, np.zeros(padding, np.int16)])


def _write_wav(path, samples, rate):
    def write(stream):
        with wave.open(stream, "wb") as wav:
            wav.setnchannels(1)
            wav.setsampwidth(2)
            wav.setframerate(rate)
            wav.setnframes(len(samples))
            wav.writeframes(samples.astype("<i2").tobytes())

    if path == "-":
        write(sys.stdout.buffer)
        sys.stdout.buffer.flush()
        return
    temp, stream = _staged_file(path)
    try:
        with stream:
            write(stream)
        os.replace(temp, path)
    except BaseException:
        if os.path.exists(temp):
            os.remove(temp)
        raise


def _encode(args):
    info = mode(args.mode)
    frames = Encoder(info).encode(_read_wav(args.input, info))
    with KwbWriter(sys.stdout.buffer if args.output == "-" else args.output, info) as writer:
        writer.write(frames)
    not_sent = sum(1 for frame in frames if not frame)
    print(f"Frames: {len(frames)}, of which {not_sent} not sent",
          file=sys.stderr if args.output == "-" else sys.stdout)


def _decode(args):
    stream = read_kwb(sys.stdin.buffer if args.input == "-" else args.input)
    hrir = args.hrir if stream.mode.needs_hrir else None
    samples = Decoder(stream.mode, hrir=hrir).decode(stream.frames)
    _write_wav(args.output, samples, stream.mode.sample_rate)


def _list_modes(_args):
    for info in modes():
        print(info)


def _parser():
    parser = argparse.ArgumentParser(
        prog="python -m kwcodec", description="Encode WAV to .kwb and decode .kwb to WAV with the "
        "KWA and KWE codecs, as kwenc and kwdec do.")
    commands = parser.add_subparsers(dest="command", required=True)
    encode = commands.add_parser("encode", help="encode a 16-bit mono WAV file to .kwb")
    encode.add_argument("mode", help="a mode name, e.g. kwa16v6 (see `modes`)")
    encode.add_argument("input", help="16-bit PCM mono WAV at the mode's rate, or -")
    encode.add_argument("output", help=".kwb file to write, or -")
    encode.set_defaults(run=_encode)
    decode = commands.add_parser("decode", help="decode a .kwb file to a 16-bit mono WAV file")
    decode.add_argument("input", help=".kwb file, or -")
    decode.add_argument("output", help="WAV file to write, or -")
    decode.add_argument("--hrir", default="hrir.wav",
                        help="the 3D modes' response file (default: hrir.wav)")
    decode.set_defaults(run=_decode)
    commands.add_parser("modes", help="list the modes").set_defaults(run=_list_modes)
    return parser


def main(argv=None):
    args = _parser().parse_args(argv)
    try:
        args.run(args)
    except (Error, KwbError, OSError) as error:
        print(f"kwcodec: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
