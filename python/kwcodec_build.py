"""Builds the wheel of the Python package kwcodec with CMake (PEP 517 build backend).

The project's CMake build makes the codec library alone (no pjproject) and the compiled module
kwcodec._kwcodec over it, in Release (pybind11 strips the module), with pybind11's CMake files
from the system (Debian's pybind11-dev) and the headers of the Python that runs pip; the wheel
holds it with the package's Python files (python/kwcodec: the .kwb files, `python -m kwcodec`,
the type stubs and py.typed). It needs no Python package at build time, so pip has nothing to
download.
Environment: CMAKE_ARGS adds CMake arguments; KW_PYTHON_BUILD_DIR sets the build folder
(default: build-python/<interpreter> in the checkout, reused by the next install).
"""

import base64
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parent.parent
NAME = "kwcodec"
SUMMARY = "KWA and KWE speech and audio codecs for NumPy, with the .kwb files of kwenc and kwdec"
# The module links FFTW (GPL-2.0-or-later), so the wheel is distributed under its terms.
LICENSE = "GPL-2.0-or-later"
PACKAGE_DIR = SOURCE_DIR / "python" / NAME


def _version():
    cmake = (SOURCE_DIR / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", cmake)
    if not match:
        raise RuntimeError("no project VERSION in CMakeLists.txt")
    return match.group(1)


def _tag():
    """The wheel tag of the running interpreter: cp311-cp311-linux_x86_64."""
    interpreter = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{interpreter}-{interpreter}-{platform}"


def _build_dir():
    chosen = os.environ.get("KW_PYTHON_BUILD_DIR")
    if chosen:
        return Path(chosen).resolve()
    # One folder per interpreter: CMake keeps the Python it found in its cache.
    executable = os.path.realpath(sys.executable)
    key = hashlib.sha256(executable.encode()).hexdigest()[:10]
    version = f"{sys.version_info.major}.{sys.version_info.minor}"
    return SOURCE_DIR / "build-python" / f"{sys.implementation.name}-{version}-{key}"


def _run(command):
    print("+", shlex.join(str(part) for part in command), file=sys.stderr, flush=True)
    subprocess.run(command, check=True)


def _build_module():
    """Configures and builds the module; returns the path of the built extension."""
    build = _build_dir()
    configure = [
        "cmake", "-S", SOURCE_DIR, "-B", build,
        "-DCMAKE_BUILD_TYPE=Release",
        "-DKW_BUILD_PROGRAMS=OFF", "-DKW_BUILD_TESTS=OFF", "-DKW_BUILD_PYTHON=ON",
        f"-DPython_EXECUTABLE={sys.executable}",
    ]
    if shutil.which("ccache"):
        configure += ["-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
    configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
    _run(configure)
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
    _run(["cmake", "--build", build, "--target", "kwcodec_python", "-j", jobs])
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    module = build / "python" / NAME / f"_kwcodec{suffix}"
    if not module.is_file():
        raise RuntimeError(f"the build made no {module}")
    return module


def _description():
    """The README's section on the Python module, as the package's long description."""
    readme = (SOURCE_DIR / "README.md").read_text(encoding="utf-8")
    match = re.search(r"^## Python module\n(.*?)(?=^## )", readme, re.S | re.M)
    return "# kwcodec\n" + (match.group(1) if match else SUMMARY + "\n")


def _metadata():
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\n"
        f"Version: {_version()}\n"
        f"Summary: {SUMMARY}\n"
        f"License: {LICENSE}\n"
        "Classifier: License :: OSI Approved :: GNU General Public License v2 or later (GPLv2+)\n"
        "Classifier: Programming Language :: Python :: 3\n"
        "Classifier: Programming Language :: C++\n"
        "Classifier: Topic :: Multimedia :: Sound/Audio :: Conversion\n"
        "Classifier: Typing :: Typed\n"
        "Requires-Python: >=3.8\n"
        "Description-Content-Type: text/markdown\n"
        "\n" + _description()
    )


def _wheel_file(tag):
    return (
        "Wheel-Version: 1.0\n"
        "Generator: kwcodec_build\n"
        "Root-Is-Purelib: false\n"
        f"Tag: {tag}\n"
    )


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def _write_wheel(path, files):
    """files: (name in the wheel, bytes); RECORD is added last."""
    dist_info = f"{NAME}-{_version()}.dist-info"
    record = "".join(_record_line(name, data) for name, data in files)
    record += f"{dist_info}/RECORD,,\n"
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if name.endswith(".so") else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
        wheel.writestr(f"{dist_info}/RECORD", record)


# PEP 517 hooks.

def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    dist_info = Path(metadata_directory) / f"{NAME}-{_version()}.dist-info"
    dist_info.mkdir(parents=True, exist_ok=True)
    (dist_info / "METADATA").write_text(_metadata(), encoding="utf-8")
    (dist_info / "WHEEL").write_text(_wheel_file(_tag()), encoding="utf-8")
    return dist_info.name


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    module = _build_module()
    tag = _tag()
    dist_info = f"{NAME}-{_version()}.dist-info"
    package = [(f"{NAME}/{path.name}", path.read_bytes())
               for path in sorted(PACKAGE_DIR.iterdir()) if path.is_file()]
    files = package + [
        (f"{NAME}/{module.name}", module.read_bytes()),
        (f"{dist_info}/METADATA", _metadata().encode()),
        (f"{dist_info}/WHEEL", _wheel_file(tag).encode()),
    ]
    wheel_name = f"{NAME}-{_version()}-{tag}.whl"
    _write_wheel(Path(wheel_directory) / wheel_name, files)
    return wheel_name
