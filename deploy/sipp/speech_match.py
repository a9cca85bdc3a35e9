#!/usr/bin/env python3
"""Compares what a far end recorded (mu-law payload, one call) with the speech the caller sent
(the pcap), frame by frame at the whole-frame shift that lines them up best.

Prints one JSON line: the shift in 20 ms frames, how many received frames are byte-identical
to the sent frame at that shift, and the correlation of the two per-frame loudness tracks
(1.0 for the same speech; a lossy link keeps it high, noise or silence takes it near 0).
"""
import json
import math
import struct
import sys

FRAME = 160


def pcap_payload(path: str) -> bytes:
    data = open(path, "rb").read()
    offset, out = 24, bytearray()
    while offset + 16 <= len(data):
        length = struct.unpack_from("<I", data, offset + 8)[0]
        packet = data[offset + 16: offset + 16 + length]
        out += packet[14 + 20 + 8 + 12:]
        offset += 16 + length
    return bytes(out)


def ulaw_to_linear(byte: int) -> int:
    byte = ~byte & 0xFF
    magnitude = (((byte & 0x0F) << 3) + 0x84) << ((byte & 0x70) >> 4)
    return (0x84 - magnitude) if byte & 0x80 else (magnitude - 0x84)


LINEAR = [ulaw_to_linear(b) for b in range(256)]


def loudness(frames: list) -> list:
    return [math.log10(1 + sum(LINEAR[b] ** 2 for b in frame) / FRAME) for frame in frames]


def correlation(a: list, b: list) -> float:
    n = min(len(a), len(b))
    if n < 10:
        return 0.0
    a, b = a[:n], b[:n]
    mean_a, mean_b = sum(a) / n, sum(b) / n
    cov = sum((x - mean_a) * (y - mean_b) for x, y in zip(a, b))
    var = math.sqrt(sum((x - mean_a) ** 2 for x in a) * sum((y - mean_b) ** 2 for y in b))
    return cov / var if var else 0.0


def main() -> int:
    sent = pcap_payload(sys.argv[1])
    received = open(sys.argv[2], "rb").read()
    sent_frames = [sent[i:i + FRAME] for i in range(0, len(sent) - FRAME + 1, FRAME)]
    got_frames = [received[i:i + FRAME] for i in range(0, len(received) - FRAME + 1, FRAME)]
    sent_loud, got_loud = loudness(sent_frames), loudness(got_frames)
    best = (-2.0, 0)
    for shift in range(0, 50):   # the received audio lags by up to a second
        best = max(best, (correlation(sent_loud, got_loud[shift:]), shift))
    r, shift = best
    pairs = list(zip(sent_frames, got_frames[shift:]))
    identical = sum(1 for s, g in pairs if s == g)
    print(json.dumps({"shift_frames": shift, "frames_compared": len(pairs),
                      "identical_frames": identical, "loudness_correlation": round(r, 3)}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
