"""The safety command: runs every case of the comparator safety table for
every comparison sort of every chosen toolchain variant, in the release and
the sanitized build of its safety program, and keeps the outcomes in a
timestamped results folder with the conventions of the bench command's.

    python3 -m kurabe.cli.safety [-h] [--variants NAME,...] [--algorithms ID,...]
                                 [--counts N,...] [--time-limit SECONDS] [--seed S] [--seeds N]
                                 [--results DIR] [--history PATH|ADDRESS]

scripts/safety asks it first (--check-arguments) for the presets to build.
Exit status: 0 when every case ran, whatever its outcome, 1 when a program
was missing or could not list its algorithms, or report.html or the
history entry could not be written, 2 for a usage error or a history that
cannot be used at all, 130 after Ctrl-C.
"""

import argparse
import os
import sys
from typing import Optional, Sequence

from ..data import safety, variants
from ..run import safety as safety_run
from . import arguments, lab_options

PROG = "scripts/safety"
SAFETY_TARGET = "kurabe_safety"

DESCRIPTION = """\
Runs each comparison sort of each toolchain variant against comparators
that break the rules (random answers, "<=" for "<", NaN keys, one that
throws on its k-th call, one that always answers true, one that is not
transitive), one case per child process with a time limit,
in a release build and in a build under AddressSanitizer with the standard
library's own checks; says of each case whether the sort stayed inside its
array, kept every element once, and stopped, and keeps the table in a new
timestamped folder under DIR."""


def _counts(text: str) -> list[int]:
    found = []
    for part in text.split(","):
        value = lab_options.parse_count(part.strip())
        if value is None:
            raise argparse.ArgumentTypeError(
                "needs element counts such as 20,1000,1e5, not %r" % text
            )
        found.append(value)
    return sorted(set(found))


def _seed(text: str) -> int:
    if not text.isdigit() or int(text) > 0xFFFFFFFF:
        raise argparse.ArgumentTypeError("needs a whole number from 0 to 2^32 - 1, not %r" % text)
    return int(text)


def _seeds(text: str) -> int:
    if not text.isdigit() or not 1 <= int(text) <= 1000:
        raise argparse.ArgumentTypeError("needs a number of seeds from 1 to 1000, not %r" % text)
    return int(text)


def make_parser() -> argparse.ArgumentParser:
    parser = arguments.Parser(
        prog=PROG,
        allow_abbrev=False,
        add_help=False,
        description=DESCRIPTION,
        formatter_class=lambda prog: argparse.RawDescriptionHelpFormatter(
            prog, max_help_position=30
        ),
    )
    arguments.add_variants_option(parser, "these variants", PROG)
    parser.add_argument(
        "--algorithms",
        metavar="ID,...",
        type=arguments.name_list("id"),
        help="comparison sorts by id (default: every one a variant's safety "
        "program runs, the library contenders included)",
    )
    parser.add_argument(
        "--counts",
        metavar="N,...",
        type=_counts,
        default=list(safety.DEFAULT_COUNTS),
        help="element counts (default: %s; sorts the algorithm table calls "
        "quadratic run only up to %d)"
        % (",".join(str(count) for count in safety.DEFAULT_COUNTS), safety.QUADRATIC_LIMIT),
    )
    parser.add_argument(
        "--time-limit",
        metavar="SECONDS",
        type=arguments.seconds,
        default=safety_run.DEFAULT_TIME_LIMIT,
        help="wall-clock limit of one case, after which it counts as timed "
        "out (default: %g)" % safety_run.DEFAULT_TIME_LIMIT,
    )
    parser.add_argument(
        "--seed",
        metavar="S",
        type=_seed,
        default=1,
        help="first seed of the inputs and of the random comparator (default: 1)",
    )
    parser.add_argument(
        "--seeds",
        metavar="N",
        type=_seeds,
        default=safety_run.DEFAULT_SEEDS,
        help="seeds S, S+1, ... the random comparator's cases run under, "
        "each a draw; the other cases run under S (default: %d)" % safety_run.DEFAULT_SEEDS,
    )
    arguments.add_results_options(parser, lab_options.DEFAULT_RESULTS, "history.sqlite in DIR")
    parser.add_argument(
        "-h", "--help", action="store_true", help="show this help and do nothing else"
    )
    return parser


def subjects(chosen: Sequence[variants.Variant], bin_dir: str) -> list[safety_run.Subject]:
    """Both builds of each variant's safety program, variant by variant."""
    found = []
    for variant in chosen:
        programs = variant.safety_programs or {}
        for build in safety.BUILDS:
            found.append(
                safety_run.Subject(variant.name, build, os.path.join(bin_dir, programs[build]))
            )
    return found


def main(argv: Optional[Sequence[str]] = None) -> int:
    mode, argv = arguments.start(argv)
    try:
        options = make_parser().parse_args(list(argv))
        presets = arguments.select_presets(options.variants, variants.read_presets())
    except (arguments.UsageError, variants.BuildInfoError) as error:
        return arguments.usage_error(PROG, error, "options")
    if options.help:
        if mode != arguments.CHECK_ONLY:
            sys.stdout.write(make_parser().format_help())
        return 0
    if mode == arguments.CHECK_ONLY:
        # What scripts/safety builds, one preset a line.
        sys.stdout.write("".join(preset.name + "\n" for preset in presets))
        return 0
    build = variants.load(target=SAFETY_TARGET)
    chosen, unbuilt = [], list(build.unbuilt)
    for variant in build.variants:
        if variant.preset not in presets:
            continue
        if variant.safety_programs:
            chosen.append(variant)
        else:
            unbuilt.append(
                variants.Unbuilt(
                    variant.preset,
                    "its manifest names no safety "
                    "program (cmake --build --preset %s --target %s "
                    "rewrites it)" % (variant.preset.name, SAFETY_TARGET),
                )
            )
    unbuilt = [entry for entry in unbuilt if entry.preset in presets]
    for entry in unbuilt:
        sys.stderr.write("%s: preset %s: %s\n" % (PROG, entry.preset.name, entry.reason))
    if not chosen:
        return arguments.usage_error(PROG, "no chosen variant has a safety program", "options")
    plan = safety_run.Plan(
        variants.Build(build.bin_dir, tuple(chosen), tuple(unbuilt)),
        tuple(subjects(chosen, build.bin_dir)),
        options.results,
        arguments.command_line(PROG, argv),
        tuple(options.algorithms) if options.algorithms else None,
        tuple(options.counts),
        options.time_limit,
        options.seed,
        options.seeds,
        arguments.history_path(options.results, options.history),
    )
    return safety_run.start(plan)


if __name__ == "__main__":
    sys.exit(main())
