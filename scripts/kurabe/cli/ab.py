"""scripts/bench --against REV and scripts/lab --against REV: an A/B run.
The revision is built in a worktree of its own (run/against.py), and one
run interleaves both sides' programs, in an order shuffled each round by a
recorded seed, so that the machine's drift falls on both. The other side's
programs run as PROGRAM@COMMIT; the results folder holds every cell under
its program's own name with its side ("against" or "working"), each side
as a results.csv of its own (against/ and working/), and the comparison of
the two as compare prints it (comparison.txt) and writes it
(comparison.json)."""

import contextlib
import copy
import dataclasses
import io
import json
import os
import random
import shutil
import sys
from typing import Callable

from ..data import results as results_module
from ..data import runfolder
from ..run import against, pipeline
from . import arguments, compare

AGAINST_SIDE = "against"
WORKING_SIDE = "working"
COMPARISON_TXT = "comparison.txt"
COMPARISON_JSON = "comparison.json"


def interleave(here: list[str], there: list[str]) -> list[str]:
    return [name for pair in zip(there, here) for name in pair]


def with_sides(cells, commit: str) -> list[results_module.Cell]:
    """The cells with their side, each under its own program's name; the
    name the other side's program ran under is kept for its usage."""
    suffix = against.side_name("", commit)
    sided = []
    for cell in cells:
        marked = copy.copy(cell)
        if cell.program.endswith(suffix):
            marked.program, marked.ran_as = cell.program[:-len(suffix)], cell.program
            marked.side = AGAINST_SIDE
        else:
            marked.side = WORKING_SIDE
        sided.append(marked)
    return sided


def write_sided(run: pipeline.Run, cells: list[results_module.Cell]) -> None:
    """The run's results.csv and results.json again, each cell under its
    own program's name with its side."""
    results_module.write_csv(run.csv_path, cells, run.repeated, run.usage, run.source.kind)
    with open(run.json_path, encoding="utf-8") as source:
        document = json.load(source)
    results_module.write_json(run.json_path, document["context"], document["program_runs"],
                              cells, document["kind"])


def run_against(prog: str, plan: pipeline.Plan, source: Callable[[pipeline.Plan],
                                                                pipeline.Source],
                revision: str, fail_on_slower: bool, targets: dict[str, list[str]]) -> int:
    """The A/B run of a plan made for the working tree alone: the revision's
    targets (per preset) built, then the plan's programs of both sides
    run interleaved; the exit status."""
    try:
        commit = against.resolve(revision)
        other_bin = against.build(revision, commit, targets)
    except against.AgainstError as error:
        sys.stderr.write("%s: %s\n" % (prog, error))
        return arguments.EXIT_USAGE
    build, here, there = against.both_sides(plan.build, plan.programs, other_bin, commit,
                                            plan.paths)
    history = plan.history
    # Not added to the history: its cells are two revisions' at once.
    plan = dataclasses.replace(plan, build=build, programs=interleave(here, there),
                               history=None, paths={},
                               shuffle_seed=random.SystemRandom().randrange(1 << 31))
    run = pipeline.begin(prog, plan, source)
    if isinstance(run, int):
        return run
    status = run.execute()
    if status == pipeline.EXIT_INTERRUPTED:
        return status
    cells = with_sides(run.counted_cells(), commit)
    write_sided(run, cells)
    sides = []
    for name in (AGAINST_SIDE, WORKING_SIDE):
        folder = os.path.join(run.folder, name)
        os.makedirs(folder, exist_ok=True)
        results_module.write_csv(os.path.join(folder, runfolder.RESULTS_CSV),
                                 [cell for cell in cells if cell.side == name], run.repeated,
                                 run.usage, run.source.kind)
        # The machine and settings of both sides, for compare to describe.
        shutil.copy(run.info_path, folder)
        sides.append(folder)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        compared = compare.main(sides + ["--json", os.path.join(run.folder, COMPARISON_JSON)]
                                + (["--history", history] if history else [])
                                + (["--fail-on-slower"] if fail_on_slower else []))
    with open(os.path.join(run.folder, COMPARISON_TXT), "w", encoding="utf-8") as out:
        out.write(printed.getvalue())
    sys.stdout.write("\n%s against %s (%s):\n%s" % (WORKING_SIDE, revision,
                                                    commit[:against.SHORT], printed.getvalue()))
    return compared if compared else status
