"""The bench command: runs the benchmark programs one after the other and
keeps everything they printed in a timestamped results folder.

    python3 -m kurabe.cli.bench [-h] [--only NAME[,NAME...]] [--variants NAME[,NAME...]]
                                [--repeat N] [--results DIR] [--history PATH|ADDRESS]
                                [--cpu N]
                                [SWITCH...]

Every argument that is not one of these options is passed unchanged to
every program; one the programs would ignore gets a warning. Exit status:
0 when every program printed its report, 1 when one was missing or failed
or a chart, report.html or the history entry could not be written, 2 for a
usage error or a history that cannot be used at all, 130 after Ctrl-C.
"""

import sys
from typing import Optional, Sequence

from ..data import variants
from ..run import pipeline
from ..run.sources import BenchSource
from . import ab, arguments, bench_options

PROG = bench_options.PROG


def main(argv: Optional[Sequence[str]] = None) -> int:
    checked = bench_options.check(argv)
    if isinstance(checked, int):
        return checked
    options, argv = checked
    try:
        build = variants.load()
    except variants.BuildInfoError as error:
        sys.stderr.write("%s: %s\n" % (PROG, error))
        return pipeline.EXIT_FAILED
    try:
        selection = bench_options.select(options, build, variants.read_presets())
    except arguments.UsageError as error:
        return arguments.usage_error(PROG, error, "options", hint_on_own_line=True)
    history = arguments.history_path(options.results, options.history)
    plan = pipeline.Plan(
        selection.build,
        [program.name for program in selection.programs],
        options.results,
        arguments.command_line(PROG, argv),
        options.repeat,
        options.switches,
        selection.unbuilt,
        history,
        cpu=options.cpu,
        precision=options.precision,
        max_seconds=options.max_seconds,
    )
    if options.against is not None:
        targets = bench_options.build_targets(selection)
        return ab.run_against(
            PROG,
            plan,
            BenchSource,
            options.against,
            options.fail_on_slower,
            targets,
            options.layouts,
            options.threshold,
            options.fdr,
            options.detect,
            options.duet,
        )
    return pipeline.start(PROG, plan, BenchSource)


if __name__ == "__main__":
    sys.exit(main())
