"""Reads report files back into plain dicts."""

import re

# Lines are read as bytes: the rules are as long as the header in bytes.
_HEADER = re.compile(rb"(.*)    ([A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4})")
_SECONDS = re.compile(rb"\d+(?:\.\d*)?(?:[eE][-+]?\d+)?")
NOT_LISTED = "(running)"


def read_reports(path):
    """Returns the reports in the file path, oldest first, as a list of dicts
    {"title", "date", "timers"}; each timer is {"name", "seconds",
    "children"}, plus "unaccounted" (seconds) when its report gives it a
    remainder line.

    A report is a header line TITLE, four spaces and the date, a rule of "-"
    one longer than the header, timer lines and a rule of "=" as long; text
    outside reports is skipped, LF and CRLF line ends are both read. A timer
    line is NAME: SECONDS indented two spaces per level; the seconds follow
    the last ": ". An empty line before a timer line gives its name back the
    leading space the report took off. An "Unaccounted" line that comes last
    under a listed timer, after another line, is that timer's remainder. A timer without a line of
    its own (it was running, or too short to be listed) whose children are
    listed becomes {"name": "(running)", "running": True, ...} with its
    children's seconds summed. Names are read as UTF-8.

    Raises OSError when the file cannot be read and ValueError, naming the
    file and line, for a report without its closing rule or with a line that
    is not a timer line.
    """
    with open(path, "rb") as file:
        # Splitting on LF alone and dropping every CR before it also reads the
        # CR CR LF that a second text-mode copy makes.
        lines = [line.rstrip(b"\r") for line in file.read().split(b"\n")]
    reports = []
    number = 0
    while number < len(lines):
        header = _HEADER.fullmatch(lines[number])
        if header and number + 1 < len(lines) and lines[number + 1] == b"-" * (len(lines[number]) + 1):
            closing = b"=" * (len(lines[number]) + 1)
            timers, number = _read_timers(lines, number + 2, closing, path)
            reports.append({"title": _text(header.group(1)), "date": _text(header.group(2)),
                            "timers": timers})
        number += 1
    return reports


def _read_timers(lines, number, closing, path):
    """Reads timer lines from lines[number] up to the closing rule; returns
    the top-level timers and the closing rule's index."""
    first = number
    top = []
    open_path = []  # the timers that later lines may nest under, by level
    after_empty_line = False
    while True:
        if number == len(lines):
            raise ValueError(f"{path}:{first - 1}: the report begun on this line has no closing rule")
        line = lines[number]
        if line == closing:
            break
        number += 1
        if not line:
            after_empty_line = True
            continue
        indentation = len(line) - len(line.lstrip(b" "))
        name, separator, seconds = line[indentation - indentation % 2:].rpartition(b": ")
        if indentation < 2 or not separator or not _SECONDS.fullmatch(seconds):
            raise ValueError(f"{path}:{number}: not a timer line: {_text(line)!r}")
        if after_empty_line:
            name = b" " + name
            after_empty_line = False
        level = indentation // 2 - 1
        while len(open_path) > level:
            _finish(open_path.pop())
        while len(open_path) < level:
            placeholder = {"name": NOT_LISTED, "seconds": 0.0, "children": [], "running": True}
            (open_path[-1]["children"] if open_path else top).append(placeholder)
            open_path.append(placeholder)
        timer = {"name": _text(name), "seconds": float(seconds), "children": []}
        (open_path[-1]["children"] if open_path else top).append(timer)
        open_path.append(timer)
    while open_path:
        _finish(open_path.pop())
    return top, number


def _text(line):
    return line.decode("utf-8", "replace")


def _finish(timer):
    """Settles a timer once all its children are read."""
    children = timer["children"]
    if not timer.get("running", False):
        if len(children) > 1 and children[-1]["name"] == "Unaccounted" and not children[-1]["children"]:
            timer["unaccounted"] = children.pop()["seconds"]
    else:
        timer["seconds"] = sum(child["seconds"] for child in children)
