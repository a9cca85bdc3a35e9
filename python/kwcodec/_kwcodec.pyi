# Type stubs of the compiled module kwcodec._kwcodec (re-exported by kwcodec).
import os
from typing import Iterable, List, Optional, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str

OK: int
ERR_INVALID_ARGUMENT: int
ERR_UNKNOWN_MODE: int
ERR_BUFFER_TOO_SMALL: int
ERR_NO_MEMORY: int
ERR_NOT_SUPPORTED: int
ERR_HRIR_MISSING: int
ERR_HRIR_MALFORMED: int
ERR_HRIR_UNSUPPORTED: int
ERR_HRIR_UNREADABLE: int
ERR_HRIR_EMPTY: int
ERR_IN_USE: int
ERR_FRAME_LENGTH: int

class Error(Exception):
    """A failing call of the codec library; .status is the library's status (a negative ERR_*)."""

    status: int
    message: str
    def __init__(self, status: int, message: str) -> None: ...

def strerror(status: int) -> str:
    """The library's short description of a status; 'unknown status N' for a number it has none
    for."""

class ModeInfo:
    """What a mode is: the library's facts about it."""

    @property
    def number(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def payload_type(self) -> int: ...
    @property
    def sample_rate(self) -> int: ...
    @property
    def frame_ms(self) -> int: ...
    @property
    def samples_per_frame(self) -> int: ...
    @property
    def bytes_per_frame(self) -> int: ...
    @property
    def bit_rate(self) -> int: ...
    @property
    def frames_per_packet(self) -> int: ...
    @property
    def variable_rate(self) -> bool: ...
    @property
    def high_quality(self) -> bool: ...
    @property
    def needs_hrir(self) -> bool: ...
    @property
    def delay_samples(self) -> int: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

ModeLike = Union[str, ModeInfo]
Samples = Union[npt.NDArray[np.int16], npt.NDArray[np.float32], npt.NDArray[np.float64]]
FrameBytes = Union[bytes, bytearray, memoryview]
SampleType = Union[type, np.dtype, str]
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

def modes() -> List[ModeInfo]:
    """Every mode of the library, in the library's order."""

def mode(name: ModeLike) -> ModeInfo:
    """The mode of that name (any case); raises kwcodec.Error for an unknown name."""

class Encoder:
    """An encoder of one mode (one stream)."""

    def __init__(self, mode: ModeLike) -> None: ...
    @property
    def mode(self) -> ModeInfo: ...
    def encode(self, pcm: Samples) -> List[bytes]:
        """Codes mono samples, a whole number of frames: 1-D, or one frame per row. int16, or
        float32/float64 with full scale [-1, 1). One bytes object per frame; b'' for a frame not
        sent. Other shapes raise ValueError, other types TypeError."""
    def reset(self) -> None: ...

class Decoder:
    """A decoder of one mode (one stream)."""

    def __init__(self, mode: ModeLike,
                 hrir: Union[None, PathLike, npt.NDArray[np.int16]] = None) -> None: ...
    @property
    def mode(self) -> ModeInfo: ...
    @overload
    def decode(self, frames: Union[FrameBytes, Iterable[FrameBytes]]) -> npt.NDArray[np.int16]:
        ...
    @overload
    def decode(self, frames: Union[FrameBytes, Iterable[FrameBytes]], *,
               dtype: SampleType) -> Samples: ...
    @overload
    def conceal(self, count: int = 1) -> npt.NDArray[np.int16]: ...
    @overload
    def conceal(self, count: int = 1, *, dtype: SampleType) -> Samples: ...
    def reset(self) -> None: ...
