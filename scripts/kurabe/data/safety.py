"""The comparator safety table: its cases, the outcome of one case as read
from the safety program's exit, its result line and its standard error,
and the table's results files.

A case runs one comparison sort on doubles against a comparator that
breaks the rules: it answers at random, it is "<=" in place of "<", it
compares keys of which some are NaN with "<", or it throws on its k-th
call. Sorted order is not expected; what is asked is whether the sort
stayed inside its array, kept every element once, and stopped.
"""

import csv
import json
import re
import signal
from dataclasses import asdict, dataclass
from typing import Any, Optional, Sequence

# What made a results folder of the safety table.
KIND = "safety"

OK = "ok"
LOST = "lost or duplicated elements"
OUT_OF_BOUNDS = "out of bounds"
CRASHED = "crashed"
TIMED_OUT = "timed out"
EXCEPTION = "exception propagated"
# Worst first, as the summary lists them.
OUTCOMES = (OUT_OF_BOUNDS, CRASHED, TIMED_OUT, LOST, EXCEPTION, OK)

RELEASE = "release"
SANITIZED = "sanitized"
BUILDS = (RELEASE, SANITIZED)

COLUMNS = ["variant", "build", "algorithm_id", "case", "count", "outcome", "detail"]

# The comparator of each case as the safety program names it.
RANDOM = "random"
LESS_EQUAL = "less-equal"
NAN = "nan"
THROW = "throw"

# Where the throwing comparator throws, as a multiple of the element count
# (call 1 is at once): before the sort has looked at every element, about
# when it has, and well into its work.
THROW_POINTS = (("throw-at-1", 0), ("throw-at-n", 1), ("throw-at-8n", 8))

DEFAULT_COUNTS = (20, 1000, 100000)
# A sort the algorithm table runs only on small rows, for being quadratic,
# is left out of the safety table above this count: at 100,000 elements
# it would take the time limit of a case that hangs.
QUADRATIC_LIMIT = 10000


@dataclass(frozen=True)
class Case:
    name: str  # as the results' case column has it
    comparator: str  # as the safety program takes it
    count: int
    throw_at: Optional[int] = None  # the comparator's call that throws

    def arguments(self) -> list[str]:
        passed = ["--case", self.comparator, "--count", str(self.count)]
        if self.throw_at is not None:
            passed += ["--throw-at", str(self.throw_at)]
        return passed


def case_names() -> list[str]:
    return [RANDOM, LESS_EQUAL, NAN] + [name for name, _ in THROW_POINTS]


def cases(count: int) -> list[Case]:
    """Every case at one element count, in the table's column order."""
    found = [Case(name, name, count) for name in (RANDOM, LESS_EQUAL, NAN)]
    for name, multiple in THROW_POINTS:
        found.append(Case(name, THROW, count, max(1, multiple * count)))
    return found


@dataclass(frozen=True)
class Algorithm:
    """A comparison sort a safety program runs, as its --list says it."""
    id: str
    label: str
    quadratic: bool


def parse_list(text: str) -> list[Algorithm]:
    """The algorithms of a safety program's --list output; raises
    ValueError for a line that is not one."""
    found = []
    for line in text.splitlines():
        if line.strip():
            entry = json.loads(line)
            found.append(Algorithm(str(entry["id"]), str(entry["label"]).rstrip(),
                                   bool(entry["quadratic"])))
    return found


@dataclass(frozen=True)
class Result:
    variant: str
    build: str
    algorithm_id: str
    case: str
    count: int
    outcome: str
    detail: str

    @property
    def lost_on_exception(self) -> bool:
        """Whether the comparator's exception left elements lost or
        duplicated."""
        return self.outcome == EXCEPTION and not self.detail.endswith(ALL_THERE)


# The first line of a sanitizer's or a library check's report, and the
# kind of fault it names.
_ASAN = re.compile(r"^(?:==\d+==)?ERROR: AddressSanitizer: ([\w-]+)(.*)$")
_LIBRARY_CHECK = re.compile(r"(?:Assertion '.*' failed|_LIBCPP_ASSERT '.*' failed)")
# AddressSanitizer's reports of a signal or of the stack, which are crashes
# rather than an access outside an object.
_ASAN_CRASHES = {"SEGV": "SIGSEGV", "BUS": "SIGBUS", "FPE": "SIGFPE", "ILL": "SIGILL",
                 "ABRT": "SIGABRT", "stack-overflow": "stack overflow"}


def signal_name(number: int) -> str:
    try:
        return signal.Signals(number).name
    except ValueError:
        return "signal %d" % number


def _first_report_line(stderr: str) -> Optional[tuple[str, str]]:
    """(kind, line) of the first sanitizer or library-check report in the
    standard error: kind is AddressSanitizer's name of the fault, or
    "library check"."""
    for raw in stderr.splitlines():
        line = raw.strip()
        match = _ASAN.match(line)
        if match:
            return match.group(1), re.sub(r"^==\d+==", "", line)
        if _LIBRARY_CHECK.search(line):
            return "library check", line
    return None


def _last_line(text: str) -> str:
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else ""


def _result_line(stdout: str) -> Optional[dict[str, Any]]:
    for line in reversed(stdout.splitlines()):
        if line.startswith("{"):
            try:
                entry = json.loads(line)
            except ValueError:
                return None
            return entry if isinstance(entry, dict) else None
    return None


# What the detail of a case that kept its elements says of them.
ALL_THERE = "all elements still there"


def _census(entry: dict[str, Any]) -> str:
    missing, extra = int(entry.get("missing", 0)), int(entry.get("extra", 0))
    if missing == 0 and extra == 0:
        return ALL_THERE
    return "%d element%s missing, %d in excess" % (missing, "" if missing == 1 else "s", extra)


def classify(status: Optional[int], stdout: str, stderr: str, time_limit: float) \
        -> tuple[str, str]:
    """The outcome of one case and its detail, from the safety program's
    exit status (negative: the signal that ended it; None: stopped at the
    time limit), its standard output and its standard error."""
    if status is None:
        return TIMED_OUT, "no end within %g s" % time_limit
    report = _first_report_line(stderr)
    if report is not None:
        kind, line = report
        if kind in _ASAN_CRASHES:
            return CRASHED, "%s: %s" % (_ASAN_CRASHES[kind], line)
        return OUT_OF_BOUNDS, line
    if status < 0:
        said = _last_line(stderr)
        return CRASHED, signal_name(-status) + (": %s" % said if said else "")
    entry = _result_line(stdout)
    if entry is None or status != 0:
        said = _last_line(stderr)
        return CRASHED, "exited with status %d %s%s" % (
            status, "after its result" if entry is not None else "without a result",
            ": %s" % said if said else "")
    census = _census(entry)
    throw_at = int(entry.get("throw_at") or 0)
    if not entry.get("returned"):
        return EXCEPTION, "%s; %s" % (entry.get("exception") or "an exception", census)
    if census != ALL_THERE:
        return LOST, census
    if throw_at and entry.get("thrown"):
        return OK, "the exception of call %d was swallowed" % throw_at
    if throw_at:
        return OK, "returned after %d comparisons, before call %d" % (
            int(entry.get("comparisons") or 0), throw_at)
    return OK, ""


def write_csv(path: str, results: Sequence[Result]) -> None:
    with open(path, "w", encoding="utf-8", newline="") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(COLUMNS)
        for result in results:
            writer.writerow([getattr(result, column) for column in COLUMNS])


def write_json(path: str, context: dict[str, Any], results: Sequence[Result]) -> None:
    """The table as one JSON document. It has no timed cells, and says so
    with an empty list, so that a reader of timed runs finds nothing to
    time in it."""
    document = {"kind": KIND, "context": context, "cells": [],
                "outcomes": [asdict(result) for result in results]}
    with open(path, "w", encoding="utf-8") as out:
        json.dump(document, out, ensure_ascii=False, indent=1)
        out.write("\n")


def result_from_json(entry: dict[str, Any]) -> Result:
    """A result as results.json has it; raises KeyError or TypeError for
    an entry that is not one."""
    return Result(**{key: entry[key] for key in Result.__dataclass_fields__})


def throw_points_text() -> str:
    return ", ".join("%s (call %s)" % (name, "1" if multiple == 0 else
                                       "%dn" % multiple if multiple > 1 else "n")
                     for name, multiple in THROW_POINTS)


def counts_of(results: Sequence[Result]) -> list[int]:
    return sorted({result.count for result in results})
