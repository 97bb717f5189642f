"""The bench command line: our long options and -h, everything else passed
to the programs untouched, and a warning for what the programs would
ignore."""

import contextlib
import io
import os
import shutil
import subprocess
import tempfile
import unittest

from tests.runner import SCRIPTS_DIR, SHORT_SCHEDULE, bare_path, results_folder, run_bench

from kurabe import bench

DEFAULT = bench.Options()

# (arguments, the options they give)
PARSED = (
    ([], DEFAULT),
    # The programs' switches start with a single "-": "-high" is not "-h"
    # plus letters; "-h" alone asks for the help.
    (["-low", "-high", "-v", "-fast", "-m5"],
     bench.Options(switches=["-low", "-high", "-v", "-fast", "-m5"])),
    (["-high", "-h", "-hx"], bench.Options(switches=["-high", "-hx"], help=True)),
    (["-m-1", "-5", "word", "-"], bench.Options(switches=["-m-1", "-5", "word", "-"])),
    (["-low", "--only", "kurabe-double-a,kurabe-small-a", "-high"],
     bench.Options(only=["kurabe-double-a", "kurabe-small-a"], switches=["-low", "-high"])),
    # Names are trimmed and given once, in the order first given.
    (["--only= b, a,,b "], bench.Options(only=["b", "a"])),
    (["--only", "a", "--only", "b"], bench.Options(only=["b"])),
    (["--repeat", "3", "--results", "out"], bench.Options(repeat=3, results="out")),
    (["--repeat=2", "--results=-low"], bench.Options(repeat=2, results="-low")),
    (["--help"], bench.Options(help=True)),
    # After "--" everything goes to the programs, our own options too.
    (["-low", "--", "--only", "x", "--help", "--"],
     bench.Options(switches=["-low", "--only", "x", "--help", "--"])),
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
    ("-mfive", "the programs read the number after -m as decimal, 0x hex or leading-0 octal; "
               "-mfive is not one and may not multiply as meant"),
    ("-m5k", "the programs read the number after -m as decimal, 0x hex or leading-0 octal; "
             "-m5k is not one and may not multiply as meant"),
)
# Switches the programs act on: no warning.
ACTED_ON = ("-low", "-high", "-v", "-fast", "-m", "-m5", "-m0", "-m0x1F", "-m017", "-m-1",
            "-m+2")

# (arguments, what the usage error says)
REJECTED = (
    (["--repeat", "0"], "--repeat: needs a whole number of at least 1, not '0'"),
    (["--repeat", "two"], "--repeat: needs a whole number of at least 1, not 'two'"),
    (["--repeat"], "--repeat: expected one argument"),
    (["--only", " , "], "--only: needs at least one program name"),
    (["--only"], "--only: expected one argument"),
    (["--only", "-low"], "--only: expected one argument"),
    (["--results="], "--results: needs a folder"),
    # No abbreviations: "--rep" might one day be another option.
    (["--rep", "3"], "unknown option --rep"),
    (["-low", "--verbose"], "unknown option --verbose (the programs' switches start with a "
                            "single '-'; put arguments after -- to pass them anyway)"),
    (["-h", "--h"], "unknown option --h"),
    (["--help", "--h"], "unknown option --h"),
)


class ArgumentsTest(unittest.TestCase):
    def test_arguments_give_options_and_switches(self):
        for arguments, options in PARSED:
            with self.subTest(arguments=arguments):
                self.assertEqual(bench.parse_arguments(arguments), options)

    def test_bad_arguments_are_a_usage_error_before_anything_runs(self):
        results = tempfile.mkdtemp(prefix="kurabe-arguments-test-")
        self.addCleanup(shutil.rmtree, results, True)
        for arguments, message in REJECTED:
            with self.subTest(arguments=arguments):
                stderr = io.StringIO()
                with contextlib.redirect_stderr(stderr), \
                        contextlib.redirect_stdout(io.StringIO()):
                    status = bench.main(arguments + ["--results", results])
                self.assertEqual(status, 2)
                self.assertIn("scripts/bench: ", stderr.getvalue())
                self.assertIn(message, stderr.getvalue())
                self.assertEqual(os.listdir(results), [])

    def test_help_prints_the_usage_and_does_nothing_else(self):
        for asked in ("--help", "-h"):
            with self.subTest(asked=asked):
                results = tempfile.mkdtemp(prefix="kurabe-arguments-test-")
                self.addCleanup(shutil.rmtree, results, True)
                stdout, stderr = io.StringIO(), io.StringIO()
                with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr):
                    status = bench.main(["-low", "-fsat", asked, "--results", results])
                self.assertEqual(status, 0)
                self.assertTrue(stdout.getvalue().startswith("usage: scripts/bench [-h] [--only"))
                self.assertIn("\n  -h, --help ", stdout.getvalue())
                self.assertIn("\nPrograms: ", stdout.getvalue())
                self.assertEqual(stderr.getvalue(), "")
                self.assertEqual(os.listdir(results), [])

    def test_the_script_answers_help_without_setup_or_build(self):
        tools = bare_path(self)
        for asked in ("--help", "-h"):
            with self.subTest(asked=asked):
                completed = subprocess.run(
                    [os.path.join(SCRIPTS_DIR, "bench"), "-high", asked], env={"PATH": tools},
                    stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                self.assertEqual(completed.returncode, 0,
                                 completed.stderr.decode("utf-8", "replace"))
                self.assertTrue(completed.stdout.startswith(b"usage: scripts/bench"))
                self.assertEqual(completed.stderr, b"")

    def test_switches_the_programs_would_ignore_get_a_warning(self):
        self.assertEqual(bench.switch_warnings(ACTED_ON), [])
        for switch, warning in WARNED:
            with self.subTest(switch=switch):
                self.assertEqual(bench.switch_warnings(["-low", switch, "-fast"]), [warning])

    def test_the_warning_comes_before_the_build_and_the_run_then_is_silent(self):
        # scripts/bench checks its arguments before the build, then runs
        # with them checked.
        stderr = io.StringIO()
        with contextlib.redirect_stderr(stderr):
            self.assertEqual(bench.main(["--check-arguments", "-fsat", "-low"]), 0)
        self.assertEqual(stderr.getvalue(), "scripts/bench: warning: the programs ignore -fsat, "
                                            "did you mean -fast? (their switches: -low, -high, "
                                            "-v, -fast, -mN)\n")
        parent = tempfile.mkdtemp(prefix="kurabe-arguments-test-")
        self.addCleanup(shutil.rmtree, parent, True)
        for checked in (False, True):
            with self.subTest(checked=checked):
                results = os.path.join(parent, str(checked))
                arguments = ["--only", "kurabe-double-a", "--results", results, "-fsat"]
                completed = run_bench(*(["--arguments-checked"] if checked else [])
                                      + arguments + SHORT_SCHEDULE)
                self.assertEqual(completed.returncode, 0)
                progress = completed.stderr.decode("utf-8")
                warning = "scripts/bench: warning: the programs ignore -fsat"
                if checked:
                    self.assertNotIn(warning, progress)
                else:
                    self.assertLess(progress.index(warning),
                                    progress.index("kurabe-double-a: started"))
                # Passed on all the same, as the user may know better.
                with open(os.path.join(results_folder(results), "run-info.txt"),
                          encoding="utf-8") as info:
                    self.assertIn("\nprogram arguments: -fsat %s -v\n"
                                  % " ".join(SHORT_SCHEDULE), info.read())


if __name__ == "__main__":
    unittest.main()
