"""The answer a lab run with a user's data gives first: for each data set,
element type and variant, the fastest algorithm and the fastest stable one
at the data's full length, each with its time and its margin over
std::sort. The margin's interval is the Hodges-Lehmann interval of the
shift between the logarithms of the two cells' runs, taken back to a
ratio: it needs several runs a cell (--repeat), and is None without."""

import math
from dataclasses import dataclass
from typing import Optional, Sequence

from . import results as results_module
from . import stats

# The prefix of a data set's pattern name.
DATA_PREFIX = "data:"
REFERENCE = "std_sort"


@dataclass
class Margin:
    """How many times faster than std::sort: above 1 faster, below slower."""

    ratio: float
    low: Optional[float]
    high: Optional[float]
    confidence: float


@dataclass
class Pick:
    cell: results_module.Cell
    margin: Optional[Margin]  # None where std::sort has no time at that count


@dataclass
class Answer:
    pattern: str
    element_type: str
    variant: str
    count: int
    fastest: Optional[Pick]
    fastest_stable: Optional[Pick]
    reference: Optional[results_module.Cell]


def margin(cell: results_module.Cell, reference: results_module.Cell) -> Optional[Margin]:
    if cell.median is None or reference.median is None or cell.median <= 0:
        return None
    ratio = reference.median / cell.median
    mine = [math.log(value) for value in cell.measured if value > 0]
    theirs = [math.log(value) for value in reference.measured if value > 0]
    shift = stats.hodges_lehmann(mine, theirs) if len(mine) > 1 and len(theirs) > 1 else None
    if shift is None or shift.low is None or shift.high is None:
        return Margin(ratio, None, None, stats.CONFIDENCE)
    return Margin(ratio, math.exp(shift.low), math.exp(shift.high), shift.confidence)


def answers(cells: Sequence[results_module.Cell], stable: frozenset[str]) -> list[Answer]:
    """One answer per data set, element type and variant, in the order the
    cells first name them."""
    groups: dict[tuple[str, str, str], list[results_module.Cell]] = {}
    for cell in cells:
        if cell.pattern.startswith(DATA_PREFIX) and cell.status != "not applicable":
            groups.setdefault((cell.pattern, cell.element_type, cell.variant), []).append(cell)
    found = []
    for (pattern, element_type, variant), group in groups.items():
        count = max(cell.count for cell in group)
        timed = [
            cell
            for cell in group
            if cell.count == count and cell.status == "ok" and cell.median is not None
        ]
        reference = next((cell for cell in timed if cell.algorithm_id == REFERENCE), None)

        def pick(among: list[results_module.Cell]) -> Optional[Pick]:
            if not among:
                return None
            best = min(among, key=lambda cell: cell.median)
            return Pick(best, margin(best, reference) if reference else None)

        found.append(
            Answer(
                pattern,
                element_type,
                variant,
                count,
                pick(timed),
                pick([cell for cell in timed if cell.algorithm_id in stable]),
                reference,
            )
        )
    return found
