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
                                             [--threshold PCT] [--fdr Q] [--detect PCT] [--duet]]
                              [--sort FILE.hpp:NAME[:stable]]

--types, --patterns, --sizes, --repeat, --seed, --max-cell-seconds and
--cell-limit go to
every lab program as given, but for --repeat N, which makes N rounds of
two batches a cell (see data/labrounds.py); the first lab program checks
them before anything runs. A run that asks for a library contender or
brings a user's sort (--sort) has the lab program built with them first;
a user's header that does not compile ends the run before anything runs,
with its first error and exit status 2. Exit status: 0 when every cell that
ran passed its checks, 1 when a cell failed, crashed, timed out or ran out
of memory, a program was missing or failed,
or a chart, report.html or the history entry could not be written, 2 for a
usage error or a history that cannot be used at all, 130 after Ctrl-C.
"""

import dataclasses
import os
import random
import sys
from typing import Optional, Sequence

from ..data import userdata, variants
from ..run import lab_builds, pipeline
from ..run.sources import LabSource
from . import ab, arguments, lab_options

PROG = lab_options.PROG
LAB_TARGET = "kurabe_lab"
# Where a user's data is written in the lab's form, once per file and
# column.
DATA_DIR = os.path.join(variants.REPO_ROOT, "build", "data")


def main(argv: Optional[Sequence[str]] = None) -> int:
    checked = lab_options.check(argv)
    if isinstance(checked, int):
        return checked
    options, presets, argv = checked
    try:
        data = [
            userdata.prepare(spec, DATA_DIR, options.data_type, userdata.available_memory())
            for spec in options.data
        ]
    except userdata.DataError as error:
        sys.stderr.write("%s: %s\n" % (PROG, error))
        return arguments.EXIT_USAGE
    build = variants.load(target=LAB_TARGET)
    chosen, unbuilt = lab_options.choose(presets, build)
    program_arguments = options.program_arguments()
    for data_set in data:
        program_arguments += ["--data", data_set.program_argument()]
    if data and options.sizes is None:
        program_arguments += [
            "--sizes",
            ",".join(str(size) for size in userdata.default_sizes([item.length for item in data])),
        ]
    own = [algorithm.id for algorithm in build.algorithms]
    taken = [sort.name for sort in options.sort if sort.name in own]
    if taken:
        return arguments.usage_error(
            PROG, "--sort: %s is already one of the lab's algorithms" % ", ".join(taken), "options"
        )
    wanted = lab_builds.LabBuild(
        tuple(options.sort), lab_builds.wants_contenders(options.algorithms, own, options.sort)
    )
    paths = {}
    for variant in chosen:
        try:
            path = lab_builds.build(variant, build.bin_dir, wanted)
        except lab_builds.BuildError as error:
            sys.stderr.write("%s: %s\n" % (PROG, error))
            return arguments.EXIT_USAGE
        if not wanted.default:
            paths[variant.lab_program] = path
        problem = lab_options.check_with_program(path, program_arguments)
        if problem:
            return arguments.usage_error(PROG, problem, "options")
    history = arguments.history_path(options.results, options.history)
    plan = pipeline.Plan(
        variants.Build(build.bin_dir, tuple(chosen), tuple(unbuilt)),
        [variant.lab_program for variant in chosen],
        options.results,
        arguments.command_line(PROG, argv),
        options.repeat,
        program_arguments,
        tuple(unbuilt),
        history,
        options.heatmap_size,
        options.cpu,
        options.precision,
        options.max_seconds,
        fastest_among=options.fastest_among,
        paths=paths,
        user_sorts=tuple(options.sort),
    )
    if options.repeat > 1:
        # Each round's programs, and the cells within each, in an order
        # shuffled by a recorded seed.
        plan = dataclasses.replace(plan, shuffle_seed=random.SystemRandom().randrange(1 << 31))
    if options.against is not None:
        # The target that builds a variant's lab program and its manifest.
        targets = {
            variant.preset.name: [LAB_TARGET]
            + ([lab_builds.CONTENDERS_TARGET] if wanted.contenders else [])
            for variant in chosen
        }
        return ab.run_against(
            PROG,
            plan,
            LabSource,
            options.against,
            options.fail_on_slower,
            targets,
            options.layouts,
            options.threshold,
            options.fdr,
            options.detect,
            options.duet,
        )
    return pipeline.start(PROG, plan, LabSource)


if __name__ == "__main__":
    sys.exit(main())
