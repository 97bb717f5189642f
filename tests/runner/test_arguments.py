"""The command lines of bench and lab: their own options, the programs'
switches or options passed through as given, one usage error with exit
status 2 for any mistake before anything runs, the help without a build,
and the presets chosen by --variants in preset order; for bench a warning
for what the programs would ignore."""

import contextlib
import io
import os
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock
from dataclasses import dataclass
from typing import Callable

from tests.runner import (
    REPO_ROOT,
    SCRIPTS_DIR,
    SHORT_SCHEDULE,
    bare_path,
    read_info,
    results_folder,
    run_bench,
)
from tests.runner.tiers import full_tier

from kurabe.cli import arguments, bench, bench_options, lab, lab_options
from kurabe.data import variants


@dataclass(frozen=True)
class Kind:
    name: str
    main: Callable  # the command's main, which runs it
    check: Callable  # the main of the check alone, which needs no SciPy
    hint: str  # how a usage error ends: "%s" is its message

    @property
    def script(self):
        return os.path.join(SCRIPTS_DIR, self.name)

    def said(self, message):
        return "scripts/%s: %s" % (self.name, self.hint % message)


BENCH = Kind(
    "bench", bench.main, bench_options.main, "%s\nrun scripts/bench --help for the options\n"
)
LAB = Kind("lab", lab.main, lab_options.main, "%s (scripts/lab --help for the options)\n")
KINDS = (BENCH, LAB)

# The CPUs this process may run on, the last of them, and one beyond.
AVAILABLE_CPUS = sorted(os.sched_getaffinity(0))
LAST_CPU = AVAILABLE_CPUS[-1]
CPU_UNAVAILABLE = "--cpu: CPU %%r is not available to this process (available: %s)" % ",".join(
    str(cpu) for cpu in AVAILABLE_CPUS
)

ONLY_WITH_AUTO = "--precision, --max-runs and --max-minutes go with --repeat auto"

# (arguments, the options they give)
BENCH_PARSED = (
    ([], bench_options.Options()),
    # The programs' switches start with a single "-": "-high" is not "-h"
    # plus letters; "-h" alone asks for the help.
    (
        ["-low", "-high", "-v", "-fast", "-m5"],
        bench_options.Options(switches=["-low", "-high", "-v", "-fast", "-m5"]),
    ),
    (["-high", "-h", "-hx"], bench_options.Options(switches=["-high", "-hx"], help=True)),
    (["-m-1", "-5", "word", "-"], bench_options.Options(switches=["-m-1", "-5", "word", "-"])),
    (
        ["-low", "--only", "kurabe-double-a,kurabe-small-a", "-high"],
        bench_options.Options(
            only=["kurabe-double-a", "kurabe-small-a"], switches=["-low", "-high"]
        ),
    ),
    # Names are trimmed and given once, in the order first given.
    (["--only= b, a,,b "], bench_options.Options(only=["b", "a"])),
    (["--only", "a", "--only", "b"], bench_options.Options(only=["b"])),
    (
        ["--variants", "c, A,c", "-low"],
        bench_options.Options(variants=["c", "A"], switches=["-low"]),
    ),
    (["--repeat", "3", "--results", "out"], bench_options.Options(repeat=3, results="out")),
    (["--repeat=2", "--results=-low"], bench_options.Options(repeat=2, results="-low")),
    (["--help"], bench_options.Options(help=True)),
    (["-low", "--cpu", str(LAST_CPU)], bench_options.Options(cpu=LAST_CPU, switches=["-low"])),
    (
        ["--against", "main", "--layouts", "2", "--threshold", "2", "--fdr", "0.1", "-fast"],
        bench_options.Options(
            against="main", layouts=2, threshold=0.02, fdr=0.1, switches=["-fast"]
        ),
    ),
    # auto: the cap on runs and the precision to stop at.
    (["--repeat", "auto"], bench_options.Options(repeat=30, precision=0.01)),
    (
        ["--repeat=auto", "--precision", "2.5", "--max-runs", "12", "--max-minutes", "1.5"],
        bench_options.Options(repeat=12, precision=0.025, max_seconds=90.0),
    ),
    # After "--" everything goes to the programs, our own options too.
    (
        ["-low", "--", "--only", "x", "--help", "--"],
        bench_options.Options(switches=["-low", "--only", "x", "--help", "--"]),
    ),
)

# (arguments, the options they give, the arguments every lab program gets)
LAB_PARSED = (
    ([], lab_options.Options(), []),
    # Variants are named by preset, in any case, each once.
    (["--variants", "c, A,c"], lab_options.Options(variants=["c", "A"]), []),
    # The lab programs' options go through in one order, whatever the order given.
    (
        [
            "--seed",
            "7",
            "--max-cell-seconds",
            "0.5",
            "--sizes",
            "10,1e3",
            "--patterns",
            "sorted",
            "--repeat",
            "5",
            "--types",
            "double,string",
        ],
        lab_options.Options(
            types="double,string",
            patterns="sorted",
            sizes="10,1e3",
            repeat=5,
            seed="7",
            max_cell_seconds="0.5",
        ),
        [
            "--types",
            "double,string",
            "--patterns",
            "sorted",
            "--sizes",
            "10,1e3",
            "--repeat",
            "5",
            "--seed",
            "7",
            "--max-cell-seconds",
            "0.5",
        ],
    ),
    # The library contenders and their threads are asked for as the programs ask.
    (
        ["--threads", "2", "--algorithms", "references,std_sort"],
        lab_options.Options(algorithms="references,std_sort", threads="2"),
        ["--algorithms", "references,std_sort", "--threads", "2"],
    ),
    (["--cell-limit", "30"], lab_options.Options(cell_limit="30"), ["--cell-limit", "30"]),
    # One batch per cell is the programs' own default.
    (["--repeat=1", "--seed=0"], lab_options.Options(seed="0"), ["--seed", "0"]),
    # The runner's own options stay with the runner.
    (
        ["--heatmap-size", "2.5e4", "--results", "out", "--history", "h.sqlite"],
        lab_options.Options(heatmap_size=25000, results="out", history="h.sqlite"),
        [],
    ),
    (["--heatmap-size=1000"], lab_options.Options(heatmap_size=1000), []),
    (["--cpu=%d" % LAST_CPU], lab_options.Options(cpu=LAST_CPU), []),
    # auto: the lab programs are checked with the cap.
    (
        ["--repeat", "auto", "--precision", "2"],
        lab_options.Options(repeat=30, precision=0.02),
        ["--repeat", "30"],
    ),
    (["-h"], lab_options.Options(help=True), []),
    (
        ["--types", "double", "--help"],
        lab_options.Options(types="double", help=True),
        ["--types", "double"],
    ),
)

UNKNOWN_PROGRAM_SWITCH = (
    " (the programs' switches start with a single '-'; put arguments "
    "after -- to pass them anyway)"
)

# (kind, arguments, what the usage error says)
REJECTED = (
    (BENCH, ["--repeat", "0"], "argument --repeat: needs a whole number of at least 1, not '0'"),
    (
        BENCH,
        ["--repeat", "two"],
        "argument --repeat: needs a whole number of at least 1, not 'two'",
    ),
    (BENCH, ["--repeat"], "argument --repeat: expected one argument"),
    (BENCH, ["--only", " , "], "argument --only: needs at least one program name"),
    (BENCH, ["--only"], "argument --only: expected one argument"),
    (BENCH, ["--only", "-low"], "argument --only: expected one argument"),
    (BENCH, ["--variants", " , "], "argument --variants: needs at least one name"),
    (BENCH, ["--results="], "argument --results: needs a folder"),
    # No abbreviations: "--rep" might one day be another option.
    (BENCH, ["--rep", "3"], "unknown option --rep" + UNKNOWN_PROGRAM_SWITCH),
    # A CPU the process may not use, or no CPU number at all.
    (BENCH, ["--cpu", str(LAST_CPU + 1)], "argument " + CPU_UNAVAILABLE % str(LAST_CPU + 1)),
    (BENCH, ["--cpu", "-1"], "argument " + CPU_UNAVAILABLE % "-1"),
    (LAB, ["--cpu", "4096"], CPU_UNAVAILABLE % "4096"),
    (LAB, ["--cpu", "first"], CPU_UNAVAILABLE % "first"),
    # The precision of --repeat auto, and its cap, go with auto alone.
    (BENCH, ["--repeat", "5", "--precision", "1"], ONLY_WITH_AUTO),
    (LAB, ["--max-runs", "9"], ONLY_WITH_AUTO),
    (BENCH, ["--max-minutes", "2"], ONLY_WITH_AUTO),
    (
        LAB,
        ["--repeat", "auto", "--max-minutes", "0"],
        "--max-minutes: needs a number of minutes above 0, not '0'",
    ),
    (BENCH, ["--repeat", "auto", "--precision", "0"], "--precision: needs a percentage above 0"),
    # What judges an A/B run goes with one; the layouts are counted.
    (BENCH, ["--layouts", "2"], "--layouts goes with --against"),
    (BENCH, ["--duet"], "--duet goes with --against"),
    (
        BENCH,
        ["--against", "HEAD", "--duet", "--cpu", "0"],
        "--duet and --cpu do not go together: a duet keeps each side on a CPU",
    ),
    (LAB, ["--threshold", "2"], "--threshold goes with --against"),
    (BENCH, ["--fdr", "0.1", "--layouts", "1"], "--fdr goes with --against"),
    (
        LAB,
        ["--against", "HEAD", "--layouts", "9"],
        "--layouts: needs a whole number from 1 to 8, not '9'",
    ),
    (
        BENCH,
        ["--against", "HEAD", "--layouts", "0"],
        "argument --layouts: needs a whole number from 1 to 8, not '0'",
    ),
    (
        BENCH,
        ["--repeat", "often"],
        "argument --repeat: needs a whole number of at least 1, not 'often'",
    ),
    (BENCH, ["-low", "--verbose"], "unknown option --verbose" + UNKNOWN_PROGRAM_SWITCH),
    (BENCH, ["-h", "--h"], "unknown option --h" + UNKNOWN_PROGRAM_SWITCH),
    (BENCH, ["--help", "--h"], "unknown option --h" + UNKNOWN_PROGRAM_SWITCH),
    # The lab runner's own checks.
    (LAB, ["--repeat", "0"], "--repeat: needs a whole number of at least 1, not '0'"),
    (LAB, ["--repeat"], "--repeat: expected one argument"),
    (
        LAB,
        ["--heatmap-size", "1.5"],
        "--heatmap-size: needs an element count such as 1000 or 1e6, not '1.5'",
    ),
    (
        LAB,
        ["--heatmap-size", "0"],
        "--heatmap-size: needs an element count such as 1000 or 1e6, not '0'",
    ),
    (LAB, ["--variants", " , "], "--variants: needs at least one name"),
    (LAB, ["--types="], "--types: needs a value"),
    (LAB, ["--results="], "--results: needs a folder"),
    # No abbreviations, no options of the runner's that it does not have.
    (LAB, ["--rep", "3"], "unrecognized arguments: --rep 3"),
    (LAB, ["--count"], "unrecognized arguments: --count"),
    (LAB, ["double"], "unrecognized arguments: double"),
    # What only a lab program knows: its names and its number formats.
    (LAB, ["--types", "double,strnig"], "unknown element type 'strnig' in --types"),
    (LAB, ["--patterns", "sorted,zigzag"], "unknown pattern 'zigzag' in --patterns"),
    (LAB, ["--sizes", "10,0"], "bad size '0' in --sizes"),
    (LAB, ["--sizes", "10,1e3.5"], "bad size '1e3.5' in --sizes"),
    (LAB, ["--repeat", "20000"], "bad --repeat '20000' (1 to 10000)"),
    (LAB, ["--seed", "-1"], "bad --seed '-1' (0 to 4294967295)"),
    (LAB, ["--max-cell-seconds", "0"], "bad --max-cell-seconds '0' (a positive number)"),
    (LAB, ["--cell-limit", "-1"], "bad --cell-limit '-1' (a positive number of seconds)"),
)

SWITCHES_NAMED = "(their switches: -low, -high, -v, -fast, -mN)"
# (switch, the warning)
WARNED = (
    ("-fsat", "the programs ignore -fsat, did you mean -fast? " + SWITCHES_NAMED),
    ("-hihg", "the programs ignore -hihg, did you mean -high? " + SWITCHES_NAMED),
    ("-V", "the programs ignore -V " + SWITCHES_NAMED),
    ("word", "the programs ignore word " + SWITCHES_NAMED),
    ("-", "the programs ignore - " + SWITCHES_NAMED),
    ("--only", "the programs ignore --only " + SWITCHES_NAMED),  # as passed after "--"
    (
        "-mfive",
        "the programs read the number after -m as decimal, 0x hex or leading-0 octal; "
        "-mfive is not one and may not multiply as meant",
    ),
    (
        "-m5k",
        "the programs read the number after -m as decimal, 0x hex or leading-0 octal; "
        "-m5k is not one and may not multiply as meant",
    ),
)
# Switches the programs act on: no warning.
ACTED_ON = ("-low", "-high", "-v", "-fast", "-m", "-m5", "-m0", "-m0x1F", "-m017", "-m-1", "-m+2")

# (kind, arguments before -h or --help, how the help starts, a line it has)
HELPED = (
    (BENCH, ["-low", "-fsat", "-high"], "usage: scripts/bench [-h] [--only", "\n  -h, --help "),
    (
        BENCH,
        ["-low", "-fsat", "-high"],
        "usage: scripts/bench [-h] [--only",
        "\n  --variants NAME[,NAME...]\n",
    ),
    (LAB, ["--types", "double"], "usage: scripts/lab [--variants", "\n  --heatmap-size N "),
)


def unknown_variant_message():
    names = [preset.name for preset in variants.read_presets()]
    return "--variants: unknown variant z (the configure presets: %s)" % ", ".join(names)


def quietly(function, *arguments):
    """(what function returned, its standard output, its standard error)."""
    stdout, stderr = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr):
        returned = function(*arguments)
    return returned, stdout.getvalue(), stderr.getvalue()


class ArgumentsTest(unittest.TestCase):
    def results_parent(self):
        parent = tempfile.mkdtemp(prefix="kurabe-arguments-test-")
        self.addCleanup(shutil.rmtree, parent, True)
        return parent

    def test_arguments_give_options_and_what_the_programs_get(self):
        for given, options in BENCH_PARSED:
            with self.subTest(kind="bench", arguments=given):
                self.assertEqual(bench_options.parse_arguments(given), options)
        for given, options, passed in LAB_PARSED:
            with self.subTest(kind="lab", arguments=given):
                parsed = lab_options.parse_arguments(given)
                self.assertEqual(parsed, options)
                self.assertEqual(parsed.program_arguments(), passed)

    def test_the_run_takes_over_the_options_the_launcher_parsed(self):
        given = [
            "--variants",
            "a",
            "--sort",
            os.path.join(REPO_ROOT, "tests", "runner", "sorts", "reversing_sort.hpp")
            + ":reversing_sort:stable",
            "--data",
            "prices.csv:close",
            "--sizes",
            "10,100",
        ]
        parsed = lab_options.parse_arguments(given)
        handed = lab_options.handed_over(parsed, given)
        self.assertEqual(lab_options.taken_over(handed), (parsed, given))
        # The run does not parse the command line again: what it was handed
        # holds, whatever the arguments after the mode say.
        with mock.patch.dict(os.environ, {lab_options.OPTIONS_ENV: handed}):
            checked = lab_options.check([arguments.CHECKED, "--no-such-option"])
            self.assertNotIn(lab_options.OPTIONS_ENV, os.environ)
        self.assertEqual(checked[0], parsed)
        self.assertEqual([preset.name for preset in checked[1]], ["a"])
        self.assertEqual(checked[2], given)

    def test_variants_are_taken_in_preset_order(self):
        presets = variants.read_presets()
        names = [preset.name for preset in presets]
        self.assertGreaterEqual(len(names), 2)
        for asked, taken in ((None, names), ([names[-1].upper(), names[0]], [names[0], names[-1]])):
            with self.subTest(asked=asked):
                self.assertEqual(
                    [preset.name for preset in arguments.select_presets(asked, presets)], taken
                )
            for kind in KINDS:
                with self.subTest(kind=kind.name, asked=asked):
                    # What the script configures and builds, one preset a line.
                    status, stdout, _ = quietly(
                        kind.check,
                        ["--check-arguments"] + (["--variants", ",".join(asked)] if asked else []),
                    )
                    self.assertEqual((status, stdout), (0, "".join(name + "\n" for name in taken)))

    def test_every_mistake_is_a_usage_error_before_anything_runs(self):
        results = self.results_parent()
        unknown_variant = tuple(
            (kind, ["--variants", "z,a"], unknown_variant_message()) for kind in KINDS
        )
        for kind, given, message in REJECTED + unknown_variant:
            with self.subTest(kind=kind.name, arguments=given):
                status, _, stderr = quietly(kind.main, given + ["--results", results])
                self.assertEqual(status, 2)
                self.assertEqual(stderr, kind.said(message))
                self.assertEqual(os.listdir(results), [])

    def test_cpu_keeps_the_programs_on_that_cpu_and_is_recorded(self):
        results = self.results_parent()
        completed = run_bench(
            "--only",
            "kurabe-double-a",
            "--cpu",
            str(LAST_CPU),
            *SHORT_SCHEDULE,
            "--results",
            results,
        )
        self.assertEqual(completed.returncode, 0, completed.stderr)
        info = dict(read_info(results_folder(results)))
        self.assertEqual(info["pinned to cpu"].split(" ")[0], str(LAST_CPU))

    def test_the_script_stops_at_a_mistake_before_setup_and_build(self):
        for kind in KINDS:
            with self.subTest(kind=kind.name):
                completed = subprocess.run(
                    [kind.script, "--variants", "z"],
                    stdin=subprocess.DEVNULL,
                    capture_output=True,
                    timeout=120,
                )
                self.assertEqual(completed.returncode, 2)
                self.assertEqual(
                    completed.stderr.decode("utf-8"), kind.said(unknown_variant_message())
                )
                self.assertEqual(completed.stdout, b"")

    def test_help_prints_the_usage_and_does_nothing_else(self):
        for kind, given, start, line in HELPED:
            for asked in ("--help", "-h"):
                with self.subTest(kind=kind.name, asked=asked, line=line):
                    results = self.results_parent()
                    status, stdout, stderr = quietly(
                        kind.main, given + [asked, "--results", results]
                    )
                    self.assertEqual(status, 0)
                    self.assertTrue(stdout.startswith(start), stdout)
                    self.assertIn(line, stdout)
                    self.assertEqual(stderr, "")
                    self.assertEqual(os.listdir(results), [])
        # The programs the build has so far.
        self.assertIn("\nPrograms: ", quietly(bench.main, ["--help"])[1])

    def test_the_script_answers_help_without_setup_or_build(self):
        tools = bare_path(self)
        for kind, given, start, line in HELPED:
            for asked in ("--help", "-h"):
                with self.subTest(kind=kind.name, asked=asked, line=line):
                    completed = subprocess.run(
                        [kind.script] + given + [asked],
                        env={"PATH": tools},
                        stdin=subprocess.DEVNULL,
                        capture_output=True,
                        timeout=60,
                    )
                    self.assertEqual(
                        completed.returncode, 0, completed.stderr.decode("utf-8", "replace")
                    )
                    self.assertTrue(completed.stdout.startswith(start.encode("utf-8")))
                    self.assertIn(line.encode("utf-8"), completed.stdout)
                    self.assertEqual(completed.stderr, b"")

    def test_switches_the_bench_programs_would_ignore_get_a_warning(self):
        self.assertEqual(bench_options.switch_warnings(ACTED_ON), [])
        for switch, warning in WARNED:
            with self.subTest(switch=switch):
                self.assertEqual(
                    bench_options.switch_warnings(["-low", switch, "-fast"]), [warning]
                )

    @full_tier("builds and runs through the script")
    def test_the_warning_comes_before_the_build_and_the_run_then_is_silent(self):
        # scripts/bench checks its arguments before the build, then runs
        # with them checked.
        status, _, stderr = quietly(bench_options.main, ["--check-arguments", "-fsat", "-low"])
        self.assertEqual(status, 0)
        self.assertEqual(
            stderr,
            "scripts/bench: warning: the programs ignore -fsat, "
            "did you mean -fast? (their switches: -low, -high, "
            "-v, -fast, -mN)\n",
        )
        parent = self.results_parent()
        for checked in (False, True):
            with self.subTest(checked=checked):
                results = os.path.join(parent, str(checked))
                given = ["--only", "kurabe-double-a", "--results", results, "-fsat"]
                completed = run_bench(
                    *(["--arguments-checked"] if checked else []) + given + SHORT_SCHEDULE
                )
                self.assertEqual(completed.returncode, 0)
                progress = completed.stderr.decode("utf-8")
                warning = "scripts/bench: warning: the programs ignore -fsat"
                if checked:
                    self.assertNotIn(warning, progress)
                else:
                    self.assertLess(
                        progress.index(warning), progress.index("kurabe-double-a: started")
                    )
                # Passed on all the same, as the user may know better.
                with open(
                    os.path.join(results_folder(results), "run-info.txt"), encoding="utf-8"
                ) as info:
                    self.assertIn(
                        "\nprogram arguments: -fsat %s -v\n" % " ".join(SHORT_SCHEDULE), info.read()
                    )


if __name__ == "__main__":
    unittest.main()
