#!/usr/bin/env python3
"""Writes a pcap of PCMU RTP carrying synthetic speech, for SIPp's play_pcap_audio.

The speech comes from espeak-ng, sox takes it to 8 kHz mono mu-law, and each 20 ms (160 bytes)
goes out as one RTP packet (payload type 0) in an Ethernet/IPv4/UDP frame stamped 20 ms after
the one before. The text is spoken again until the pcap lasts the seconds asked for.
"""
import argparse
import pathlib
import struct
import subprocess
import sys
import tempfile

TEXT = ("The quick brown fox jumps over the lazy dog. "
        "A narrow link carries this call between two sites, twenty milliseconds at a time. "
        "Seven, eight, nine, ten. Every frame should arrive, none of them late.")
FRAME_BYTES = 160          # 20 ms of 8 kHz mu-law
FRAME_USEC = 20000
PCAP_LINKTYPE_ETHERNET = 1


def speech_ulaw(text: str) -> bytes:
    with tempfile.TemporaryDirectory() as tmp:
        wav = pathlib.Path(tmp) / "speech.wav"
        raw = pathlib.Path(tmp) / "speech.ulaw"
        subprocess.run(["espeak-ng", "-v", "en", "-s", "150", "-w", str(wav), text], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["sox", str(wav), "-r", "8000", "-c", "1", "-e", "u-law", "-t", "raw",
                        str(raw)], check=True)
        return raw.read_bytes()


def ipv4_checksum(header: bytes) -> int:
    total = sum(struct.unpack(f"!{len(header) // 2}H", header))
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def udp_frame(payload: bytes, src_port: int, dst_port: int) -> bytes:
    udp = struct.pack("!HHHH", src_port, dst_port, 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0x4000, 64, 17, 0,
                     bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1]))
    ip = ip[:10] + struct.pack("!H", ipv4_checksum(ip)) + ip[12:]
    ethernet = b"\x00" * 12 + struct.pack("!H", 0x0800)
    return ethernet + ip + udp


def write_pcap(path: pathlib.Path, ulaw: bytes, seconds: float) -> int:
    frames = int(seconds * 1000 / 20)
    silence = b"\xff" * FRAME_BYTES   # mu-law zero
    loop = ulaw + silence * 25         # half a second between repeats of the text
    loop += silence[: (-len(loop)) % FRAME_BYTES]
    with path.open("wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, PCAP_LINKTYPE_ETHERNET))
        for n in range(frames):
            offset = (n * FRAME_BYTES) % len(loop)
            rtp = struct.pack("!BBHII", 0x80, 0x80 if n == 0 else 0x00, n & 0xFFFF,
                              n * FRAME_BYTES, 0x4B570001) + loop[offset:offset + FRAME_BYTES]
            frame = udp_frame(rtp, 6000, 6000)
            usec = n * FRAME_USEC
            out.write(struct.pack("<IIII", usec // 1000000, usec % 1000000, len(frame),
                                  len(frame)))
            out.write(frame)
    return frames


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", type=pathlib.Path, help="pcap file to write")
    parser.add_argument("--seconds", type=float, default=10.0, help="length (default 10)")
    parser.add_argument("--text", default=TEXT, help="what the voice says")
    args = parser.parse_args()
    frames = write_pcap(args.output, speech_ulaw(args.text), args.seconds)
    print(f"{args.output}: {frames} RTP packets of 20 ms PCMU", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
