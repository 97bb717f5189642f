"""The bench command: runs the benchmark programs one after the other and
keeps everything they printed in a timestamped results folder.

    python3 -m kurabe.bench [-h] [--only NAME[,NAME...]] [--repeat N] [--results DIR]
                            [--history PATH|ADDRESS] [SWITCH...]

Every argument that is not one of these options is passed unchanged to
every program; one the programs would ignore gets a warning. Exit status:
0 when every program printed its report, 1 when one was missing or failed
or a chart, report.html or the history entry could not be written, 2 for a
usage error or a history that cannot be used at all, 130 after Ctrl-C.
"""

import argparse
import difflib
import os
import re
import sys
from dataclasses import dataclass, field
from typing import NoReturn, Optional, Sequence

from . import arguments, history_address, variants

EXIT_USAGE = 2

DEFAULT_RESULTS = os.path.join(variants.REPO_ROOT, "results")

DESCRIPTION = """\
Runs the programs one after the other and keeps their results in a new
timestamped folder under DIR. By default it runs every program of every
built variant: variants in the order of the configure presets, programs in
the order of their manifest."""

EPILOG = """\
  --                     pass every argument after it to the programs
  SWITCH                 anything else is passed unchanged to every program;
                         the programs know -low, -high, -v, -fast and -mN and
                         ignore anything else, so anything else gets a warning

Environment: KURABE_BIN_DIR, the folder of the programs and their manifests
(default build/bin); KURABE_HISTORY, the history without --history."""


# The switches the programs act on; they ignore anything else without a word.
PROGRAM_SWITCHES = ("-low", "-high", "-v", "-fast")
# "-m" and a C long with automatic base; the programs take nothing after -m
# as 1.
_MULTIPLIER = re.compile(r"^-m(?:[+-]?(?:0[xX][0-9a-fA-F]+|[0-9]+))?$")


class UsageError(Exception):
    pass


@dataclass
class Options:
    only: Optional[list[str]] = None  # None: every program
    repeat: int = 1
    results: str = DEFAULT_RESULTS
    history: Optional[str] = None  # None: history.sqlite in the results parent
    switches: list[str] = field(default_factory=list)
    help: bool = False


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise UsageError(message)


def make_parser(for_help: bool = False) -> argparse.ArgumentParser:
    # Our options are long ones only, and whole words only: the programs'
    # switches begin with a single "-", so "-high" must never be read as
    # "-h" plus letters, nor "--re" as "--repeat".
    parser = _Parser(prog="scripts/bench", allow_abbrev=False, add_help=False,
                     usage="scripts/bench [-h] [--only NAME[,NAME...]] [--repeat N] "
                           "[--results DIR] [--history PATH|ADDRESS] [SWITCH...]",
                     description=DESCRIPTION, epilog=EPILOG,
                     formatter_class=lambda prog: argparse.RawDescriptionHelpFormatter(
                         prog, max_help_position=25))
    parser.add_argument("--only", metavar="NAME[,NAME...]",
                        type=arguments.name_list("program name"),
                        help="run only these programs, in this order")
    parser.add_argument("--repeat", metavar="N", type=arguments.repeat_count, default=1,
                        help="run every program N times, all programs once, then again; "
                             "each cell keeps its median, min, max and interquartile "
                             "range (5 or more let scripts/compare judge a change)")
    arguments.add_results_options(parser, DEFAULT_RESULTS,
                                  "history.sqlite in DIR, results/history.sqlite")
    # Parsing leaves "-h" to parse_arguments: argparse would read "-high"
    # as "-h" with "igh" attached.
    parser.add_argument(*(("-h", "--help") if for_help else ("--help",)), action="store_true",
                        help="show this help and do nothing else")
    return parser


def parse_arguments(argv: Sequence[str]) -> Options:
    """Our options, and the switches for the programs in the order given.
    The names after --only are checked against the build later, since
    scripts/bench checks its arguments before the build writes the
    manifests."""
    argv = list(argv)
    passed: list[str] = []
    if "--" in argv:
        passed = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    wants_help = "-h" in argv
    argv = [argument for argument in argv if argument != "-h"]
    namespace, switches = make_parser().parse_known_args(argv)
    for argument in switches:
        if argument.startswith("--"):
            raise UsageError("unknown option %s (the programs' switches start with a single "
                             "'-'; put arguments after -- to pass them anyway)" % argument)
    return Options(only=namespace.only, repeat=namespace.repeat, results=namespace.results,
                   history=namespace.history, switches=switches + passed,
                   help=namespace.help or wants_help)


def switch_warnings(switches: Sequence[str]) -> list[str]:
    """One line for each argument the programs will not act on."""
    warnings = []
    for switch in switches:
        if switch in PROGRAM_SWITCHES or _MULTIPLIER.match(switch):
            continue
        if switch.startswith("-m"):
            warnings.append("the programs read the number after -m as decimal, 0x hex or "
                            "leading-0 octal; %s is not one and may not multiply as meant"
                            % switch)
            continue
        guess = difflib.get_close_matches(switch, PROGRAM_SWITCHES, n=1, cutoff=0.7)
        warnings.append("the programs ignore %s%s (their switches: -low, -high, -v, -fast, -mN)"
                        % (switch, ", did you mean %s?" % guess[0] if guess else ""))
    return warnings


def help_text() -> str:
    """The usage, and the programs the build has so far."""
    try:
        names = [program.name for program in variants.load().programs]
    except variants.BuildInfoError:
        names = []
    return make_parser(for_help=True).format_help() + "\nPrograms: %s\n" % (", ".join(names)
                                                               or "none built yet")


def _usage_error(error: Exception) -> int:
    sys.stderr.write("scripts/bench: %s\n" % error)
    sys.stderr.write("run scripts/bench --help for the options\n")
    return EXIT_USAGE


def main(argv: Optional[Sequence[str]] = None) -> int:
    # scripts/bench checks the arguments, and warns about them, before its
    # minute-long build; the run after the build then need not warn again.
    mode, argv = arguments.start(argv)
    check_only = mode == arguments.CHECK_ONLY
    checked = mode == arguments.CHECKED
    try:
        options = parse_arguments(argv)
    except UsageError as error:
        return _usage_error(error)
    if options.help:
        if not check_only:
            sys.stdout.write(help_text())
        return 0
    if not checked:
        for warning in switch_warnings(options.switches):
            sys.stderr.write("scripts/bench: warning: %s\n" % warning)
    if check_only:
        return 0
    # Only a run needs the statistics' SciPy, which scripts/bench installs
    # after answering --help.
    from . import suite
    try:
        build = variants.load()
    except variants.BuildInfoError as error:
        sys.stderr.write("scripts/bench: %s\n" % error)
        return suite.EXIT_FAILED
    if options.only is None:
        programs, unbuilt = build.programs, build.unbuilt
    else:
        try:
            programs, unbuilt = build.select(options.only), ()
        except variants.BuildInfoError as error:
            return _usage_error(error)
    history = history_address.chosen(options.history,
                                     os.path.join(options.results, "history.sqlite"))
    plan = suite.Plan(build, programs, options.results,
                      " ".join(["scripts/bench"] + history_address.shown_command(argv)),
                      options.repeat, options.switches, unbuilt, history)
    try:
        run = suite.SuiteRun(plan)
    except OSError as error:
        sys.stderr.write("scripts/bench: cannot create the results folder: %s\n" % error)
        return suite.EXIT_FAILED
    except KeyboardInterrupt:
        sys.stderr.write("scripts/bench: interrupted (Ctrl-C) before any program ran\n")
        return suite.EXIT_INTERRUPTED
    return run.execute()


if __name__ == "__main__":
    sys.exit(main())
