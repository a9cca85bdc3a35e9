#!/usr/bin/env python3
"""A far end for load runs that answers calls in PCMU, echoes their RTP and accounts for every
frame: RTP sequence gaps (lost), duplicates and frames that arrived later than their timestamp
says by more than --late-ms (late), per call. It keeps the first --record calls' audio (mu-law
payload in arrival order, a file per call) so that a script can compare it with what was sent.

It answers INVITE (200 with SDP), ACK, BYE and OPTIONS on one UDP socket, takes every call's
RTP on one port, notes each call's answer and end in --events as they happen, and on SIGTERM or
SIGINT writes one JSON line per call to --report and exits.
"""
import argparse
import json
import pathlib
import re
import selectors
import signal
import socket
import struct
import sys
import time

RTP_CLOCK = 8000


class CallMedia:
    """What arrived of one call's RTP."""

    def __init__(self, call_id: str, record: bool):
        self.call_id = call_id
        self.record = record
        self.audio = bytearray()
        self.packets = 0
        self.lost = 0
        self.duplicates = 0
        self.late = 0
        self.worst_lateness = 0.0
        self.last_seq = None
        self.base = None          # smallest (arrival - timestamp time) seen: the on-time mark
        self.arrivals = []        # (arrival, timestamp) kept to judge lateness against `base`
        self.ended = False

    def take(self, packet: bytes, arrival: float) -> None:
        seq, stamp = struct.unpack("!HI", packet[2:8])
        header = 12 + 4 * (packet[0] & 0x0F)
        if self.last_seq is not None:
            step = (seq - self.last_seq) & 0xFFFF
            if step == 0 or step > 0x8000:
                self.duplicates += 1
                return
            self.lost += step - 1
        self.last_seq = seq
        self.packets += 1
        offset = arrival - stamp / RTP_CLOCK
        self.base = offset if self.base is None else min(self.base, offset)
        self.arrivals.append(offset)
        if self.record:
            self.audio += packet[header:]

    def judge(self, late_ms: float) -> None:
        if self.base is None:
            return
        lateness = [(offset - self.base) * 1000 for offset in self.arrivals]
        self.worst_lateness = max(lateness)
        self.late = sum(1 for ms in lateness if ms > late_ms)


def header(message: str, name: str) -> str:
    found = re.search(rf"^{name}\s*:\s*(.*?)\r?$", message, re.MULTILINE | re.IGNORECASE)
    return found.group(1) if found else ""


def headers(message: str, name: str) -> list:
    return re.findall(rf"^({name}\s*:.*?)\r?$", message, re.MULTILINE | re.IGNORECASE)


def response(request: str, status: str, to_tag: str = "", extra: str = "", body: str = "") -> bytes:
    to = header(request, "To")
    if to_tag and ";tag=" not in to:
        to += f";tag={to_tag}"
    lines = [f"SIP/2.0 {status}"] + headers(request, "Via") + headers(request, "Record-Route")
    lines += [f"From: {header(request, 'From')}", f"To: {to}",
              f"Call-ID: {header(request, 'Call-ID')}", f"CSeq: {header(request, 'CSeq')}"]
    if extra:
        lines.append(extra)
    if body:
        lines.append("Content-Type: application/sdp")
    lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n" + body).encode()


class FarEnd:
    def __init__(self, args):
        self.args = args
        self.sip = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sip.bind((args.host, args.sip_port))
        self.rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.rtp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.rtp.bind((args.host, args.rtp_port))
        self.calls = {}           # Call-ID -> CallMedia
        self.by_source = {}       # RTP source address -> CallMedia
        self.pending = {}         # Call-ID -> (200 OK bytes, address, next resend time, tries)
        self.stopping = False
        self.events = open(args.events, "a", buffering=1) if args.events else None

    def event(self, what: str, call_id: str) -> None:
        if self.events:
            self.events.write(f"{what} {call_id}\n")

    def answer_invite(self, message: str, source) -> None:
        call_id = header(message, "Call-ID")
        if call_id not in self.calls:
            self.calls[call_id] = CallMedia(call_id, len(self.calls) < self.args.record)
        media = self.calls[call_id]
        address = re.search(r"^c=IN IP4 (\S+)", message, re.MULTILINE)
        port = re.search(r"^m=audio (\d+)", message, re.MULTILINE)
        if address and port:
            self.by_source[(address.group(1), int(port.group(1)))] = media
        self.sip.sendto(response(message, "100 Trying"), source)
        sdp = (f"v=0\r\no=far 1 1 IN IP4 {self.args.host}\r\ns=-\r\n"
               f"c=IN IP4 {self.args.host}\r\nt=0 0\r\n"
               f"m=audio {self.args.rtp_port} RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
               "a=ptime:20\r\na=sendrecv\r\n")
        contact = f"Contact: <sip:far@{self.args.host}:{self.args.sip_port}>"
        ok = response(message, "200 OK", str(abs(hash(call_id)) % 10**9), contact, sdp)
        self.sip.sendto(ok, source)
        self.pending[call_id] = (ok, source, time.monotonic() + 0.5, 1)

    def on_sip(self) -> None:
        data, source = self.sip.recvfrom(65535)
        message = data.decode(errors="replace")
        method = message.split(" ", 1)[0]
        call_id = header(message, "Call-ID")
        if method == "INVITE":
            self.answer_invite(message, source)
        elif method == "ACK":
            if self.pending.pop(call_id, None):
                self.event("answered", call_id)
        elif method == "BYE":
            self.pending.pop(call_id, None)
            self.sip.sendto(response(message, "200 OK"), source)
            if call_id in self.calls and not self.calls[call_id].ended:
                self.calls[call_id].ended = True
                self.event("bye", call_id)
        elif method in ("OPTIONS", "CANCEL"):
            self.sip.sendto(response(message, "200 OK", "far"), source)

    def on_rtp(self) -> None:
        data, source = self.rtp.recvfrom(2048)
        if len(data) < 12 or data[0] >> 6 != 2:
            return
        media = self.by_source.get(source)
        if media is None:
            return
        media.take(data, time.monotonic())
        if self.args.echo:
            self.rtp.sendto(data, source)

    def resend(self) -> None:
        now = time.monotonic()
        for call_id, (ok, source, due, tries) in list(self.pending.items()):
            if now >= due:
                if tries >= 7:
                    del self.pending[call_id]
                else:
                    self.sip.sendto(ok, source)
                    self.pending[call_id] = (ok, source, now + 0.5 * 2**tries, tries + 1)

    def run(self) -> None:
        selector = selectors.DefaultSelector()
        selector.register(self.sip, selectors.EVENT_READ, self.on_sip)
        selector.register(self.rtp, selectors.EVENT_READ, self.on_rtp)
        if self.args.ready_file:
            pathlib.Path(self.args.ready_file).write_text("ready\n")
        while not self.stopping:
            for key, _ in selector.select(timeout=0.2):
                key.data()
            self.resend()

    def report(self) -> None:
        out_dir = pathlib.Path(self.args.audio_dir)
        with open(self.args.report, "w") as report:
            for number, media in enumerate(self.calls.values()):
                media.judge(self.args.late_ms)
                audio_file = ""
                if media.record:
                    out_dir.mkdir(parents=True, exist_ok=True)
                    audio_file = str(out_dir / f"call{number}.ulaw")
                    pathlib.Path(audio_file).write_bytes(media.audio)
                report.write(json.dumps({
                    "call_id": media.call_id, "packets": media.packets, "lost": media.lost,
                    "duplicates": media.duplicates, "late": media.late,
                    "worst_lateness_ms": round(media.worst_lateness, 1), "ended": media.ended,
                    "audio": audio_file}) + "\n")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--sip-port", type=int, required=True)
    parser.add_argument("--rtp-port", type=int, required=True)
    parser.add_argument("--report", required=True, help="JSON lines, one per call, at exit")
    parser.add_argument("--audio-dir", default=".", help="where recorded calls go")
    parser.add_argument("--record", type=int, default=2, help="calls whose audio is kept")
    parser.add_argument("--late-ms", type=float, default=60.0,
                        help="a frame later than this behind the call's earliest is late")
    parser.add_argument("--no-echo", dest="echo", action="store_false")
    parser.add_argument("--ready-file", help="written once both sockets listen")
    parser.add_argument("--events", help="file to which a line goes as each call is answered"
                        " (\"answered CALL-ID\") and hung up (\"bye CALL-ID\")")
    args = parser.parse_args()
    far_end = FarEnd(args)

    def stop(*_):
        far_end.stopping = True

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    far_end.run()
    far_end.report()
    return 0


if __name__ == "__main__":
    sys.exit(main())
