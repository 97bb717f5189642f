"""Change points of one series: where a cell's time per run moves and stays
moved, found over the whole series rather than by setting one run against
the one before it.

The method is E-divisive means (Matteson and James, "A Nonparametric
Approach for Multiple Change Point Analysis of Multivariate Data", JASA
2014; the form MongoDB's performance testing uses, Daly et al., ICPE
2020): the split of a segment that maximises the energy distance between
its two sides, kept when a permutation test of that maximum rejects, then
the best split of every segment again until one is not kept. The series
is the logarithm of each run's median, so that a change is relative.

What it guarantees: a series with no change in it (its runs exchangeable)
shows a change point with a chance of at most ALPHA, whatever the
distribution of its times; the permutation test takes the search for the
best split into account. Each permutation test stops as soon as its
decision is settled, which keeps the decision exact.

A change point found is then judged as a step: the runs of up to WINDOW
before it against those after (bounded by the neighbouring change points,
as Mozilla's Perfherder compares 12 runs before and after), by the
Hodges-Lehmann shift and its interval. It is reported when the interval
excludes no change and the shift reaches the floor: a slow drift, which
the search cuts into segments, has no such step where it is cut.
"""

import math
import zlib
from dataclasses import dataclass
from typing import Optional, Sequence

import numpy

from . import stats

ALPHA = 0.01
PERMUTATIONS = 199  # with ALPHA, a split is kept when at most one permutation reaches it
MIN_SEGMENT = 4  # runs on each side of a split
WINDOW = 12
# The smallest step reported where the machine has no calibration of the
# cell: a change point rests on many runs on each side, so it may be smaller
# than what one run set against another can tell.
MIN_STEP = 0.02
MAX_CHANGES = 30


@dataclass(frozen=True)
class ChangePoint:
    index: int  # the first point after the change
    p_value: float  # of the permutation test, at most; a bound, not an estimate
    change: float  # relative: +0.05 is 5 % slower after
    low: float  # the interval of the change, relative
    high: float
    before: int  # how many points each side of the step was judged on
    after: int

    @property
    def direction(self) -> str:
        return "slower" if self.change > 0 else "faster"


BLOCK = 32


def _distance_sums(
    sorted_values: numpy.ndarray, running: numpy.ndarray, points: numpy.ndarray
) -> numpy.ndarray:
    """For each point, the sum of its distances to the sorted values, whose
    running sums (from 0) are given."""
    below = numpy.searchsorted(sorted_values, points)
    total = running[-1]
    return (points * below - running[below]) + (
        total - running[below] - points * (len(sorted_values) - below)
    )


def _earlier_distances(values: numpy.ndarray) -> numpy.ndarray:
    """For each point, the sum of its distances to the points before it,
    block by block: against the earlier blocks through their sorted values,
    within the block from its own small matrix. O(n log n) rather than
    the n by n matrix of every distance."""
    n = len(values)
    found = numpy.empty(n)
    seen = numpy.empty(0)
    for start in range(0, n, BLOCK):
        block = values[start : start + BLOCK]
        inside = numpy.abs(block[:, None] - block[None, :])
        found[start : start + len(block)] = numpy.tril(inside, -1).sum(axis=1)
        if len(seen):
            found[start : start + len(block)] += _distance_sums(
                seen, numpy.concatenate(([0.0], numpy.cumsum(seen))), block
            )
        seen = numpy.sort(numpy.concatenate((seen, block)))
    return found


def _best_split(values: numpy.ndarray, min_size: int) -> tuple[int, float]:
    """(the split, the energy statistic there) of E-divisive means with
    alpha 1: for every split t, t(n-t)/n times twice the mean distance
    across it less the mean distance within each side. The sums within
    every prefix and suffix follow from each point's distances to those
    before it and to all."""
    n = len(values)
    ordered = numpy.sort(values)
    every = _distance_sums(ordered, numpy.concatenate(([0.0], numpy.cumsum(ordered))), values)
    below = _earlier_distances(values)
    above = every - below  # to the points after
    left = numpy.concatenate(([0.0], numpy.cumsum(below)))
    right = numpy.concatenate((numpy.cumsum(above[::-1])[::-1], [0.0]))
    splits = numpy.arange(min_size, n - min_size + 1)
    m, k = splits.astype(float), (n - splits).astype(float)
    across = left[n] - left[splits] - right[splits]
    statistic = (m * k / n) * (
        2.0 * across / (m * k)
        - left[splits] / (m * (m - 1) / 2.0)
        - right[splits] / (k * (k - 1) / 2.0)
    )
    best = int(numpy.argmax(statistic))
    return int(splits[best]), float(statistic[best])


def _kept(
    values: numpy.ndarray,
    observed: float,
    generator: numpy.random.Generator,
    alpha: float,
    min_size: int,
) -> Optional[float]:
    """The permutation test of a segment's best split: its p-value bound
    when it rejects at alpha, else None. It stops at the permutation that
    settles the decision."""
    allowed = math.floor(alpha * (PERMUTATIONS + 1) + 1e-9) - 1  # permutations that may reach it
    reached = 0
    for _ in range(PERMUTATIONS):
        if _best_split(generator.permutation(values), min_size)[1] >= observed:
            reached += 1
            if reached > allowed:
                return None
    return (reached + 1) / (PERMUTATIONS + 1)


def splits(
    series: Sequence[float], alpha: float = ALPHA, seed: int = 0, min_size: int = MIN_SEGMENT
) -> list[tuple[int, float]]:
    """E-divisive means over positive values: (index, p-value bound) of
    each split kept, in the order of the series."""
    values = numpy.log(numpy.asarray(series, dtype=float))
    generator = numpy.random.default_rng(seed)
    found: list[tuple[int, float]] = []
    bounds = [0, len(values)]
    candidates: dict[tuple[int, int], tuple[int, float]] = {}
    while len(found) < MAX_CHANGES:
        segments = list(zip(bounds, bounds[1:]))
        for start, end in segments:
            if (start, end) not in candidates and end - start >= 2 * min_size:
                split, statistic = _best_split(values[start:end], min_size)
                candidates[(start, end)] = (start + split, statistic)
        live = {segment: candidates[segment] for segment in segments if segment in candidates}
        if not live:
            break
        (start, end), (split, statistic) = max(live.items(), key=lambda item: item[1][1])
        p_value = _kept(values[start:end], statistic, generator, alpha, min_size)
        if p_value is None:
            break
        found.append((split, p_value))
        bounds = sorted(bounds + [split])
    return sorted(found)


def judge(
    series: Sequence[float], found: Sequence[tuple[int, float]], floor: float, window: int = WINDOW
) -> list[ChangePoint]:
    """The splits that are steps: the Hodges-Lehmann shift of the window
    of runs after against the window before, its interval excluding no
    change and its size reaching floor."""
    bounds = [0] + [index for index, _ in found] + [len(series)]
    steps = []
    for number, (index, p_value) in enumerate(found, start=1):
        before = list(series[max(bounds[number - 1], index - window) : index])
        after = list(series[index : min(bounds[number + 1], index + window)])
        shift = stats.hodges_lehmann(before, after)
        base = float(numpy.median(before))
        if shift is None or shift.low is None or shift.high is None or base <= 0:
            continue
        if shift.low <= 0 <= shift.high or abs(shift.estimate) / base < floor:
            continue
        steps.append(
            ChangePoint(
                index,
                p_value,
                shift.estimate / base,
                shift.low / base,
                shift.high / base,
                len(before),
                len(after),
            )
        )
    return steps


def seed_of(name: str) -> int:
    """A series' own seed, from its name, so that publishing the same
    history again finds the same change points."""
    return zlib.crc32(name.encode("utf-8"))


def change_points(
    series: Sequence[float], floor: float = MIN_STEP, alpha: float = ALPHA, seed: int = 0
) -> list[ChangePoint]:
    return judge(series, splits(series, alpha, seed), floor)
