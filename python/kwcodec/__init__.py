"""KWA and KWE speech and audio codecs for NumPy.

Encoder and Decoder code one stream of a mode each; modes() and mode() tell what the modes are;
read_kwb, write_kwb, KwbReader and KwbWriter read and write the .kwb files of kwenc and kwdec.
`python -m kwcodec --help` encodes and decodes files from the command line.
"""

from ._kwcodec import (
    ERR_BUFFER_TOO_SMALL,
    ERR_FRAME_LENGTH,
    ERR_HRIR_EMPTY,
    ERR_HRIR_MALFORMED,
    ERR_HRIR_MISSING,
    ERR_HRIR_UNREADABLE,
    ERR_HRIR_UNSUPPORTED,
    ERR_IN_USE,
    ERR_INVALID_ARGUMENT,
    ERR_NO_MEMORY,
    ERR_NOT_SUPPORTED,
    ERR_UNKNOWN_MODE,
    OK,
    Decoder,
    Encoder,
    Error,
    ModeInfo,
    __version__,
    mode,
    modes,
    strerror,
)
from ._kwb import KwbError, KwbFile, KwbReader, KwbWriter, read_kwb, write_kwb

__all__ = [
    "Decoder", "Encoder", "Error", "ModeInfo", "mode", "modes", "strerror",
    "KwbError", "KwbFile", "KwbReader", "KwbWriter", "read_kwb", "write_kwb",
    "OK", "ERR_BUFFER_TOO_SMALL", "ERR_FRAME_LENGTH", "ERR_HRIR_EMPTY", "ERR_HRIR_MALFORMED",
    "ERR_HRIR_MISSING", "ERR_HRIR_UNREADABLE", "ERR_HRIR_UNSUPPORTED", "ERR_IN_USE",
    "ERR_INVALID_ARGUMENT", "ERR_NO_MEMORY", "ERR_NOT_SUPPORTED", "ERR_UNKNOWN_MODE",
    "__version__",
]
