"""--repeat auto: a run repeats until the confidence interval of each cell's
median is within the precision asked for, or the cap on runs is reached.
The programs run whole, so a cell may be run again after it is precise
enough; its runs after that round are not counted, so that each cell keeps
the runs it took and the precision they reached."""

import csv
from dataclasses import dataclass
from typing import Optional, Sequence

from . import results as results_module
from . import stats

# One line per cell in the results folder: the runs it took, what its
# interval reached and whether that met the precision.
PRECISION_CSV = "precision.csv"


def _key(cell: results_module.Cell) -> tuple[str, str, str, str, int, int]:
    return (
        cell.run_name,
        cell.element_type,
        cell.pattern,
        cell.algorithm_id or cell.algorithm,
        cell.count,
        cell.threads,
    )


@dataclass
class CellPrecision:
    runs: int  # the runs counted
    reached: Optional[float]  # the interval's reach as a fraction of the median
    met: bool


class Tracker:
    """Which cells are precise enough, and from which round on."""

    def __init__(self, target: float, confidence: float = stats.CONFIDENCE):
        self.target = target
        self.confidence = confidence
        self.met: dict[tuple, int] = {}  # the round from which a cell is precise enough

    def update(self, cells: Sequence[results_module.Cell], run: int) -> None:
        """Looks at the cells after round run."""
        for cell in cells:
            key = _key(cell)
            if key in self.met:
                continue
            reached = stats.median_precision(cell.measured, self.confidence)
            if reached is not None and reached <= self.target:
                self.met[key] = run

    def all_met(self, cells: Sequence[results_module.Cell]) -> bool:
        """Whether every measured cell is precise enough; a cell never
        measured (skipped, or "---") has nothing to wait for."""
        return all(_key(cell) in self.met for cell in cells if cell.measured)

    def counted(self, cells: Sequence[results_module.Cell]) -> list[results_module.Cell]:
        """The cells without the runs after the round that made them
        precise enough."""
        for cell in cells:
            last = self.met.get(_key(cell))
            if last is not None:
                cell.runs = [entry for entry in cell.runs if entry[0] <= last]
        return list(cells)

    def of(self, cell: results_module.Cell) -> CellPrecision:
        measured = cell.measured
        return CellPrecision(
            len(measured), stats.median_precision(measured, self.confidence), _key(cell) in self.met
        )

    def write_csv(self, path: str, cells: Sequence[results_module.Cell]) -> None:
        with open(path, "w", encoding="utf-8", newline="") as out:
            table = csv.writer(out)
            table.writerow(
                [
                    "program",
                    "element_type",
                    "pattern",
                    "algorithm_id",
                    "count",
                    "threads",
                    "runs",
                    "median_interval_pct",
                    "target_pct",
                    "met",
                ]
            )
            for cell in cells:
                if not cell.measured:
                    continue
                precision = self.of(cell)
                table.writerow(
                    list(_key(cell))
                    + [
                        precision.runs,
                        "" if precision.reached is None else "%.3f" % (precision.reached * 100),
                        "%g" % (self.target * 100),
                        "yes" if precision.met else "no",
                    ]
                )
