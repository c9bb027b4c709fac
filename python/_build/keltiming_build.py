"""Builds the wheel of the package keltiming (PEP 517) with the standard
library only, so that installing needs no package index.

The wheel holds the C extension keltiming._native when this Python's own C
compiler and headers (python3-dev on Debian) build it against the tree's
KelTiming.h, and is pure Python otherwise, calling the library through
ctypes: pip's line "Created wheel for keltiming: filename=..." names a wheel
of this Python (cp311-cp311-linux_x86_64) or one for any (py3-none-any), and
keltiming.BINDING says "native" or "ctypes" once installed. pip -v shows why
the extension was left out. The config setting native chooses:
  pip install --config-settings native=auto ./python      the default
  pip install --config-settings native=required ./python  fails without it
  pip install --config-settings native=off ./python       pure Python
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
import tempfile
import zipfile

_SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PACKAGE = "keltiming"
# KelTiming.h, which the extension includes, is the library's, outside this
# directory: a copy of python/ alone builds the pure wheel.
_HEADER_DIR = os.path.join(os.path.dirname(_SOURCE), "Framework", "Utilities")
_NATIVE_CHOICES = ("auto", "required", "off")


def _version():
    with open(os.path.join(_SOURCE, _PACKAGE, "__init__.py"), encoding="utf-8") as file:
        return re.search(r'^__version__ = "([^"]+)"', file.read(), re.MULTILINE).group(1)


def _description():
    with open(os.path.join(_SOURCE, "pyproject.toml"), encoding="utf-8") as file:
        return re.search(r'^description = "([^"]*)"', file.read(), re.MULTILINE).group(1)


def _metadata(version):
    return (f"Metadata-Version: 2.1\nName: {_PACKAGE}\nVersion: {version}\n"
            f"Summary: {_description()}\nRequires-Python: >=3.8\n")


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def _native_choice(config_settings):
    choice = (config_settings or {}).get("native", "auto")
    if choice not in _NATIVE_CHOICES:
        raise ValueError(f"config setting native={choice!r}: expected one of {', '.join(_NATIVE_CHOICES)}")
    return choice


def _say(text):
    # pip shows a backend's output with -v, or when the build fails.
    print(f"keltiming: {text}", file=sys.stderr, flush=True)


def _config(name):
    return sysconfig.get_config_var(name) or ""


def _native_tag():
    """The wheel tag of an extension for this interpreter, e.g.
    cp311-cp311-linux_x86_64."""
    interpreter = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    platform = re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())
    return f"{interpreter}-{interpreter}{sys.abiflags}-{platform}"


def _build_extension(work_dir):
    """Compiles and links keltiming/_native.c and _native_calls.cpp as this
    Python's own extensions are built. Returns (path of the module file, None), or
    (None, why it was not built)."""
    if sys.implementation.name != "cpython":
        return None, f"the extension is for CPython, and this Python is {sys.implementation.name}"
    if os.name != "posix":
        return None, "this backend builds the extension on POSIX systems only"
    include_dir = sysconfig.get_paths()["include"]
    if not os.path.isfile(os.path.join(include_dir, "Python.h")):
        return None, f"no Python.h in {include_dir} (on Debian: apt-get install python3-dev)"
    if not os.path.isfile(os.path.join(_HEADER_DIR, "KelTiming.h")):
        return None, f"no KelTiming.h in {_HEADER_DIR}: python/ was copied out of KelTiming's tree"
    # CC and LDSHARED in the environment replace this Python's own, as
    # they do for any extension.
    compiler = shlex.split(os.environ.get("CC") or _config("CC"))
    linker = shlex.split(os.environ.get("LDSHARED") or _config("LDSHARED"))
    if not compiler or shutil.which(compiler[0]) is None:
        return None, f"no C compiler ({' '.join(compiler) or 'CC is not set'}; on Debian: apt-get install gcc)"
    if not linker or shutil.which(linker[0]) is None:
        return None, f"no linker for extensions ({' '.join(linker) or 'LDSHARED is not set'})"
    # The library's calls that may raise go through a C++ file of the
    # extension, which catches their exceptions.
    cxx_compiler = shlex.split(os.environ.get("CXX") or _config("CXX"))
    if not cxx_compiler or shutil.which(cxx_compiler[0]) is None:
        return None, f"no C++ compiler ({' '.join(cxx_compiler) or 'CXX is not set'}; on Debian: apt-get install g++)"

    source = os.path.join(_SOURCE, _PACKAGE, "_native.c")
    objects = os.path.join(work_dir, "_native.o")
    calls_source = os.path.join(_SOURCE, _PACKAGE, "_native_calls.cpp")
    calls_objects = os.path.join(work_dir, "_native_calls.o")
    module = os.path.join(work_dir, "_native" + (_config("EXT_SUFFIX") or ".so"))
    # As the CMake build compiles it: C11 with the compiler's extensions,
    # nothing exported but the module's entry point.
    compile_command = (compiler + shlex.split(_config("CFLAGS")) + shlex.split(_config("CCSHARED"))
                       + shlex.split(os.environ.get("CFLAGS", ""))
                       + ["-std=gnu11", "-fvisibility=hidden", f"-I{include_dir}", f"-I{_HEADER_DIR}",
                          "-c", source, "-o", objects])
    calls_command = (cxx_compiler + shlex.split(_config("CCSHARED")) + shlex.split(os.environ.get("CXXFLAGS", ""))
                     + ["-std=c++17", "-O2", "-fvisibility=hidden", f"-I{_HEADER_DIR}",
                        "-c", calls_source, "-o", calls_objects])
    link_command = (linker + shlex.split(os.environ.get("LDFLAGS", "")) + [objects, calls_objects, "-o", module]
                    + ["-lstdc++"])
    for command in (compile_command, calls_command, link_command):
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            return None, f"{' '.join(command)} failed:\n{result.stdout}"
    return module, None


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = f"{_PACKAGE}-{_version()}.dist-info"
    os.makedirs(os.path.join(metadata_directory, info), exist_ok=True)
    with open(os.path.join(metadata_directory, info, "METADATA"), "w", encoding="utf-8") as file:
        file.write(_metadata(_version()))
    return info


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    choice = _native_choice(config_settings)
    version = _version()
    info = f"{_PACKAGE}-{version}.dist-info"
    files = {}
    package_dir = os.path.join(_SOURCE, _PACKAGE)
    # Only the package's own modules: not the file an installed tree adds.
    for name in sorted(os.listdir(package_dir)):
        if name.endswith(".py") and name != "_installed.py":
            with open(os.path.join(package_dir, name), "rb") as file:
                files[f"{_PACKAGE}/{name}"] = file.read()

    tag, purelib = "py3-none-any", "true"
    with tempfile.TemporaryDirectory() as work_dir:
        module, reason = (None, "the config setting native=off asks for none") if choice == "off" \
            else _build_extension(work_dir)
        if module is not None:
            with open(module, "rb") as file:
                files[f"{_PACKAGE}/{os.path.basename(module)}"] = file.read()
            tag, purelib = _native_tag(), "false"
            _say("built the C extension keltiming._native: keltiming.BINDING will be 'native'")
        elif choice == "required":
            raise RuntimeError(f"keltiming: the C extension keltiming._native could not be built: {reason}")
        else:
            _say(f"the C extension keltiming._native is left out ({reason}): "
                 "keltiming.BINDING will be 'ctypes'")

    wheel = f"Wheel-Version: 1.0\nGenerator: keltiming_build\nRoot-Is-Purelib: {purelib}\nTag: {tag}\n"
    files[f"{info}/METADATA"] = _metadata(version).encode("utf-8")
    files[f"{info}/WHEEL"] = wheel.encode("utf-8")
    record = "".join(_record_line(name, data) for name, data in files.items()) + f"{info}/RECORD,,\n"
    files[f"{info}/RECORD"] = record.encode("utf-8")

    wheel_name = f"{_PACKAGE}-{version}-{tag}.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files.items():
            archive.writestr(name, data)
    return wheel_name
