"""The lab command: runs the lab program of every built toolchain variant,
one after the other, and keeps the cells in a timestamped results folder
with the conventions of the bench command's.

    python3 -m kurabe.cli.lab [-h] [--variants NAME[,NAME...]] [--types NAME,...]
                              [--patterns NAME,...] [--sizes N,...] [--repeat N] [--seed S]
                              [--max-cell-seconds X] [--cell-limit SECONDS]
                              [--heatmap-size N] [--fastest-among report|contenders|all]
                              [--results DIR]
                              [--history PATH|ADDRESS] [--cpu N]
                              [--against REV [--fail-on-slower] [--layouts N]
                                             [--threshold PCT] [--fdr Q]]

--types, --patterns, --sizes, --repeat, --seed, --max-cell-seconds and
--cell-limit go to
every lab program as given, but for --repeat N, which makes N rounds of
two batches a cell (see data/labrounds.py); the first lab program checks
them before anything runs. Exit status: 0 when every cell that ran passed its checks,
1 when a cell failed, crashed, timed out or ran out of memory, a program was missing or failed,
or a chart, report.html or the history entry could not be written, 2 for a
usage error or a history that cannot be used at all, 130 after Ctrl-C.
"""

import dataclasses
import os
import random
import sys
from typing import Optional, Sequence

from ..data import variants
from ..run import pipeline
from ..run.sources import LabSource
from . import ab, arguments, lab_options

PROG = lab_options.PROG
LAB_TARGET = "kurabe_lab"


def main(argv: Optional[Sequence[str]] = None) -> int:
    checked = lab_options.check(argv)
    if isinstance(checked, int):
        return checked
    options, presets, argv = checked
    build = variants.load(target=LAB_TARGET)
    chosen, unbuilt = lab_options.choose(presets, build)
    program_arguments = options.program_arguments()
    for variant in chosen:
        problem = lab_options.check_with_program(
            os.path.join(build.bin_dir, variant.lab_program), program_arguments)
        if problem:
            return arguments.usage_error(PROG, problem, "options")
    history = arguments.history_path(options.results, options.history)
    plan = pipeline.Plan(variants.Build(build.bin_dir, tuple(chosen), tuple(unbuilt)),
                         [variant.lab_program for variant in chosen], options.results,
                         arguments.command_line(PROG, argv), options.repeat, program_arguments,
                         tuple(unbuilt), history, options.heatmap_size, options.cpu,
                         options.precision, options.max_seconds,
                         fastest_among=options.fastest_among)
    if options.repeat > 1:
        # Each round's programs, and the cells within each, in an order
        # shuffled by a recorded seed.
        plan = dataclasses.replace(plan, shuffle_seed=random.SystemRandom().randrange(1 << 31))
    if options.against is not None:
        # The target that builds a variant's lab program and its manifest.
        targets = {variant.preset.name: [LAB_TARGET] for variant in chosen}
        return ab.run_against(PROG, plan, LabSource, options.against, options.fail_on_slower,
                              targets, options.layouts, options.threshold,
                              options.fdr)
    return pipeline.start(PROG, plan, LabSource)


if __name__ == "__main__":
    sys.exit(main())
