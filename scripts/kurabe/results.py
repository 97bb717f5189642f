"""The combined table of a run: one cell per (program, algorithm, element
count), its long-format CSV, and reading that CSV back."""

import csv
import statistics
from dataclasses import dataclass, field
from typing import Optional, Sequence

from .report import Report

BASE_COLUMNS = ["program", "variant", "element_type", "element_size", "algorithm",
                "count", "iterations"]
SINGLE_COLUMNS = BASE_COLUMNS + ["us_per_sort"]
REPEATED_COLUMNS = BASE_COLUMNS + ["run", "us_per_sort", "us_per_sort_median",
                                   "us_per_sort_min", "us_per_sort_max"]


@dataclass
class Cell:
    program: str
    variant: str
    element_type: str
    element_size: int
    algorithm: str
    count: int
    iterations: int
    # (run number, microseconds per sort or None for "---") per run that
    # printed a report
    runs: list[tuple[int, Optional[float]]] = field(default_factory=list)

    @property
    def measured(self) -> list[float]:
        return [value for _, value in self.runs if value is not None]

    @property
    def median(self) -> Optional[float]:
        values = self.measured
        return statistics.median(values) if values else None

    @property
    def low(self) -> Optional[float]:
        values = self.measured
        return min(values) if values else None

    @property
    def high(self) -> Optional[float]:
        values = self.measured
        return max(values) if values else None

    @property
    def ns_per_element(self) -> Optional[float]:
        median = self.median
        return None if median is None else median * 1000.0 / self.count

    @property
    def ns_per_element_range(self) -> Optional[tuple[float, float]]:
        if self.low is None:
            return None
        return self.low * 1000.0 / self.count, self.high * 1000.0 / self.count


@dataclass
class ProgramRuns:
    """The reports one program printed, one per completed run."""
    name: str
    variant: str
    reports: list[tuple[int, Report]] = field(default_factory=list)  # (run number, report)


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
                        cell = Cell(program.name, program.variant, report.type_name,
                                    report.element_size, line.label, count,
                                    report.iterations[column])
                        by_key[key] = cell
                        cells.append(cell)
                    cell.runs.append((run, line.values[column]))
    return cells


def _number(value: Optional[float]) -> str:
    if value is None:
        return ""
    return repr(round(value, 4))


def write_csv(path: str, cells: Sequence[Cell], repeated: bool) -> None:
    with open(path, "w", encoding="utf-8", newline="") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(REPEATED_COLUMNS if repeated else SINGLE_COLUMNS)
        for cell in cells:
            base = [cell.program, cell.variant, cell.element_type, cell.element_size,
                    cell.algorithm, cell.count, cell.iterations]
            if not repeated:
                writer.writerow(base + [_number(cell.median)])
                continue
            summary = [_number(cell.median), _number(cell.low), _number(cell.high)]
            for run, value in cell.runs:
                writer.writerow(base + [run, _number(value)] + summary)


class CsvError(ValueError):
    pass


def _float(text: str) -> Optional[float]:
    return float(text) if text != "" else None


def read_csv(path: str) -> list[Cell]:
    """Cells from a combined CSV, single or repeated; a repeated one gives
    each cell its runs back, so median and spread come out as written."""
    try:
        with open(path, encoding="utf-8", newline="") as source:
            rows = list(csv.DictReader(source))
    except OSError as error:
        raise CsvError("cannot read %s: %s" % (path, error.strerror)) from None
    cells = {}
    order = []
    for number, row in enumerate(rows, start=2):
        try:
            key = (row["program"], row["algorithm"], int(row["count"]))
            cell = cells.get(key)
            if cell is None:
                cell = Cell(row["program"], row["variant"], row["element_type"],
                            int(row["element_size"]), row["algorithm"], int(row["count"]),
                            int(row["iterations"]))
                cells[key] = cell
                order.append(cell)
            run = int(row["run"]) if row.get("run") else 1
            cell.runs.append((run, _float(row["us_per_sort"])))
        except (KeyError, TypeError, ValueError) as error:
            raise CsvError("%s line %d: %s" % (path, number, error)) from None
    return order
