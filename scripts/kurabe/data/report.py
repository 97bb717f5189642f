"""Reading what a program prints: its report on standard output and its
progress lines on standard error, both in Shift_JIS (code page 932)."""

import re
from dataclasses import dataclass, field
from typing import Optional

ENCODING = "cp932"


def decode(raw: bytes) -> str:
    """Shift_JIS bytes as text. A byte sequence that is not Shift_JIS shows
    up as U+FFFD rather than stopping the run."""
    return raw.decode(ENCODING, errors="replace")


class ReportError(ValueError):
    pass


@dataclass
class AlgorithmLine:
    label: str  # trailing blanks removed
    values: list[Optional[float]]  # microseconds per sort per column; None for "---"


@dataclass
class Report:
    type_name: str
    element_size: int
    counts: list[int]
    iterations: list[int]
    algorithms: list[AlgorithmLine] = field(default_factory=list)


_TITLE = re.compile(r"^\*\*\* (.+) \((\d+)bytes\) の SORT テスト$")
_COUNT_CELL = re.compile(r"^\s*(\d+)個$")
_ITERATIONS_CELL = re.compile(r"^\s*\(\s*(-?\d+)回\)$")


def _fields(line: str, heading: Optional[str], number: int) -> tuple[str, list[str]]:
    """The cells of a report line: ",<heading> ,cell,cell,...,"."""
    fields = line.split(",")
    if len(fields) < 3 or fields[0] != "" or fields[-1] != "":
        raise ReportError("line %d is not a report line: %r" % (number, line))
    if heading is not None and fields[1].strip() != heading:
        raise ReportError("line %d should start with %s: %r" % (number, heading, line))
    return fields[1], fields[2:-1]


def parse_report(text: str) -> Report:
    """The report in a program's standard output. Order-error lines and
    "too many errors." may come before it; a run that ended without a report
    (as after "not enough memory.") raises ReportError."""
    lines = text.split("\n")
    titles = [i for i, line in enumerate(lines) if _TITLE.match(line)]
    if not titles:
        raise ReportError("no report in the output")
    start = titles[-1]
    title = _TITLE.match(lines[start])
    body = lines[start + 1 :]
    if len(body) < 3 or body[0] != "":
        raise ReportError("the report ends after its title")

    _, count_cells = _fields(body[1], "個数", start + 3)
    counts = []
    for cell in count_cells:
        match = _COUNT_CELL.match(cell)
        if not match:
            raise ReportError("element count cell %r" % cell)
        counts.append(int(match.group(1)))

    _, iteration_cells = _fields(body[2], "回数(結果は平均)", start + 4)
    iterations = []
    for cell in iteration_cells:
        match = _ITERATIONS_CELL.match(cell)
        if not match:
            raise ReportError("iterations cell %r" % cell)
        iterations.append(int(match.group(1)))
    if len(iterations) != len(counts):
        raise ReportError(
            "%d element counts but %d iteration counts" % (len(counts), len(iterations))
        )

    report = Report(title.group(1), int(title.group(2)), counts, iterations)
    number = start + 5
    for line in body[3:]:
        if line == "":
            break
        label, cells = _fields(line, None, number)
        if len(cells) != len(counts):
            raise ReportError(
                "line %d has %d cells for %d element counts" % (number, len(cells), len(counts))
            )
        values = []
        for cell in cells:
            cell = cell.strip()
            if cell == "---":
                values.append(None)
            else:
                try:
                    values.append(float(cell))
                except ValueError:
                    raise ReportError(
                        "line %d: cell %r is neither a time nor ---" % (number, cell)
                    ) from None
        report.algorithms.append(AlgorithmLine(label.rstrip(" "), values))
        number += 1
    else:
        raise ReportError("the report does not end with an empty line")
    return report


# The programs' standard error with "-v".
_HEADER = re.compile(r"^(.+) \((\d+)bytes\) の SORT テスト$")
_ROW = re.compile(r"^個数\s*(-?\d+), 処理回数\s*(-?\d+)$")
_START = re.compile(r"^\t(.*):start$")
_END = re.compile(r"^\t(.*):end \((.*)\)$")


@dataclass
class ProgressLine:
    kind: str  # "header", "row", "start", "end", "blank" or "other"
    text: str
    type_name: str = ""
    element_size: int = 0
    count: int = 0
    iterations: int = 0
    label: str = ""


def parse_progress_line(text: str) -> ProgressLine:
    text = text.rstrip("\r\n")
    if text == "":
        return ProgressLine("blank", text)
    match = _HEADER.match(text)
    if match:
        return ProgressLine(
            "header", text, type_name=match.group(1), element_size=int(match.group(2))
        )
    match = _ROW.match(text)
    if match:
        return ProgressLine("row", text, count=int(match.group(1)), iterations=int(match.group(2)))
    match = _START.match(text)
    if match:
        return ProgressLine("start", text, label=match.group(1).rstrip(" "))
    match = _END.match(text)
    if match:
        return ProgressLine("end", text, label=match.group(1).rstrip(" "))
    return ProgressLine("other", text)
