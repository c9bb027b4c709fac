"""Names, titles and paths as the library takes them: NUL-terminated bytes."""

import os
import sys


def encoded(text, what):
    if isinstance(text, str):
        text = text.encode("utf-8")
    elif not isinstance(text, bytes):
        raise TypeError(f"{what} must be str or bytes, not {type(text).__name__}")
    if b"\0" in text:
        raise ValueError(f"embedded null character in {what}")
    return text


def encoded_path(path):
    path = os.fspath(path)
    if isinstance(path, str):
        # The library opens the file by its bytes: on Windows through the
        # ANSI functions, which read them in the ANSI code page.
        path = path.encode("mbcs") if sys.platform == "win32" else os.fsencode(path)
    return encoded(path, "file name")


def shown(name):
    """A name (bytes) as messages show it."""
    return repr(name.decode("utf-8", "replace"))
