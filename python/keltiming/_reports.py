"""Reads report files back into plain dicts: elapsed reports as trees of
timers, timing summaries as rows of statistics, one per path of names."""

import re
import warnings

# Lines are read as bytes: the rules are as long as the header in bytes.
_HEADER = re.compile(rb"(.*)    ([A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4})")
_SECONDS = re.compile(rb"\d+(?:\.\d*)?(?:[eE][-+]?\d+)?")
# After the seconds of a timer that another thread than its parent's ran,
# under it by adoption.
_THREAD_MARK = re.compile(rb" \(thread ([1-9]\d*)\)$")
NOT_LISTED = "(running)"
# The words of the column heading under a timing summary's "-" rule, apart
# by runs of spaces: it tells a summary from an elapsed report, whose lines
# are indented timer lines. Where threads adopted timing contexts, a
# "busiest" column follows the total. Summaries of earlier versions named no
# unit: the same words without "(s)". Each heading maps to whether it has the
# busiest column.
_SECONDS_COLUMNS = [b"total", b"busiest", b"mean", b"min", b"max", b"self"]


def _heading_words(busiest, units):
    words = [b"calls", b"threads"]
    for column in _SECONDS_COLUMNS:
        if column != b"busiest" or busiest:
            words += [column, b"(s)"] if units else [column]
    return tuple(words + [b"share", b"depth", b"name"])


_SUMMARY_HEADINGS = {_heading_words(busiest, units): busiest
                     for busiest in (False, True) for units in (False, True)}
# Nine fields (ten with the busiest column) apart by runs of spaces, then two
# spaces; the name follows after two more spaces per level below the top.
_PATH_FIELDS = {busiest: re.compile(rb" *" + rb" +".join([rb"(\S+)"] * (10 if busiest else 9)) + rb"  ")
                for busiest in (False, True)}
# Since summaries tell their timers' memory, with a note where loops were
# timed per call; earlier ones end after the seconds.
_OVERHEAD = re.compile(rb"Timing overhead: (\d+) starts, (\d+) stops, about (\S+) s"
                       rb"(?:; timers hold about (\S+) (bytes|KiB|MiB|GiB|TiB|PiB)"
                       rb"( \(aggregating loops would bound it\))?)?")
_BYTE_UNITS = {b"bytes": 1, b"KiB": 1 << 10, b"MiB": 1 << 20, b"GiB": 1 << 30, b"TiB": 1 << 40,
               b"PiB": 1 << 50}
_COUNT = re.compile(rb"\d+")


def read_reports(path):
    """Returns the reports in the file path, oldest first, as a list of dicts
    of two forms, in any mix, each with its "kind".

    An elapsed report is {"kind": "elapsed", "title", "date", "timers"}; each
    timer is {"name", "seconds", "children"}, plus "unaccounted" (seconds)
    when its report gives it a remainder line.

    A timing summary is {"kind": "summary", "title", "date", "paths",
    "overhead"}. "paths" is a flat list in the order of the report's lines
    (a path followed by its children's), one dict per path: "name", "depth"
    (1 at the top), "calls" (completed calls) and "threads" (ints),
    "total", "busiest", "mean", "min", "max" and "self" (seconds) and
    "share" (percent of the time since the registry was created); mean, min
    and max are None for a path without a completed call, share None where
    the report has "-". "busiest" is the largest total of one thread on the
    path: a summary of a run in which threads adopted timing contexts has a
    "busiest" column, whose figure "share" then is; without the column it is
    the total. "overhead" is {"starts", "stops", "seconds", "timerBytes",
    "perCallLoops"}, the library's estimate of its own cost: "timerBytes"
    what its timers held in memory (None for a summary of a version that did
    not tell it), "perCallLoops" whether the summary says that loops were
    timed per call, so that aggregating them would bound that memory.

    A report is a header line TITLE, four spaces and the date, a rule of "-"
    one longer than the header, timer lines and a rule of "=" as long; text
    outside reports is skipped, LF and CRLF line ends are both read. A
    summary's heading line comes right under its "-" rule, its words apart by
    runs of spaces, with seconds named "(s)" or, as earlier versions wrote
    them, not; each of its path lines is nine fields (ten with "busiest", no
    more than the total) apart
    by spaces, two spaces, two more per level below the top, and the name to
    the end of the line; then comes its "Timing overhead" line. A timer
    line is NAME: SECONDS indented two spaces per level; the seconds follow
    the last ": ". An empty line before a timer line gives its name back the
    leading space the report took off. An
    "Unaccounted" line that comes last under a listed timer, after another
    line, is that timer's remainder. A timer without a line of its own (it
    was running, or too short to be listed) whose children are listed
    becomes {"name": "(running)", "running": True, ...} with its children's
    seconds summed. A timer line that ends with " (thread N)" is a timer that
    another thread than its parent's ran, under it by adoption: it has
    "thread": N, and its seconds are not summed into a running parent's.
    Names are read as UTF-8.

    A damaged report is skipped with a warning (warnings.warn, a
    UserWarning) naming the file and the line, "PATH:LINE: reason; the
    report is skipped", as kel-report does, and the reports before and after
    it are read: a report without its closing rule (it ends at the next
    header or the end of the file), one with a line that is not a timer
    line, and a summary with a line that is not a path line of valid values,
    or without its overhead line.

    Raises OSError when the file cannot be read.
    """
    with open(path, "rb") as file:
        # Splitting on LF alone and dropping every CR before it also reads the
        # CR CR LF that a second text-mode copy makes.
        lines = [line.rstrip(b"\r") for line in file.read().split(b"\n")]
    reports = []
    number = 0
    while number < len(lines):
        if not _starts_report(lines, number):
            number += 1
            continue
        closing = b"=" * (len(lines[number]) + 1)
        end = number + 2
        while end < len(lines) and lines[end] != closing and not _starts_report(lines, end):
            end += 1
        try:
            if end == len(lines) or lines[end] != closing:
                raise ValueError(f"{path}:{number + 1}: the report begun on this line has no "
                                 "closing rule")
            reports.append(_read_report(lines, number, end, path))
        except ValueError as error:
            warnings.warn(f"{error}; the report is skipped", stacklevel=2)
        # A report cut short by the next header gives way to it.
        number = end + 1 if end < len(lines) and lines[end] == closing else end
    return reports


def _starts_report(lines, number):
    """Whether lines[number] is a header line with its "-" rule under it."""
    return (_HEADER.fullmatch(lines[number]) is not None and number + 1 < len(lines)
            and lines[number + 1] == b"-" * (len(lines[number]) + 1))


def _read_report(lines, number, end, path):
    """The report whose header is lines[number] and whose closing rule is
    lines[end]; raises ValueError naming the line at fault."""
    header = _HEADER.fullmatch(lines[number])
    title, date = _text(header.group(1)), _text(header.group(2))
    words = tuple(word for word in lines[number + 2].split(b" ") if word) if number + 2 < end else ()
    busiest = _SUMMARY_HEADINGS.get(words)
    if busiest is not None:
        paths, overhead = _read_summary(lines, number + 3, end, path, busiest)
        return {"kind": "summary", "title": title, "date": date, "paths": paths,
                "overhead": overhead}
    return {"kind": "elapsed", "title": title, "date": date,
            "timers": _read_timers(lines, number + 2, end, path)}


def _read_timers(lines, number, end, path):
    """Reads the timer lines lines[number:end]; returns the top-level timers."""
    top = []
    open_path = []  # the timers that later lines may nest under, by level
    after_empty_line = False
    for number in range(number, end):
        line = lines[number]
        if not line:
            after_empty_line = True
            continue
        indentation = len(line) - len(line.lstrip(b" "))
        name, separator, seconds = line[indentation - indentation % 2:].rpartition(b": ")
        thread = _THREAD_MARK.search(seconds)
        if thread:
            seconds = seconds[:thread.start()]
        if indentation < 2 or not separator or not _SECONDS.fullmatch(seconds):
            raise ValueError(f"{path}:{number + 1}: not a timer line: {_text(line)!r}")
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
        if thread:
            timer["thread"] = int(thread.group(1))
        (open_path[-1]["children"] if open_path else top).append(timer)
        open_path.append(timer)
    while open_path:
        _finish(open_path.pop())
    return top


def _read_summary(lines, number, end, path, busiest):
    """Reads a summary's path lines and overhead line, lines[number:end],
    with the busiest column or without; returns the paths and the
    overhead."""
    has_overhead = end > number and lines[end - 1].startswith(b"Timing overhead: ")
    paths = []
    for index in range(number, end - 1 if has_overhead else end):
        previous_depth = paths[-1]["depth"] if paths else 0
        paths.append(_read_path(lines[index], previous_depth, f"{path}:{index + 1}", busiest))
    if not has_overhead:
        raise ValueError(f"{path}:{end + 1}: the summary ends without its 'Timing overhead' line")
    return paths, _read_overhead(lines[end - 1], f"{path}:{end}")


def _read_path(line, previous_depth, where, busiest):
    """One path line, with the busiest column or without; previous_depth is
    the line above's, 0 for the first."""
    fields = _PATH_FIELDS[busiest].match(line)
    if not fields:
        raise ValueError(f"{where}: not a summary path line: {_text(line)!r}")
    values = list(fields.groups())
    # Without the column a path's busiest thread is read as its total.
    busiest_value = values.pop(3) if busiest else values[2]
    calls, threads, total, mean, low, high, own, share, depth = values
    for column, value in [("calls", calls), ("threads", threads), ("depth", depth)]:
        if not _COUNT.fullmatch(value) or (column == "depth" and int(value) == 0):
            raise ValueError(f"{where}: {_text(value)!r} is not a valid {column} value")
    calls, depth = int(calls), int(depth)
    if depth > previous_depth + 1:
        raise ValueError(f"{where}: a path at depth {depth} follows one at depth {previous_depth}")
    row = {"name": None, "depth": depth, "calls": calls, "threads": int(threads)}
    # mean, min and max are "-" exactly when no call completed.
    columns = [("total", total, False), ("busiest", busiest_value, False), ("mean", mean, calls == 0),
               ("min", low, calls == 0), ("max", high, calls == 0), ("self", own, False)]
    for column, value, dash in columns:
        if dash and value == b"-":
            row[column] = None
        elif not dash and _SECONDS.fullmatch(value):
            row[column] = float(value)
        else:
            raise ValueError(f"{where}: {_text(value)!r} is not a valid {column} value")
    # One thread's part of the total, rounded alike, is no larger.
    if row["busiest"] > row["total"]:
        raise ValueError(f"{where}: {_text(busiest_value)!r} is not a valid busiest value")
    if share == b"-":
        row["share"] = None
    elif share.endswith(b"%") and _SECONDS.fullmatch(share[:-1]):
        row["share"] = float(share[:-1])
    else:
        raise ValueError(f"{where}: {_text(share)!r} is not a valid share value")
    indentation = 2 * (depth - 1)
    name = line[fields.end():]
    if len(name) < indentation or name[:indentation].strip(b" "):
        raise ValueError(f"{where}: the name of a path at depth {depth} does not follow its "
                         f"indentation: {_text(line)!r}")
    row["name"] = _text(name[indentation:])
    return row


def _read_overhead(line, where):
    overhead = _OVERHEAD.fullmatch(line)
    if not overhead or not _SECONDS.fullmatch(overhead.group(3)):
        raise ValueError(f"{where}: not a 'Timing overhead' line: {_text(line)!r}")
    memory = overhead.group(4)
    if memory is not None and not _SECONDS.fullmatch(memory):
        raise ValueError(f"{where}: not a 'Timing overhead' line: {_text(line)!r}")
    return {"starts": int(overhead.group(1)), "stops": int(overhead.group(2)),
            "seconds": float(overhead.group(3)),
            "timerBytes": None if memory is None else float(memory) * _BYTE_UNITS[overhead.group(5)],
            "perCallLoops": overhead.group(6) is not None}


def _text(line):
    return line.decode("utf-8", "replace")


def _finish(timer):
    """Settles a timer once all its children are read."""
    children = timer["children"]
    if not timer.get("running", False):
        if len(children) > 1 and children[-1]["name"] == "Unaccounted" and not children[-1]["children"]:
            timer["unaccounted"] = children.pop()["seconds"]
    else:
        # Another thread's timer ran beside its parent's own children.
        timer["seconds"] = sum(child["seconds"] for child in children if "thread" not in child)
