"""The bench command line: our long options, and everything else passed to
the programs untouched."""

import contextlib
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from tests.runner import SCRIPTS_DIR

from kurabe import bench

DEFAULT = bench.Options()

# (arguments, the options they give)
PARSED = (
    ([], DEFAULT),
    # The programs' switches start with a single "-": "-high" is not "-h"
    # plus letters, and "-h" itself is a switch like any other.
    (["-low", "-high", "-h", "-v", "-fast", "-m5"],
     bench.Options(switches=["-low", "-high", "-h", "-v", "-fast", "-m5"])),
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
        results = tempfile.mkdtemp(prefix="kurabe-arguments-test-")
        self.addCleanup(shutil.rmtree, results, True)
        stdout = io.StringIO()
        with contextlib.redirect_stdout(stdout):
            status = bench.main(["-low", "--help", "--results", results])
        self.assertEqual(status, 0)
        self.assertTrue(stdout.getvalue().startswith("usage: scripts/bench [--only NAME"))
        self.assertIn("\nPrograms: ", stdout.getvalue())
        self.assertEqual(os.listdir(results), [])

    def test_the_script_answers_help_without_setup_or_build(self):
        # With nothing but bash, dirname and python3 on the path, the setup
        # script could not even check the packages, nor cmake build.
        tools = tempfile.mkdtemp(prefix="kurabe-arguments-test-")
        self.addCleanup(shutil.rmtree, tools, True)
        for name, path in (("bash", shutil.which("bash")), ("dirname", shutil.which("dirname")),
                           ("python3", sys.executable)):
            os.symlink(path, os.path.join(tools, name))
        completed = subprocess.run([os.path.join(SCRIPTS_DIR, "bench"), "-high", "--help"],
                                   env={"PATH": tools}, stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=60)
        self.assertEqual(completed.returncode, 0, completed.stderr.decode("utf-8", "replace"))
        self.assertTrue(completed.stdout.startswith(b"usage: scripts/bench"))
        self.assertEqual(completed.stderr, b"")


if __name__ == "__main__":
    unittest.main()
