"""The compare command: two results folders of the bench command, or of the
lab command, side by side, or the toolchain variants of one folder, as
ratios of medians per (algorithm, element count), and for lab runs per
element type and input pattern as well, with a rank test per cell that
tells a change from noise.

    python3 -m kurabe.compare [OPTIONS] OLD NEW
    python3 -m kurabe.compare [OPTIONS] --variants RESULTS

A ratio below 1 means faster. A cell is marked only when both sides have at
least five measured runs, Mann-Whitney U finds the two sides different
(p below --alpha) and the medians differ by --threshold or more. Exit
status: 0; 1 with --fail-on-slower when a marked cell got slower; 2 for a
usage error or a folder that holds no readable results.
"""

import argparse
import json
import os
import sys
from collections import OrderedDict
from dataclasses import dataclass, field
from typing import Any, NoReturn, Optional, Sequence

from . import display
from . import results as results_module
from . import runinfo, stats

EXIT_SLOWER = 1
EXIT_USAGE = 2

MARKS = {"slower": "+", "faster": "-", None: " "}

DESCRIPTION = """\
Compares two results folders of scripts/bench or of scripts/lab (OLD and
NEW, or their results.csv files), or with --variants the toolchain variants
of one: per algorithm and element count, and for lab runs per element type
and input pattern, the ratio of the median microseconds per sort (below 1:
faster). A cell is marked "+" (slower) or "-" (faster) when both sides have
at least %d measured runs (--repeat %d), the Mann-Whitney U test finds them
different (p < ALPHA) and the medians differ by at least THRESHOLD percent.
With fewer runs nothing is marked: the change cannot be told from noise.""" % (
    stats.MIN_RUNS, stats.MIN_RUNS)

EPILOG = """\
Exit status: 0; 1 with --fail-on-slower when a marked cell got slower;
2 for a usage error or a folder without readable results."""


class UsageError(Exception):
    pass


class FolderError(Exception):
    """A folder whose results cannot be read, said in one line."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise UsageError(message)


def _percentage(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = -1.0
    if not 0.0 <= value < 100.0:
        raise argparse.ArgumentTypeError("needs a percentage from 0 to below 100, not %r" % text)
    return value / 100.0


def _probability(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = -1.0
    if not 0.0 < value < 1.0:
        raise argparse.ArgumentTypeError("needs a probability between 0 and 1, not %r" % text)
    return value


def make_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog="scripts/compare", allow_abbrev=False, description=DESCRIPTION,
                     epilog=EPILOG,
                     usage="scripts/compare [OPTIONS] OLD NEW\n"
                           "       scripts/compare [OPTIONS] --variants RESULTS",
                     formatter_class=lambda prog: argparse.RawDescriptionHelpFormatter(
                         prog, max_help_position=26))
    parser.add_argument("folders", nargs="*", metavar="OLD NEW", help=argparse.SUPPRESS)
    parser.add_argument("--variants", metavar="RESULTS",
                        help="compare the variants of one run: per element type that more "
                             "than one variant measured, each variant against the first "
                             "(variant A)")
    parser.add_argument("--threshold", metavar="PCT", type=_percentage,
                        default=stats.DEFAULT_THRESHOLD,
                        help="smallest change of the median that is marked (default %g)"
                             % (stats.DEFAULT_THRESHOLD * 100))
    parser.add_argument("--alpha", metavar="P", type=_probability, default=stats.DEFAULT_ALPHA,
                        help="p-value below which the rank test counts (default %g)"
                             % stats.DEFAULT_ALPHA)
    parser.add_argument("--fail-on-slower", action="store_true",
                        help="exit with status 1 when a marked cell got slower")
    parser.add_argument("--json", metavar="FILE",
                        help="also write the comparison to FILE as JSON")
    return parser


@dataclass
class Comparison:
    program: str
    algorithm: str
    count: int
    old: Optional[results_module.Cell]
    new: Optional[results_module.Cell]
    p_value: Optional[float] = None
    marked: Optional[str] = None  # "slower", "faster" or None

    @property
    def ratio(self) -> Optional[float]:
        if self.old is None or self.new is None:
            return None
        old, new = self.old.median, self.new.median
        if old is None or new is None or old <= 0:
            return None
        return new / old

    def judge(self, alpha: float, threshold: float) -> "Comparison":
        if self.ratio is not None:
            self.p_value = stats.rank_test(self.old.measured, self.new.measured)
        self.marked = stats.judge(self.ratio, self.p_value, alpha, threshold)
        return self

    @property
    def judged(self) -> bool:
        return self.p_value is not None

    @property
    def sample(self) -> results_module.Cell:
        return self.new or self.old


def _key(cell: results_module.Cell) -> tuple[str, str, str, str, int]:
    # A bench program sorts one element type and random input only; a lab
    # program sorts several types and patterns.
    return (cell.program, cell.element_type, cell.pattern, cell.algorithm, cell.count)


def compare(old_cells, new_cells, alpha=stats.DEFAULT_ALPHA, threshold=stats.DEFAULT_THRESHOLD):
    """Every (program, element type, pattern, algorithm, count) of either
    run: the new run's order first, then what only the old run has."""
    old_by_key = OrderedDict((_key(cell), cell) for cell in old_cells)
    new_by_key = OrderedDict((_key(cell), cell) for cell in new_cells)
    keys = list(new_by_key) + [key for key in old_by_key if key not in new_by_key]
    return [Comparison(key[0], key[3], key[4], old_by_key.get(key), new_by_key.get(key))
            .judge(alpha, threshold) for key in keys]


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
        by_unit.setdefault((comparison.program, sample.element_type, sample.element_size),
                           []).append(comparison)
    groups = []
    for (program, element_type, element_size), entries in by_unit.items():
        group = Group("%s: %s (%d bytes), variant %s" % (program, element_type, element_size,
                                                        entries[0].sample.variant))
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
    order = [key.split(" ")[1] for key in info
             if key.startswith("variant ") and key.endswith(" preset")]
    for cell in cells:
        if cell.variant not in order:
            order.append(cell.variant)
    return order


def compare_variants(cells, info, alpha=stats.DEFAULT_ALPHA,
                     threshold=stats.DEFAULT_THRESHOLD) -> list[Group]:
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
        baseline = {(cell.key_id, cell.pattern, cell.count): cell for cell in type_cells
                    if cell.variant == base}
        pattern_width = max(len(cell.pattern) for cell in type_cells)
        group = Group("%s (%d bytes): each variant against variant %s%s" % (
            type_name, size, base, " (%s)" % toolchains[base] if toolchains[base] else ""))
        lines: dict[tuple[str, str, str], dict[int, Comparison]] = OrderedDict()
        per_variant: dict[str, list[Comparison]] = OrderedDict((name, []) for name in variants[1:])
        algorithms = list(OrderedDict.fromkeys((cell.pattern, cell.key_id)
                                               for cell in type_cells))
        for pattern, algorithm in algorithms:
            for variant in variants[1:]:
                for cell in type_cells:
                    if cell.variant != variant or (cell.pattern, cell.key_id) != (pattern,
                                                                                   algorithm):
                        continue
                    old = baseline.get((algorithm, pattern, cell.count))
                    entry = Comparison(cell.program, cell.algorithm, cell.count, old,
                                       cell).judge(alpha, threshold)
                    label = "%s  %s/%s" % (_row_label(cell, pattern_width), variant, base)
                    lines.setdefault((pattern, algorithm, label), {})[cell.count] = entry
                    per_variant[variant].append(entry)
        group.rows = [(label, by_count) for (_, _, label), by_count in lines.items()]
        group.means = [("%s/%s%s" % (variant, base, " (%s against %s)" % (
            toolchains[variant], toolchains[base]) if toolchains[variant] and toolchains[base]
            else ""), entries) for variant, entries in per_variant.items()]
        groups.append(group)
    return groups


def _cell_text(comparison: Comparison) -> str:
    ratio = comparison.ratio
    if ratio is not None:
        return "%.3f%s" % (ratio, MARKS[comparison.marked])
    old_measured = comparison.old is not None and comparison.old.median is not None
    new_measured = comparison.new is not None and comparison.new.median is not None
    if old_measured and not new_measured:
        return "old only "
    if new_measured and not old_measured:
        return "new only "
    return "--- "


def _mean_line(what: str, entries: Sequence[Comparison]) -> Optional[str]:
    mean = stats.geometric_mean([entry.ratio for entry in entries if entry.ratio is not None])
    if mean is None:
        return None
    text = "geometric mean of the ratios%s: %.3f" % (" " + what if what else "", mean.value)
    if mean.low is None:
        return text + " (one cell: no confidence interval)"
    return text + " (%d%% confidence interval %.3f to %.3f, %d cells)" % (
        round(stats.CONFIDENCE * 100), mean.low, mean.high, mean.count)


def format_table(groups: Sequence[Group]) -> list[str]:
    """Per group, one line per row label and one column per count."""
    lines = []
    for group in groups:
        if not group.rows:
            continue
        counts = sorted({count for _, by_count in group.rows for count in by_count})
        label_width = max(display.width(label) for label, _ in group.rows)
        lines.append(group.title)
        lines.append(" " * (label_width + 1) + "".join("%11s" % "{:,}".format(count)
                                                       for count in counts))
        for label, by_count in group.rows:
            cells = "".join("%11s" % (_cell_text(by_count[count]) if count in by_count else "")
                            for count in counts)
            lines.append(display.ljust(label, label_width) + " " + cells)
        for what, entries in group.means:
            line = _mean_line(what, entries)
            if line:
                lines.append(line)
        lines.append("")
    return lines


def csv_path(folder: str) -> str:
    if folder.endswith(".csv") and not os.path.isdir(folder):
        return folder
    return os.path.join(folder, "results.csv")


def read_folder(folder: str) -> list[results_module.Cell]:
    if not os.path.exists(folder):
        raise FolderError("%s: no such folder" % folder)
    try:
        return results_module.read_csv(csv_path(folder))
    except results_module.CsvError as error:
        raise FolderError("%s: %s" % (folder, error)) from None


def read_info(folder: str) -> dict[str, str]:
    return runinfo.read(os.path.join(folder, "run-info.txt")) if os.path.isdir(folder) else {}


def _how_it_ended(info: dict[str, str]) -> Optional[str]:
    status = info.get("status")
    if status is None or status == "complete":
        return None
    completed = info.get("runs completed", "").split(" of ")
    if status.startswith("interrupted"):
        if len(completed) == 2:
            return "interrupted after %s of %s runs" % tuple(completed)
        return "interrupted"
    if status == "running":
        return "did not finish: the runner is still running or was killed"
    return "status: %s" % status


def describe(name: str, folder: str, info: dict[str, str]) -> list[str]:
    details = [info[key] for key in ("date", "cpu", "switches") if key in info]
    if "repeat" in info:
        details.append("repeat %s" % info["repeat"])
    lines = ["%s: %s%s" % (name, folder, " (%s)" % ", ".join(details) if details else "")]
    ended = _how_it_ended(info)
    if ended:
        lines.append("  %s" % ended)
    skewed = [key for key, value in info.items()
              if key.startswith("machine during ") and value.endswith("may be skewed")]
    if skewed:
        lines.append("  %d program run%s had a busy machine (see run-info.txt): %s"
                     % (len(skewed), "" if len(skewed) == 1 else "s",
                        ", ".join(key[len("machine during "):] for key in skewed)))
    return lines


def _runs(cells) -> int:
    return max((len(cell.measured) for cell in cells), default=0)


def runner_of(cells) -> str:
    """The command that made the cells: a lab run's carry input patterns."""
    return "scripts/lab" if any(cell.pattern for cell in cells) else "scripts/bench"


def judgement_notes(sides: Sequence[tuple[str, list]], comparisons: Sequence[Comparison]) \
        -> list[str]:
    """Said once: why cells are not judged."""
    short = [(name, _runs(cells)) for name, cells in sides if _runs(cells) < stats.MIN_RUNS]
    if short:
        runner = runner_of([cell for _, cells in sides for cell in cells])
        return ["The change cannot be judged: %s; marks need at least %d on each side "
                "(%s --repeat %d). The ratios below are unmarked." % (
                    " and ".join("the %s has %d run%s" % (name, runs, "" if runs == 1 else "s")
                                 for name, runs in short), stats.MIN_RUNS, runner,
                    stats.MIN_RUNS)]
    unjudged = sum(1 for entry in comparisons if entry.ratio is not None and not entry.judged)
    if unjudged:
        return ["%d cell%s with fewer than %d measured runs on a side %s not judged."
                % (unjudged, "" if unjudged == 1 else "s", stats.MIN_RUNS,
                   "is" if unjudged == 1 else "are")]
    return []


def comparison_json(entry: Comparison) -> dict[str, Any]:
    sample = entry.sample
    return {
        "program": entry.program, "variant": sample.variant,
        "element_type": sample.element_type, "element_size": sample.element_size,
        "algorithm": entry.algorithm, "algorithm_id": sample.key_id,
        "implementation": sample.implementation,
        **({"pattern": sample.pattern} if sample.pattern else {}), "count": entry.count,
        "old_program": entry.old.program if entry.old else None,
        "old_variant": entry.old.variant if entry.old else None,
        "old_median": entry.old.median if entry.old else None,
        "new_median": entry.new.median if entry.new else None,
        "old_runs": len(entry.old.measured) if entry.old else 0,
        "new_runs": len(entry.new.measured) if entry.new else 0,
        "ratio": entry.ratio, "p_value": entry.p_value, "marked": entry.marked,
    }


def _group_json(group: Group) -> dict[str, Any]:
    means = []
    for what, entries in group.means:
        mean = stats.geometric_mean([entry.ratio for entry in entries
                                     if entry.ratio is not None])
        means.append({"over": what or "all cells",
                      "geometric_mean": mean.value if mean else None,
                      "confidence": stats.CONFIDENCE,
                      "low": mean.low if mean else None, "high": mean.high if mean else None,
                      "cells": mean.count if mean else 0})
    return {"title": group.title, "geometric_means": means}


def write_json(path: str, document: dict[str, Any]) -> None:
    try:
        with open(path, "w", encoding="utf-8") as out:
            json.dump(document, out, ensure_ascii=False, indent=1)
            out.write("\n")
    except OSError as error:
        raise FolderError("cannot write %s: %s" % (path, error.strerror)) from None


def _run(options: argparse.Namespace) -> int:
    if options.variants is not None:
        if options.folders:
            raise UsageError("--variants takes one results folder and no OLD NEW")
        cells = read_folder(options.variants)
        info = read_info(options.variants)
        groups = compare_variants(cells, info, options.alpha, options.threshold)
        comparisons = [entry for group in groups for entry in group.comparisons]
        out = describe("results", options.variants, info)
        out.append("ratio of each variant's median microseconds per sort to the first "
                   "variant's (below 1: that variant is faster)")
        notes = judgement_notes([("run", cells)], comparisons)
        if not groups:
            notes.append("No element type was measured by more than one variant.")
        document = {"mode": "variants", "results": options.variants}
    else:
        if len(options.folders) != 2:
            raise UsageError("needs two results folders, OLD and NEW, or --variants RESULTS")
        old_folder, new_folder = options.folders
        old_cells, new_cells = read_folder(old_folder), read_folder(new_folder)
        old_runner, new_runner = runner_of(old_cells), runner_of(new_cells)
        if old_runner != new_runner:
            raise FolderError("%s is a run of %s, %s of %s: their cells do not match" % (
                old_folder, old_runner, new_folder, new_runner))
        comparisons = compare(old_cells, new_cells, options.alpha, options.threshold)
        groups = groups_of_runs(comparisons)
        out = (describe("old", old_folder, read_info(old_folder))
               + describe("new", new_folder, read_info(new_folder)))
        out.append("ratio new/old of the median microseconds per sort (below 1: new is faster)")
        notes = judgement_notes([("old run", old_cells), ("new run", new_cells)],
                                comparisons)
        document = {"mode": "runs", "old": old_folder, "new": new_folder}

    out.append('"+" slower, "-" faster: Mann-Whitney U p < %g and the medians %g%% or more '
               "apart" % (options.alpha, options.threshold * 100))
    out.extend(notes)
    out.append("")
    out.extend(format_table(groups))
    compared = [entry for entry in comparisons if entry.ratio is not None]
    marked = [entry for entry in compared if entry.marked]
    slower = sum(1 for entry in marked if entry.marked == "slower")
    out.append("%d cells compared, %d marked: %d faster, %d slower"
               % (len(compared), len(marked), len(marked) - slower, slower))
    if options.json:
        document.update(alpha=options.alpha, threshold=options.threshold,
                        min_runs=stats.MIN_RUNS,
                        judged=any(entry.judged for entry in comparisons),
                        groups=[_group_json(group) for group in groups],
                        cells=[comparison_json(entry) for entry in comparisons])
        write_json(options.json, document)
    sys.stdout.write("\n".join(out) + "\n")
    return EXIT_SLOWER if options.fail_on_slower and slower else 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    argv = list(sys.argv[1:] if argv is None else argv)
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(encoding="utf-8", errors="replace")
    try:
        return _run(make_parser().parse_args(argv))
    except UsageError as error:
        sys.stderr.write("scripts/compare: %s (scripts/compare --help for the usage)\n" % error)
        return EXIT_USAGE
    except FolderError as error:
        sys.stderr.write("scripts/compare: %s\n" % error)
        return EXIT_USAGE


if __name__ == "__main__":
    sys.exit(main())
