"""The lab command: runs the lab program of every built toolchain variant,
one after the other, and keeps the cells in a timestamped results folder
with the conventions of the bench command's.

    python3 -m kurabe.lab [-h] [--variants NAME[,NAME...]] [--types NAME,...]
                          [--patterns NAME,...] [--sizes N,...] [--repeat N] [--seed S]
                          [--max-cell-seconds X] [--heatmap-size N] [--results DIR]
                          [--history PATH|ADDRESS]

--types, --patterns, --sizes, --repeat, --seed and --max-cell-seconds go to
every lab program as given; the first lab program checks them before
anything runs. Exit status: 0 when every cell that ran passed its checks,
1 when a cell failed or ran out of memory, a program was missing or failed,
or a chart, report.html or the history entry could not be written, 2 for a
usage error or a history that cannot be used at all, 130 after Ctrl-C.
"""

import argparse
import os
import re
import subprocess
import sys
from dataclasses import dataclass
from typing import NoReturn, Optional, Sequence

from . import arguments, history_address, variants

EXIT_USAGE = 2
PROG = "scripts/lab"

DEFAULT_RESULTS = os.path.join(variants.REPO_ROOT, "results")

DESCRIPTION = """\
Runs the lab program of each toolchain variant, in the order of the
configure presets, and keeps its cells in a new timestamped folder under
DIR: every algorithm on every element type and input pattern at every
element count, each result checked. The options the lab programs take
are passed to each of them as given."""

EPILOG = """\
A lab program's --help (build/bin/kurabe-lab-a --help) lists the element
types, patterns and algorithms by name.

Environment: KURABE_BIN_DIR, the folder of the programs and their manifests
(default build/bin); KURABE_HISTORY, the history without --history."""

# The lab programs' own options that the runner passes through, in the
# order passed.
PASSED = (("types", "--types"), ("patterns", "--patterns"), ("sizes", "--sizes"),
          ("repeat", "--repeat"), ("seed", "--seed"), ("max_cell_seconds", "--max-cell-seconds"))


class UsageError(Exception):
    pass


@dataclass
class Options:
    variants: Optional[list[str]] = None  # preset names; None: every preset
    types: Optional[str] = None
    patterns: Optional[str] = None
    sizes: Optional[str] = None
    repeat: int = 1
    seed: Optional[str] = None
    max_cell_seconds: Optional[str] = None
    heatmap_size: Optional[int] = None
    results: str = DEFAULT_RESULTS
    history: Optional[str] = None  # None: history.sqlite in the results parent
    help: bool = False

    def program_arguments(self) -> list[str]:
        """The arguments every lab program gets, as given."""
        passed = []
        for name, option in PASSED:
            value = getattr(self, name)
            if name == "repeat":
                value = None if value == 1 else str(value)
            if value is not None:
                passed += [option, value]
        return passed


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # "--repeat: ..." as the lab programs name an option, not "argument
        # --repeat: ...".
        raise UsageError(message[len("argument "):] if message.startswith("argument ")
                         else message)


# An element count as the lab programs read one: digits, or a mantissa with
# an optional fraction and a decimal exponent of one or two digits.
_COUNT = re.compile(r"^(?:[0-9]+|[0-9]+(?:\.[0-9]+)?[eE][0-9]{1,2})$")


def parse_count(text: str) -> Optional[int]:
    """An element count written as the lab programs take one (1000, 1e6,
    2.5e4: a whole number from 1 to 2^32 - 1), or None."""
    if not _COUNT.match(text):
        return None
    value = float(text)
    if value != int(value) or not 1 <= value <= 0xFFFFFFFF:
        return None
    return int(value)


def _count(text: str) -> int:
    value = parse_count(text)
    if value is None:
        raise argparse.ArgumentTypeError("needs an element count such as 1000 or 1e6, not %r"
                                         % text)
    return value


def make_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog=PROG, allow_abbrev=False, add_help=False, description=DESCRIPTION,
                     epilog=EPILOG,
                     formatter_class=lambda prog: argparse.RawDescriptionHelpFormatter(
                         prog, max_help_position=30))
    parser.add_argument("--variants", metavar="NAME[,NAME...]", type=arguments.name_list("name"),
                        help="run only these variants (configure preset names, such as a,c), "
                             "in preset order; scripts/lab builds only these")
    parser.add_argument("--types", metavar="NAME,...", type=arguments.non_empty("a value"),
                        help="element types (default: all)")
    parser.add_argument("--patterns", metavar="NAME,...", type=arguments.non_empty("a value"),
                        help="input patterns (default: all)")
    parser.add_argument("--sizes", metavar="N,...", type=arguments.non_empty("a value"),
                        help="element counts, e.g. 10,100,1e3 (default: the lab programs', "
                             "10 to 1e6 by powers of ten)")
    parser.add_argument("--repeat", metavar="N", type=arguments.repeat_count, default=1,
                        help="timed batches per cell; each cell keeps its median, min, max "
                             "and interquartile range (5 or more let scripts/compare judge "
                             "a change)")
    parser.add_argument("--seed", metavar="S", type=arguments.non_empty("a value"),
                        help="generator seed; 0, the default, is the report's own data")
    parser.add_argument("--max-cell-seconds", metavar="X", type=arguments.non_empty("a value"),
                        help="skip a cell whose batch is projected to take longer "
                             "(default: 1)")
    parser.add_argument("--heatmap-size", metavar="N", type=_count,
                        help="the element count of the heat maps, or the measured one "
                             "nearest to it (default: the largest at which most cells ran)")
    arguments.add_results_options(parser, DEFAULT_RESULTS, "history.sqlite in DIR")
    parser.add_argument("-h", "--help", action="store_true",
                        help="show this help and do nothing else")
    return parser


def parse_arguments(argv: Sequence[str]) -> Options:
    namespace = make_parser().parse_args(list(argv))
    return Options(**vars(namespace))


def select_presets(names: Optional[Sequence[str]], presets: Sequence[variants.Preset]) \
        -> list[variants.Preset]:
    """The presets named (in any case), in preset order; all of them for
    None."""
    if names is None:
        return list(presets)
    by_name = {preset.name.lower(): preset for preset in presets}
    unknown = [name for name in names if name.lower() not in by_name]
    if unknown:
        raise UsageError("--variants: unknown variant%s %s (the configure presets: %s)" % (
            "s" if len(unknown) > 1 else "", ", ".join(unknown),
            ", ".join(preset.name for preset in presets)))
    wanted = {name.lower() for name in names}
    return [preset for preset in presets if preset.name.lower() in wanted]


def check_with_program(path: str, program_arguments: Sequence[str]) -> Optional[str]:
    """What a lab program says is wrong with the arguments, or None. With
    --help after them it checks them all and runs nothing."""
    try:
        completed = subprocess.run([path] + list(program_arguments) + ["--help"],
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    except (OSError, subprocess.SubprocessError):
        return None  # the run itself will say what is wrong with the program
    if completed.returncode != EXIT_USAGE:
        return None
    said = completed.stderr.decode("utf-8", "replace").strip().splitlines()
    message = said[0] if said else "the lab program rejected the arguments"
    prefix = os.path.basename(path) + ": "
    return message[len(prefix):] if message.startswith(prefix) else message


def _usage_error(error: Exception) -> int:
    sys.stderr.write("%s: %s (%s --help for the options)\n" % (PROG, error, PROG))
    return EXIT_USAGE


def main(argv: Optional[Sequence[str]] = None) -> int:
    # scripts/lab asks which presets to build before its build, then runs
    # with the arguments checked.
    mode, argv = arguments.start(argv)
    check_only = mode == arguments.CHECK_ONLY
    try:
        options = parse_arguments(argv)
        presets = select_presets(options.variants, variants.read_presets())
    except (UsageError, variants.BuildInfoError) as error:
        return _usage_error(error)
    if options.help:
        if not check_only:
            sys.stdout.write(make_parser().format_help())
        return 0
    if check_only:
        sys.stdout.write("".join(preset.name + "\n" for preset in presets))
        return 0
    # Only a run needs the statistics' SciPy, which scripts/lab installs.
    from . import labrun, suite
    build = variants.load(target="kurabe_lab")
    chosen, unbuilt = [], []
    for preset in presets:
        variant = next((entry for entry in build.variants if entry.preset == preset), None)
        if variant is None:
            unbuilt.extend(entry for entry in build.unbuilt if entry.preset == preset)
        elif not variant.lab_program:
            unbuilt.append(variants.Unbuilt(preset, "its manifest names no lab program "
                                                    "(cmake --build --preset %s --target "
                                                    "kurabe_lab rewrites it)" % preset.name))
        else:
            chosen.append(variant)
    program_arguments = options.program_arguments()
    for variant in chosen:
        problem = check_with_program(os.path.join(build.bin_dir, variant.lab_program),
                                     program_arguments)
        if problem:
            return _usage_error(problem)
    build = variants.Build(build.bin_dir, tuple(chosen), tuple(unbuilt))
    history = history_address.chosen(options.history,
                                     os.path.join(options.results, "history.sqlite"))
    plan = labrun.LabPlan(build, [], options.results,
                          " ".join([PROG] + history_address.shown_command(argv)), options.repeat,
                          program_arguments, tuple(unbuilt), history, variants=tuple(chosen),
                          heat_map_size=options.heatmap_size)
    try:
        run = labrun.LabRun(plan)
    except OSError as error:
        sys.stderr.write("%s: cannot create the results folder: %s\n" % (PROG, error))
        return suite.EXIT_FAILED
    except KeyboardInterrupt:
        sys.stderr.write("%s: interrupted (Ctrl-C) before any program ran\n" % PROG)
        return suite.EXIT_INTERRUPTED
    return run.execute()


if __name__ == "__main__":
    sys.exit(main())
