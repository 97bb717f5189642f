"""The compare command: two results folders of the bench command, or of the
lab command, side by side, or the toolchain variants of one folder, as
ratios of medians per (algorithm, element count), and for lab runs per
element type and input pattern as well, with a rank test per cell that
tells a change from noise.

    python3 -m kurabe.cli.compare [OPTIONS] OLD NEW
    python3 -m kurabe.cli.compare [OPTIONS] --variants RESULTS

A ratio below 1 means faster; comparison.py says when a cell is marked.
Exit status: 0; 1 with --fail-on-slower when a marked cell got slower; 2
for a usage error or a folder that holds no readable results.
"""

import argparse
import json
import os
import sys
from typing import Any, Optional, Sequence

from ..data import (
    calibration,
    comparison,
    history_address,
    history_store,
    number_format,
    paired,
    runfolder,
    stats,
)
from ..data.comparison import Comparison, Group
from ..present import display
from . import arguments

EXIT_SLOWER = 1
EXIT_USAGE = arguments.EXIT_USAGE
PROG = "scripts/compare"

DESCRIPTION = """\
Compares two results folders of scripts/bench or of scripts/lab (OLD and
NEW, or their results.csv files), or with --variants the toolchain variants
of one: per algorithm and element count, and for lab runs per element type
and input pattern, the ratio of the median microseconds per sort (below 1:
faster). A cell is marked "+" (slower) or "-" (faster) when both sides have
at least %d measured runs (--repeat %d), the Mann-Whitney U test finds them
different (p < ALPHA) and the medians differ by at least THRESHOLD percent.
With fewer runs nothing is marked: the change cannot be told from noise.
With --fdr Q the rank test's p-values of all judged cells are adjusted by
Benjamini-Hochberg and a cell needs an adjusted value of at most Q instead,
so that about Q of the marks over the whole grid are false. Below each
table, the Hodges-Lehmann shift of each judged cell with its 95%%
confidence interval, in percent of the old median.""" % (
    stats.MIN_RUNS,
    stats.MIN_RUNS,
)

EPILOG = """\
Exit status: 0; 1 with --fail-on-slower when a marked cell got slower;
2 for a usage error or a folder without readable results."""


def add_judgement_options(parser: argparse.ArgumentParser) -> None:
    """--threshold, --alpha and --fdr: when a cell counts as changed, for
    every command that judges two sides."""
    parser.add_argument(
        "--threshold",
        metavar="PCT",
        type=arguments.percentage,
        default=stats.DEFAULT_THRESHOLD,
        help="smallest change of the median that is marked (default %g)"
        % (stats.DEFAULT_THRESHOLD * 100),
    )
    parser.add_argument(
        "--alpha",
        metavar="P",
        type=arguments.probability,
        default=stats.DEFAULT_ALPHA,
        help="p-value below which the rank test counts (default %g)" % stats.DEFAULT_ALPHA,
    )
    parser.add_argument(
        "--fdr",
        metavar="Q",
        type=arguments.probability,
        help="mark by Benjamini-Hochberg at false-discovery rate Q over "
        "every judged cell instead of the per-cell p < ALPHA",
    )


def make_parser() -> argparse.ArgumentParser:
    parser = arguments.Parser(
        prog=PROG,
        allow_abbrev=False,
        description=DESCRIPTION,
        epilog=EPILOG,
        usage="scripts/compare [OPTIONS] OLD NEW\n"
        "       scripts/compare [OPTIONS] --variants RESULTS",
        formatter_class=lambda prog: argparse.RawDescriptionHelpFormatter(
            prog, max_help_position=26
        ),
    )
    parser.add_argument("folders", nargs="*", metavar="OLD NEW", help=argparse.SUPPRESS)
    parser.add_argument(
        "--variants",
        metavar="RESULTS",
        help="compare the variants of one run: per element type that more "
        "than one variant measured, each variant against the first "
        "(variant A)",
    )
    add_judgement_options(parser)
    parser.add_argument(
        "--paired",
        action="store_true",
        help="OLD and NEW are the two sides of one A/B run (its against/ and "
        "working/ folders), whose runs of one number ran next to each "
        "other: judge each cell by its pairs, families first",
    )
    parser.add_argument(
        "--detect",
        metavar="PCT",
        type=arguments.percentage,
        help="with --paired, the smallest change that matters: a cell whose "
        "interval lies within PCT percent either way is unchanged "
        "(default: THRESHOLD)",
    )
    parser.add_argument(
        "--fail-on-slower",
        action="store_true",
        help="exit with status 1 when a marked cell got slower",
    )
    parser.add_argument("--json", metavar="FILE", help="also write the comparison to FILE as JSON")
    parser.add_argument(
        "--history",
        metavar="PATH|ADDRESS",
        help="where to look for scripts/calibrate's result for the machine "
        "both runs came from (default: $KURABE_HISTORY, else "
        "history.sqlite beside NEW)",
    )
    return parser


def _cell_text(entry: Comparison) -> str:
    ratio = entry.ratio
    if ratio is not None:
        if entry.layout_moved:
            mark = comparison.LAYOUT_MARK
        elif entry.verdict is not None:
            mark = comparison.VERDICT_MARKS[entry.verdict]
        else:
            mark = comparison.MARKS[entry.marked]
        return number_format.fixed(ratio) + mark
    old_measured = entry.old is not None and entry.old.median is not None
    new_measured = entry.new is not None and entry.new.median is not None
    if old_measured and not new_measured:
        return "old only "
    if new_measured and not old_measured:
        return "new only "
    return number_format.MISSING + " "


def _mean_line(what: str, entries: Sequence[Comparison]) -> Optional[str]:
    mean = stats.geometric_mean([entry.ratio for entry in entries if entry.ratio is not None])
    if mean is None:
        return None
    text = "geometric mean of the ratios%s: %.3f" % (" " + what if what else "", mean.value)
    if mean.low is None:
        return text + " (one cell: no confidence interval)"
    return text + " (%d%% confidence interval %.3f to %.3f, %d cells)" % (
        round(stats.CONFIDENCE * 100),
        mean.low,
        mean.high,
        mean.count,
    )


SHIFT_WIDTH = 22


def _shift_text(entry: Comparison) -> str:
    in_pct = entry.shift_pct
    if in_pct is None:
        return ""
    estimate, low, high = in_pct
    if low is None:
        return "%+.1f" % estimate + " " * 14
    return "%+.1f [%+.1f,%+.1f]" % (estimate, low, high)


def _shift_lines(group: Group, counts: Sequence[int], label_width: int) -> list[str]:
    """The group's table again with the effect size in each judged cell."""
    if not any(entry.shift_pct for entry in group.comparisons):
        return []
    if any(entry.paired_shift for entry in group.comparisons):
        title = (
            "change new/old in %%: Hodges-Lehmann estimate of the pairs [%d%% confidence "
            "interval, exact Wilcoxon signed-rank]" % round(paired.DISPLAY_CONFIDENCE * 100)
        )
    else:
        title = (
            "shift new - old in %% of the old median: Hodges-Lehmann estimate "
            "[%d%% confidence interval]" % round(stats.CONFIDENCE * 100)
        )
    lines = [
        title,
        " " * (label_width + 1)
        + "".join("%*s" % (SHIFT_WIDTH, number_format.count(count)) for count in counts),
    ]
    for label, by_count in group.rows:
        cells = "".join(
            "%*s" % (SHIFT_WIDTH, _shift_text(by_count[count]) if count in by_count else "")
            for count in counts
        )
        lines.append((display.ljust(label, label_width) + " " + cells).rstrip())
    return lines


def _moved_line(entry: Comparison) -> str:
    sample = entry.sample
    return "%s: %s%s %s, %s elements: ratio %.3f, one side's layouts up to %.1f%% apart" % (
        entry.program,
        sample.element_type,
        " " + sample.pattern if sample.pattern else "",
        sample.display_label,
        number_format.count(entry.count),
        entry.ratio,
        100.0 * (entry.layout_spread or 0.0),
    )


def format_table(groups: Sequence[Group]) -> list[str]:
    """Per group, one line per row label and one column per count, then
    the same for the shifts."""
    lines = []
    for group in groups:
        if not group.rows:
            continue
        counts = sorted({count for _, by_count in group.rows for count in by_count})
        label_width = max(display.width(label) for label, _ in group.rows)
        lines.append(group.title)
        lines.append(
            " " * (label_width + 1)
            + "".join("%11s" % number_format.count(count) for count in counts)
        )
        for label, by_count in group.rows:
            cells = "".join(
                "%11s" % (_cell_text(by_count[count]) if count in by_count else "")
                for count in counts
            )
            lines.append(display.ljust(label, label_width) + " " + cells)
        for what, entries in group.means:
            line = _mean_line(what, entries)
            if line:
                lines.append(line)
        lines.extend(_shift_lines(group, counts, label_width))
        lines.append("")
    return lines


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


def describe(name: str, folder: str, run: runfolder.RunFolder) -> list[str]:
    info = dict(run.info)
    details = [info[key] for key in ("date", "cpu", "switches") if key in info]
    if "repeat" in info:
        details.append("repeat %s" % info["repeat"])
    lines = ["%s: %s%s" % (name, folder, " (%s)" % ", ".join(details) if details else "")]
    ended = _how_it_ended(info)
    if ended:
        lines.append("  %s" % ended)
    skewed = run.skewed_runs()
    if skewed:
        lines.append(
            "  %d program run%s had a busy machine (see run-info.txt): %s"
            % (len(skewed), "" if len(skewed) == 1 else "s", ", ".join(skewed))
        )
    return lines


def same_machine(old: dict[str, str], new: dict[str, str]) -> Optional[dict[str, str]]:
    """The machine both runs came from, by the identity the history knows
    a machine by; None when they came from two or it is not said."""
    machine = {key: old.get(key) for key in history_store.IDENTITY}
    if None in machine.values() or any(new.get(key) != value for key, value in machine.items()):
        return None
    return machine


def calibration_of(
    history: str, machine: dict[str, str]
) -> tuple[list[str], Optional[dict[str, Any]], dict[tuple, paired.LayoutPrior]]:
    """The lines on the machine's latest calibration, its entry for the
    JSON, and what it measured code layout to add to each cell
    (calibration.layout_priors); nothing when the history holds none."""
    try:
        found = calibration.of_machine(history, machine)
    except history_store.HistoryError as error:
        return ["calibration: not read from the history: %s" % error], None, {}
    if found is None:
        return [], None, {}
    entry = {
        key: found[key]
        for key in (
            "started",
            "runs_per_side",
            "rule",
            "alpha",
            "threshold",
            "fdr",
            "judged",
            "marked",
            "folder",
            "layouts",
        )
    }
    entry["false_alarm_rate"] = found["marked"] / found["judged"] if found["judged"] else None
    entry["history"] = history_address.shown(history)
    return (
        ["calibration: %s" % calibration.summary_line(found)],
        entry,
        calibration.layout_priors(found),
    )


def write_json(path: str, document: dict[str, Any]) -> None:
    try:
        with open(path, "w", encoding="utf-8") as out:
            json.dump(document, out, ensure_ascii=False, indent=1)
            out.write("\n")
    except OSError as error:
        raise runfolder.FolderError("cannot write %s: %s" % (path, error.strerror)) from None


def _run(options: argparse.Namespace) -> int:
    priors: dict[tuple, paired.LayoutPrior] = {}
    if options.variants is not None:
        if options.folders:
            raise arguments.UsageError("--variants takes one results folder and no OLD NEW")
        run = runfolder.read(options.variants)
        cells = run.cells
        groups = comparison.compare_variants(
            cells, dict(run.info), options.alpha, options.threshold
        )
        comparisons = [entry for group in groups for entry in group.comparisons]
        out = describe("results", options.variants, run)
        out.append(
            "ratio of each variant's median microseconds per sort to the first "
            "variant's (below 1: that variant is faster)"
        )
        notes = comparison.judgement_notes([("run", cells)], comparisons)
        if not groups:
            notes.append("No element type was measured by more than one variant.")
        document = {"mode": "variants", "results": options.variants}
    else:
        if len(options.folders) != 2:
            raise arguments.UsageError(
                "needs two results folders, OLD and NEW, or --variants RESULTS"
            )
        old_folder, new_folder = options.folders
        old_run, new_run = runfolder.read(old_folder), runfolder.read(new_folder)
        old_cells, new_cells = old_run.cells, new_run.cells
        old_runner, new_runner = comparison.runner_of(old_cells), comparison.runner_of(new_cells)
        if old_runner != new_runner:
            raise runfolder.FolderError(
                "%s is a run of %s, %s of %s: their cells do not match"
                % (old_folder, old_runner, new_folder, new_runner)
            )
        comparisons = comparison.compare(old_cells, new_cells, options.alpha, options.threshold)
        groups = comparison.groups_of_runs(comparisons)
        out = describe("old", old_folder, old_run) + describe("new", new_folder, new_run)
        if not options.paired:
            out.append(
                "Two separate runs: whatever drifted on the machine between them is "
                "not told apart from the change (scripts/bench --against REV runs both "
                "revisions in one sitting, paired)"
            )
        machine = same_machine(dict(old_run.info), dict(new_run.info))
        calibrated = None
        if machine is not None:
            near = new_folder if os.path.isdir(new_folder) else os.path.dirname(new_folder)
            # Where the run's command added it by default: beside its folder.
            said, calibrated, priors = calibration_of(
                arguments.history_path(os.path.dirname(os.path.abspath(near)), options.history),
                machine,
            )
            out.extend(said)
        out.append("ratio new/old of the median microseconds per sort (below 1: new is faster)")
        notes = comparison.judgement_notes(
            [("old run", old_cells), ("new run", new_cells)], comparisons
        )
        document = {"mode": "runs", "old": old_folder, "new": new_folder, "calibration": calibrated}

    families: list[comparison.Family] = []
    if options.paired:
        if options.variants is not None:
            raise arguments.UsageError("--paired compares the two sides of one run, not --variants")
        level = options.fdr if options.fdr is not None else options.alpha
        margin = options.detect if options.detect is not None else options.threshold
        families = comparison.judge_paired(comparisons, level, margin, priors=priors)
        rule = "paired, families first"
        out.append(
            "Paired: each round ran the two sides next to each other; per cell the "
            "log-ratios of its pairs, the exact Wilcoxon signed-rank test and the "
            "Hodges-Lehmann change with its interval. Families (an algorithm's cells "
            "in one program) by Benjamini-Hochberg at %.3g, then the cells of those that "
            'moved at %.3g times the share of families that moved. "+" slower, "-" '
            'faster, "=" unchanged (interval at %.3g%% within %g%% either way), "?" '
            "undecided" % (level, level, 100 * (1 - 2 * level), margin * 100)
        )
    elif options.detect is not None:
        raise arguments.UsageError("--detect goes with --paired")
    elif options.fdr is None:
        rule = "per-cell Mann-Whitney U"
        out.append(
            '"+" slower, "-" faster: Mann-Whitney U p < %g and the medians %g%% or more '
            "apart" % (options.alpha, options.threshold * 100)
        )
    else:
        rule = "Benjamini-Hochberg"
        comparison.control_fdr(comparisons, options.fdr, options.threshold)
        out.append(
            '"+" slower, "-" faster: Benjamini-Hochberg at false-discovery rate %g over '
            "the %d judged cells (Mann-Whitney U p-values) and the medians %g%% or more "
            "apart"
            % (
                options.fdr,
                sum(1 for entry in comparisons if entry.judged),
                options.threshold * 100,
            )
        )
    layered = any(entry.old_layouts or entry.new_layouts for entry in comparisons)
    if layered and options.paired:
        out.append(
            "Code layouts: what the layouts add to a cell's log-ratio (the variance "
            "between them beyond their pairs' own) goes into its test and interval"
        )
    if priors and options.paired:
        out.append(
            "Code layout, as the machine's calibration measured it in %d cells: what it "
            "adds to a cell's log-ratio goes into its test and interval, pooled with "
            "what the run's own layouts show" % len(priors)
        )
    if layered and not options.paired:
        out.append(
            "Code layouts: a change no larger than the spread between the medians of "
            'one side\'s own layouts is not marked; "%s" marks it, and a cell whose '
            "layouts of one side would be marked against each other: layout alone "
            "moves it" % comparison.LAYOUT_MARK
        )
    out.extend(notes)
    out.append("")
    out.extend(format_table(groups))
    compared = [entry for entry in comparisons if entry.ratio is not None]
    marked = [entry for entry in compared if entry.marked]
    slower = sum(1 for entry in marked if entry.marked == "slower")
    moved = [entry for entry in compared if entry.layout_moved]
    if moved:
        out.append("Moved by layout alone (not marked):")
        out.extend("  " + _moved_line(entry) for entry in moved)
        out.append("")
    out.append(
        "%d cells compared, %d marked: %d faster, %d slower%s%s"
        % (
            len(compared),
            len(marked),
            len(marked) - slower,
            slower,
            "; %d moved by layout alone" % len(moved) if layered else "",
            "; %d unchanged, %d undecided"
            % (
                sum(1 for entry in compared if entry.verdict == paired.UNCHANGED),
                sum(1 for entry in compared if entry.verdict == paired.UNDECIDED),
            )
            if options.paired
            else "",
        )
    )
    if families:
        out[:0] = [comparison.family_line(family) for family in families] + [""]
    if options.json:
        if layered:
            document["layout_rule"] = (
                "marked only where the ratio of the sides' medians "
                "moves further from 1 than the spread between the "
                "medians of one side's layouts"
            )
        if options.paired:
            document.update(
                paired=True,
                margin=margin,
                level=level,
                families=[comparison.family_json(family) for family in families],
            )
        document.update(
            rule=rule,
            alpha=options.alpha,
            fdr=options.fdr,
            threshold=options.threshold,
            min_runs=stats.MIN_RUNS,
            judged=any(entry.judged for entry in comparisons),
            groups=[comparison.group_json(group) for group in groups],
            cells=[comparison.comparison_json(entry) for entry in comparisons],
        )
        write_json(options.json, document)
    sys.stdout.write("\n".join(out) + "\n")
    return EXIT_SLOWER if options.fail_on_slower and slower else 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    _, argv = arguments.start(argv, modes=())
    try:
        return _run(make_parser().parse_args(argv))
    except arguments.UsageError as error:
        return arguments.usage_error(PROG, error)
    except runfolder.FolderError as error:
        sys.stderr.write("%s: %s\n" % (PROG, error))
        return EXIT_USAGE


if __name__ == "__main__":
    sys.exit(main())
