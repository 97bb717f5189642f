"""Two sets of cells side by side, as ratios of medians per cell with a
rank test that tells a change from noise: two runs of the bench or of the
lab, the toolchain variants of one run, or a run against the one before it
in the history. A cell is marked only when both sides have at least
stats.MIN_RUNS measured runs, Mann-Whitney U finds the two sides different
(p below alpha) and the medians differ by the threshold or more; with a
false-discovery rate, Benjamini-Hochberg over every judged cell of the
comparison takes the place of alpha.

Where a side was measured in several code layouts (data/sides.py), each
side's cell is its layouts' runs together, and a cell is marked only where
the sides differ by more than the medians of one side's own layouts do:
a change no larger than that could be layout alone. Such a cell, and one
whose layouts of one side would be marked against each other, is
layout_moved instead."""

import copy
import functools
import math
from collections import OrderedDict
from dataclasses import dataclass, field
from typing import Any, Mapping, Optional, Sequence

from . import paired
from . import results as results_module
from . import stats

MARKS = {"slower": "+", "faster": "-", None: " "}
# What a cell of the two sides of one run shows after its ratio, by verdict.
VERDICT_MARKS = {
    paired.SLOWER: "+",
    paired.FASTER: "-",
    paired.UNCHANGED: "=",
    paired.UNDECIDED: "?",
}
# What a cell that layout alone moves shows in place of a mark.
LAYOUT_MARK = "~"


@dataclass
class Comparison:
    program: str
    algorithm: str
    count: int
    old: Optional[results_module.Cell]
    new: Optional[results_module.Cell]
    p_value: Optional[float] = None
    marked: Optional[str] = None  # "slower", "faster" or None
    q_value: Optional[float] = None  # the p-value adjusted over the comparison, with --fdr
    # Each side's cells per code layout, where it has more than one; old
    # and new then hold their runs together.
    old_layouts: list[results_module.Cell] = field(default_factory=list)
    new_layouts: list[results_module.Cell] = field(default_factory=list)
    layout_moved: bool = False
    alpha: float = stats.DEFAULT_ALPHA
    threshold: float = stats.DEFAULT_THRESHOLD
    # Judged by its pairs (judge_paired): its verdict, and its
    # Hodges-Lehmann change with its interval as shown.
    verdict: Optional[str] = None
    by_pairs: Optional[paired.Judged] = None
    paired_shift: Optional[paired.Shift] = None

    @property
    def ratio(self) -> Optional[float]:
        if self.old is None or self.new is None:
            return None
        old, new = self.old.median, self.new.median
        if old is None or new is None or old <= 0:
            return None
        return new / old

    def judge(self, alpha: float, threshold: float) -> "Comparison":
        self.alpha, self.threshold = alpha, threshold
        if self.ratio is not None:
            self.p_value = stats.rank_test(self.old.measured, self.new.measured)
        return self.mark(stats.judge(self.ratio, self.p_value, alpha, threshold))

    def mark(self, marked: Optional[str]) -> "Comparison":
        """Marks the cell as the rule found it, unless its layouts alone
        move it as far."""
        spread = self.layout_spread
        self.marked, self.layout_moved = marked, False
        if spread is None:
            return self
        if marked and abs(self.ratio - 1.0) <= spread:
            self.marked, self.layout_moved = None, True
        elif not marked:
            self.layout_moved = any(
                self._layouts_differ(cells) for cells in (self.old_layouts, self.new_layouts)
            )
        return self

    @staticmethod
    def _medians(cells: Sequence[results_module.Cell]) -> list[results_module.Cell]:
        return sorted((cell for cell in cells if cell.median), key=lambda cell: cell.median)

    @property
    def layout_spread(self) -> Optional[float]:
        """How far apart the medians of one side's layouts lie, as a share
        of the lowest, the larger of the two sides'; None without two
        measured layouts on a side."""
        spreads = [
            ordered[-1].median / ordered[0].median - 1.0
            for ordered in map(self._medians, (self.old_layouts, self.new_layouts))
            if len(ordered) >= 2
        ]
        return max(spreads) if spreads else None

    def _layouts_differ(self, cells: Sequence[results_module.Cell]) -> bool:
        """Whether a side's fastest and slowest layouts would be marked
        against each other."""
        ordered = self._medians(cells)
        if len(ordered) < 2:
            return False
        fast, slow = ordered[0], ordered[-1]
        return (
            stats.judge(
                slow.median / fast.median,
                stats.rank_test(fast.measured, slow.measured),
                self.alpha,
                self.threshold,
            )
            is not None
        )

    @property
    def judged(self) -> bool:
        return self.p_value is not None

    @functools.cached_property
    def shift(self) -> Optional[stats.Shift]:
        """The Hodges-Lehmann shift new - old in microseconds per sort, for
        the cells that are judged: it takes a while on a large grid."""
        if not self.judged:
            return None
        return stats.hodges_lehmann(self.old.measured, self.new.measured)

    @property
    def shift_pct(self) -> Optional[tuple[float, Optional[float], Optional[float]]]:
        """The shift and its interval as percentages of the old median, or
        of the old time of each pair where the cell is judged by its
        pairs."""
        if self.paired_shift is not None:
            return self.paired_shift.pct()
        shift = self.shift
        if shift is None or not self.old.median:
            return None
        scale = 100.0 / self.old.median
        return (
            shift.estimate * scale,
            None if shift.low is None else shift.low * scale,
            None if shift.high is None else shift.high * scale,
        )

    @property
    def sample(self) -> results_module.Cell:
        return self.new or self.old


def _key(cell: results_module.Cell) -> tuple[str, str, str, str, int, int]:
    # A bench program sorts one element type and random input only; a lab
    # program sorts several types and patterns, a parallel sort at several
    # thread counts.
    return (cell.program, cell.element_type, cell.pattern, cell.algorithm, cell.count, cell.threads)


def _by_key(cells) -> OrderedDict:
    """Per cell, its layouts' cells; one per cell without layouts."""
    layouts: OrderedDict[tuple, list[results_module.Cell]] = OrderedDict()
    for cell in cells:
        layouts.setdefault(_key(cell), []).append(cell)
    return layouts


def _together(cells: list[results_module.Cell]) -> results_module.Cell:
    """One cell with the runs of all its layouts."""
    if len(cells) == 1:
        return cells[0]
    joined = copy.copy(cells[0])
    joined.runs = [entry for cell in cells for entry in cell.runs]
    joined.layout = 0
    return joined


def compare(old_cells, new_cells, alpha=stats.DEFAULT_ALPHA, threshold=stats.DEFAULT_THRESHOLD):
    """Every (program, element type, pattern, algorithm, count) of either
    run: the new run's order first, then what only the old run has."""
    old_by_key, new_by_key = _by_key(old_cells), _by_key(new_cells)
    keys = list(new_by_key) + [key for key in old_by_key if key not in new_by_key]
    compared = []
    for key in keys:
        old, new = old_by_key.get(key, []), new_by_key.get(key, [])
        compared.append(
            Comparison(
                key[0],
                key[3],
                key[4],
                _together(old) if old else None,
                _together(new) if new else None,
                old_layouts=old if len(old) > 1 else [],
                new_layouts=new if len(new) > 1 else [],
            ).judge(alpha, threshold)
        )
    return compared


def family_of(entry: Comparison) -> tuple[str, str, int]:
    """The cells that change together when one algorithm's code does: its
    cells in one program, every count (and in a lab program every element
    type and pattern)."""
    return entry.program, entry.sample.key_id, entry.sample.threads


def prior_key(entry: Comparison) -> tuple[str, str, int]:
    """What a calibration's cell and a compared cell are matched by."""
    return entry.program, entry.sample.algorithm_id, entry.count


def _layouts(entry: Comparison, side: str) -> list[results_module.Cell]:
    layouts = entry.old_layouts if side == "old" else entry.new_layouts
    cell = entry.old if side == "old" else entry.new
    return layouts or ([cell] if cell is not None else [])


def log_ratios(entry: Comparison) -> dict[tuple[int, int], float]:
    """The log-ratio new/old of each pair of a cell, by (layout, run): the
    runs of one number and layout of the two sides of one run ran next to
    each other."""
    old = {
        (cell.layout, run): value
        for cell in _layouts(entry, "old")
        for run, value in cell.runs
        if value
    }
    ratios = {}
    for cell in _layouts(entry, "new"):
        for run, value in cell.runs:
            before = old.get((cell.layout, run))
            if value and before and value > 0 and before > 0:
                ratios[(cell.layout, run)] = math.log(value / before)
    return ratios


@dataclass
class Family:
    program: str
    label: str
    members: list[Comparison]
    judged: paired.Judged
    shift: Optional[paired.Shift]  # the geometric mean change, with its interval

    def count(self, verdict: str) -> int:
        return sum(1 for entry in self.members if entry.verdict == verdict)


def judge_paired(
    comparisons: Sequence[Comparison],
    level: float,
    margin: Optional[float],
    shown: bool = True,
    priors: Optional[Mapping[tuple, paired.LayoutPrior]] = None,
) -> list[Family]:
    """Judges the cells of the two sides of one run by their pairs,
    families first (paired.judge), at level and against the margin, the
    variance the code layouts add, where the pairs come from several or
    priors (by prior_key) has the cell's, in each test and interval; a
    cell's mark is its verdict where that is slower or faster. The
    families, in the order of their first cells. Without shown, the
    changes and intervals that are only shown are left out, and with them
    the time they take."""
    by_family: OrderedDict[tuple, list[tuple[Comparison, dict]]] = OrderedDict()
    for entry in comparisons:
        if entry.ratio is None:
            continue
        by_family.setdefault(family_of(entry), []).append((entry, log_ratios(entry)))
    rounds = sorted(
        {key for members in by_family.values() for _, ratios in members for key in ratios}
    )
    table = {
        family: {
            index: [ratios.get(key, math.nan) for key in rounds]
            for index, (_, ratios) in enumerate(members)
        }
        for family, members in by_family.items()
    }
    layouts = [layout for layout, _ in rounds]
    by_layout = layouts if len(set(layouts)) > 1 else None
    cell_priors = {
        family: {
            index: (priors or {}).get(prior_key(entry)) for index, (entry, _) in enumerate(members)
        }
        for family, members in by_family.items()
    }
    judgement = paired.judge(table, level, margin, by_layout, cell_priors)
    families = []
    for family, members in by_family.items():
        for index, (entry, ratios) in enumerate(members):
            judged = judgement.cells[family][index]
            entry.alpha, entry.threshold = level, margin or entry.threshold
            entry.by_pairs, entry.p_value, entry.verdict = judged, judged.p_value, judged.verdict
            if shown:
                entry.paired_shift = paired.shift_of(
                    list(ratios.values()),
                    paired.DISPLAY_CONFIDENCE,
                    [layout for layout, _ in ratios] if by_layout else None,
                    cell_priors[family][index],
                )
            entry.layout_moved = False
            entry.marked = (
                judged.verdict if judged.verdict in (paired.SLOWER, paired.FASTER) else None
            )
        first = members[0][0]
        pairs = paired.family_pairs(table[family])
        families.append(
            Family(
                first.program,
                first.sample.display_label,
                [entry for entry, _ in members],
                judgement.families[family],
                paired.shift_of(
                    pairs,
                    paired.DISPLAY_CONFIDENCE,
                    by_layout,
                    paired.mean_prior(list(cell_priors[family].values())),
                )
                if shown
                else None,
            )
        )
    return families


def family_line(family: Family) -> str:
    """ "std::sort, kurabe-double-a: +4.1% [+2.6, +5.7], slower in 3 of 13
    cells, unchanged in 8, undecided in 2"."""
    text = "%s, %s: " % (family.label, family.program)
    if family.shift is None:
        text += "no pairs"
    else:
        estimate, low, high = family.shift.pct()
        text += "%+.1f%%" % estimate + ("" if low is None else " [%+.1f, %+.1f]" % (low, high))
    counts = [(verdict, family.count(verdict)) for verdict in paired.VERDICTS]
    shown = [(verdict, number) for verdict, number in counts if number]
    if not shown:
        return text + ", no cell judged"
    parts = ["%s in %d of %d cells" % (shown[0][0], shown[0][1], len(family.members))]
    parts += ["%s in %d" % (verdict, number) for verdict, number in shown[1:]]
    return text + ", " + ", ".join(parts) + " (family: %s)" % family.judged.verdict


def family_json(family: Family) -> dict[str, Any]:
    estimate, low, high = family.shift.pct() if family.shift else (None, None, None)
    return {
        "program": family.program,
        "algorithm": family.label,
        "algorithm_id": family.members[0].sample.key_id,
        "verdict": family.judged.verdict,
        "p_value": family.judged.p_value,
        "rounds": family.judged.pairs,
        "bursts_left_out": family.judged.bursts,
        "change_pct": estimate,
        "low_pct": low,
        "high_pct": high,
        "confidence": paired.DISPLAY_CONFIDENCE,
        "cells": len(family.members),
        **{verdict: family.count(verdict) for verdict in paired.VERDICTS},
    }


def control_fdr(
    comparisons: Sequence[Comparison], rate: float, threshold: float = stats.DEFAULT_THRESHOLD
) -> None:
    """Marks again by Benjamini-Hochberg over every judged cell at the
    false-discovery rate: the more cells, the stronger the evidence a mark
    needs, so that the share of false marks stays at the rate."""
    judged = [entry for entry in comparisons if entry.judged]
    for entry, q_value in zip(
        judged, stats.benjamini_hochberg([entry.p_value for entry in judged])
    ):
        entry.q_value = q_value
        entry.threshold = threshold
        entry.mark(stats.direction(entry.ratio, threshold) if q_value <= rate else None)


def _row_label(cell: results_module.Cell, pattern_width: int) -> str:
    """The label of a table row: the algorithm, after its input pattern in
    a lab run."""
    if not cell.pattern:
        return cell.display_label
    return "%s  %s" % (cell.pattern.ljust(pattern_width), cell.display_label)


@dataclass
class Group:
    """One table: a program of two runs, or an element type of the
    variants of one run."""

    title: str
    # (line label, comparisons by count), in the order shown
    rows: list[tuple[str, dict[int, Comparison]]] = field(default_factory=list)
    # (what the mean is over, its comparisons), one geometric mean line each
    means: list[tuple[str, list[Comparison]]] = field(default_factory=list)

    @property
    def comparisons(self) -> list[Comparison]:
        return [entry for _, by_count in self.rows for entry in by_count.values()]


def groups_of_runs(comparisons: Sequence[Comparison]) -> list[Group]:
    """Per program and element type, one line per algorithm (and pattern)."""
    by_unit: dict[tuple[str, str, int], list[Comparison]] = OrderedDict()
    for comparison in comparisons:
        sample = comparison.sample
        by_unit.setdefault(
            (comparison.program, sample.element_type, sample.element_size), []
        ).append(comparison)
    groups = []
    for (program, element_type, element_size), entries in by_unit.items():
        group = Group(
            "%s: %s (%d bytes), variant %s"
            % (program, element_type, element_size, entries[0].sample.variant)
        )
        pattern_width = max(len(entry.sample.pattern) for entry in entries)
        # A lab program's cells come count by count; its table goes pattern
        # by pattern, the algorithms in their order within each.
        patterns = list(OrderedDict.fromkeys(entry.sample.pattern for entry in entries))
        entries = sorted(entries, key=lambda entry: patterns.index(entry.sample.pattern))
        lines: dict[str, dict[int, Comparison]] = OrderedDict()
        for entry in entries:
            lines.setdefault(_row_label(entry.sample, pattern_width), {})[entry.count] = entry
        group.rows = list(lines.items())
        group.means = [("", entries)]
        groups.append(group)
    return groups


def variant_order(cells, info: dict[str, str]) -> list[str]:
    """The variants in preset order, as run-info.txt lists them; those it
    does not list after, in the order measured."""
    order = [
        key.split(" ")[1] for key in info if key.startswith("variant ") and key.endswith(" preset")
    ]
    for cell in cells:
        if cell.variant not in order:
            order.append(cell.variant)
    return order


def compare_variants(
    cells, info, alpha=stats.DEFAULT_ALPHA, threshold=stats.DEFAULT_THRESHOLD
) -> list[Group]:
    """Per element type that more than one variant measured, each other
    variant against the first, algorithm by algorithm."""
    order = variant_order(cells, info)
    toolchains = {name: info.get("variant %s toolchain" % name) for name in order}
    by_type: dict[tuple[str, int], list] = OrderedDict()
    for cell in cells:
        by_type.setdefault((cell.element_type, cell.element_size), []).append(cell)
    groups = []
    for (type_name, size), type_cells in by_type.items():
        variants = sorted({cell.variant for cell in type_cells}, key=order.index)
        if len(variants) < 2:
            continue
        base = variants[0]
        baseline = {
            (cell.key_id, cell.threads, cell.pattern, cell.count): cell
            for cell in type_cells
            if cell.variant == base
        }
        pattern_width = max(len(cell.pattern) for cell in type_cells)
        group = Group(
            "%s (%d bytes): each variant against variant %s%s"
            % (type_name, size, base, " (%s)" % toolchains[base] if toolchains[base] else "")
        )
        lines: dict[tuple[str, tuple[str, int], str], dict[int, Comparison]] = OrderedDict()
        per_variant: dict[str, list[Comparison]] = OrderedDict((name, []) for name in variants[1:])
        algorithms = list(
            OrderedDict.fromkeys((cell.pattern, (cell.key_id, cell.threads)) for cell in type_cells)
        )
        for pattern, algorithm in algorithms:
            for variant in variants[1:]:
                for cell in type_cells:
                    if cell.variant != variant or (cell.pattern, (cell.key_id, cell.threads)) != (
                        pattern,
                        algorithm,
                    ):
                        continue
                    old = baseline.get(algorithm + (pattern, cell.count))
                    entry = Comparison(cell.program, cell.algorithm, cell.count, old, cell).judge(
                        alpha, threshold
                    )
                    label = "%s  %s/%s" % (_row_label(cell, pattern_width), variant, base)
                    lines.setdefault((pattern, algorithm, label), {})[cell.count] = entry
                    per_variant[variant].append(entry)
        group.rows = [(label, by_count) for (_, _, label), by_count in lines.items()]
        group.means = [
            (
                "%s/%s%s"
                % (
                    variant,
                    base,
                    " (%s against %s)" % (toolchains[variant], toolchains[base])
                    if toolchains[variant] and toolchains[base]
                    else "",
                ),
                entries,
            )
            for variant, entries in per_variant.items()
        ]
        groups.append(group)
    return groups


def _runs(cells) -> int:
    return max((len(cell.measured) for cell in cells), default=0)


def runner_of(cells) -> str:
    """The command that made the cells: a lab run's carry input patterns."""
    return "scripts/lab" if any(cell.pattern for cell in cells) else "scripts/bench"


def judgement_notes(
    sides: Sequence[tuple[str, list]], comparisons: Sequence[Comparison]
) -> list[str]:
    """Said once: why cells are not judged."""
    short = [(name, _runs(cells)) for name, cells in sides if _runs(cells) < stats.MIN_RUNS]
    if short:
        runner = runner_of([cell for _, cells in sides for cell in cells])
        return [
            "The change cannot be judged: %s; marks need at least %d on each side "
            "(%s --repeat %d). The ratios below are unmarked."
            % (
                " and ".join(
                    "the %s has %d run%s" % (name, runs, "" if runs == 1 else "s")
                    for name, runs in short
                ),
                stats.MIN_RUNS,
                runner,
                stats.MIN_RUNS,
            )
        ]
    unjudged = sum(1 for entry in comparisons if entry.ratio is not None and not entry.judged)
    if unjudged:
        return [
            "%d cell%s with fewer than %d measured runs on a side %s not judged."
            % (
                unjudged,
                "" if unjudged == 1 else "s",
                stats.MIN_RUNS,
                "is" if unjudged == 1 else "are",
            )
        ]
    return []


def comparison_json(entry: Comparison) -> dict[str, Any]:
    sample = entry.sample
    return {
        "program": entry.program,
        "variant": sample.variant,
        "element_type": sample.element_type,
        "element_size": sample.element_size,
        "algorithm": entry.algorithm,
        "algorithm_id": sample.key_id,
        "implementation": sample.implementation,
        **({"pattern": sample.pattern} if sample.pattern else {}),
        "count": entry.count,
        **({"threads": sample.threads} if sample.pattern else {}),
        "old_program": entry.old.program if entry.old else None,
        "old_variant": entry.old.variant if entry.old else None,
        "old_median": entry.old.median if entry.old else None,
        "new_median": entry.new.median if entry.new else None,
        "old_runs": len(entry.old.measured) if entry.old else 0,
        "new_runs": len(entry.new.measured) if entry.new else 0,
        "ratio": entry.ratio,
        "p_value": entry.p_value,
        "q_value": entry.q_value,
        "marked": entry.marked,
        "shift": shift_json(entry),
        **(
            {
                "verdict": entry.verdict,
                "pairs": entry.by_pairs.pairs,
                "bursts_left_out": entry.by_pairs.bursts,
                "could_hide_pct": None
                if entry.by_pairs.could_hide is None
                else entry.by_pairs.could_hide * 100,
            }
            if entry.by_pairs
            else {}
        ),
        **(
            {
                "layouts": {
                    "old_medians": [cell.median for cell in entry.old_layouts],
                    "new_medians": [cell.median for cell in entry.new_layouts],
                    "spread": entry.layout_spread,
                    "moved_by_layout": entry.layout_moved,
                    **(
                        {"variance_of_log_ratio": entry.by_pairs.layout_variance}
                        if entry.by_pairs
                        else {}
                    ),
                }
            }
            if entry.old_layouts or entry.new_layouts
            else {}
        ),
    }


def shift_json(entry: Comparison) -> Optional[dict[str, Any]]:
    if entry.paired_shift is not None:
        shift = entry.paired_shift
        estimate, low, high = shift.pct()
        return {
            "estimator": "Hodges-Lehmann of the pairs' log-ratios, exact Wilcoxon "
            "signed-rank interval",
            "unit": "log(new/old)",
            "estimate": shift.estimate,
            "confidence": shift.confidence,
            "low": shift.low,
            "high": shift.high,
            "estimate_pct": estimate,
            "low_pct": low,
            "high_pct": high,
        }
    shift, in_pct = entry.shift, entry.shift_pct
    if shift is None:
        return None
    return {
        "estimator": "Hodges-Lehmann",
        "unit": "microseconds per sort",
        "estimate": shift.estimate,
        "confidence": shift.confidence,
        "low": shift.low,
        "high": shift.high,
        "estimate_pct": in_pct[0] if in_pct else None,
        "low_pct": in_pct[1] if in_pct else None,
        "high_pct": in_pct[2] if in_pct else None,
    }


def group_json(group: Group) -> dict[str, Any]:
    means = []
    for what, entries in group.means:
        mean = stats.geometric_mean([entry.ratio for entry in entries if entry.ratio is not None])
        means.append(
            {
                "over": what or "all cells",
                "geometric_mean": mean.value if mean else None,
                "confidence": stats.CONFIDENCE,
                "low": mean.low if mean else None,
                "high": mean.high if mean else None,
                "cells": mean.count if mean else 0,
            }
        )
    return {"title": group.title, "geometric_means": means}
