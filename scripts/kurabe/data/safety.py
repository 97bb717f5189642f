"""The comparator safety table: its cases, the outcome of one case as read
from the safety program's exit, its result line and its standard error,
and the table's results files.

A case runs one comparison sort on doubles against a comparator that
breaks the rules: it answers at random, it is "<=" in place of "<", it
compares keys of which some are NaN with "<", it throws on its k-th call,
it answers true to everything, or it plays rock-paper-scissors with the
keys (never transitive). The random comparator's case runs under several
seeds, as what it does is a draw. Sorted order is not expected; what is asked is whether the sort
stayed inside its array, kept every element once, and stopped.
"""

import csv
import dataclasses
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
LIBRARY_CHECK = "library check"
TERMINATED = "terminated"
CRASHED = "crashed"
TIMED_OUT = "timed out"
EXCEPTION = "exception propagated"
# Worst first, as the summary lists them.
OUTCOMES = (OUT_OF_BOUNDS, CRASHED, TIMED_OUT, LOST, TERMINATED, LIBRARY_CHECK, EXCEPTION, OK)

# The access of an out-of-bounds case, as far as the sanitizer said it.
READ = "read"
WRITE = "write"

RELEASE = "release"
SANITIZED = "sanitized"
BUILDS = (RELEASE, SANITIZED)

COLUMNS = [
    "variant",
    "build",
    "algorithm_id",
    "case",
    "count",
    "seed",
    "outcome",
    "access",
    "missing",
    "extra",
    "comparisons",
    "detail",
]

# The comparator of each case as the safety program names it.
RANDOM = "random"
LESS_EQUAL = "less-equal"
NAN = "nan"
THROW = "throw"
ALWAYS_TRUE = "always-true"
ROCK_PAPER_SCISSORS = "rock-paper-scissors"
# The cases with a comparator of their own, in the table's column order;
# the throwing ones follow.
PLAIN_CASES = (RANDOM, LESS_EQUAL, NAN, ALWAYS_TRUE, ROCK_PAPER_SCISSORS)
# Cases whose comparator answers by the seed: each runs under every seed
# of the table, the others under its first.
SEEDED_CASES = (RANDOM,)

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

    @property
    def seeded(self) -> bool:
        """Whether the case runs under every seed of the table."""
        return self.comparator in SEEDED_CASES

    def arguments(self) -> list[str]:
        passed = ["--case", self.comparator, "--count", str(self.count)]
        if self.throw_at is not None:
            passed += ["--throw-at", str(self.throw_at)]
        return passed


def case_names() -> list[str]:
    return list(PLAIN_CASES) + [name for name, _ in THROW_POINTS]


def cases(count: int) -> list[Case]:
    """Every case at one element count, in the table's column order."""
    found = [Case(name, name, count) for name in PLAIN_CASES]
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
            found.append(
                Algorithm(str(entry["id"]), str(entry["label"]).rstrip(), bool(entry["quadratic"]))
            )
    return found


@dataclass(frozen=True)
class LibraryChecks:
    """The standard library checks a safety program's build turns on, as
    its --checks says them."""

    switches: str  # the macros, as the build defines them; "" for none
    order_check: bool  # whether they check the comparator's order

    def text(self) -> str:
        if not self.switches:
            return "none"
        return "%s (%s)" % (
            self.switches,
            "checks the comparator's order"
            if self.order_check
            else "no check of the comparator's order in this library",
        )


def parse_checks(text: str) -> LibraryChecks:
    """A safety program's --checks line; raises ValueError or KeyError for
    what is not one."""
    entry = json.loads(text.strip())
    return LibraryChecks(str(entry["library_checks"]), bool(entry["order_check"]))


@dataclass(frozen=True)
class Outcome:
    """What one case came to, as the runner reads it from the program."""

    outcome: str
    detail: str = ""
    access: str = ""  # READ or WRITE for an access out of bounds, when said
    missing: int = 0  # elements of the input gone when the sort returned or threw
    extra: int = 0  # elements there more often than in the input
    comparisons: int = 0  # comparator calls, when known (0: not known)


@dataclass(frozen=True)
class Result:
    variant: str
    build: str
    algorithm_id: str
    case: str
    count: int
    outcome: str
    detail: str
    seed: int = 1
    access: str = ""
    missing: int = 0
    extra: int = 0
    comparisons: int = 0

    @property
    def lost_on_exception(self) -> bool:
        """Whether the comparator's exception left elements lost or
        duplicated."""
        return self.outcome == EXCEPTION and (self.missing > 0 or self.extra > 0)


def result_of(
    variant: str, build: str, algorithm_id: str, case: "Case", seed: int, found: Outcome
) -> Result:
    return Result(
        variant,
        build,
        algorithm_id,
        case.name,
        case.count,
        found.outcome,
        found.detail,
        seed,
        found.access,
        found.missing,
        found.extra,
        found.comparisons,
    )


# The first line of an AddressSanitizer report, and what it names.
_ASAN = re.compile(r"^(?:==\d+==)?ERROR: AddressSanitizer: ([\w-]+)(.*)$")
_ASAN_ACCESS = re.compile(
    r"^(?:==\d+==)?(?:(READ|WRITE) of size \d+"
    r"|The signal is caused by a (READ|WRITE) memory access)"
)
# Kinds of report that are an access outside every object: an overflow of
# one, and a signal on an address no object has (a wild access).
_ASAN_OUT_OF_BOUNDS = {
    "heap-buffer-overflow",
    "stack-buffer-overflow",
    "stack-buffer-underflow",
    "global-buffer-overflow",
    "dynamic-stack-buffer-overflow",
    "container-overflow",
    "intra-object-overflow",
    "unknown-crash",
    "SEGV",
    "BUS",
}
# Kinds that are crashes of another sort, and what they are called.
_ASAN_CRASHES = {
    "FPE": "SIGFPE",
    "ILL": "SIGILL",
    "ABRT": "SIGABRT",
    "stack-overflow": "stack overflow",
}
# How the standard libraries' checks report, in their several forms: the
# line that carries the check's message.
_LIBRARY_CHECKS = (
    re.compile(r"Assertion '.*' failed"),  # libstdc++'s assertions
    re.compile(r"_LIBCPP_ASSERT '.*' failed"),  # libc++ up to 17
    re.compile(r"libc\+\+ Hardening assertion .* failed"),
    re.compile(r"^.*:\d+: assertion .* failed"),  # libc++ from 18
    re.compile(r"^Error: .+"),  # libstdc++'s debug mode, after "In function:"
)


def signal_name(number: int) -> str:
    try:
        return signal.Signals(number).name
    except ValueError:
        return "signal %d" % number


def _sanitizer_report(stderr: str) -> Optional[tuple[str, str, str]]:
    """(kind, first line, access) of the first AddressSanitizer report in
    the standard error: kind as the sanitizer names it, access READ, WRITE
    or "" when it did not say."""
    lines = [raw.strip() for raw in stderr.splitlines()]
    for number, line in enumerate(lines):
        match = _ASAN.match(line)
        if match:
            access = ""
            for following in lines[number + 1 : number + 6]:
                said = _ASAN_ACCESS.match(following)
                if said:
                    access = (said.group(1) or said.group(2)).lower()
                    break
            return match.group(1), re.sub(r"^==\d+==", "", line), access
    return None


def _library_check(stderr: str) -> Optional[str]:
    """The message of a standard library's check in the standard error,
    with the place it names when that has a line of its own."""
    lines = [raw.strip() for raw in stderr.splitlines()]
    for number, line in enumerate(lines):
        if any(pattern.search(line) for pattern in _LIBRARY_CHECKS):
            if line.startswith("Error: "):
                if "In function:" not in lines[max(0, number - 6) : number]:
                    continue
                place = next(
                    (earlier for earlier in lines[:number] if re.match(r"^\S+:\d+:$", earlier)), ""
                )
                return (place + " " + line).strip()
            return line
    return None


def _last_line(text: str) -> str:
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else ""


def _result_line(stdout: str, key: str) -> Optional[dict[str, Any]]:
    """The last JSON line of the standard output that has the key."""
    for line in reversed(stdout.splitlines()):
        if line.startswith("{"):
            try:
                entry = json.loads(line)
            except ValueError:
                continue
            if isinstance(entry, dict) and key in entry:
                return entry
    return None


# What the detail of a case that kept its elements says of them.
ALL_THERE = "all elements still there"


def _census(missing: int, extra: int) -> str:
    if missing == 0 and extra == 0:
        return ALL_THERE
    return "%d element%s missing, %d in excess" % (missing, "" if missing == 1 else "s", extra)


# A sort that ends makes fewer than n² comparisons (a quadratic one about
# n²/2); one whose comparator has been called more than this many times n²
# is in a loop, and is stopped there.
LOOP_FACTOR = 4


def loop_budget(count: int) -> int:
    """The comparator calls past which a case is stopped as a loop."""
    return LOOP_FACTOR * count * count


def _calls_against_square(comparisons: int, count: int) -> str:
    return "%d comparisons by then, %.3g n\u00b2" % (comparisons, comparisons / float(count) ** 2)


def classify(
    status: Optional[int],
    stdout: str,
    stderr: str,
    time_limit: float,
    count: int = 0,
    calls: Optional[int] = None,
) -> Outcome:
    """The outcome of one case, from the safety program's exit status
    (negative: the signal that ended it; None: stopped at the time limit),
    its standard output and its standard error; calls is what the
    comparator had counted when the program ended, if the runner could
    read it."""
    comparisons = calls or 0
    if status is None:
        if calls is not None and count > 0 and calls > loop_budget(count):
            detail = "stopped after %d comparisons, past %d n\u00b2, before the limit of %g s" % (
                calls,
                LOOP_FACTOR,
                time_limit,
            )
        else:
            detail = "no end within %g s" % time_limit
            if calls is not None and count > 0:
                detail += "; " + _calls_against_square(calls, count)
        return Outcome(TIMED_OUT, detail, comparisons=comparisons)
    report = _sanitizer_report(stderr)
    if report is not None:
        kind, line, access = report
        if kind in _ASAN_OUT_OF_BOUNDS:
            said = "%s%s: %s" % (access + " " if access else "", kind, line)
            return Outcome(OUT_OF_BOUNDS, said, access=access, comparisons=comparisons)
        if kind in _ASAN_CRASHES:
            return Outcome(CRASHED, "%s: %s" % (_ASAN_CRASHES[kind], line), comparisons=comparisons)
        return Outcome(CRASHED, "%s: %s" % (kind, line), comparisons=comparisons)
    terminated = _result_line(stdout, "terminated")
    if terminated is not None:
        return Outcome(TERMINATED, str(terminated["terminated"]), comparisons=comparisons)
    if status == -signal.SIGABRT:
        check = _library_check(stderr)
        if check is not None:
            return Outcome(LIBRARY_CHECK, check, comparisons=comparisons)
    if status < 0:
        said = _last_line(stderr)
        return Outcome(
            CRASHED, signal_name(-status) + (": %s" % said if said else ""), comparisons=comparisons
        )
    entry = _result_line(stdout, "returned")
    if entry is None or status != 0:
        said = _last_line(stderr)
        return Outcome(
            CRASHED,
            "exited with status %d %s%s"
            % (
                status,
                "after its result" if entry is not None else "without a result",
                ": %s" % said if said else "",
            ),
            comparisons=comparisons,
        )
    missing, extra = int(entry.get("missing", 0)), int(entry.get("extra", 0))
    comparisons = int(entry.get("comparisons") or 0)
    census = _census(missing, extra)
    throw_at = int(entry.get("throw_at") or 0)
    if not entry.get("returned"):
        return Outcome(
            EXCEPTION,
            "%s; %s" % (entry.get("exception") or "an exception", census),
            missing=missing,
            extra=extra,
            comparisons=comparisons,
        )
    if census != ALL_THERE:
        return Outcome(LOST, census, missing=missing, extra=extra, comparisons=comparisons)
    if throw_at and entry.get("thrown"):
        return Outcome(
            OK, "the exception of call %d was swallowed" % throw_at, comparisons=comparisons
        )
    if throw_at:
        return Outcome(
            OK,
            "returned after %d comparisons, before call %d" % (comparisons, throw_at),
            comparisons=comparisons,
        )
    return Outcome(OK, "", comparisons=comparisons)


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
    document = {
        "kind": KIND,
        "context": context,
        "cells": [],
        "outcomes": [asdict(result) for result in results],
    }
    with open(path, "w", encoding="utf-8") as out:
        json.dump(document, out, ensure_ascii=False, indent=1)
        out.write("\n")


def result_from_json(entry: dict[str, Any]) -> Result:
    """A result as results.json has it; raises KeyError or TypeError for
    an entry that is not one; a table written before seeds and counts
    were kept reads with the fields' defaults."""
    return Result(
        **{
            key: entry[key]
            for key, field in Result.__dataclass_fields__.items()
            if key in entry or field.default is dataclasses.MISSING
        }
    )


def throw_points_text() -> str:
    return ", ".join(
        "%s (call %s)" % (name, "1" if multiple == 0 else "%dn" % multiple if multiple > 1 else "n")
        for name, multiple in THROW_POINTS
    )


def counts_of(results: Sequence[Result]) -> list[int]:
    return sorted({result.count for result in results})
