"""The lab command line, checked before anything is installed or built
(which needs neither SciPy nor a build), and what scripts/lab does before
the run: with --launch it answers --help, checks the command line, has
scripts/setup install what is missing, builds the lab's options program of
the first variant to check the names only a lab program knows (before the
long build of the lab programs), builds the lab programs and then becomes
the run, lab.py, handing it the options as parsed (OPTIONS_ENV): the
command line is parsed once.

    python3 -m kurabe.cli.lab_options [--check-arguments | --launch] ARGUMENT...

The arguments are those of scripts/lab. With --check-arguments it prints
the presets a run would build. Exit status: 0 when the arguments are fine
(or answered --help), 2 for a usage error, or that of a set-up or build
that failed.
"""

import argparse
import dataclasses
import json
import os
import re
import subprocess
import sys
from dataclasses import dataclass, field
from typing import Optional, Sequence, Union

from ..data import runinfo, userdata, variants
from . import arguments

PROG = "scripts/lab"

DEFAULT_RESULTS = os.path.join(variants.REPO_ROOT, "results")

# The first argument with which scripts/lab hands its command line over.
LAUNCH = "--launch"
LAB_TARGET = "kurabe_lab"
OPTIONS_TARGET = "kurabe_lab_options"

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
PASSED = (
    ("types", "--types"),
    ("patterns", "--patterns"),
    ("sizes", "--sizes"),
    ("repeat", "--repeat"),
    ("seed", "--seed"),
    ("max_cell_seconds", "--max-cell-seconds"),
    ("algorithms", "--algorithms"),
    ("threads", "--threads"),
    ("cell_limit", "--cell-limit"),
)


# The lab programs' option for cold runs, passed when given.
COLD = "--cold"


# Options has a field of the module's name.
UserSort = variants.UserSort


@dataclass
class Options:
    variants: Optional[list[str]] = None  # preset names; None: every preset
    types: Optional[str] = None
    patterns: Optional[str] = None
    sizes: Optional[str] = None
    repeat: int = 1  # with precision, the cap on rounds
    precision: Optional[float] = None  # --repeat auto: the precision to stop at
    max_runs: Optional[int] = None
    max_seconds: Optional[float] = None  # --repeat auto: no run started after this
    seed: Optional[str] = None
    max_cell_seconds: Optional[str] = None
    algorithms: Optional[str] = None
    threads: Optional[str] = None
    cell_limit: Optional[str] = None
    heatmap_size: Optional[int] = None
    fastest_among: str = runinfo.DEFAULT_AMONG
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
    sort: list[UserSort] = field(default_factory=list)  # --sort, in order
    data: list[userdata.DataSpec] = field(default_factory=list)  # --data, in order
    data_type: Optional[str] = None
    cold: bool = False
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
        if self.cold:
            passed.append(COLD)
        return passed

    def checked_arguments(self) -> list[str]:
        """The arguments as the lab's options program checks them: it knows
        the report's algorithms and the contenders, not a user's sorts."""
        passed = self.program_arguments()
        if self.algorithms is None or not self.sort:
            return passed
        at = passed.index("--algorithms")
        mine = {sort.name for sort in self.sort}
        rest = [item for item in self.algorithms.split(",") if item not in mine]
        return passed[:at] + passed[at + 2 :] + (["--algorithms", ",".join(rest)] if rest else [])


# A user's sort: FILE.hpp:NAME, NAME a C++ name, and :stable after it.
_SORT = re.compile(r"^(?P<header>.+):(?P<name>[A-Za-z_][A-Za-z0-9_]*)$")
_STABLE = ":stable"


def user_sort(text: str) -> variants.UserSort:
    stable = text.endswith(_STABLE) and _SORT.match(text[: -len(_STABLE)]) is not None
    matched = _SORT.match(text[: -len(_STABLE)] if stable else text)
    if not matched:
        raise argparse.ArgumentTypeError(
            "needs FILE.hpp:NAME or FILE.hpp:NAME:stable, not %r" % text
        )
    header = os.path.abspath(matched.group("header"))
    if not os.path.isfile(header):
        raise argparse.ArgumentTypeError("no header %s" % matched.group("header"))
    return variants.UserSort(header, matched.group("name"), stable)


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
        raise argparse.ArgumentTypeError(
            "needs an element count such as 1000 or 1e6, not %r" % text
        )
    return value


def make_parser() -> argparse.ArgumentParser:
    # "--repeat: ..." as the lab programs name an option, not "argument
    # --repeat: ...".
    parser = arguments.Parser(
        prog=PROG,
        allow_abbrev=False,
        add_help=False,
        description=DESCRIPTION,
        epilog=EPILOG,
        bare_option_names=True,
        formatter_class=lambda prog: argparse.RawDescriptionHelpFormatter(
            prog, max_help_position=30
        ),
    )
    arguments.add_variants_option(parser, "these variants", PROG)
    parser.add_argument(
        "--types",
        metavar="NAME,...",
        type=arguments.non_empty("a value"),
        help="element types (default: all)",
    )
    parser.add_argument(
        "--patterns",
        metavar="NAME,...",
        type=arguments.non_empty("a value"),
        help="input patterns, or all for every one (default: all but "
        "distinct-20, root-dup, two-dup, eight-dup, exponential, saws-long, "
        "saws-short, p5 and s95, which are there on request)",
    )
    parser.add_argument(
        "--sizes",
        metavar="N,...",
        type=arguments.non_empty("a value"),
        help="element counts, e.g. 10,100,1e3 (default: the lab programs', "
        "10 to 1e6 by powers of ten)",
    )
    arguments.add_repeat_options(
        parser,
        "timed batches per cell, one a round: every lab program runs N times, each "
        "time timing a warm-up batch of each cell that is not counted and one that "
        "is; each cell keeps its median, min, max and interquartile range (5 or more "
        "let scripts/compare judge a change); auto: until --precision is reached",
    )
    parser.add_argument(
        "--seed",
        metavar="S",
        type=arguments.non_empty("a value"),
        help="generator seed; 0, the default, is the report's own data",
    )
    parser.add_argument(
        "--max-cell-seconds",
        metavar="X",
        type=arguments.non_empty("a value"),
        help="skip a cell whose batch is projected to take longer (default: 1)",
    )
    parser.add_argument(
        "--algorithms",
        metavar="ID,...",
        type=arguments.non_empty("a value"),
        help="algorithms by id, or the groups references (the library "
        "contenders) and all (default: all but the contenders)",
    )
    parser.add_argument(
        "--threads",
        metavar="N,...",
        type=arguments.non_empty("a value"),
        help="thread counts of the parallel library contenders, a cell per "
        "count; a count above the cores oversubscribes them (default: "
        "every core the process may use)",
    )
    parser.add_argument(
        "--cell-limit",
        metavar="SECONDS",
        type=arguments.non_empty("a value"),
        help="wall-clock limit of one cell, which runs in a process of its "
        "own: past it the cell is killed and timed out (default: the lab "
        "programs', 60 plus 10 times --max-cell-seconds per batch)",
    )
    parser.add_argument(
        "--sort",
        metavar="FILE.hpp:NAME[:stable]",
        type=user_sort,
        action="append",
        default=[],
        help="one more algorithm, with id NAME: the header defines "
        "template <class RandomIt, class Compare> void NAME(RandomIt "
        "first, RandomIt last, Compare comp); :stable has it checked for "
        "stability. Built with each variant's flags in a folder of its "
        "own under build/user; may be given more than once",
    )
    parser.add_argument(
        "--data",
        metavar="FILE[:COLUMN]",
        type=userdata.parse_spec,
        action="append",
        default=[],
        help="a data set as one more pattern, data:FILE[:COLUMN]: a CSV "
        "column by header name or number from 1 (numbers), a text file "
        "with one key a line (strings), or raw little-endian numbers "
        "named .u32, .u64, .i64 or .f64; .gz after any of them is read "
        "decompressed. The numbers decide the element type (uint32, "
        "uint64, int64 or double). The runs are slices in file order; "
        "without --sizes, powers of ten up to the data's length and the "
        "length itself; without --patterns and --types, the data alone "
        "is run, on its own type. With --types, it runs on every type "
        "asked for: one whose key cannot hold each of the data's keys "
        "exactly (a number above 2^53 on double, a negative one on an "
        "unsigned or a floating key, lines on a number) has its cells not "
        "applicable, with the reason; records take a key with its place "
        "in the run as their id. May be given more than once",
    )
    parser.add_argument(
        "--data-type",
        choices=sorted(userdata.RAW_TYPES),
        metavar="TYPE",
        help="the files of --data are raw numbers of TYPE (u32, u64, i64, "
        "f64), whatever their names",
    )
    parser.add_argument(
        COLD,
        action="store_true",
        help="time each sort alone, after flushing the data caches, the "
        "instruction cache and the branch predictor's history "
        "(untimed); at most 100 runs a batch",
    )
    parser.add_argument(
        "--heatmap-size",
        metavar="N",
        type=_count,
        help="the element count of the heat maps, or the measured one "
        "nearest to it (default: the largest at which most cells ran)",
    )
    parser.add_argument(
        "--fastest-among",
        choices=runinfo.AMONG,
        default=runinfo.DEFAULT_AMONG,
        metavar="|".join(runinfo.AMONG),
        help="the algorithms the grid of the fastest considers: the report's "
        "own, the contenders beside them, or all (default: %s)" % runinfo.DEFAULT_AMONG,
    )
    arguments.add_results_options(parser, DEFAULT_RESULTS, "history.sqlite in DIR")
    arguments.add_cpu_option(parser)
    arguments.add_against_options(parser)
    parser.add_argument(
        "-h", "--help", action="store_true", help="show this help and do nothing else"
    )
    return parser


def parse_arguments(argv: Sequence[str]) -> Options:
    namespace = make_parser().parse_args(list(argv))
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
    names = [sort.name for sort in namespace.sort]
    twice = sorted({name for name in names if names.count(name) > 1})
    if twice:
        raise arguments.UsageError("--sort: the name %s is given twice" % ", ".join(twice))
    if namespace.sort and namespace.against is not None:
        raise arguments.UsageError("--sort and --against do not go together")
    repeat = arguments.resolve_repeat(
        namespace.repeat,
        namespace.precision,
        namespace.max_runs,
        namespace.max_seconds,
        namespace.detect,
    )
    namespace.repeat, namespace.precision = repeat.runs, repeat.precision
    namespace.max_seconds = repeat.seconds
    return Options(**vars(namespace))


LAB_PROGRAM_PREFIX = re.compile(r"kurabe-lab-[a-z0-9-]+: ")


def check_with_program(
    path: str, program_arguments: Sequence[str], help_after: bool = True
) -> Optional[str]:
    """What a program says is wrong with the lab programs' arguments, or
    None. A lab program checks them all and runs nothing with --help after
    them; the lab's options program only checks them."""
    try:
        completed = subprocess.run(
            [path] + list(program_arguments) + (["--help"] if help_after else []),
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=60,
        )
    except (OSError, subprocess.SubprocessError):
        return None  # the run itself will say what is wrong with the program
    if completed.returncode != arguments.EXIT_USAGE:
        return None
    said = completed.stderr.decode("utf-8", "replace").strip().splitlines()
    message = said[0] if said else "the lab program rejected the arguments"
    # A lab program, and the options program on its behalf, name the lab
    # program of their variant first.
    named = LAB_PROGRAM_PREFIX.match(message)
    return message[named.end() :] if named else message


def choose(
    presets: Sequence[variants.Preset], build: variants.Build
) -> tuple[list[variants.Variant], list[variants.Unbuilt]]:
    """The variants of the presets chosen that name a lab program, and
    those presets that have none."""
    chosen, unbuilt = [], []
    for preset in presets:
        variant = next((entry for entry in build.variants if entry.preset == preset), None)
        if variant is None:
            unbuilt.extend(entry for entry in build.unbuilt if entry.preset == preset)
        elif not variant.lab_program:
            unbuilt.append(
                variants.Unbuilt(
                    preset,
                    "its manifest names no lab program "
                    "(cmake --build --preset %s --target "
                    "kurabe_lab rewrites it)" % preset.name,
                )
            )
        else:
            chosen.append(variant)
    return chosen, unbuilt


# How the launcher hands the options it parsed to the run it becomes, so
# that the command line is parsed once.
OPTIONS_ENV = "KURABE_LAB_OPTIONS"


def handed_over(options: Options, argv: Sequence[str]) -> str:
    """The options as parsed, and the command line they came from, as the
    run takes them over."""
    return json.dumps({"options": dataclasses.asdict(options), "argv": list(argv)})


def taken_over(text: str) -> tuple[Options, list[str]]:
    """The options and command line handed_over gave."""
    document = json.loads(text)
    fields = dict(document["options"])
    fields["sort"] = [UserSort(**entry) for entry in fields["sort"]]
    fields["data"] = [userdata.DataSpec(**entry) for entry in fields["data"]]
    return Options(**fields), list(document["argv"])


def check_names(program: str, options: Options) -> Optional[str]:
    """What the lab's options program says is wrong with the names and
    numbers only a lab program knows, or None."""
    problem = check_with_program(program, options.checked_arguments(), help_after=False)
    for sort in options.sort:
        if (
            problem is None
            and check_with_program(program, ["--algorithms", sort.name], help_after=False) is None
        ):
            problem = "--sort: %s is already one of the lab's algorithms" % sort.name
    return problem


def _step(command: Sequence[str], quiet: bool = False) -> int:
    """A set-up or build step in the repository, its output on standard
    error (standard output carries only the run's summary)."""
    return subprocess.run(
        list(command),
        cwd=variants.REPO_ROOT,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.DEVNULL if quiet else sys.stderr.fileno(),
    ).returncode


def launch(options: Options, presets: Sequence[variants.Preset], argv: Sequence[str]) -> int:
    """Installs and builds what the run needs, then becomes the run; the
    exit status of a step that failed, or of a usage error."""
    status = _step([os.path.join(variants.REPO_ROOT, "scripts", "setup")])
    first = presets[0].name
    for command, quiet in (
        (["cmake", "--preset", first], True),
        (["cmake", "--build", "--preset", first, "--target", OPTIONS_TARGET], False),
    ):
        status = status or _step(command, quiet)
    if status:
        return status
    problem = check_names(
        os.path.join(variants.REPO_ROOT, "build", first, "kurabe-lab-options"), options
    )
    if problem:
        return arguments.usage_error(PROG, problem, "options")
    for preset in presets:
        status = _step(["cmake", "--preset", preset.name], True) or _step(
            ["cmake", "--build", "--preset", preset.name, "--target", LAB_TARGET]
        )
        if status:
            return status
    sys.stdout.flush()
    sys.stderr.flush()
    # The run is a process of its own: it imports what set-up has just
    # installed. The command line goes along for whoever lists processes.
    os.execve(
        sys.executable,
        [sys.executable, "-m", "kurabe.cli.lab", arguments.CHECKED] + list(argv),
        dict(os.environ, **{OPTIONS_ENV: handed_over(options, argv)}),
    )


def check(
    argv: Optional[Sequence[str]],
) -> Union[int, tuple[Options, list[variants.Preset], list[str]]]:
    """Checks the command line and, for scripts/lab, goes on to the run:
    the exit status when that is all, or the options, the presets chosen
    and the arguments for a run in this process."""
    mode, argv = arguments.start(argv, (arguments.CHECK_ONLY, arguments.CHECKED, LAUNCH))
    try:
        handed = os.environ.pop(OPTIONS_ENV, None)
        if mode == arguments.CHECKED and handed is not None:
            options, argv = taken_over(handed)
        else:
            options = parse_arguments(argv)
        presets = arguments.select_presets(options.variants, variants.read_presets())
    except (arguments.UsageError, variants.BuildInfoError) as error:
        return arguments.usage_error(PROG, error, "options")
    if options.help:
        if mode != arguments.CHECK_ONLY:
            sys.stdout.write(make_parser().format_help())
        return 0
    if mode == arguments.CHECK_ONLY:
        # What scripts/lab builds, one preset a line.
        sys.stdout.write("".join(preset.name + "\n" for preset in presets))
        return 0
    if mode == LAUNCH:
        return launch(options, presets, argv)
    return options, presets, argv


def main(argv: Optional[Sequence[str]] = None) -> int:
    checked = check(argv)
    return checked if isinstance(checked, int) else 0


if __name__ == "__main__":
    sys.exit(main())
