"""The statistics of the runner, from SciPy and NumPy (Debian's python3-scipy,
which scripts/setup installs): the summary of one cell's repeated runs, the
rank test that tells a change from noise, the Hodges-Lehmann shift between
two sides with its interval, Benjamini-Hochberg control of the marks over a
grid, and the confidence interval of a geometric mean of ratios.
"""

import bisect
import math
from dataclasses import dataclass
from typing import Callable, Optional, Sequence

try:
    import numpy
    from scipy import stats as _scipy_stats
    from scipy.stats import mstats as _scipy_mstats
except ImportError as error:
    import sys

    raise SystemExit(
        "kurabe: the runner's statistics need SciPy (Debian package python3-scipy, which "
        "scripts/setup installs); %s cannot import it: %s" % (sys.executable, error)
    ) from None

# Runs each side needs before a cell is judged. Three against three can
# never reach p < 0.05 with Mann-Whitney U; four against four only when
# every run of one side beats every run of the other, so that one busy
# moment hides a real change. Five against five still reach it with two
# runs out of order.
MIN_RUNS = 5

DEFAULT_ALPHA = 0.05
DEFAULT_THRESHOLD = 0.05  # the ratio of medians must move at least this much
CONFIDENCE = 0.95


@dataclass(frozen=True)
class Summary:
    """One cell's measurements over the runs that measured it."""

    runs: int
    median: float
    low: float
    high: float
    q1: float
    q3: float

    @property
    def iqr_pct(self) -> float:
        """The interquartile range as a percentage of the median: a spread
        one outlier among five runs cannot widen, unlike min to max."""
        if self.median == 0:
            return 0.0
        return (self.q3 - self.q1) / self.median * 100.0


def summarise(values: Sequence[float]) -> Optional[Summary]:
    if not values:
        return None
    data = numpy.asarray(values, dtype=float)
    q1, median, q3 = numpy.percentile(data, [25, 50, 75])
    return Summary(
        len(data), float(median), float(data.min()), float(data.max()), float(q1), float(q3)
    )


def rank_test(old: Sequence[float], new: Sequence[float]) -> Optional[float]:
    """The two-sided p-value of Mann-Whitney U, or None when either side
    has fewer than MIN_RUNS measurements. Timings are neither normal nor of
    equal spread (a busy moment adds a long tail on one side), so a rank
    test rather than a t-test."""
    if len(old) < MIN_RUNS or len(new) < MIN_RUNS:
        return None
    return float(_scipy_stats.mannwhitneyu(old, new, alternative="two-sided").pvalue)


def judge(
    ratio: Optional[float],
    p_value: Optional[float],
    alpha: float = DEFAULT_ALPHA,
    threshold: float = DEFAULT_THRESHOLD,
) -> Optional[str]:
    """ "slower", "faster" or None. Both conditions are needed: significance
    alone marks changes too small to matter once there are many runs, size
    alone marks the noise of a few."""
    if ratio is None or p_value is None or p_value >= alpha:
        return None
    return direction(ratio, threshold)


def direction(ratio: float, threshold: float = DEFAULT_THRESHOLD) -> Optional[str]:
    """ "slower", "faster" or None by the size of the change alone."""
    if ratio >= 1.0 + threshold:
        return "slower"
    if ratio <= 1.0 - threshold:
        return "faster"
    return None


@dataclass(frozen=True)
class GeometricMean:
    value: float
    low: Optional[float]  # the confidence interval; None with fewer than two ratios
    high: Optional[float]
    count: int


def geometric_mean(
    ratios: Sequence[float], confidence: float = CONFIDENCE
) -> Optional[GeometricMean]:
    """The geometric mean of the ratios with a t-interval on their
    logarithms, taken back to ratios: a ratio of 2 and one of 0.5 cancel
    out, as they should."""
    logs = numpy.log(numpy.asarray([ratio for ratio in ratios if ratio > 0], dtype=float))
    if len(logs) == 0:
        return None
    mean = float(logs.mean())
    if len(logs) < 2:
        return GeometricMean(math.exp(mean), None, None, len(logs))
    scale = float(_scipy_stats.sem(logs))
    if scale == 0.0:
        return GeometricMean(math.exp(mean), math.exp(mean), math.exp(mean), len(logs))
    low, high = _scipy_stats.t.interval(confidence, len(logs) - 1, loc=mean, scale=scale)
    return GeometricMean(math.exp(mean), math.exp(float(low)), math.exp(float(high)), len(logs))


@dataclass(frozen=True)
class Shift:
    """How far the new side's runs lie from the old side's, in the unit of
    the runs: positive when the new side is slower."""

    estimate: float
    low: Optional[float]  # the confidence interval; None when the runs cannot reach it
    high: Optional[float]
    confidence: float


def hodges_lehmann(
    old: Sequence[float], new: Sequence[float], confidence: float = CONFIDENCE
) -> Optional[Shift]:
    """The Hodges-Lehmann estimate of the shift, the median of all
    differences new - old, with the interval of the shifts that the rank
    test of rank_test does not reject at 1 - confidence when taken off the
    new side. Between two neighbouring differences the test's statistic is
    constant, so the interval's ends are differences, and the test's
    p-value only grows towards the estimate: a bisection finds them with
    SciPy's own test (exact for small samples, normal otherwise), so the
    interval agrees with the marks."""
    if not old or not new:
        return None
    old_runs, new_runs = numpy.asarray(old, dtype=float), numpy.asarray(new, dtype=float)
    differences = numpy.sort(numpy.subtract.outer(new_runs, old_runs).ravel())
    estimate = float(numpy.median(differences))

    low, high = inverted_interval(
        differences,
        confidence,
        lambda shift: _scipy_stats.mannwhitneyu(
            new_runs - shift, old_runs, alternative="two-sided"
        ).pvalue,
    )
    return Shift(estimate, low, high, confidence)


def inverted_interval(
    candidates: numpy.ndarray, confidence: float, p_value: Callable[[float], float]
) -> tuple[Optional[float], Optional[float]]:
    """The interval of the shifts a rank test does not reject at
    1 - confidence; (None, None) where the test cannot reach that level. candidates are the sorted
    values (differences, Walsh averages) between which the test's
    statistic is constant, so the interval's ends are candidates, and the
    p-value of the shift taken off only grows towards the estimate: a
    bisection finds the ends."""
    size = len(candidates)

    def accepted(gap: int) -> bool:
        # A shift in the gap below candidates[gap]: every candidate above
        # it, below the first, between the neighbours otherwise.
        if gap == 0:
            shift = candidates[0] - 1.0
        elif gap == size:
            shift = candidates[-1] + 1.0
        else:
            shift = (candidates[gap - 1] + candidates[gap]) / 2.0
        return bool(p_value(shift) >= 1.0 - confidence)

    middle = size // 2
    if accepted(0) or accepted(size) or not accepted(middle):
        return None, None
    first = bisect.bisect_left(range(middle + 1), True, key=accepted)
    last = (
        middle
        + bisect.bisect_left(range(middle, size + 1), True, key=lambda gap: not accepted(gap))
        - 1
    )
    return float(candidates[first - 1]), float(candidates[last])


def benjamini_hochberg(p_values: Sequence[float]) -> list[float]:
    """The p-values adjusted by Benjamini and Hochberg: a cell whose
    adjusted value is at most Q is marked, which keeps the expected share
    of false marks among all marks at Q. SciPy has this as
    stats.false_discovery_control from 1.11 on; Debian 12 has 1.10, so it
    is done here with NumPy in the same steps."""
    if not len(p_values):
        return []
    values = numpy.asarray(p_values, dtype=float)
    order = numpy.argsort(values)
    scaled = values[order] * len(values) / numpy.arange(1, len(values) + 1)
    adjusted = numpy.empty_like(values)
    adjusted[order] = numpy.minimum(numpy.minimum.accumulate(scaled[::-1])[::-1], 1.0)
    return [float(value) for value in adjusted]


# Runs before the confidence interval of a median can be had: with five,
# even the widest, from the fastest run to the slowest, covers the median
# only 94 times in 100.
MEDIAN_INTERVAL_MIN_RUNS = 6


def median_precision(values: Sequence[float], confidence: float = CONFIDENCE) -> Optional[float]:
    """How far the confidence interval of the median reaches from it, as a
    fraction of the median: the farther end counts. The interval is
    Hettmansperger and Sheather's, from order statistics, which assumes
    nothing about the spread of the runs. None with too few runs."""
    if len(values) < MEDIAN_INTERVAL_MIN_RUNS:
        return None
    data = numpy.asarray(values, dtype=float)
    median = float(numpy.median(data))
    if median <= 0:
        return None
    low, high = _scipy_mstats.median_cihs(data, 1.0 - confidence)
    return max(median - float(low), float(high) - median) / median


# The chance of finding a real change that calibration asks for: four times
# in five.
POWER = 0.8


def minimum_detectable_change(
    old: Sequence[float], new: Sequence[float], alpha: float = DEFAULT_ALPHA, power: float = POWER
) -> Optional[float]:
    """The smallest relative change of a cell's time that the rank test of
    rank_test finds with the given power, from the spread of the two
    sides' runs, as a fraction (0.05: 5%). The spread is the interquartile
    range of the logarithms of each side's times scaled to a standard
    deviation, pooled, which one busy run does not inflate; the size is the
    normal approximation for a two-sided test, with Mann-Whitney U needing
    pi/3 times the runs of a t-test. It flatters five runs a side, where
    the exact test is coarser than the approximation. None with fewer than
    MIN_RUNS runs on a side."""
    if len(old) < MIN_RUNS or len(new) < MIN_RUNS or min(min(old), min(new)) <= 0:
        return None
    spreads = [
        _scipy_stats.iqr(numpy.log(numpy.asarray(side, dtype=float)), scale="normal")
        for side in (old, new)
    ]
    sigma = math.sqrt((spreads[0] ** 2 + spreads[1] ** 2) / 2.0)
    runs = min(len(old), len(new)) * 3.0 / math.pi
    z = _scipy_stats.norm.ppf(1.0 - alpha / 2.0) + _scipy_stats.norm.ppf(power)
    return math.expm1(float(z) * sigma * math.sqrt(2.0 / runs))
