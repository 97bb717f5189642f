"""Reading what a lab program prints: with --format json, the context on its
first line and then one row a line, each as its cell ends; with --progress,
a line per cell on standard error. The rows become the runner's cells:
each cell's runs are the batches its program timed, so the statistics of a
cell are those of a bench cell over as many program runs; a run of several
rounds merges them as labrounds says.
"""

import json
import re
from dataclasses import dataclass
from typing import Any, Optional

from . import labstatus, number_format
from . import results as results_module
from .variants import Variant

_CONTEXT_START = '{"context": '
# A lab program's line on standard error as a cell ends.
_CELL_LINE = re.compile(r"^\[(\d+)/(\d+)\] (\S+) (\S+) (\S+) (\d+): (.+)$")


class OutputError(ValueError):
    pass


@dataclass
class LabOutput:
    context: dict[str, Any]
    rows: list[dict[str, Any]]


def read_output(path: str) -> LabOutput:
    """The context and the rows of what a lab program printed, also when it
    was cut short."""
    context: Optional[dict[str, Any]] = None
    rows = []
    with open(path, encoding="utf-8", errors="replace") as printed:
        for number, line in enumerate(printed, start=1):
            text = line.strip().rstrip(",")
            try:
                if text.startswith(_CONTEXT_START):
                    context = json.loads(text[len(_CONTEXT_START) :])
                elif text.startswith("{") and text.endswith("}"):
                    rows.append(json.loads(text))
            except ValueError as error:
                raise OutputError("line %d is not JSON: %s" % (number, error)) from None
    if context is None:
        raise OutputError("no context line")
    return LabOutput(context, rows)


def cells_of(rows: list[dict[str, Any]], variant: Variant) -> list[results_module.Cell]:
    """The rows as the runner's cells, with the routine each one times as
    the variant's manifest says. A cell without a time keeps one empty run,
    as a "---" cell of a bench run does, so that it has its row in the CSV."""
    algorithms = {algorithm.id: algorithm for algorithm in variant.algorithms}
    cells = []
    for row in rows:
        algorithm = algorithms.get(row["algorithm_id"])
        cell = results_module.Cell(
            row["program"],
            row["variant"],
            row["element_type"],
            int(row["element_size"]),
            row["algorithm"],
            int(row["count"]),
            int(row["iterations"]),
            algorithm_id=row["algorithm_id"],
            implementation=results_module.describe_implementation(
                algorithm.implementation, row["variant"]
            )
            if algorithm
            else "",
            pattern=row["pattern"],
            status=row["status"],
            check=row.get("check") or "",
            note=row.get("note") or "",
            threads=int(row.get("threads") or 1),
        )
        times = row.get("us_per_sort_runs") or [] if cell.status == labstatus.OK else []
        cell.runs = list(enumerate((float(value) for value in times), start=1)) or [(1, None)]
        cells.append(cell)
    return cells


@dataclass
class CellLine:
    """A lab program's line on standard error as a cell ends:
    "[12/5292] double std_sort sorted 1000: ok"."""

    done: int
    total: int
    element_type: str
    algorithm: str
    pattern: str
    count: int
    status: str

    @property
    def place(self) -> str:
        return "%s %s %s, %s elements" % (
            self.element_type,
            self.algorithm,
            self.pattern,
            number_format.count(self.count),
        )


def parse_cell_line(text: str) -> Optional[CellLine]:
    """The cell a line of standard error says ended, or None for any other
    line."""
    match = _CELL_LINE.match(text)
    if match is None:
        return None
    done, total, element_type, algorithm, pattern, count, status = match.groups()
    return CellLine(int(done), int(total), element_type, algorithm, pattern, int(count), status)
