"""A lab run of several rounds: each round runs every lab program once and
times each cell twice, a warm-up batch and a counted one, so that a cell's
counted batches are spread over the whole run, one a round, instead of
following each other. A burst of noise then touches one batch of many
cells, not every batch of one cell, and a cell's spread shows it. The
warm-up batch comes first because a cell runs after every other cell of
the round has had the caches, the branch predictors and the allocator:
its first batch pays for that, and is not counted. Within a round the
cells run in an order shuffled by a seed of the round's own, drawn from the
run's shuffle seed (order_seed), so that no cell always follows the same
others nor always comes at the same point of a round; the rows say their
place in the planned order, which the runner keeps them in."""

import random
from collections import OrderedDict
from typing import Sequence

from . import labstatus
from . import results as results_module

# The batches a lab program times per cell in each round: the warm-up, then
# the one counted.
BATCHES_PER_ROUND = 2

WARM_UP_NOTE = (
    "one counted batch per cell a round, the rounds one after the other; each "
    "round's first batch of a cell is a warm-up and not counted"
)
SHUFFLED_NOTE = WARM_UP_NOTE + (
    "; within a round the cells run in an order shuffled by the "
    "round's cell order seed, drawn from the shuffle seed"
)
# The option of a lab program that shuffles its cells, and the key of a row
# that says its place in the planned order.
ORDER_OPTION = "--order-seed"
POSITION = "position"


def order_seed(shuffle_seed: int, run: int) -> int:
    """The seed the lab programs shuffle their cells by in round run: the
    same for every program of the round, so that the two sides of an A/B
    run go through their cells alike."""
    return random.Random("%d/%d" % (shuffle_seed, run)).randrange(1 << 32)


# A status of the plan (labstatus.PLANNED) is the same in every round; any
# other status but OK is a failure, which no later round undoes.
OK = labstatus.OK
PLANNED = labstatus.PLANNED


def _key(cell: results_module.Cell) -> tuple[str, str, str, int, int]:
    return (
        cell.element_type,
        cell.pattern,
        cell.algorithm_id or cell.algorithm,
        cell.count,
        cell.threads,
    )


def _failed(cell: results_module.Cell) -> bool:
    return cell.status != OK and cell.status not in PLANNED


def merge_round(
    kept: Sequence[results_module.Cell], printed: Sequence[results_module.Cell], run: int
) -> list[results_module.Cell]:
    """The cells of the rounds so far, kept, with those a program printed in
    round run: an ok cell adds its counted batch as run number run. A cell
    that failed or ran out of memory in any round stays so; one skipped in
    some rounds has the batches of the rounds that measured it."""
    merged: OrderedDict[tuple, results_module.Cell] = OrderedDict(
        (_key(cell), cell) for cell in kept
    )
    for cell in printed:
        counted = cell.measured[BATCHES_PER_ROUND - 1 :] if cell.status == OK else []
        cell.runs = [(run, value) for value in counted] or [(run, None)]
        before = merged.get(_key(cell))
        if (
            before is None
            or (_failed(cell) and not _failed(before))
            or (cell.status == OK and before.status in PLANNED)
        ):
            merged[_key(cell)] = cell
        elif cell.status == OK and before.status == OK:
            before.runs = before.runs + cell.runs
    return list(merged.values())
