"""--detect PCT: an A/B run that goes on, round after round, until every
cell is decided (slower, faster or unchanged within PCT) or its rounds or
minutes run out. The code layouts are planned before the build and the
rounds before the first look: from the machine's latest calibration where
the history has one, so many layouts that what layout adds takes at most
LAYOUT_SHARE of the error a change of PCT allows, and so many rounds that
the cells' spread would let four in five of them show it, else one layout
and as many rounds as TIME_SHARE of its minutes hold at the pace of its
first round.
Neither depends on what the rounds measured, so the plan keeps the
looks' levels. The run looks at its cells after the LOOK_FRACTIONS of its
planned rounds (none before FIRST_LOOK), each look judging at the level the schedule gives
it (paired.Schedule), so that stopping at any look keeps the chance of a
false mark at the level of the run."""

import math
import time
from dataclasses import dataclass, field
from typing import Any, Callable, Optional, Sequence

from . import calibration, comparison, paired, sides, stats

# The stats module has already said how to install SciPy when it is missing.
from scipy import stats as scipy_stats

MIN_ROUNDS = 12
MAX_ROUNDS = sides.DETECT_MAX_ROUNDS
FIRST_LOOK = 8
# The looks, as fractions of the planned rounds: with every look taking its
# share of the level apart, a few looks leave the last one most of it
# (0.026 of 0.05 here; 0.0045 with a look every four of 100 rounds).
LOOK_FRACTIONS = (0.25, 0.5, 0.75, 1.0)
# The share of cells a plan from a calibration is made for.
PLANNED_SHARE = 0.8
# Without a calibration: the share of the run's minutes its planned rounds
# fill, the rest left for rounds slower than the first and for the looks
# (on our 2-core machine a long run took 4 to 14% longer than its first
# round promised).
TIME_SHARE = 0.5
# The largest share of a plan's error (its variance) that what code layout
# adds may take; the pairs get the rest.
LAYOUT_SHARE = 0.5


def rounds_for_time(seconds_per_round: float, max_seconds: float) -> int:
    """The rounds TIME_SHARE of max_seconds holds at a round's pace."""
    fit = int(TIME_SHARE * max_seconds / max(seconds_per_round, 1e-9))
    return max(MIN_ROUNDS, min(MAX_ROUNDS, fit))


def _error_allowed(margin: float, level: float) -> float:
    """The variance of a cell's change at which a change of margin is found
    with stats.POWER by a two-sided test at level."""
    z = scipy_stats.norm.ppf(1.0 - level / 2.0) + scipy_stats.norm.ppf(stats.POWER)
    return (math.log1p(margin) / z) ** 2


def _layout_variance(calibrated: Optional[dict[str, Any]]) -> Optional[float]:
    """What layout adds to a pair's log-ratio in the cell that PLANNED_SHARE
    of the calibration's cells need no more than; None where it measured
    no layouts."""
    variances = sorted(prior.variance for prior in calibration.layout_priors(calibrated).values())
    if not variances:
        return None
    return variances[min(len(variances) - 1, int(PLANNED_SHARE * len(variances)))]


def planned_layouts(
    margin: float, level: float, calibrated: Optional[dict[str, Any]]
) -> tuple[int, str]:
    """The code layouts to build for a change of margin, and why: so many
    that what layout adds to a cell's change (its variance over the
    layouts) takes at most LAYOUT_SHARE of what a change of margin allows;
    one where the calibration measured none."""
    variance = _layout_variance(calibrated)
    if variance is None:
        return 1, (
            "1 layout: no calibration of this machine measured code layout "
            "(scripts/calibrate --layouts N does)"
        )
    needed = variance / (LAYOUT_SHARE * _error_allowed(margin, level))
    layouts = max(1, min(sides.MAX_LAYOUTS, math.ceil(needed)))
    return layouts, (
        "%d layout%s: the calibration of %s, layout adding %.1f%% (standard deviation) "
        "to the log-ratio of %d%% of the cells' pairs or less, at most %d%% of what a "
        "change of %g%% allows (1 to %d)"
        % (
            layouts,
            "" if layouts == 1 else "s",
            calibrated["started"],
            100 * math.sqrt(variance),
            round(PLANNED_SHARE * 100),
            round(LAYOUT_SHARE * 100),
            margin * 100,
            sides.MAX_LAYOUTS,
        )
    )


def planned_rounds(
    margin: float,
    calibrated: Optional[dict[str, Any]],
    layouts: int = 1,
    level: float = stats.DEFAULT_ALPHA,
) -> tuple[Optional[int], str]:
    """The rounds to plan for a change of margin, and where the number
    comes from. A calibration gives each cell the smallest change it
    finds four times in five with its runs a side; that change shrinks as
    one over the square root of the runs, so the pairs for margin are its
    runs times the squared ratio, taken at the cell that PLANNED_SHARE of
    the cells need no more than, and more for the share of the error that
    layout takes; a round has a pair of each layout. Pairs take out the
    drift between rounds, which the calibration's sides keep: the plan
    errs long, and the run stops as soon as the cells are decided. None
    without a calibration: the first round's pace decides
    (Detection.look)."""
    changes = sorted(
        cell["minimum_detectable_change"]
        for cell in (calibrated or {}).get("cells", [])
        if cell.get("minimum_detectable_change")
    )
    if not changes:
        return None, (
            "no calibration of this machine: as many rounds as %d%% of the run's "
            "minutes hold at the pace of its first round (%d to %d)"
            % (round(TIME_SHARE * 100), MIN_ROUNDS, MAX_ROUNDS)
        )
    change = changes[min(len(changes) - 1, int(PLANNED_SHARE * len(changes)))]
    runs = calibrated["runs_per_side"] * (calibrated.get("layouts") or 1)
    layout_share = (_layout_variance(calibrated) or 0.0) / layouts / _error_allowed(margin, level)
    # Past nine tenths of the error, more pairs hardly help: the plan stops
    # growing there and the cap decides.
    pairs = runs * (change / margin) ** 2 / max(0.1, 1.0 - layout_share)
    wanted = math.ceil(pairs / layouts)
    rounds = max(MIN_ROUNDS, min(MAX_ROUNDS, wanted))
    return rounds, (
        "the calibration of %s: %.1f%% found four times in five with %d runs a "
        "side by %d%% of the cells, so %d rounds for %g%% (%d to %d)"
        % (
            calibrated["started"],
            change * 100,
            runs,
            round(PLANNED_SHARE * 100),
            wanted,
            margin * 100,
            MIN_ROUNDS,
            MAX_ROUNDS,
        )
    )


@dataclass
class Look:
    rounds: int
    level: float
    decided: int
    cells: int
    marked: int


@dataclass
class Detection:
    """The plan of a run for a change of margin at level, and its looks."""

    margin: float
    level: float
    rounds: Optional[int]  # None: planned by the first round's pace
    source: str  # where the planned rounds come from
    looks: list[Look] = field(default_factory=list)
    stopped: str = ""
    # For a plan by pace: the run's minutes, and a clock started as its
    # first round is.
    max_seconds: float = sides.DETECT_MINUTES * 60.0
    clock: Callable[[], float] = time.monotonic
    started: float = field(default_factory=time.monotonic)
    # What a calibration measured layout to add to each cell
    # (calibration.layout_priors), and why the run has its layouts where
    # the plan chose them.
    priors: dict[tuple[str, str, int], paired.LayoutPrior] = field(default_factory=dict)
    layouts_from: str = ""

    @property
    def schedule(self) -> paired.Schedule:
        return paired.Schedule(
            paired.plan_looks(FIRST_LOOK, self.rounds or FIRST_LOOK, LOOK_FRACTIONS), self.level
        )

    def _plan_by_pace(self, rounds: int) -> None:
        pace = (self.clock() - self.started) / rounds
        self.rounds = rounds_for_time(pace, self.max_seconds)
        self.source += ": %.1f s a round, so %d rounds" % (pace, self.rounds)

    def level_at(self, rounds: int) -> float:
        """The level of a look after rounds, after the looks so far."""
        previous = self.looks[-1].rounds if self.looks else 0
        return self.schedule.level_at(rounds, previous)

    def look(self, cells: Sequence[Any], rounds: int) -> bool:
        """Whether the run has what it needs after rounds: at a planned look,
        every cell decided; at the planned rounds, in any case."""
        if self.rounds is None:
            self._plan_by_pace(rounds)
        if rounds >= self.rounds:
            self.stopped = "the planned rounds"
            return True
        if rounds not in self.schedule.looks:
            return False
        judged = self.judge(cells, rounds)
        if all(entry.verdict != paired.UNDECIDED for entry in judged):
            self.stopped = "every cell decided"
            return True
        return False

    def judge(self, cells: Sequence[Any], rounds: int) -> list[comparison.Comparison]:
        """The cells of both sides judged at the level of a look after
        rounds, recorded as one."""
        level = self.level_at(rounds)
        compared = [
            entry
            for entry in comparison.compare(
                [cell for cell in cells if cell.side == sides.AGAINST],
                [cell for cell in cells if cell.side == sides.WORKING],
            )
            if entry.ratio is not None
        ]
        comparison.judge_paired(compared, level, self.margin, shown=False, priors=self.priors)
        self.looks.append(
            Look(
                rounds,
                level,
                sum(1 for entry in compared if entry.verdict != paired.UNDECIDED),
                len(compared),
                sum(1 for entry in compared if entry.marked),
            )
        )
        return compared

    def final_level(self, rounds: int) -> float:
        """The level of the judgement the run reports after rounds: that of
        its last look where it stopped at one, else of one more look."""
        if self.looks and self.looks[-1].rounds == rounds:
            return self.looks[-1].level
        return self.level_at(rounds)

    def info(self) -> list[tuple[str, str]]:
        """The run-info entries of the plan, as it stands before the first
        round."""
        if self.rounds is None:
            planned = "planned after the first round (%s); looks after %s of them" % (
                self.source,
                ", ".join("%d%%" % round(fraction * 100) for fraction in LOOK_FRACTIONS),
            )
        else:
            planned = "%d planned (%s); looks after %s rounds" % (
                self.rounds,
                self.source,
                ", ".join(str(look) for look in self.schedule.looks),
            )
        entries = [
            (
                "detect",
                "a change of %g%%: rounds until every cell is slower, faster or "
                "unchanged within it, %s, the level %g spent over them "
                "(O'Brien-Fleming-like, Lan-DeMets), each look at its share"
                % (self.margin * 100, planned.rstrip(), self.level),
            )
        ]
        if self.layouts_from:
            entries.append(("detect layouts", self.layouts_from))
        if self.priors:
            entries.append(
                (
                    "detect layout prior",
                    "what code layout adds to %d cells, as the calibration measured it, "
                    "pooled with what the run's own layouts show" % len(self.priors),
                )
            )
        return entries

    def summary_line(self, rounds: int) -> str:
        return (
            "--detect %g%%: %d round%s of %s planned (stopped: %s); %d look%s, the "
            "verdicts above at level %.3g of %g"
            % (
                self.margin * 100,
                rounds,
                "" if rounds == 1 else "s",
                "?" if self.rounds is None else self.rounds,
                self.stopped or "the time limit",
                len(self.looks),
                "" if len(self.looks) == 1 else "s",
                self.final_level(rounds),
                self.level,
            )
        )

    def as_json(self, rounds: int) -> dict[str, Any]:
        return {
            "margin": self.margin,
            "level": self.level,
            "planned_rounds": self.rounds,
            "planned_from": self.source,
            "planned_looks": list(self.schedule.looks) if self.rounds else [],
            "spending": "Lan-DeMets O'Brien-Fleming-like, Bonferroni over looks",
            "rounds": rounds,
            "stopped": self.stopped or "the time limit",
            "looks": [
                {
                    "rounds": look.rounds,
                    "level": look.level,
                    "decided": look.decided,
                    "cells": look.cells,
                    "marked": look.marked,
                }
                for look in self.looks
            ],
            "reported_level": self.final_level(rounds),
        }


def default_level(fdr: Optional[float]) -> float:
    return stats.DEFAULT_ALPHA if fdr is None else fdr
