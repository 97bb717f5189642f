"""What the runner's commands share of their command lines: the start of
main, the parser that turns a mistake into a UsageError, the one line that
says it, and argument types, each of which turns the text of an option
into its value, or raises argparse.ArgumentTypeError with the reason
argparse prints after the option's name."""

import argparse
import os
import sys
from dataclasses import dataclass
from typing import Callable, NoReturn, Optional, Sequence, Union

from ..data import history_address, sides, variants

EXIT_USAGE = 2

# --repeat auto, and the precision and the cap on runs it takes by default.
AUTO = "auto"
DEFAULT_PRECISION = 0.01
DEFAULT_MAX_RUNS = 30

# The first argument a command's shell script may give it: check the
# arguments and stop, or run with the arguments checked already.
CHECK_ONLY = "--check-arguments"
CHECKED = "--arguments-checked"


def start(
    argv: Optional[Sequence[str]], modes: Sequence[str] = (CHECK_ONLY, CHECKED)
) -> tuple[Optional[str], list[str]]:
    """Writes the standard streams as UTF-8, whatever the locale, and
    returns the shell script's mode (one of modes, or None) and the
    arguments after it. A command whose script gives no mode takes its
    first argument as an argument like any other."""
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(encoding="utf-8", errors="replace")
    args = list(sys.argv[1:] if argv is None else argv)
    if args and args[0] in modes:
        return args[0], args[1:]
    return None, args


class UsageError(Exception):
    """A command line the command cannot run, in one line."""


class Parser(argparse.ArgumentParser):
    """An argument parser that raises UsageError instead of printing the
    usage and exiting. With bare_option_names, a mistake in an option's
    value names the option as the lab programs do ("--repeat: ..."), not
    as argparse does ("argument --repeat: ...")."""

    def __init__(self, *args, bare_option_names: bool = False, **kwargs):
        super().__init__(*args, **kwargs)
        self.bare_option_names = bare_option_names

    def error(self, message: str) -> NoReturn:
        if self.bare_option_names and message.startswith("argument "):
            message = message[len("argument ") :]
        raise UsageError(message)


def usage_error(
    prog: str, error: object, help_names: str = "usage", hint_on_own_line: bool = False
) -> int:
    """Says on standard error what is wrong with the command line and where
    the options are explained, and returns the exit status of a usage
    error."""
    if hint_on_own_line:
        sys.stderr.write("%s: %s\nrun %s --help for the %s\n" % (prog, error, prog, help_names))
    else:
        sys.stderr.write("%s: %s (%s --help for the %s)\n" % (prog, error, prog, help_names))
    return EXIT_USAGE


def name_list(what: str) -> Callable[[str], list[str]]:
    """A comma-separated list of names, each kept once in the order given."""

    def parse(text: str) -> list[str]:
        names = list(dict.fromkeys(part.strip() for part in text.split(",") if part.strip()))
        if not names:
            raise argparse.ArgumentTypeError("needs at least one %s" % what)
        return names

    return parse


def _whole_number(text: str) -> int:
    """The number, or 0 for text that is not a whole number."""
    try:
        return int(text)
    except ValueError:
        return 0


def repeat_count(text: str) -> int:
    count = _whole_number(text)
    if count < 1:
        raise argparse.ArgumentTypeError("needs a whole number of at least 1, not %r" % text)
    return count


def repeat_or_auto(text: str) -> Union[int, str]:
    """A repeat count, or "auto" for as many as the precision needs."""
    return AUTO if text == AUTO else repeat_count(text)


def add_repeat_options(parser: argparse.ArgumentParser, each: str) -> None:
    """--repeat N or auto, with --precision and --max-runs for auto."""
    parser.add_argument("--repeat", metavar="N|auto", type=repeat_or_auto, default=1, help=each)
    parser.add_argument(
        "--precision",
        metavar="PCT",
        type=percentage,
        help="with --repeat auto, repeat until the 95%%%% confidence interval of "
        "each cell's median is within PCT percent of it (default %g)" % (DEFAULT_PRECISION * 100),
    )
    parser.add_argument(
        "--max-runs",
        metavar="N",
        type=repeat_count,
        help="with --repeat auto, stop after N runs whatever the precision "
        "(default %d)" % DEFAULT_MAX_RUNS,
    )
    parser.add_argument(
        "--max-minutes",
        metavar="M",
        type=minutes,
        dest="max_seconds",
        help="with --repeat auto, start no further run after M minutes "
        "(default: no limit); with --detect, no further round (default "
        "%d)" % sides.DETECT_MINUTES,
    )


def _positive(text: str, unit: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = 0.0
    if not value > 0.0:
        raise argparse.ArgumentTypeError("needs a number of %s above 0, not %r" % (unit, text))
    return value


def minutes(text: str) -> float:
    """A positive number of minutes, as seconds."""
    return _positive(text, "minutes") * 60.0


def seconds(text: str) -> float:
    """A positive number of seconds."""
    return _positive(text, "seconds")


@dataclass(frozen=True)
class Repeat:
    """How often a run repeats: runs times, or with precision (--repeat
    auto) until that precision, runs being then the cap, as is seconds."""

    runs: int
    precision: Optional[float] = None
    seconds: Optional[float] = None


def resolve_repeat(
    repeat: Union[int, str],
    wanted: Optional[float],
    max_runs: Optional[int],
    max_seconds: Optional[float],
    detect: Optional[float] = None,
) -> Repeat:
    """Raises UsageError for --precision, --max-runs or --max-minutes
    without --repeat auto or --detect, and for --repeat with --detect,
    which plans the rounds itself: runs is then their cap."""
    if detect is not None:
        if repeat != 1 or wanted is not None or max_runs is not None:
            raise UsageError(
                "--detect plans the rounds itself: no --repeat, --precision or --max-runs"
            )
        return Repeat(sides.DETECT_MAX_ROUNDS, None, max_seconds or sides.DETECT_MINUTES * 60.0)
    if repeat != AUTO:
        if wanted is not None or max_runs is not None or max_seconds is not None:
            raise UsageError("--precision, --max-runs and --max-minutes go with --repeat auto")
        return Repeat(int(repeat))
    if wanted == 0.0:
        raise UsageError("--precision: needs a percentage above 0")
    return Repeat(
        max_runs or DEFAULT_MAX_RUNS, DEFAULT_PRECISION if wanted is None else wanted, max_seconds
    )


def non_empty(what: str) -> Callable[[str], str]:
    """A path that must not be empty, such as a folder or a file."""

    def parse(text: str) -> str:
        if not text:
            raise argparse.ArgumentTypeError("needs %s" % what)
        return text

    return parse


def add_results_options(
    parser: argparse.ArgumentParser, default_results: str, history_default: str
) -> None:
    """--results and --history, where a run's folder and its history go."""
    parser.add_argument(
        "--results",
        metavar="DIR",
        type=non_empty("a folder"),
        default=default_results,
        help="parent folder of the results folders (default: results/ in the repository)",
    )
    parser.add_argument(
        "--history",
        metavar="PATH|ADDRESS",
        type=non_empty("a file"),
        help="the history each run is added to: a file, or a PostgreSQL "
        "server's postgresql:// address (default: $KURABE_HISTORY, "
        "else %s)" % history_default,
    )


def history_path(results: str, history: Optional[str]) -> str:
    """The history a run is added to: --history, KURABE_HISTORY, or the
    file beside its results folders."""
    return history_address.chosen(history, os.path.join(results, "history.sqlite"))


def command_line(prog: str, argv: Sequence[str]) -> str:
    """The command as a run records it, with no server password in it."""
    return " ".join([prog] + history_address.shown_command(argv))


def add_variants_option(parser: argparse.ArgumentParser, runs: str, prog: str) -> None:
    """--variants, which both runners take to choose the toolchain variants
    they build and run."""
    parser.add_argument(
        "--variants",
        metavar="NAME[,NAME...]",
        type=name_list("name"),
        help="run only %s (configure preset names, such as a,c), in preset "
        "order; %s builds only these" % (runs, prog),
    )


def select_presets(
    names: Optional[Sequence[str]], presets: Sequence[variants.Preset]
) -> list[variants.Preset]:
    """The presets named (in any case), in preset order; all of them for
    None. Raises UsageError naming those that are not presets."""
    if names is None:
        return list(presets)
    by_name = {preset.name.lower(): preset for preset in presets}
    unknown = [name for name in names if name.lower() not in by_name]
    if unknown:
        raise UsageError(
            "--variants: unknown variant%s %s (the configure presets: %s)"
            % (
                "s" if len(unknown) > 1 else "",
                ", ".join(unknown),
                ", ".join(preset.name for preset in presets),
            )
        )
    wanted = {name.lower() for name in names}
    return [preset for preset in presets if preset.name.lower() in wanted]


def cpu_number(text: str) -> int:
    """A CPU this process may run on, as sched_setaffinity numbers them."""
    available = sorted(os.sched_getaffinity(0))
    try:
        cpu = int(text)
    except ValueError:
        cpu = -1
    if cpu not in available:
        raise argparse.ArgumentTypeError(
            "CPU %r is not available to this process (available: %s)"
            % (text, ",".join(str(number) for number in available))
        )
    return cpu


def add_cpu_option(parser: argparse.ArgumentParser) -> None:
    """--cpu, which keeps the runner and its programs on one CPU."""
    parser.add_argument(
        "--cpu",
        metavar="N",
        type=cpu_number,
        help="run the programs on CPU N alone (sched_setaffinity), so that "
        "the scheduler does not move them between CPUs and caches",
    )


def add_against_options(parser: argparse.ArgumentParser) -> None:
    """--against and --fail-on-slower, the A/B run of bench and lab alike."""
    parser.add_argument(
        "--against",
        metavar="REV",
        help="an A/B run: build the git revision REV in a worktree of its own "
        "and run its programs interleaved with these, then compare them",
    )
    parser.add_argument(
        "--fail-on-slower",
        action="store_true",
        help="with --against, exit with status 1 when a marked cell got slower",
    )
    parser.add_argument(
        "--layouts",
        metavar="N",
        type=layout_count,
        help="with --against, build each side N times, each further build "
        "with its code at other addresses drawn at random (1 to %d, "
        "default 1, or with --detect as many as the machine's calibration "
        "calls for), and take the spread the layouts add into each cell's "
        "test and interval" % sides.MAX_LAYOUTS,
    )
    parser.add_argument(
        "--threshold",
        metavar="PCT",
        type=percentage,
        help="with --against, the margin within which a cell is unchanged, "
        "when --detect does not give it (default: scripts/compare's)",
    )
    parser.add_argument(
        "--fdr",
        metavar="Q",
        type=probability,
        help="with --against, the level of the paired judgement: "
        "Benjamini-Hochberg at false-discovery rate Q over the families, "
        "then within those that moved (default 0.05)",
    )
    parser.add_argument(
        "--detect",
        metavar="PCT",
        type=percentage,
        help="with --against, the smallest change that matters: run rounds "
        "until every cell is slower, faster or unchanged within PCT "
        "percent, as many as planned for it or --max-minutes (default "
        "15) allow",
    )
    parser.add_argument(
        "--duet",
        action="store_true",
        help="with --against, run the two sides of each pair at the same "
        "time, each kept on a CPU of its own, so that what the machine does "
        "meanwhile falls on both (needs two CPUs; not with --cpu)",
    )


def layout_count(text: str) -> int:
    count = _whole_number(text)
    if not 1 <= count <= sides.MAX_LAYOUTS:
        raise argparse.ArgumentTypeError(
            "needs a whole number from 1 to %d, not %r" % (sides.MAX_LAYOUTS, text)
        )
    return count


def check_against(
    against: Optional[str],
    fail_on_slower: bool,
    layouts: Optional[int] = None,
    threshold: Optional[float] = None,
    fdr: Optional[float] = None,
    detect: Optional[float] = None,
    duet: bool = False,
    cpu: Optional[int] = None,
) -> None:
    if detect == 0.0:
        raise UsageError("--detect: needs a percentage above 0")
    if duet:
        check_duet(cpu)
    if against is None:
        for given, option in (
            (fail_on_slower, "--fail-on-slower"),
            ((layouts or 1) > 1, "--layouts"),
            (threshold is not None, "--threshold"),
            (fdr is not None, "--fdr"),
            (detect is not None, "--detect"),
            (duet, "--duet"),
        ):
            if given:
                raise UsageError("%s goes with --against" % option)


def check_duet(cpu: Optional[int]) -> None:
    """A duet needs two CPUs to put its sides on."""
    if cpu is not None:
        raise UsageError("--duet and --cpu do not go together: a duet keeps each side on a CPU")
    if len(os.sched_getaffinity(0)) < 2:
        raise UsageError("--duet needs two CPUs, and this process may use one")


def percentage(text: str) -> float:
    """A percentage from 0 to below 100, as a fraction."""
    try:
        value = float(text)
    except ValueError:
        value = -1.0
    if not 0.0 <= value < 100.0:
        raise argparse.ArgumentTypeError("needs a percentage from 0 to below 100, not %r" % text)
    return value / 100.0


def probability(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = -1.0
    if not 0.0 < value < 1.0:
        raise argparse.ArgumentTypeError("needs a probability between 0 and 1, not %r" % text)
    return value
