"""The combined table of a run: one cell per (program, algorithm, element
count), and for a lab run per element type, input pattern and thread count
as well, with
its statistics over the runs, its long-format CSV and JSON, and reading the
CSV back."""

import csv
import io
import json
import os
from dataclasses import dataclass, field
from typing import Any, Mapping, Optional, Sequence

from . import number_format, stats
from .machine import Usage
from .report import Report
from .variants import Algorithm

# What made a results folder: the report programs, or the lab programs.
BENCH = "bench"
LAB = "lab"

# What a cell is: enough to tell it from every other cell and to read its
# times. A results.csv without one of these cannot be compared.
REQUIRED_COLUMNS = [
    "program",
    "variant",
    "element_type",
    "element_size",
    "algorithm",
    "count",
    "iterations",
    "us_per_sort",
]

IDENTITY_COLUMNS = [
    "program",
    "variant",
    "element_type",
    "element_size",
    "algorithm",
    "algorithm_id",
    "implementation",
    "count",
    "iterations",
]
# Per program run: the time, and what else the machine was doing meanwhile.
RUN_COLUMNS = ["us_per_sort", "ns_per_element", "other_cpu", "steal_cpu"]
SINGLE_COLUMNS = IDENTITY_COLUMNS + RUN_COLUMNS
REPEATED_COLUMNS = (
    IDENTITY_COLUMNS
    + ["run"]
    + RUN_COLUMNS
    + ["us_per_sort_median", "us_per_sort_min", "us_per_sort_max", "iqr_pct"]
)
# A lab cell also has its input pattern and thread count, and says whether
# it ran and passed its checks: a cell without a time always says why.
LAB_STATUS_COLUMNS = ["status", "check", "note"]
# The first column of an A/B run's results.csv: which revision a row is of;
# after it, in a run with several code layouts, which build of it.
SIDE_COLUMN = "side"
LAYOUT_COLUMN = "layout"
# After the run (the round) in a paired A/B run: the number of the pair of
# programs the row's program ran in within its round, and the pair's order.
PAIR_COLUMNS = ["pair", "pair_order"]


# In a duet, after them: the CPU the row's program was kept on.
CPU_COLUMN = "cpu"


@dataclass(frozen=True)
class Pair:
    number: int
    order: str  # sides.AGAINST_FIRST, sides.WORKING_FIRST or sides.DUET
    cpu: Optional[int] = None  # in a duet, the CPU the program was kept on


def columns(
    repeated: bool,
    lab: bool = False,
    sided: bool = False,
    layered: bool = False,
    paired: bool = False,
    duet: bool = False,
) -> list[str]:
    chosen = list(REPEATED_COLUMNS if repeated else SINGLE_COLUMNS)
    if paired:
        pair_columns = PAIR_COLUMNS + ([CPU_COLUMN] if duet else [])
        chosen[chosen.index("run") + 1 : chosen.index("run") + 1] = pair_columns
    if lab:
        chosen.insert(chosen.index("count"), "pattern")
        chosen.insert(chosen.index("count") + 1, "threads")
        chosen += LAB_STATUS_COLUMNS
    return ([SIDE_COLUMN] if sided else []) + ([LAYOUT_COLUMN] if layered else []) + chosen


def describe_implementation(implementation_id: str, variant: str) -> str:
    """The routine a cell times, in words, with the variant whose build and
    standard library it comes from: "merge sort (variant C)"."""
    return "%s (variant %s)" % (implementation_id.replace("_", " "), variant)


@dataclass
class Cell:
    program: str
    variant: str
    element_type: str
    element_size: int
    algorithm: str  # the label as the report has it, without its padding
    count: int
    iterations: int
    # (run number, microseconds per sort or None for "---") per run that
    # printed a report
    runs: list[tuple[int, Optional[float]]] = field(default_factory=list)
    algorithm_id: str = ""  # empty for a label no manifest lists
    implementation: str = ""  # describe_implementation() of the routine timed
    # The input pattern of a lab cell ("sorted", "reversed", ...); a bench
    # cell sorts pseudo-random arrays only and has none.
    pattern: str = ""
    # A lab cell's outcome as its program states it (one of
    # labstatus.ALL); with the check that failed, or passed, and a note such as why it
    # was skipped or the signal that ended it. Empty for a bench cell.
    status: str = ""
    check: str = ""
    note: str = ""
    # Which revision of an A/B run the cell is of ("against" or "working");
    # empty in a run of one. Such a run's programs ran under a name of their
    # side, which is what the machine's usage during them is kept by.
    side: str = ""
    ran_as: str = ""
    # The code layout of its side's build the cell was measured with; 0,
    # the normal build, but in an A/B run of several layouts.
    layout: int = 0
    # The threads a lab cell's sort ran on: more than one only for a
    # parallel contender. A cell at one thread count is never one at
    # another: they are told apart wherever cells are.
    threads: int = 1

    @property
    def run_name(self) -> str:
        """The name the cell's program ran under."""
        return self.ran_as or self.program

    @property
    def measured(self) -> list[float]:
        return [value for _, value in self.runs if value is not None]

    @property
    def summary(self) -> Optional[stats.Summary]:
        return stats.summarise(self.measured)

    @property
    def median(self) -> Optional[float]:
        summary = self.summary
        return summary.median if summary else None

    @property
    def low(self) -> Optional[float]:
        summary = self.summary
        return summary.low if summary else None

    @property
    def high(self) -> Optional[float]:
        summary = self.summary
        return summary.high if summary else None

    @property
    def iqr_pct(self) -> Optional[float]:
        summary = self.summary
        return summary.iqr_pct if summary else None

    def per_element(self, microseconds: Optional[float]) -> Optional[float]:
        return None if microseconds is None else microseconds * 1000.0 / self.count

    @property
    def ns_per_element(self) -> Optional[float]:
        return self.per_element(self.median)

    @property
    def ns_per_element_range(self) -> Optional[tuple[float, float]]:
        """The interquartile range per element: the charts' error bars."""
        summary = self.summary
        if summary is None:
            return None
        return self.per_element(summary.q1), self.per_element(summary.q3)

    @property
    def substituted(self) -> bool:
        """Whether the line times another routine than its name says, as
        variant C's "std::stable_sort" line times the benchmark's merge
        sort."""
        return bool(
            self.algorithm_id
            and self.implementation
            and self.implementation != describe_implementation(self.algorithm_id, self.variant)
        )

    @property
    def threaded_label(self) -> str:
        """The label with the threads of a cell that ran on more than one:
        "tbb parallel_sort ×2"."""
        return self.algorithm + (" ×%d" % self.threads if self.threads > 1 else "")

    @property
    def display_label(self) -> str:
        """The threaded label, and what was really timed where that is
        another routine: "std::stable_sort [merge sort (variant C)]"."""
        if self.substituted:
            return "%s [%s]" % (self.threaded_label, self.implementation)
        return self.threaded_label

    @property
    def key_id(self) -> str:
        """The name that matches this algorithm across variants and runs."""
        return self.algorithm_id or self.algorithm


@dataclass
class ProgramRuns:
    """The reports one program printed, one per completed run."""

    name: str
    variant: str
    reports: list[tuple[int, Report]] = field(default_factory=list)  # (run number, report)
    # The program's variant's algorithms by label, from its manifest.
    algorithms: Mapping[str, Algorithm] = field(default_factory=dict)


def combine(program_runs: Sequence[ProgramRuns]) -> list[Cell]:
    """Cells in run order: programs as run, algorithms as their reports list
    them, element counts as the columns go."""
    cells = []
    for program in program_runs:
        by_key = {}
        for run, report in program.reports:
            for line in report.algorithms:
                for column, count in enumerate(report.counts):
                    key = (line.label, count)
                    cell = by_key.get(key)
                    if cell is None:
                        algorithm = program.algorithms.get(line.label)
                        cell = Cell(
                            program.name,
                            program.variant,
                            report.type_name,
                            report.element_size,
                            line.label,
                            count,
                            report.iterations[column],
                        )
                        if algorithm is not None:
                            cell.algorithm_id = algorithm.id
                            cell.implementation = describe_implementation(
                                algorithm.implementation, program.variant
                            )
                        by_key[key] = cell
                        cells.append(cell)
                    cell.runs.append((run, line.values[column]))
    return cells


UsageByRun = Mapping[tuple[str, int], Usage]  # (program, run)
PairByRun = Mapping[tuple[str, int], Pair]  # (program, run)


def write_csv(
    path: str,
    cells: Sequence[Cell],
    repeated: bool,
    usage: Optional[UsageByRun] = None,
    kind: str = BENCH,
    pairs: Optional[PairByRun] = None,
) -> None:
    """One row per cell and run, with what the machine did during the
    program run of that number, and in a paired run the pair it ran in: a
    lab cell's runs, too, are its program's runs, one counted batch each."""
    usage = usage or {}
    pairs = pairs or {}
    lab = kind == LAB
    sided = any(cell.side for cell in cells)
    layered = any(cell.layout for cell in cells)
    paired = repeated and bool(pairs)
    duet = paired and any(pair.cpu is not None for pair in pairs.values())
    stored = number_format.stored
    with open(path, "w", encoding="utf-8", newline="") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(columns(repeated, lab, sided, layered, paired, duet))
        for cell in cells:
            identity = (
                ([cell.side] if sided else [])
                + ([cell.layout] if layered else [])
                + [
                    cell.program,
                    cell.variant,
                    cell.element_type,
                    cell.element_size,
                    cell.algorithm,
                    cell.algorithm_id,
                    cell.implementation,
                ]
                + ([cell.pattern] if lab else [])
                + [cell.count]
                + ([cell.threads] if lab else [])
                + [cell.iterations]
            )
            summary = cell.summary
            totals = (
                []
                if not repeated
                else [
                    stored(summary and summary.median),
                    stored(summary and summary.low),
                    stored(summary and summary.high),
                    stored(summary and summary.iqr_pct, 2),
                ]
            )
            outcome = [cell.status, cell.check, cell.note] if lab else []
            for run, value in cell.runs:
                machine = usage.get((cell.run_name, run))
                measured = [
                    stored(value),
                    stored(cell.per_element(value)),
                    stored(machine and machine.other_cpu, 3),
                    stored(machine and machine.steal_cpu, 3),
                ]
                pair = pairs.get((cell.run_name, run))
                paired_as = []
                if paired:
                    paired_as = [pair.number, pair.order] if pair else ["", ""]
                if duet:
                    paired_as.append("" if pair is None or pair.cpu is None else pair.cpu)
                writer.writerow(
                    identity + ([run] if repeated else []) + paired_as + measured + totals + outcome
                )


def _run_json(cell: Cell, run: int, value: Optional[float], pairs: PairByRun) -> dict[str, Any]:
    pair = pairs.get((cell.run_name, run))
    return {
        "run": run,
        **({"pair": pair.number, "pair_order": pair.order} if pair else {}),
        **({"cpu": pair.cpu} if pair and pair.cpu is not None else {}),
        "us_per_sort": value,
    }


def cell_json(cell: Cell, pairs: Optional[PairByRun] = None) -> dict[str, Any]:
    summary = cell.summary
    entry: dict[str, Any] = {
        **({"side": cell.side, "layout": cell.layout} if cell.side else {}),
        "program": cell.program,
        "variant": cell.variant,
        "element_type": cell.element_type,
        "element_size": cell.element_size,
        "algorithm": cell.algorithm,
        "algorithm_id": cell.algorithm_id,
        "implementation": cell.implementation,
        "count": cell.count,
        "iterations": cell.iterations,
        "time_unit": "us_per_sort",
        **({"pattern": cell.pattern, "threads": cell.threads} if cell.pattern else {}),
        **({"status": cell.status, "check": cell.check, "note": cell.note} if cell.status else {}),
        "runs": [_run_json(cell, run, value, pairs or {}) for run, value in cell.runs],
    }
    if summary is None:
        entry.update(
            measured_runs=0,
            median=None,
            min=None,
            max=None,
            q1=None,
            q3=None,
            iqr_pct=None,
            ns_per_element=None,
        )
    else:
        entry.update(
            measured_runs=summary.runs,
            median=summary.median,
            min=summary.low,
            max=summary.high,
            q1=summary.q1,
            q3=summary.q3,
            iqr_pct=summary.iqr_pct,
            ns_per_element=cell.ns_per_element,
        )
    return entry


def write_json(
    path: str,
    context: Mapping[str, Any],
    program_runs: Sequence[dict[str, Any]],
    cells: Sequence[Cell],
    kind: str = BENCH,
    pairs: Optional[PairByRun] = None,
) -> None:
    """The run as one JSON document: which runner made it ("bench" or
    "lab"), the context run-info.txt describes, each program run with what
    the machine did meanwhile, and every cell with its runs and
    statistics."""
    document = {
        "kind": kind,
        "context": context,
        "program_runs": list(program_runs),
        "cells": [cell_json(cell, pairs) for cell in cells],
    }
    with open(path, "w", encoding="utf-8") as out:
        json.dump(document, out, ensure_ascii=False, indent=1)
        out.write("\n")


class CsvError(ValueError):
    """What is wrong with a results.csv, said in a few words."""


def read_csv(path: str) -> list[Cell]:
    """Cells from a combined CSV, single or repeated; a repeated one gives
    each cell its runs back, so the statistics come out as written. Raises
    CsvError for anything that is not such a table."""
    name = os.path.basename(path)
    try:
        with open(path, "rb") as source:
            raw = source.read()
    except FileNotFoundError:
        raise CsvError("no %s" % name) from None
    except OSError as error:
        raise CsvError("cannot read %s: %s" % (name, error.strerror)) from None
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as error:
        raise CsvError(
            "%s is not UTF-8 text (byte 0x%02x at offset %d)"
            % (name, raw[error.start], error.start)
        ) from None
    if not text.strip():
        raise CsvError("%s is empty" % name)
    try:
        reader = csv.DictReader(io.StringIO(text, newline=""))
        columns = reader.fieldnames or []
        missing = [column for column in REQUIRED_COLUMNS if column not in columns]
        if missing:
            raise CsvError(
                "%s lacks the column%s %s"
                % (name, "s" if len(missing) > 1 else "", ", ".join(missing))
            )
        rows = list(reader)
    except csv.Error as error:
        raise CsvError("%s is not a CSV table: %s" % (name, error)) from None
    if not rows:
        raise CsvError("%s has a header but no results" % name)
    cells = {}
    order = []
    for number, row in enumerate(rows, start=2):
        try:
            threads = int(row.get("threads") or 1)
            key = (
                row.get(SIDE_COLUMN) or "",
                int(row.get(LAYOUT_COLUMN) or 0),
                row["program"],
                row["element_type"],
                row["algorithm"],
                row.get("pattern") or "",
                int(row["count"]),
                threads,
            )
            cell = cells.get(key)
            if cell is None:
                cell = Cell(
                    row["program"],
                    row["variant"],
                    row["element_type"],
                    int(row["element_size"]),
                    row["algorithm"],
                    int(row["count"]),
                    int(row["iterations"]),
                    algorithm_id=row.get("algorithm_id") or "",
                    implementation=row.get("implementation") or "",
                    pattern=row.get("pattern") or "",
                    status=row.get("status") or "",
                    check=row.get("check") or "",
                    note=row.get("note") or "",
                    side=row.get(SIDE_COLUMN) or "",
                    layout=key[1],
                    threads=threads,
                )
                cells[key] = cell
                order.append(cell)
            run = int(row["run"]) if row.get("run") else 1
            cell.runs.append((run, number_format.parse(row["us_per_sort"])))
        except (TypeError, ValueError) as error:
            raise CsvError("%s line %d: %s" % (name, number, error)) from None
    return order
