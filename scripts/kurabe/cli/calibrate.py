"""The calibrate command: an A/A experiment on this machine. It runs the
chosen report programs 2N times, as scripts/bench --repeat 2N would, takes
the odd runs as one side and the even runs as the other, and compares them
as scripts/compare does: the share of cells marked is the false-alarm rate
of the settings, and per algorithm and count it gives the smallest change
they would find four times in five. It runs the programs already built
(scripts/bench builds them; KURABE_BIN_DIR picks another folder).

With --detect PCT it calibrates the paired A/B run of scripts/bench
--against --detect instead: the programs against themselves, and with
--plant against builds of the working tree with a slowdown of known size
planted in one algorithm, one run per size; what each found is the
machine's power curve (data/power.py).

    python3 -m kurabe.cli.calibrate [--runs N] [--alpha P] [--threshold PCT] [--fdr Q]
                                    [--layouts N] [BENCH OPTIONS AND SWITCHES...]
    python3 -m kurabe.cli.calibrate --detect PCT [--plant ALGORITHM:PCT[,PCT...]]
                                    [--max-minutes M] [--fdr Q] [--duet] [BENCH OPTIONS...]

The calibration is added to the history (--history, as for bench), where
report.html and scripts/compare find it for runs of the same machine.
Exit status: 0; 1 when a program failed or the history could not be
written; 2 for a usage error or a history that cannot be used at all; 130
after Ctrl-C.
"""

import argparse
import dataclasses
import datetime
import json
import os
import random
import sys
import time
from collections import OrderedDict
from typing import Optional, Sequence

from ..data import calibration, history_address, history_store, power, sides, stats, variants
from ..present import display
from ..run import against, pipeline
from ..run.sources import BenchSource
from . import ab, arguments, bench_options, compare

PROG = "scripts/calibrate"
DEFAULT_RUNS = 10


def make_parser() -> argparse.ArgumentParser:
    parser = arguments.Parser(
        prog=PROG,
        allow_abbrev=False,
        description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument(
        "--runs",
        metavar="N",
        type=arguments.repeat_count,
        default=DEFAULT_RUNS,
        help="runs a side (default %d); the programs run twice as often" % DEFAULT_RUNS,
    )
    compare.add_judgement_options(parser)
    parser.add_argument(
        "--layouts",
        metavar="N",
        type=arguments.layout_count,
        default=1,
        help="build the programs N times with their code at other addresses "
        "and run them all, so that the rate is that of an A/B run with "
        "--layouts N (default 1)",
    )
    parser.add_argument(
        "--detect",
        metavar="PCT",
        type=arguments.percentage,
        help="calibrate an A/B run with --detect PCT instead: the programs "
        "against themselves in paired rounds, as scripts/bench --against "
        "--detect runs them; the share of cells marked and of cells "
        "unchanged",
    )
    parser.add_argument(
        "--plant",
        metavar="ALGORITHM:PCT[,PCT...]",
        type=plant_sizes,
        help="with --detect, also build the programs with a slowdown of PCT "
        "percent of ALGORITHM's own time planted in it, for each PCT, "
        "and run each against the programs as built: the share of its "
        "cells and families found, and the false alarms elsewhere",
    )
    parser.add_argument(
        "--max-minutes",
        metavar="M",
        type=arguments.minutes,
        dest="max_seconds",
        help="with --detect, start no further round of a run after M minutes "
        "(default %d)" % sides.DETECT_MINUTES,
    )
    parser.add_argument(
        "--duet",
        action="store_true",
        help="with --detect, run the two sides of each pair at the same time, "
        "each kept on a CPU of its own, as scripts/bench --against --duet does",
    )
    return parser


def plant_sizes(text: str) -> tuple[str, list[float]]:
    """ALGORITHM:PCT[,PCT...] as the algorithm's id and the sizes as
    fractions."""
    algorithm, _, sizes = text.partition(":")
    try:
        fractions = [float(size) / 100.0 for size in sizes.split(",")]
    except ValueError:
        fractions = []
    if not algorithm or not fractions or not all(0.0 < size < 10.0 for size in fractions):
        raise argparse.ArgumentTypeError(
            "needs ALGORITHM:PCT[,PCT...], percentages above 0, not %r" % text
        )
    return algorithm, fractions


# The name the programs as built run under beside a planted build, and
# beside themselves in an A/A run.
AS_BUILT = "as-built"


def detect_runs(
    own: argparse.Namespace,
    options: bench_options.Options,
    selection: bench_options.Selection,
    history: str,
    argv: Sequence[str],
) -> int:
    """The A/A run of --detect, or with --plant one A/B run per planted
    size; the power report in a folder of its own. The exit status."""
    programs = [program.name for program in selection.programs]
    algorithm, sizes = own.plant or (None, [])
    if algorithm is not None and algorithm not in {
        entry.id for entry in selection.build.algorithms
    }:
        raise arguments.UsageError("--plant: no algorithm %s in the programs chosen" % algorithm)
    rows = []

    # The other side of a planted build is the same code planted with a
    # slowdown of none: the spin's code moves the rest of the program, and
    # reading the clock twice a sort costs the tiny cells time, on both
    # sides alike; what differs is the slowdown alone. What layout alone
    # moves is --layouts's to measure.
    def planted(size: float) -> Optional[str]:
        """The folder of the programs with size planted; None, said, when
        they do not build."""
        plant = "%s:%g" % (algorithm, size * 100)
        sys.stderr.write("building the programs with %s planted\n" % plant)
        try:
            return against.build_plant(plant, bench_options.build_targets(selection))
        except against.AgainstError as error:
            sys.stderr.write("%s: %s\n" % (PROG, error))
            return None

    calibrated = ab.calibration_for(history)
    baseline = selection.build.bin_dir if algorithm is None else planted(0.0)
    if baseline is None:
        return arguments.EXIT_USAGE
    for size in sizes or [None]:
        if size is None:
            working = selection.build.bin_dir
            said = "the same programs (A/A)"
        else:
            working = planted(size)
            if working is None:
                return arguments.EXIT_USAGE
            said = "the same programs with a slowdown of 0%% planted (%s:0)" % algorithm
        plan = pipeline.Plan(
            selection.build,
            programs,
            options.results,
            arguments.command_line(PROG, argv),
            sides.DETECT_MAX_ROUNDS,
            options.switches,
            selection.unbuilt,
            history,
            cpu=options.cpu,
            max_seconds=own.max_seconds or sides.DETECT_MINUTES * 60.0,
        )
        started = time.monotonic()
        status, folder = ab.run_sides(
            PROG,
            plan,
            BenchSource,
            AS_BUILT,
            {("", 0): working, (AS_BUILT, 0): baseline},
            {
                sides.AGAINST: AS_BUILT if algorithm is None else "planted 0%",
                sides.WORKING: "planted %g%%" % (size * 100)
                if size is not None
                else AS_BUILT + "-again",
            },
            said,
            detect=own.detect,
            fdr=own.fdr,
            duet=own.duet,
            calibrated=calibrated,
        )
        minutes = (time.monotonic() - started) / 60.0
        if status == pipeline.EXIT_INTERRUPTED or folder is None:
            return status
        with open(os.path.join(folder, ab.COMPARISON_JSON), encoding="utf-8") as source:
            compared = json.load(source)
        with open(os.path.join(folder, ab.DETECTION_JSON), encoding="utf-8") as source:
            detected = json.load(source)
        rows.append(power.row(size, algorithm, folder, minutes, compared, detected))
    folder = pipeline.create_results_folder(options.results, datetime.datetime.now().astimezone())
    text = power.lines(algorithm, own.detect, rows)
    with open(os.path.join(folder, power.POWER_TXT), "w", encoding="utf-8") as out:
        out.write("\n".join(text) + "\n")
    document = power.as_json(algorithm, own.detect, rows)
    with open(os.path.join(folder, power.POWER_JSON), "w", encoding="utf-8") as out:
        json.dump(document, out, ensure_ascii=False, indent=1)
        out.write("\n")
    sys.stdout.write("\n" + "\n".join(text) + "\nPower: %s\n" % folder)
    try:
        sys.stdout.write(power.record(rows[0].folder, history, document) + "\n")
    except history_store.HistoryError as error:
        sys.stdout.write(
            "history error: the power curve in %s not added to %s: %s\n"
            % (folder, history_address.shown(history), error)
        )
        return (
            pipeline.EXIT_HISTORY_UNAVAILABLE
            if isinstance(error, history_store.HistoryUnavailable)
            else pipeline.EXIT_FAILED
        )
    return 0


def lines(result: calibration.Calibration, runs: int) -> list[str]:
    judged, marked = result.judged, result.marked
    out = [
        "A/A calibration: %d runs a side, the odd runs against the even ones" % runs,
        "rule: %s%s, medians %g%% or more apart"
        % (
            result.rule,
            " at false-discovery rate %g" % result.fdr
            if result.fdr is not None
            else " p < %g" % result.alpha,
            result.threshold * 100,
        ),
    ]
    if not judged:
        out.append("No cell has %d measured runs a side: nothing could be judged." % stats.MIN_RUNS)
        return out
    out.append(
        "False alarms: %d of %d cells marked (%.1f%%)"
        % (len(marked), len(judged), 100.0 * len(marked) / len(judged))
    )
    layouts = calibration.layout_line(
        result.layouts, [result.layout_variance(entry) for entry in judged]
    )
    if layouts:
        out.append(layouts[0].upper() + layouts[1:])
    out.append("")
    out.append("Smallest change found four times in five, in %, per algorithm and count:")
    by_program: OrderedDict[str, OrderedDict[str, dict[int, str]]] = OrderedDict()
    for entry in judged:
        change = result.detectable(entry)
        by_program.setdefault(entry.program, OrderedDict()).setdefault(
            entry.sample.display_label, {}
        )[entry.count] = ("" if change is None else "%.1f" % (change * 100))
    for program, rows in by_program.items():
        counts = sorted({count for row in rows.values() for count in row})
        width = max(display.width(label) for label in rows)
        out.append(program)
        out.append(" " * (width + 1) + "".join("%9d" % count for count in counts))
        for label, row in rows.items():
            out.append(
                (
                    display.ljust(label, width)
                    + " "
                    + "".join("%9s" % row.get(count, "") for count in counts)
                ).rstrip()
            )
    return out


def main(argv: Optional[Sequence[str]] = None) -> int:
    _, argv = arguments.start(argv, modes=())
    try:
        own, rest = make_parser().parse_known_args(argv)
        options = bench_options.parse_arguments(rest)
        if options.repeat != 1 or options.precision is not None:
            raise arguments.UsageError("--repeat: the runs are set by --runs")
        build = variants.load()
        selection = bench_options.select(options, build, variants.read_presets())
    except arguments.UsageError as error:
        return arguments.usage_error(PROG, error)
    except variants.BuildInfoError as error:
        sys.stderr.write("%s: %s\n" % (PROG, error))
        return pipeline.EXIT_FAILED
    # The run is not added to the history, half of its runs not being a side
    # of their own; its calibration is, after it.
    history = arguments.history_path(options.results, options.history)
    if own.detect is not None or own.plant or own.max_seconds is not None or own.duet:
        try:
            if own.detect is None:
                raise arguments.UsageError("--plant, --max-minutes and --duet go with --detect")
            if own.duet:
                arguments.check_duet(options.cpu)
            if own.layouts > 1 or own.runs != DEFAULT_RUNS:
                raise arguments.UsageError(
                    "--detect plans the rounds itself: no --runs or --layouts"
                )
            return detect_runs(own, options, selection, history, argv)
        except arguments.UsageError as error:
            return arguments.usage_error(PROG, error)
    programs = [program.name for program in selection.programs]
    plan = pipeline.Plan(
        selection.build,
        programs,
        options.results,
        arguments.command_line(PROG, argv),
        own.runs * 2,
        options.switches,
        selection.unbuilt,
        None,
        cpu=options.cpu,
    )
    if own.layouts > 1:
        bins = {("", 0): selection.build.bin_dir}
        layout_seed = random.SystemRandom().randrange(1 << 31)
        layout_flags = sides.draw_layouts(own.layouts, layout_seed)
        try:
            for layout, flags in enumerate(layout_flags[1:], start=1):
                sys.stderr.write("building layout %d (%s)\n" % (layout, flags))
                bins[("", layout)] = against.build_layout(
                    "the working tree",
                    variants.REPO_ROOT,
                    "",
                    flags,
                    bench_options.build_targets(selection),
                )
        except against.AgainstError as error:
            sys.stderr.write("%s: %s\n" % (PROG, error))
            return arguments.EXIT_USAGE
        build, names = against.both_sides(selection.build, programs, "", bins)
        head, dirty = against.head()
        plan = dataclasses.replace(
            plan,
            build=build,
            programs=names,
            shuffle_seed=random.SystemRandom().randrange(1 << 31),
            revisions={sides.WORKING: sides.working_revision(head, dirty, "")},
            layouts=own.layouts,
            layout_flags=layout_flags,
            layout_seed=layout_seed,
        )
    run = pipeline.begin(PROG, plan, BenchSource)
    if isinstance(run, int):
        return run
    status = run.execute()
    if status == pipeline.EXIT_INTERRUPTED:
        return status
    result = calibration.calibrate(
        run.counted_cells(), own.alpha, own.threshold, own.fdr, own.layouts
    )
    text = lines(result, own.runs)
    with open(os.path.join(run.folder, calibration.CALIBRATION_TXT), "w", encoding="utf-8") as out:
        out.write("\n".join(text) + "\n")
    document = calibration.as_json(result, own.runs)
    with open(os.path.join(run.folder, calibration.CALIBRATION_JSON), "w", encoding="utf-8") as out:
        json.dump(document, out, ensure_ascii=False, indent=1)
        out.write("\n")
    sys.stdout.write("\n" + "\n".join(text) + "\n")
    try:
        sys.stdout.write(calibration.record(run.folder, history, document) + "\n")
    except history_store.HistoryError as error:
        sys.stdout.write(
            "history error: the calibration in %s not added to %s: %s\n"
            % (run.folder, history_address.shown(history), error)
        )
        return (
            pipeline.EXIT_HISTORY_UNAVAILABLE
            if isinstance(error, history_store.HistoryUnavailable)
            else pipeline.EXIT_FAILED
        )
    return status


if __name__ == "__main__":
    sys.exit(main())
