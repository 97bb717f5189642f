"""The bench command line, checked without running anything: scripts/bench
asks it for the help and to check the arguments, which needs neither
SciPy nor a build, and after configuring the variants for the program
targets to build. bench.py runs the command.

    python3 -m kurabe.cli.bench_options [--check-arguments | --build-plan] ARGUMENT...

The arguments are those of scripts/bench. Exit status: 0 when they are
fine (or answered --help), 2 for a usage error.
"""

import argparse
import difflib
import os
import re
import sys
from dataclasses import dataclass, field
from typing import Optional, Sequence, Union

from ..data import variants
from . import arguments

PROG = "scripts/bench"

DEFAULT_RESULTS = os.path.join(variants.REPO_ROOT, "results")

# What scripts/bench asks for once the manifests are written: per preset
# with programs to run, one line of the preset and those programs.
BUILD_PLAN = "--build-plan"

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


@dataclass
class Options:
    only: Optional[list[str]] = None  # None: every program of the variants chosen
    variants: Optional[list[str]] = None  # preset names; None: every preset
    repeat: int = 1  # with precision, the cap on runs
    precision: Optional[float] = None  # --repeat auto: the precision to stop at
    max_seconds: Optional[float] = None  # --repeat auto: no run started after this
    results: str = DEFAULT_RESULTS
    history: Optional[str] = None  # None: history.sqlite in the results parent
    cpu: Optional[int] = None  # the CPU the programs are kept on; None: any
    against: Optional[str] = None  # the revision of an A/B run
    fail_on_slower: bool = False
    # With against, the code layouts of each side; None: 1, or with detect
    # as many as it plans.
    layouts: Optional[int] = None
    threshold: Optional[float] = None  # with against, compare's threshold; None: its default
    fdr: Optional[float] = None  # with against, compare's false-discovery rate
    detect: Optional[float] = None  # with against, the change to decide every cell on
    duet: bool = False  # with against, the two sides of a pair at the same time
    switches: list[str] = field(default_factory=list)
    help: bool = False


def make_parser(for_help: bool = False) -> argparse.ArgumentParser:
    # Our options are long ones only, and whole words only: the programs'
    # switches begin with a single "-", so "-high" must never be read as
    # "-h" plus letters, nor "--re" as "--repeat".
    parser = arguments.Parser(
        prog=PROG,
        allow_abbrev=False,
        add_help=False,
        usage="scripts/bench [-h] [--only NAME[,NAME...]] "
        "[--variants NAME[,NAME...]] "
        "[--repeat N|auto [--precision PCT] [--max-runs N] "
        "[--max-minutes M]] [--results DIR] "
        "[--history PATH|ADDRESS] [--cpu N] "
        "[--against REV [--fail-on-slower] [--layouts N] "
        "[--threshold PCT] [--fdr Q] [--detect PCT] [--duet]] [SWITCH...]",
        description=DESCRIPTION,
        epilog=EPILOG,
        formatter_class=lambda prog: argparse.RawDescriptionHelpFormatter(
            prog, max_help_position=25
        ),
    )
    parser.add_argument(
        "--only",
        metavar="NAME[,NAME...]",
        type=arguments.name_list("program name"),
        help="run only these programs, in this order; with --variants, "
        "programs of those variants",
    )
    arguments.add_variants_option(parser, "the programs of these variants", PROG)
    arguments.add_repeat_options(
        parser,
        "run every program N times, all programs once, then again; each cell keeps "
        "its median, min, max and interquartile range (5 or more let "
        "scripts/compare judge a change); auto: until --precision is reached",
    )
    arguments.add_results_options(
        parser, DEFAULT_RESULTS, "history.sqlite in DIR, results/history.sqlite"
    )
    arguments.add_cpu_option(parser)
    arguments.add_against_options(parser)
    # Parsing leaves "-h" to parse_arguments: argparse would read "-high"
    # as "-h" with "igh" attached.
    parser.add_argument(
        *(("-h", "--help") if for_help else ("--help",)),
        action="store_true",
        help="show this help and do nothing else",
    )
    return parser


def parse_arguments(argv: Sequence[str]) -> Options:
    """Our options, and the switches for the programs in the order given.
    The names after --only are checked against the manifests later, since
    scripts/bench checks its arguments before the build writes them."""
    argv = list(argv)
    passed: list[str] = []
    if "--" in argv:
        passed = argv[argv.index("--") + 1 :]
        argv = argv[: argv.index("--")]
    wants_help = "-h" in argv
    argv = [argument for argument in argv if argument != "-h"]
    namespace, switches = make_parser().parse_known_args(argv)
    for argument in switches:
        if argument.startswith("--"):
            raise arguments.UsageError(
                "unknown option %s (the programs' switches start with a single '-'; put "
                "arguments after -- to pass them anyway)" % argument
            )
    arguments.check_against(
        namespace.against,
        namespace.fail_on_slower,
        namespace.layouts,
        namespace.threshold,
        namespace.fdr,
        namespace.detect,
        namespace.duet,
        namespace.cpu,
    )
    repeat = arguments.resolve_repeat(
        namespace.repeat,
        namespace.precision,
        namespace.max_runs,
        namespace.max_seconds,
        namespace.detect,
    )
    return Options(
        only=namespace.only,
        variants=namespace.variants,
        repeat=repeat.runs,
        precision=repeat.precision,
        max_seconds=repeat.seconds,
        results=namespace.results,
        history=namespace.history,
        cpu=namespace.cpu,
        against=namespace.against,
        fail_on_slower=namespace.fail_on_slower,
        layouts=namespace.layouts,
        threshold=namespace.threshold,
        fdr=namespace.fdr,
        detect=namespace.detect,
        duet=namespace.duet,
        switches=switches + passed,
        help=namespace.help or wants_help,
    )


def switch_warnings(switches: Sequence[str]) -> list[str]:
    """One line for each argument the programs will not act on."""
    warnings = []
    for switch in switches:
        if switch in PROGRAM_SWITCHES or _MULTIPLIER.match(switch):
            continue
        if switch.startswith("-m"):
            warnings.append(
                "the programs read the number after -m as decimal, 0x hex or "
                "leading-0 octal; %s is not one and may not multiply as meant" % switch
            )
            continue
        guess = difflib.get_close_matches(switch, PROGRAM_SWITCHES, n=1, cutoff=0.7)
        warnings.append(
            "the programs ignore %s%s (their switches: -low, -high, -v, -fast, -mN)"
            % (switch, ", did you mean %s?" % guess[0] if guess else "")
        )
    return warnings


def help_text() -> str:
    """The usage, and the programs the build has so far."""
    try:
        names = [program.name for program in variants.load().programs]
    except variants.BuildInfoError:
        names = []
    return make_parser(for_help=True).format_help() + "\nPrograms: %s\n" % (
        ", ".join(names) or "none built yet"
    )


@dataclass(frozen=True)
class Selection:
    """The variants and programs a run takes from the build."""

    build: variants.Build  # every variant built, or those --variants names
    programs: list[variants.Program]
    unbuilt: tuple[variants.Unbuilt, ...]  # the presets chosen but not built


def select(
    options: Options, build: variants.Build, presets: Sequence[variants.Preset]
) -> Selection:
    """--variants chooses presets, --only programs among theirs; raises
    UsageError for a name that is not one of them."""
    if options.variants is not None:
        chosen = arguments.select_presets(options.variants, presets)
        build = variants.Build(
            build.bin_dir,
            tuple(entry for entry in build.variants if entry.preset in chosen),
            tuple(entry for entry in build.unbuilt if entry.preset in chosen),
        )
    if options.only is None:
        return Selection(build, build.programs, build.unbuilt)
    try:
        return Selection(build, build.select(options.only), ())
    except variants.BuildInfoError as error:
        raise arguments.UsageError(str(error)) from None


def build_plan(selection: Selection) -> list[str]:
    """Per preset with a program to run, the preset and the programs, each
    built by the target of its name."""
    lines = []
    for variant in selection.build.variants:
        names = [program.name for program in selection.programs if program.variant == variant.name]
        if names:
            lines.append(" ".join([variant.preset.name] + names))
    return lines


def build_targets(selection: Selection) -> dict[str, list[str]]:
    """The build plan as the targets to build per preset."""
    return {line.split()[0]: line.split()[1:] for line in build_plan(selection)}


def check(argv: Optional[Sequence[str]]) -> Union[int, tuple[Options, list[str]]]:
    """Checks the command line, warns about switches the programs would
    ignore, and answers what scripts/bench asks before running: the exit
    status when that is all, or the options and the arguments for a run."""
    mode, argv = arguments.start(argv, (arguments.CHECK_ONLY, arguments.CHECKED, BUILD_PLAN))
    try:
        options = parse_arguments(argv)
        presets = arguments.select_presets(options.variants, variants.read_presets())
    except (arguments.UsageError, variants.BuildInfoError) as error:
        return arguments.usage_error(PROG, error, "options", hint_on_own_line=True)
    if options.help:
        if mode not in (arguments.CHECK_ONLY, BUILD_PLAN):
            sys.stdout.write(help_text())
        return 0
    # scripts/bench checks the arguments, and warns about them, before its
    # minute-long build; the run after the build then need not warn again.
    if mode not in (arguments.CHECKED, BUILD_PLAN):
        for warning in switch_warnings(options.switches):
            sys.stderr.write("%s: warning: %s\n" % (PROG, warning))
    if mode == arguments.CHECK_ONLY:
        # The presets to configure, whose manifests say which programs they build.
        sys.stdout.write("".join(preset.name + "\n" for preset in presets))
        return 0
    if mode == BUILD_PLAN:
        try:
            selection = select(options, variants.load(), presets)
        except arguments.UsageError as error:
            return arguments.usage_error(PROG, error, "options", hint_on_own_line=True)
        sys.stdout.write("".join(line + "\n" for line in build_plan(selection)))
        return 0
    return options, argv


def main(argv: Optional[Sequence[str]] = None) -> int:
    checked = check(argv)
    return checked if isinstance(checked, int) else 0


if __name__ == "__main__":
    sys.exit(main())
