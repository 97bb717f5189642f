"""The statistics of paired rounds: an A/B run whose rounds run the two
sides of a program next to each other gives, per cell and round, one
log-ratio log(new / old) of two runs that met the same machine. A burst of
noise then falls on both runs of a pair or makes one pair an outlier,
which a rank test on the pairs shrugs off.

Per cell: the exact Wilcoxon signed-rank test of the pairs (SciPy's), the
Hodges-Lehmann estimate of the shift (the median of the pairs' Walsh
averages) with the interval of the shifts that test does not reject, and
one of four verdicts against a margin, the smallest change that matters:
slower or faster when the test rejects no change, unchanged when the
interval lies within the margin on both sides (two one-sided tests: an
equivalence test), undecided otherwise, with the change it could still
hide.

Bursts: a run 1.5 to 2 times slower than its neighbours gives its pair a
log-ratio far beyond the others', of a sign a coin toss decides, and with
the largest rank it would hide a small change. A pair whose log-ratio is
more than BURST_FACTOR times the median size of the cell's is left out.
The rule looks at the sizes of the log-ratios alone, never at their signs,
and where nothing changed each pair's sign is a coin toss independent of
its size: the test on the pairs kept stays exact.

Families first: the cells of one algorithm in one program change together
when its code does. A family's change is the geometric mean of its cells'
ratios, paired by round (the mean of its cells' log-ratios in each round),
tested and estimated as a cell is. Families are selected by
Benjamini-Hochberg at level Q, and the cells of the R selected families of
F by Benjamini-Hochberg at Q R / F each (Benjamini and Bogomolov, JRSS-B
2014): the expected share of false families among those selected, and the
average over selected families of the share of false cells among their
marked ones, stay at Q (with independent or positively dependent tests).
Where no cell changed at all, a mark anywhere happens with probability at
most Q.

Stopping early: a run that looks at its cells after some rounds and stops
once every cell is decided spends its level over the looks it planned
(Schedule), an O'Brien-Fleming-like Lan-DeMets spending function, and each
look judges at the level it was given, Bonferroni over the looks: whatever
the looks show and wherever the run stops, the chance of a false mark is at
most the sum of the looks' levels, the level of the run.

Code layout: where the pairs come from several layouts, what the layouts
add to a cell's log-ratio is estimated from the spread of the layouts'
means (layout_variance); where the machine's calibration measured layout
too, its estimate goes in as a second one, the two pooled by their
degrees of freedom (LayoutPrior)."""

import math
from dataclasses import dataclass, field
from typing import Hashable, Mapping, Optional, Sequence

from . import stats

# The stats module has already said how to install SciPy when it is missing.
import numpy
from scipy import stats as scipy_stats

SLOWER = "slower"
FASTER = "faster"
UNCHANGED = "unchanged"
UNDECIDED = "undecided"
VERDICTS = (SLOWER, FASTER, UNCHANGED, UNDECIDED)

# Pairs before a cell is judged: with n pairs the exact signed-rank test
# cannot go below 2 / 2**n, which five pairs keep above 0.05.
MIN_PAIRS = 6
DISPLAY_CONFIDENCE = stats.CONFIDENCE
BURST_FACTOR = 4.0


@dataclass(frozen=True)
class Shift:
    """A change on the log scale: log(new / old), positive when new is
    slower; the interval None where the pairs cannot reach its level."""

    estimate: float
    low: Optional[float]
    high: Optional[float]
    confidence: float

    def pct(self) -> tuple[float, Optional[float], Optional[float]]:
        """The shift and its interval as percent changes of the old time."""

        def to_pct(value: Optional[float]) -> Optional[float]:
            return None if value is None else math.expm1(value) * 100.0

        return to_pct(self.estimate), to_pct(self.low), to_pct(self.high)


def mask_bursts(pairs: Sequence[float]) -> numpy.ndarray:
    """The pairs with each burst as missing (NaN), in their places."""
    values = numpy.array(pairs, dtype=float)
    sizes = numpy.abs(values[~numpy.isnan(values)])
    if len(sizes) == 0:
        return values
    typical = float(numpy.median(sizes))
    if typical > 0.0:
        with numpy.errstate(invalid="ignore"):
            values[numpy.abs(values) > BURST_FACTOR * typical] = numpy.nan
    return values


def without_bursts(pairs: Sequence[float]) -> numpy.ndarray:
    """The pairs that are no burst, in their order; missing ones (NaN) left
    out too."""
    values = mask_bursts(pairs)
    return values[~numpy.isnan(values)]


@dataclass(frozen=True)
class LayoutPrior:
    """What code layout adds to the variance of a log-ratio, as measured
    apart from the run (the machine's calibration), with the degrees of
    freedom of that estimate."""

    variance: float
    freedom: int


def mean_prior(priors: Sequence[Optional[LayoutPrior]]) -> Optional[LayoutPrior]:
    """A family's prior from its cells': a mean of log-ratios varies with
    layout at most as much as its cells do on average, and the estimate is
    no surer than the least sure of them."""
    known = [prior for prior in priors if prior is not None]
    if not known:
        return None
    return LayoutPrior(
        float(numpy.mean([prior.variance for prior in known])),
        min(prior.freedom for prior in known),
    )


@dataclass(frozen=True)
class LayoutSpread:
    """What the layouts add to the variance of a change: the variance a
    layout adds to one pair's log-ratio, the layouts the run's pairs come
    from, and the degrees of freedom of the variance's estimate."""

    variance: float
    groups: int
    freedom: int


def layout_spread(
    pairs: numpy.ndarray,
    layouts: Optional[numpy.ndarray],
    prior: Optional[LayoutPrior] = None,
) -> LayoutSpread:
    """The run's own estimate (with the layout of each pair) and the
    prior's, pooled by their degrees of freedom as two estimates of one
    variance are; either alone where the other is missing. A run of one
    layout cannot see layout at all: the prior alone speaks for it."""
    own, groups = (0.0, 1) if layouts is None else layout_variance(pairs, layouts)
    groups = max(groups, 1)
    own_freedom = groups - 1
    if prior is None or prior.freedom < 1:
        return LayoutSpread(own, groups, own_freedom)
    freedom = own_freedom + prior.freedom
    pooled = (own_freedom * own + prior.freedom * prior.variance) / freedom
    return LayoutSpread(pooled, groups, freedom)


def shift_of(
    pairs: Sequence[float],
    confidence: float,
    layouts: Optional[Sequence[Hashable]] = None,
    prior: Optional[LayoutPrior] = None,
) -> Optional[Shift]:
    """The Hodges-Lehmann change of the pairs that are no burst; with the
    layout of each pair, or a prior, its interval takes in what the
    layouts add."""
    masked = mask_bursts(pairs)
    kept = ~numpy.isnan(masked)
    shift = hodges_lehmann(masked[kept], confidence)
    if shift is None or (layouts is None and prior is None):
        return shift
    by_layout = None if layouts is None else numpy.asarray(layouts, dtype=object)[kept]
    spread = layout_spread(masked[kept], by_layout, prior)
    return with_layouts(shift, spread, int(numpy.count_nonzero(kept)))


def layout_variance(pairs: numpy.ndarray, layouts: numpy.ndarray) -> tuple[float, int]:
    """What the code layouts add to the variance of a cell's log-ratio on
    their own, and the layouts that estimate rests on: the component
    between layouts of a one-way random-effects model of the pairs by
    layout (the ANOVA estimator, unbalanced layouts weighted as Searle
    does, a negative estimate taken as none). A layout that moves the two
    sides apart (the change shifted code that the other side's build put
    elsewhere) moves all its pairs together: a spread of the layouts'
    means beyond what their pairs' own spread explains."""
    groups = [pairs[layouts == layout] for layout in dict.fromkeys(layouts.tolist())]
    groups = [group for group in groups if len(group)]
    total = sum(len(group) for group in groups)
    if len(groups) < 2 or total <= len(groups):
        return 0.0, len(groups)
    means = numpy.array([group.mean() for group in groups])
    sizes = numpy.array([len(group) for group in groups], dtype=float)
    grand = float(numpy.dot(sizes, means) / total)
    between = float(numpy.dot(sizes, (means - grand) ** 2)) / (len(groups) - 1)
    within = sum(float(((group - group.mean()) ** 2).sum()) for group in groups)
    within /= total - len(groups)
    per_layout = (total - float((sizes**2).sum()) / total) / (len(groups) - 1)
    return max(0.0, (between - within) / per_layout), len(groups)


def _layout_error(shift: Shift, spread: LayoutSpread, pairs: int) -> tuple[float, float]:
    """The standard error of a change that takes in the layouts' variance,
    and its degrees of freedom (Welch-Satterthwaite): the pairs' own error
    read off the interval of their test, the layouts' the variance a layout
    adds over the layouts the pairs come from."""
    z = float(scipy_stats.norm.ppf(0.5 + shift.confidence / 2.0))
    own = (shift.high - shift.low) / (2.0 * z)
    added = spread.variance / spread.groups
    error = math.sqrt(own**2 + added)
    freedom = error**4 / (own**4 / max(pairs - 1, 1) + added**2 / spread.freedom)
    return error, freedom


def with_layouts(shift: Shift, spread: LayoutSpread, pairs: int) -> Shift:
    """The interval of a change widened by the variance the layouts add,
    a t interval around the estimate; as it is where they add none."""
    if spread.variance <= 0.0 or shift.low is None or spread.freedom < 1:
        return shift
    error, freedom = _layout_error(shift, spread, pairs)
    reach = float(scipy_stats.t.ppf(0.5 + shift.confidence / 2.0, freedom)) * error
    return Shift(shift.estimate, shift.estimate - reach, shift.estimate + reach, shift.confidence)


def layout_p(shift: Shift, spread: LayoutSpread, pairs: int) -> float:
    """The two-sided p-value of no change, the layouts' variance taken in:
    the t test that matches with_layouts's interval."""
    error, freedom = _layout_error(shift, spread, pairs)
    return float(2.0 * scipy_stats.t.sf(abs(shift.estimate) / error, freedom))


def _wilcoxon_p(values: numpy.ndarray) -> float:
    # Pairs of equal times (times are kept to a few digits) give zeros,
    # which the exact distribution cannot take: SciPy then uses the normal
    # one, as it would itself, but without a warning on every call.
    method = "approx" if len(values) > 50 or not numpy.all(values) else "exact"
    return float(scipy_stats.wilcoxon(values, method=method).pvalue)


def signed_rank_p(pairs: Sequence[float]) -> Optional[float]:
    """The two-sided p-value of the Wilcoxon signed-rank test of the
    log-ratios (exact up to 50 pairs); None with fewer than MIN_PAIRS."""
    values = numpy.asarray(pairs, dtype=float)
    if len(values) < MIN_PAIRS or not numpy.any(values):
        return None if len(values) < MIN_PAIRS else 1.0
    return _wilcoxon_p(values)


def _walsh_averages(values: numpy.ndarray) -> numpy.ndarray:
    upper = numpy.triu_indices(len(values))
    return numpy.sort(((values[:, None] + values[None, :]) / 2.0)[upper])


def hodges_lehmann(pairs: Sequence[float], confidence: float) -> Optional[Shift]:
    """The median of the Walsh averages of the pairs, with the interval of
    the shifts that the signed-rank test does not reject at 1 - confidence
    when taken off every pair. Between neighbouring Walsh averages the
    test's statistic is constant and its p-value grows towards the
    estimate, so the interval's ends are Walsh averages and a bisection
    finds them with SciPy's own test."""
    values = numpy.asarray(pairs, dtype=float)
    if len(values) == 0:
        return None
    walsh = _walsh_averages(values)
    estimate = float(numpy.median(walsh))
    if len(values) < MIN_PAIRS:
        return Shift(estimate, None, None, confidence)

    def p_value(shift: float) -> float:
        moved = values - shift
        return _wilcoxon_p(moved) if numpy.any(moved) else 1.0

    low, high = stats.inverted_interval(walsh, confidence, p_value)
    return Shift(estimate, low, high, confidence)


@dataclass
class Judged:
    """A cell or a family as one look judged it."""

    pairs: int  # those measured on both sides
    bursts: int  # of them, those left out
    p_value: Optional[float]
    estimate: Optional[float]  # the Hodges-Lehmann log-ratio
    verdict: str = UNDECIDED
    # The equivalence interval (1 - 2 level), where it was asked for.
    bounds: Optional[Shift] = None
    # What the code layouts add to the variance of the log-ratio, where the
    # pairs come from several.
    layout_variance: float = 0.0

    @property
    def could_hide(self) -> Optional[float]:
        """The largest change, as a fraction, the equivalence interval
        still allows: what an undecided cell may hide."""
        if self.bounds is None or self.bounds.low is None:
            return None
        return max(abs(math.expm1(self.bounds.low)), abs(math.expm1(self.bounds.high)))


def _judged(
    pairs: numpy.ndarray,
    level: float,
    margin: Optional[float],
    layouts: Optional[numpy.ndarray] = None,
    prior: Optional[LayoutPrior] = None,
) -> Judged:
    """A cell or family judged on its pairs. With the layout of each pair,
    or a prior, the variance the layouts add goes into its test (the
    larger of the signed-rank test's p-value and that of a t test that
    takes the variance in, each valid on its own) and into its interval."""
    measured = int(numpy.count_nonzero(~numpy.isnan(pairs)))
    masked = mask_bursts(pairs)
    kept = ~numpy.isnan(masked)
    pairs = masked[kept]
    estimate = float(numpy.median(_walsh_averages(pairs))) if len(pairs) else None
    judged = Judged(measured, measured - len(pairs), signed_rank_p(pairs), estimate)
    spread = LayoutSpread(0.0, 1, 0)
    if (layouts is not None or prior is not None) and len(pairs) >= MIN_PAIRS:
        spread = layout_spread(pairs, None if layouts is None else layouts[kept], prior)
        judged.layout_variance = spread.variance
    if spread.variance > 0.0 and spread.freedom >= 1 and judged.p_value is not None:
        shift = hodges_lehmann(pairs, stats.CONFIDENCE)
        if shift is not None and shift.low is not None:
            judged.p_value = max(judged.p_value, layout_p(shift, spread, len(pairs)))
    if margin is not None and len(pairs) >= MIN_PAIRS:
        judged.bounds = hodges_lehmann(pairs, 1.0 - 2.0 * level)
        if judged.bounds is not None:
            judged.bounds = with_layouts(judged.bounds, spread, len(pairs))
    return judged


def _equivalent(judged: Judged, margin: Optional[float]) -> bool:
    bounds = judged.bounds
    if margin is None or bounds is None or bounds.low is None:
        return False
    return math.log1p(-margin) < bounds.low and bounds.high < math.log1p(margin)


def _direction(judged: Judged) -> str:
    return SLOWER if (judged.estimate or 0.0) > 0 else FASTER


# A table of pairs: per family, per cell, the log-ratio of each round
# (NaN where the cell has no pair that round), every cell of the table
# over the same rounds.
Table = Mapping[Hashable, Mapping[Hashable, Sequence[float]]]


@dataclass
class Judgement:
    """One look at a table: its families' and cells' verdicts."""

    level: float
    margin: Optional[float]
    families: dict[Hashable, Judged] = field(default_factory=dict)
    cells: dict[Hashable, dict[Hashable, Judged]] = field(default_factory=dict)

    def all_decided(self) -> bool:
        return all(
            judged.verdict != UNDECIDED
            for by_cell in self.cells.values()
            for judged in by_cell.values()
        )

    def marked(self) -> int:
        return sum(
            1
            for by_cell in self.cells.values()
            for judged in by_cell.values()
            if judged.verdict in (SLOWER, FASTER)
        )


def family_pairs(cells: Mapping[Hashable, Sequence[float]]) -> numpy.ndarray:
    """A family's log-ratio per round: the mean of its cells' that round,
    the log of the geometric mean of their ratios, each cell's bursts left
    out. Swapping the sides of a round flips the sign of every cell's pair
    of it and leaves their sizes, and so the bursts, as they are: the
    family's pairs keep the symmetry the test needs. A round where no cell
    has a pair is missing (NaN), in its place, as a cell's would be."""
    rows = numpy.asarray([mask_bursts(pairs) for pairs in cells.values()], dtype=float)
    if rows.size == 0:
        return numpy.array([])
    present = ~numpy.all(numpy.isnan(rows), axis=0)
    means = numpy.full(rows.shape[1], numpy.nan)
    means[present] = numpy.nanmean(rows[:, present], axis=0)
    return means


# Per family, per cell, a prior of what layout adds to its log-ratio.
Priors = Mapping[Hashable, Mapping[Hashable, Optional[LayoutPrior]]]


def judge(
    table: Table,
    level: float,
    margin: Optional[float],
    layouts: Optional[Sequence[Hashable]] = None,
    priors: Optional[Priors] = None,
) -> Judgement:
    """The families, then the cells of the families selected, at level
    (the Q of the module's note); margin None leaves out the equivalence
    intervals, and so the verdict unchanged. layouts, where the rounds'
    pairs come from several code layouts, gives each round's; priors, the
    cells' that a calibration measured."""
    judgement = Judgement(level, margin)
    by_round = None if layouts is None else numpy.asarray(layouts, dtype=object)
    for family, cells in table.items():
        own = (priors or {}).get(family, {})
        judgement.families[family] = _judged(
            family_pairs(cells), level, margin, by_round, mean_prior(list(own.values()))
        )
        judgement.cells[family] = {
            cell: _judged(numpy.asarray(pairs, dtype=float), level, margin, by_round, own.get(cell))
            for cell, pairs in cells.items()
        }
    tested = [family for family, judged in judgement.families.items() if judged.p_value is not None]
    adjusted = stats.benjamini_hochberg([judgement.families[family].p_value for family in tested])
    selected = [family for family, value in zip(tested, adjusted) if value <= level]
    inner_level = level * len(selected) / len(tested) if tested else 0.0
    for family in selected:
        judgement.families[family].verdict = _direction(judgement.families[family])
        cells = [
            judged for judged in judgement.cells[family].values() if judged.p_value is not None
        ]
        for judged, value in zip(
            cells, stats.benjamini_hochberg([judged.p_value for judged in cells])
        ):
            if value <= inner_level:
                judged.verdict = _direction(judged)
    for family, judged in judgement.families.items():
        members = list(judgement.cells[family].values())
        for entry in [judged] + members:
            if entry.verdict == UNDECIDED and _equivalent(entry, margin):
                entry.verdict = UNCHANGED
    return judgement


@dataclass(frozen=True)
class Schedule:
    """The looks a run plans, by the rounds done at each, and the level it
    spends over them: the share of the level spent by the fraction t of the
    planned rounds is 2 - 2 Phi(z / sqrt(t)), z the normal quantile of
    1 - level / 2 (Lan and DeMets's O'Brien-Fleming-like function), so that
    early looks, on few pairs, spend almost nothing and the last look nearly
    all."""

    looks: tuple[int, ...]
    level: float

    def spent(self, rounds: int) -> float:
        """The level spent by the time rounds are done."""
        if rounds <= 0:
            return 0.0
        fraction = min(1.0, rounds / self.looks[-1])
        z = scipy_stats.norm.ppf(1.0 - self.level / 2.0)
        return float(2.0 * scipy_stats.norm.sf(z / math.sqrt(fraction)))

    def level_at(self, rounds: int, previous: int) -> float:
        """The level of a look after rounds, the one before after
        previous rounds (0 for the first)."""
        return self.spent(rounds) - self.spent(previous)

    def previous(self, rounds: int) -> int:
        """The rounds of the planned look before one after rounds."""
        return max((look for look in self.looks if look < rounds), default=0)


def plan_looks(first: int, planned: int, fractions: Sequence[float]) -> tuple[int, ...]:
    """Looks after those fractions of the planned rounds, none before first
    rounds, the last after planned. Each look takes its share of the level
    from the looks before it (Bonferroni), so few looks leave the last one
    most of the level."""
    looks = {min(planned, max(first, math.ceil(fraction * planned))) for fraction in fractions}
    return tuple(sorted(looks | {planned}))
