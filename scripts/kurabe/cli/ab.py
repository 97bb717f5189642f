"""scripts/bench --against REV: an A/B run. The revision is built in a
worktree of its own (run/against.py), and one run interleaves both sides'
programs, in an order shuffled each round by a recorded seed, so that the
machine's drift falls on both. The results folder holds every cell, the
other side's under PROGRAM@COMMIT, each side as a results.csv of its own
(against/ and working/), and the comparison of the two as compare prints
it (comparison.txt) and writes it (comparison.json)."""

import contextlib
import copy
import io
import os
import random
import sys

from ..data import results as results_module
from ..run import against, pipeline
from ..run.sources import BenchSource
from . import arguments, bench_options, compare

PROG = bench_options.PROG
AGAINST_SIDE = "against"
WORKING_SIDE = "working"
COMPARISON_TXT = "comparison.txt"
COMPARISON_JSON = "comparison.json"


def interleave(here: list[str], there: list[str]) -> list[str]:
    return [name for pair in zip(there, here) for name in pair]


def split_sides(cells, commit: str):
    """The other side's cells under their own programs' names, and this
    side's."""
    suffix = against.side_name("", commit)
    other, mine = [], []
    for cell in cells:
        if cell.program.endswith(suffix):
            renamed = copy.copy(cell)
            renamed.program = cell.program[:-len(suffix)]
            other.append(renamed)
        else:
            mine.append(cell)
    return other, mine


def bench_against(options: bench_options.Options, argv, selection) -> int:
    programs = [program.name for program in selection.programs]
    try:
        commit = against.resolve(options.against)
        targets = {line.split()[0]: line.split()[1:]
                   for line in bench_options.build_plan(selection)}
        other_bin = against.build(options.against, commit, targets)
    except against.AgainstError as error:
        sys.stderr.write("%s: %s\n" % (PROG, error))
        return arguments.EXIT_USAGE
    build, here, there = against.both_sides(selection.build, programs, other_bin, commit)
    plan = pipeline.Plan(build, interleave(here, there), options.results,
                         arguments.command_line(PROG, argv), options.repeat, options.switches,
                         selection.unbuilt, None, cpu=options.cpu, precision=options.precision,
                         max_seconds=options.max_seconds,
                         shuffle_seed=random.SystemRandom().randrange(1 << 31))
    try:
        run = pipeline.Run(plan, BenchSource)
    except OSError as error:
        sys.stderr.write("%s: cannot create the results folder: %s\n" % (PROG, error))
        return pipeline.EXIT_FAILED
    status = run.execute()
    if status == pipeline.EXIT_INTERRUPTED:
        return status
    sides = []
    for name, cells in zip((AGAINST_SIDE, WORKING_SIDE),
                           split_sides(run.counted_cells(), commit)):
        folder = os.path.join(run.folder, name)
        os.makedirs(folder, exist_ok=True)
        results_module.write_csv(os.path.join(folder, "results.csv"), cells,
                                 repeated=any(len(cell.runs) > 1 for cell in cells))
        sides.append(folder)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        compared = compare.main(sides + ["--json", os.path.join(run.folder, COMPARISON_JSON)]
                                + (["--fail-on-slower"] if options.fail_on_slower else []))
    with open(os.path.join(run.folder, COMPARISON_TXT), "w", encoding="utf-8") as out:
        out.write(printed.getvalue())
    sys.stdout.write("\n%s against %s (%s):\n%s" % (WORKING_SIDE, options.against,
                                                    commit[:against.SHORT], printed.getvalue()))
    return compared if compared else status
