"""The .kwb bitstream file of kwenc and kwdec, read and written in Python.

Layout (all numbers little-endian):

    magic      4 bytes   b"KWBF"
    version    2 bytes   1
    name size  1 byte    n, 1 to 31
    codec      n bytes   the encoding name ("KWA16V6"), printable ASCII, no terminator
    rate       4 bytes   sample rate in Hz
    frame ms   2 bytes   frame duration in milliseconds
    frames     one record per frame of input, in order: a 2-byte length L and L bytes; L = 0 is
               a frame the encoder sent nothing for (a KWE frame held back, a silent KWA frame)
    end        2 bytes   0xFFFF, then 4 bytes: the number of frame records

Nothing may follow the end record; the end record and its count tell a complete file from one
cut short. A reader refuses what kwdec refuses, with its words: a file that is not .kwb, another
version, a codec that does not exist or not at that rate and frame duration, a frame of a length
its mode never sends, a file cut short, a wrong count, bytes after the end.
"""

import os
import struct
from typing import BinaryIO, Iterable, Iterator, List, NamedTuple, Optional, Union

from ._kwcodec import ModeInfo, mode as _mode

MAGIC = b"KWBF"
VERSION = 1
_MAX_NAME_BYTES = 31
_END_MARKER = 0xFFFF
_MAX_FRAMES = 0xFFFFFFFF
_G711 = ("PCMU", "PCMA")

PathOrFile = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", BinaryIO]
Frames = Union[bytes, bytearray, memoryview, Iterable[Union[bytes, bytearray, memoryview]]]


class KwbError(ValueError):
    """A .kwb stream that cannot be read, or frames that cannot be written to one."""


class KwbFile(NamedTuple):
    """A whole .kwb file: its mode and its frames (b"" for a frame not sent)."""

    mode: ModeInfo
    frames: List[bytes]


def _mode_of(mode: Union[str, ModeInfo]) -> ModeInfo:
    return mode if isinstance(mode, ModeInfo) else _mode(mode)


def _length_fits(mode: ModeInfo, length: int) -> bool:
    """The lengths a frame of the mode has: full, 0 (not sent) and, in KWE, 1 (silent)."""
    return length in (0, mode.bytes_per_frame) or (mode.variable_rate and length == 1)


def _is_path(file) -> bool:
    return isinstance(file, (str, bytes, os.PathLike))


def _shown(file) -> str:
    return os.fsdecode(file) if _is_path(file) else getattr(file, "name", "<stream>")


class KwbReader:
    """Reads a .kwb file or stream frame by frame, holding one frame at a time.

    file is a path (str, bytes or os.PathLike) or a binary stream with read(). The header is read
    and checked here; iterating gives the frames as bytes (b"" for a frame not sent) and checks
    the end record after the last. Anything wrong raises KwbError naming the file.
    """

    def __init__(self, file: PathOrFile) -> None:
        self._name = _shown(file)
        self._owned = _is_path(file)
        self._file: BinaryIO = open(file, "rb") if self._owned else file  # type: ignore[arg-type]
        self.frames_read = 0
        self._done = False
        try:
            self.mode: ModeInfo = self._read_header()
        except BaseException:
            self.close()
            raise

    def _fail(self, reason: str) -> "KwbError":
        return KwbError(f"{self._name}: {reason}")

    def _read_exactly(self, count: int, reason: str) -> bytes:
        data = b""
        while len(data) < count:
            more = self._file.read(count - len(data))
            if not more:
                raise self._fail(reason)
            data += more
        return data

    def _read_le(self, width: int, reason: str) -> int:
        return int.from_bytes(self._read_exactly(width, reason), "little")

    def _read_header(self) -> ModeInfo:
        truncated = "truncated inside the header"
        if self._read_exactly(4, truncated) != MAGIC:
            raise self._fail("not a .kwb file (unknown magic)")
        version = self._read_le(2, truncated)
        name_size = self._read_le(1, truncated)
        if version != VERSION:
            raise self._fail(f"unsupported .kwb version {version} (this reader reads {VERSION})")
        if not 1 <= name_size <= _MAX_NAME_BYTES:
            raise self._fail("malformed codec name")
        name = self._read_exactly(name_size, truncated)
        if not all(0x20 < c < 0x7F for c in name):
            raise self._fail("malformed codec name")
        codec = name.decode("ascii")
        rate = self._read_le(4, truncated)
        frame_ms = self._read_le(2, truncated)
        if codec in _G711:
            raise self._fail(f"codec {codec} is G.711, which kwcodec does not code (kwdec does)")
        try:
            mode = _mode(codec)
        except Exception:
            raise self._fail(f"unknown codec {codec}") from None
        if mode.sample_rate != rate or mode.frame_ms != frame_ms:
            raise self._fail(f"codec {codec} does not run at {rate} Hz in {frame_ms} ms frames")
        return mode

    def __iter__(self) -> Iterator[bytes]:
        return self

    def __next__(self) -> bytes:
        if self._done:
            raise StopIteration
        number = self.frames_read + 1
        length = self._read_le(
            2, f"truncated before its end record (after {self.frames_read} frames)")
        if length == _END_MARKER:
            self._check_end()
            self._done = True
            raise StopIteration
        name = self.mode.name
        if length > self.mode.bytes_per_frame:
            raise self._fail(f"frame {number} has {length} bytes, {name} sends at most "
                             f"{self.mode.bytes_per_frame}")
        if not _length_fits(self.mode, length):
            raise self._fail(f"frame {number} ({length} bytes) is not one {name} frame")
        if self.frames_read == _MAX_FRAMES:
            raise self._fail("more frames than its end record can count")
        frame = self._read_exactly(length, f"truncated inside frame {number}")
        self.frames_read = number
        return frame

    def _check_end(self) -> None:
        count = self._read_le(4, "truncated inside the end record")
        if count != self.frames_read:
            raise self._fail(f"the end record counts {count} frames, the file holds "
                             f"{self.frames_read}")
        after = 0
        while True:
            rest = self._file.read(65536)
            if not rest:
                break
            after += len(rest)
        if after:
            raise self._fail(f"{after} bytes after the end record")

    def close(self) -> None:
        """Closes the file the reader opened (a stream it was given stays open)."""
        if self._owned:
            self._file.close()

    def __enter__(self) -> "KwbReader":
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()


class KwbWriter:
    """Writes a .kwb file or stream frame by frame, as kwenc writes it.

    file is a path (str, bytes or os.PathLike) or a binary stream with write(); mode a mode name
    or ModeInfo. A path is written to a temporary file beside it, which close() moves into place
    once the end record is written: a file that is replaced is replaced only by a complete one.
    Leaving a `with` block by an exception discards the temporary file (or, on a stream, writes
    no end record, so that readers refuse the stream as cut short).
    """

    def __init__(self, file: PathOrFile, mode: Union[str, ModeInfo]) -> None:
        self.mode: ModeInfo = _mode_of(mode)
        self.frames_written = 0
        self._closed = False
        self._path: Optional[str] = None
        self._temp: Optional[str] = None
        if _is_path(file):
            self._path = os.fsdecode(file)
            self._temp, self._file = _staged_file(self._path)
        else:
            self._file = file  # type: ignore[assignment]
        try:
            self._file.write(_header_bytes(self.mode))
        except BaseException:
            self.discard()
            raise

    def write(self, frames: Frames) -> None:
        """Appends one frame (bytes) or a sequence of frames. Every length is checked before any
        is written: a full frame of the mode, b"" for a frame not sent, or in KWE one byte."""
        if self._closed:
            raise ValueError("write to a closed KwbWriter")
        batch = [bytes(frames)] if isinstance(frames, (bytes, bytearray, memoryview)) else \
            [bytes(frame) for frame in frames]
        for index, frame in enumerate(batch):
            if not _length_fits(self.mode, len(frame)):
                raise KwbError(f"frame {self.frames_written + index + 1} has {len(frame)} bytes: "
                               f"not one {self.mode.name} frame")
        if self.frames_written + len(batch) > _MAX_FRAMES:
            raise KwbError("more frames than a .kwb end record can count")
        self._file.write(b"".join(struct.pack("<H", len(frame)) + frame for frame in batch))
        self.frames_written += len(batch)

    def close(self) -> None:
        """Writes the end record and completes the file (moved into place for a path)."""
        if self._closed:
            return
        try:
            self._file.write(struct.pack("<HI", _END_MARKER, self.frames_written))
            self._file.flush()
            if self._temp is not None:
                self._file.close()
                os.replace(self._temp, self._path)  # type: ignore[arg-type]
                self._temp = None
        except BaseException:
            self.discard()
            raise
        self._closed = True

    def discard(self) -> None:
        """Gives up: a path's temporary file is removed; a stream gets no end record."""
        self._closed = True
        if self._temp is not None:
            self._file.close()
            try:
                os.remove(self._temp)
            except FileNotFoundError:
                pass
            self._temp = None

    def __enter__(self) -> "KwbWriter":
        return self

    def __exit__(self, exc_type, *rest) -> None:
        if exc_type is None:
            self.close()
        else:
            self.discard()


def _header_bytes(mode: ModeInfo) -> bytes:
    name = mode.name.encode("ascii")
    return (MAGIC + struct.pack("<HB", VERSION, len(name)) + name +
            struct.pack("<IH", mode.sample_rate, mode.frame_ms))


def _staged_file(path: str):
    """A new file beside path, readable as a plain new file would be (umask applies)."""
    folder, base = os.path.split(os.path.abspath(path))
    for attempt in range(100):
        temp = os.path.join(folder, f".{base}.{os.getpid()}.{attempt}.tmp")
        try:
            descriptor = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        except FileExistsError:
            continue
        return temp, os.fdopen(descriptor, "wb")
    raise FileExistsError(f"no free temporary name beside {path}")


def read_kwb(file: PathOrFile) -> KwbFile:
    """Reads a whole .kwb file or stream: its mode and its frames. Raises KwbError for anything
    kwdec refuses."""
    with KwbReader(file) as reader:
        return KwbFile(reader.mode, list(reader))


def write_kwb(file: PathOrFile, mode: Union[str, ModeInfo], frames: Frames) -> None:
    """Writes frames (as Encoder.encode gives them) as a .kwb file or stream of the mode,
    byte-identical to kwenc's for the same frames."""
    with KwbWriter(file, mode) as writer:
        writer.write(frames)
