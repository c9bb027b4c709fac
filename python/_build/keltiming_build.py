"""Builds the wheel of the pure-Python package keltiming (PEP 517), with the
standard library only, so that installing needs no package index."""

import base64
import hashlib
import os
import re
import zipfile

_SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PACKAGE = "keltiming"


def _version():
    with open(os.path.join(_SOURCE, _PACKAGE, "__init__.py"), encoding="utf-8") as file:
        return re.search(r'^__version__ = "([^"]+)"', file.read(), re.MULTILINE).group(1)


def _description():
    with open(os.path.join(_SOURCE, "pyproject.toml"), encoding="utf-8") as file:
        return re.search(r'^description = "([^"]*)"', file.read(), re.MULTILINE).group(1)


def _dist_info(version):
    metadata = (f"Metadata-Version: 2.1\nName: {_PACKAGE}\nVersion: {version}\n"
                f"Summary: {_description()}\nRequires-Python: >=3.8\n")
    wheel = "Wheel-Version: 1.0\nGenerator: keltiming_build\nRoot-Is-Purelib: true\nTag: py3-none-any\n"
    return {"METADATA": metadata, "WHEEL": wheel}


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    version = _version()
    info = f"{_PACKAGE}-{version}.dist-info"
    os.makedirs(os.path.join(metadata_directory, info), exist_ok=True)
    for name, text in _dist_info(version).items():
        with open(os.path.join(metadata_directory, info, name), "w", encoding="utf-8") as file:
            file.write(text)
    return info


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    version = _version()
    info = f"{_PACKAGE}-{version}.dist-info"
    files = {}
    package_dir = os.path.join(_SOURCE, _PACKAGE)
    # Only the package's own modules: not the file an installed tree adds.
    for name in sorted(os.listdir(package_dir)):
        if name.endswith(".py") and name != "_installed.py":
            with open(os.path.join(package_dir, name), "rb") as file:
                files[f"{_PACKAGE}/{name}"] = file.read()
    for name, text in _dist_info(version).items():
        files[f"{info}/{name}"] = text.encode("utf-8")
    record = "".join(_record_line(name, data) for name, data in files.items()) + f"{info}/RECORD,,\n"
    files[f"{info}/RECORD"] = record.encode("utf-8")

    wheel_name = f"{_PACKAGE}-{version}-py3-none-any.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files.items():
            wheel.writestr(name, data)
    return wheel_name
