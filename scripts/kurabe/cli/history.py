"""The history command: lists the runs of the history database, imports
results folders, merges other machines' history files, names what changed
in a run or the change points of every cell's series, follows one cell
across the runs, writes report.html again with the changes the history
knows, and publishes the whole history as a static site.

    python3 -m kurabe.cli.history [--history PATH] COMMAND ...

Exit status: 0; 1 when a folder could not be imported or reported, a
chart not drawn or a site not written; 2 for a usage error or a database
that cannot be used.
"""

import argparse
import os
import sys
from collections import OrderedDict
from typing import Any, Optional, Sequence

from ..data import (
    changepoints,
    comparison,
    history_address,
    history_postgres,
    history_series,
    history_store,
    number_format,
    runfolder,
    safety,
    stats,
    variants,
)
from ..data.history_changes import (
    UnitChanges,
    count_sentence,
    safety_changes,
    safety_lines,
    unit_changes,
)
from ..data.history_store import History, HistoryError
from ..present import display, gnuplot, history_chart, history_site, htmlreport
from . import arguments

DESCRIPTION = """\
The history of benchmark runs, in an SQLite file or on a PostgreSQL server
(--history postgresql://USER@HOST/DATABASE, or KURABE_HISTORY): scripts/bench,
scripts/lab and scripts/safety add every run to it when the run ends;
import adds results folders made before, merge the runs of other
histories, either way between files and a server. "changes" names the
cells of a run that changed against the previous comparable run (same
machine, same program or lab matrix, same compiler and library), with the
test and threshold of scripts/compare, or the cases of a safety table
whose outcome changed since the previous one on the machine; "changes
--series" the change points of every cell's series over the runs, per
machine and toolchain; "machines" lists what the history knows of each
machine; "site" writes the whole history as a static site."""

EPILOG = """\
Exit status: 0; 1 when a folder could not be imported or reported, a
chart not drawn or a site not written;
2 for a usage error or a database that cannot be used."""

EXIT_FAILED = 1
EXIT_USAGE = arguments.EXIT_USAGE
PROG = "scripts/history"


def default_path() -> str:
    return os.path.join(variants.REPO_ROOT, "results", "history.sqlite")


def make_parser() -> argparse.ArgumentParser:
    common = arguments.Parser(add_help=False)
    common.add_argument(
        "--history",
        metavar="PATH|ADDRESS",
        default=argparse.SUPPRESS,
        help="the history database: a file, or a PostgreSQL server's "
        "postgresql:// address (default: $KURABE_HISTORY, else "
        "results/history.sqlite)",
    )
    parser = arguments.Parser(
        prog=PROG,
        allow_abbrev=False,
        description=DESCRIPTION,
        epilog=EPILOG,
        parents=[common],
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    commands = parser.add_subparsers(
        dest="command", metavar="COMMAND", required=True, parser_class=arguments.Parser
    )
    listing = commands.add_parser("list", parents=[common], help="list the runs, oldest first")
    listing.add_argument("--kind", help="only runs of this kind (bench, lab, safety)")
    commands.add_parser(
        "machines",
        parents=[common],
        help="the machines, each as the history knows it: CPU, memory, "
        "kernel and the toolchains its runs were built with",
    )
    adding = commands.add_parser("import", parents=[common], help="add results folders")
    adding.add_argument("folders", nargs="+", metavar="DIR")
    changes = commands.add_parser(
        "changes",
        parents=[common],
        help="the cells of a run (the latest by default) that changed against the previous "
        "comparable run, or the outcomes of a safety table",
    )
    changes.add_argument(
        "run", nargs="?", type=int, metavar="RUN", help="the run's number in the list"
    )
    changes.add_argument(
        "--threshold",
        metavar="PCT",
        type=arguments.percentage,
        default=stats.DEFAULT_THRESHOLD,
        help="smallest change of the median that counts (default %g)"
        % (stats.DEFAULT_THRESHOLD * 100),
    )
    changes.add_argument(
        "--alpha",
        metavar="P",
        type=arguments.probability,
        help="significance level of the rank test (default %g), or with "
        "--series the chance that a series without a change shows one "
        "(default %g)" % (stats.DEFAULT_ALPHA, changepoints.ALPHA),
    )
    changes.add_argument(
        "--all", action="store_true", help="list every compared cell, not only the changed ones"
    )
    changes.add_argument(
        "--series",
        action="store_true",
        help="the change points of every cell's series over the runs, per "
        "machine and toolchain, newest first (with RUN: those at that "
        "run)",
    )
    trend = commands.add_parser(
        "trend", parents=[common], help="one cell across the runs, as a table and a chart"
    )
    trend.add_argument("--program", help="program name, e.g. kurabe-double-a")
    trend.add_argument(
        "--algorithm", required=True, help="algorithm id (std_sort) or label as the report has it"
    )
    trend.add_argument("--count", required=True, type=int, help="element count")
    trend.add_argument("--element-type", help="element type, for a lab program")
    trend.add_argument("--pattern", help="input pattern, for a lab cell")
    trend.add_argument(
        "--threads", type=int, help="thread count, for a parallel contender's lab cell"
    )
    trend.add_argument("--variant", help="toolchain variant letter")
    trend.add_argument("--host", help="only runs of this machine")
    trend.add_argument(
        "--chart", metavar="FILE", help="also draw the chart into FILE (.svg or .png)"
    )
    report = commands.add_parser(
        "report",
        parents=[common],
        help="write report.html again in results folders, with the changes this history knows",
    )
    report.add_argument("folders", nargs="+", metavar="DIR")
    site = commands.add_parser(
        "site",
        parents=[common],
        help="write the history as a static site into DIR: the "
        "machines, the latest runs, the change points, every "
        "cell's series as a chart, the safety tables over time and "
        "the calibrations; only what changed is written again",
    )
    site.add_argument("folder", metavar="DIR")
    merge = commands.add_parser(
        "merge",
        parents=[common],
        help="add the runs of other history files, each with its machine",
    )
    merge.add_argument("sources", nargs="+", metavar="SOURCE")
    return parser


def _list(history: History, options) -> list[str]:
    runs = history.runs(options.kind)
    if not runs:
        return ["%s holds no runs." % history.path]
    lines = [
        "%4s  %-25s  %-6s  %-12s  %-20s  %6s  %5s  %s"
        % ("run", "started", "kind", "machine", "status", "repeat", "cells", "folder")
    ]
    for run in runs:
        status = run["status"] + (
            " (interrupted)"
            if run["interrupted"] and not run["status"].startswith("interrupted")
            else ""
        )
        lines.append(
            "%4d  %-25s  %-6s  %-12s  %-20s  %6d  %5d  %s"
            % (
                run["id"],
                run["started"],
                run["kind"],
                run["host"],
                status if len(status) <= 20 else status[:17] + "...",
                run["repeat"],
                run["cells"] + run["outcomes"],
                run["folder"],
            )
        )
    return lines


def _machines(history: History) -> list[str]:
    machines = history.machines()
    if not machines:
        return ["%s holds no runs." % history.path]
    lines = []
    for machine in machines:
        lines += [
            "machine %d: %s" % (machine["id"], machine["host"]),
            "  CPU: %s, %s CPUs, %s memory" % (machine["cpu"], machine["cpus"], machine["memory"]),
            "  kernel: %s; %s" % (machine["kernel"], machine["os"]),
            "  runs: %d, started %s to %s" % (machine["runs"], machine["first"], machine["last"]),
        ]
        lines += [
            "  variant %s: %s (%d run%s)"
            % (variant, name or "toolchain not recorded", count, "" if count == 1 else "s")
            for variant, name, count in machine["toolchains"]
        ]
    return lines


def _import(path: str, folders: Sequence[str]) -> tuple[list[str], bool]:
    lines, ok = [], True
    for folder in folders:
        try:
            run = history_store.read_run(folder)
        except HistoryError as error:
            lines.append("not imported: %s" % error)
            ok = False
            continue
        with history_postgres.open_history(path) as history:
            with history.writing():
                run_id, added = history.add(run)
        lines.append(
            "%s: run %d%s" % (folder, run_id, "" if added else " was already there; nothing added")
        )
    return lines, ok


def changes_lines(
    history: History, run_id: int, found: Sequence[UnitChanges], every: bool = False
) -> list[str]:
    run = history.run(run_id)
    lines = [
        "run %d (%s, %s, machine %s, %s)"
        % (run["id"], run["started"], run["kind"], run["host"], run["status"])
    ]
    for entry in found:
        if entry.previous is None:
            lines.append("%s: no earlier comparable run on this machine" % entry.title)
            continue
        previous = entry.previous
        lines.append(
            "%s: against run %d (started %s%s): %s"
            % (
                entry.title,
                previous["id"],
                previous["started"],
                ", switches %s" % previous["switches"]
                if previous["switches"] != run["switches"]
                else "",
                count_sentence(entry),
            )
        )
        lines.extend("  " + note for note in entry.notes)
        shown = entry.comparisons if every else entry.marked
        shown = [item for item in shown if item.ratio is not None]
        if shown:
            width = max(display.width(item.sample.display_label) for item in shown)
            patterns = any(item.sample.pattern for item in shown)
            for item in shown:
                lines.append(
                    "  %s%s %12s  %12s -> %12s us  %.3f%s%s"
                    % (
                        display.ljust(item.sample.display_label, width),
                        "  %-12s" % item.sample.pattern if patterns else "",
                        number_format.count(item.count),
                        number_format.fixed(item.old.median),
                        number_format.fixed(item.new.median),
                        item.ratio,
                        comparison.MARKS[item.marked],
                        "  p=%.3g" % item.p_value if item.p_value is not None else "",
                    )
                )
    return lines


def run_label(run: dict[str, Any], found: history_series.Found) -> str:
    """ "run 12 (2026-01-05T10:00:00+00:00, kurabe 0123abcd45-dirty)"."""
    revision = found.revisions.get(run["id"])
    return "run %d (%s%s)" % (
        run["id"],
        run["started"],
        ", kurabe %s" % revision.label if revision is not None and revision.label else "",
    )


def series_lines(found: history_series.Found, run_id: Optional[int] = None) -> list[str]:
    changes = [
        change for change in found.changes if run_id is None or change.after.run_id == run_id
    ]
    lines = [
        "%d change point%s in %d series%s (E-divisive means, at most %g of series "
        "without a change show one)"
        % (
            len(changes),
            "" if len(changes) == 1 else "s",
            len(found.series),
            "" if run_id is None else " at run %d" % run_id,
            changepoints.ALPHA,
        )
    ]
    for change in changes:
        point = change.point
        lines += [
            "%s: %s %s (%s to %s), %d runs before against %d after"
            % (
                change.series.title,
                number_format.fixed(abs(point.change) * 100, 1) + "%",
                point.direction,
                number_format.fixed(point.low * 100, 1) + "%",
                number_format.fixed(point.high * 100, 1) + "%",
                point.before,
                point.after,
            ),
            "  machine %s, variant %s%s"
            % (
                change.series.host,
                change.series.variant,
                ": %s" % change.series.key.toolchain if change.series.key.toolchain else "",
            ),
            "  from %s" % run_label(found.runs[change.before.run_id], found),
            "  to   %s" % run_label(found.runs[change.after.run_id], found),
        ]
    return lines


def _trend(history: History, options) -> tuple[list[str], bool]:
    selection = {
        "program": options.program,
        "algorithm": options.algorithm,
        "count": options.count,
        "element_type": options.element_type,
        "pattern": options.pattern,
        "threads": options.threads,
        "variant": options.variant,
        "host": options.host,
    }
    found = history.trend(selection)
    if not found:
        raise HistoryError("no run measured such a cell")
    places = OrderedDict.fromkeys(
        (cell.program, cell.element_type, cell.pattern, cell.threads) for _, cell in found
    )
    if len(places) > 1 or len({run["id"] for run, _ in found}) != len(found):
        raise HistoryError(
            "the cell is measured in several places: %s; name one with --program, "
            "--element-type, --pattern or --threads"
            % ", ".join(
                "%s %s%s%s"
                % (
                    program,
                    element,
                    " %s" % pattern if pattern else "",
                    " ×%d" % threads if threads > 1 else "",
                )
                for program, element, pattern, threads in places
            )
        )
    first = next((cell.median for _, cell in found if cell.median), None)
    sample = found[-1][1]
    title = "%s, %s elements: %s%s" % (
        sample.display_label,
        number_format.count(sample.count),
        runfolder.unit_title(runfolder.unit_of(sample)),
        ", %s input" % sample.pattern if sample.pattern else "",
    )
    lines = [
        title,
        "%4s  %-25s  %-12s  %4s  %14s  %8s  %12s  %8s"
        % ("run", "started", "machine", "runs", "us per sort", "IQR %", "ns per elem", "vs first"),
    ]
    for run, cell in found:
        summary = cell.summary
        spread = number_format.fixed(cell.iqr_pct, 1) if summary and summary.runs > 1 else ""
        against_first = number_format.fixed(cell.median / first) if cell.median and first else ""
        lines.append(
            "%4d  %-25s  %-12s  %4d  %14s  %8s  %12s  %8s%s"
            % (
                run["id"],
                run["started"],
                run["host"],
                summary.runs if summary else 0,
                number_format.fixed(cell.median),
                spread,
                number_format.fixed(cell.ns_per_element),
                against_first,
                "  interrupted run" if run["interrupted"] else "",
            )
        )
    points = [
        (number, run, cell)
        for number, (run, cell) in enumerate(found, start=1)
        if cell.median is not None
    ]
    ok = True
    if points:
        chart = history_chart.TrendChart("trend", title, points)
        text, error = gnuplot.draw_one(chart, None, gnuplot.TEXT)
        lines.append("")
        lines.extend(text.rstrip("\n").split("\n") if text else ["(no chart: %s)" % error])
        if options.chart:
            _, error = gnuplot.draw_one(
                chart, options.chart, gnuplot.SVG if options.chart.endswith(".svg") else gnuplot.PNG
            )
            if error:
                lines.append("chart not drawn: %s" % error)
                ok = False
            else:
                lines.append("chart: %s" % options.chart)
    return lines, ok


def _report(path: str, folders: Sequence[str]) -> tuple[list[str], bool]:
    lines, ok = [], True
    for folder in folders:
        try:
            lines.append(htmlreport.write(folder, path if history_address.exists(path) else None))
        except htmlreport.ReportError as error:
            lines.append("no report: %s" % error)
            ok = False
    return lines, ok


def _merge(path: str, sources: Sequence[str]) -> list[str]:
    lines = []
    for source_path in sources:
        if history_address.same(source_path, path):
            raise HistoryError(
                "%s is the database merged into" % history_address.shown(source_path)
            )
        with history_postgres.open_history(source_path, create=False) as source:
            with history_postgres.open_history(path) as history:
                added, present = history.merge_from(source)
        lines.append(
            "%s: %d run%s added, %d already there"
            % (history_address.shown(source_path), added, "" if added == 1 else "s", present)
        )
    return lines


def main(argv: Optional[Sequence[str]] = None) -> int:
    _, argv = arguments.start(argv, modes=())
    try:
        options = make_parser().parse_args(argv)
    except arguments.UsageError as error:
        return arguments.usage_error(PROG, error)
    path = history_address.chosen(getattr(options, "history", None), default_path())
    ok = True
    try:
        if options.command == "import":
            lines, ok = _import(path, options.folders)
        elif options.command == "report":
            lines, ok = _report(path, options.folders)
        elif options.command == "merge":
            lines = _merge(path, options.sources)
        else:
            with history_postgres.open_history(path, create=False) as history:
                if options.command == "list":
                    lines = _list(history, options)
                elif options.command == "machines":
                    lines = _machines(history)
                elif options.command == "changes" and options.series:
                    lines = series_lines(
                        history_series.find(history, options.alpha or changepoints.ALPHA),
                        options.run,
                    )
                elif options.command == "changes":
                    options.alpha = options.alpha or stats.DEFAULT_ALPHA
                    run_id = options.run if options.run is not None else history.latest_run()
                    if history.run(run_id)["kind"] == safety.KIND:
                        lines = safety_lines(history, run_id, safety_changes(history, run_id))
                    else:
                        found = unit_changes(history, run_id, options.alpha, options.threshold)
                        lines = changes_lines(history, run_id, found, options.all)
                elif options.command == "site":
                    lines = history_site.publish(
                        history, options.folder, history_address.shown(path)
                    ).lines()
                else:
                    lines, ok = _trend(history, options)
    except HistoryError as error:
        sys.stderr.write("%s: %s\n" % (PROG, error))
        return EXIT_USAGE
    except history_site.SiteError as error:
        sys.stderr.write("%s: %s\n" % (PROG, error))
        return EXIT_FAILED
    sys.stdout.write("\n".join(lines) + "\n")
    return 0 if ok else EXIT_FAILED


if __name__ == "__main__":
    sys.exit(main())
