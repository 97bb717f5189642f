"""The lab command line: the runner's own options, the lab programs'
options passed through as given, and one line with exit status 2 for any
mistake, the runner's or one a lab program finds, before anything runs."""

import contextlib
import io
import os
import shutil
import subprocess
import tempfile
import unittest

from tests.runner import SCRIPTS_DIR, bare_path

from kurabe import lab, variants

DEFAULT = lab.Options()

# (arguments, the options they give, the arguments every lab program gets)
PARSED = (
    ([], DEFAULT, []),
    # Variants are named by preset, in any case, each once.
    (["--variants", "c, A,c"], lab.Options(variants=["c", "A"]), []),
    # The lab programs' options go through in one order, whatever the order given.
    (["--seed", "7", "--max-cell-seconds", "0.5", "--sizes", "10,1e3", "--patterns", "sorted",
      "--repeat", "5", "--types", "double,string"],
     lab.Options(types="double,string", patterns="sorted", sizes="10,1e3", repeat=5, seed="7",
                 max_cell_seconds="0.5"),
     ["--types", "double,string", "--patterns", "sorted", "--sizes", "10,1e3", "--repeat", "5",
      "--seed", "7", "--max-cell-seconds", "0.5"]),
    # One batch per cell is the programs' own default.
    (["--repeat=1", "--seed=0"], lab.Options(seed="0"), ["--seed", "0"]),
    # The runner's own options stay with the runner.
    (["--heatmap-size", "2.5e4", "--results", "out", "--history", "h.sqlite"],
     lab.Options(heatmap_size=25000, results="out", history="h.sqlite"), []),
    (["--heatmap-size=1000"], lab.Options(heatmap_size=1000), []),
    (["-h"], lab.Options(help=True), []),
    (["--types", "double", "--help"], lab.Options(types="double", help=True),
     ["--types", "double"]),
)

# (arguments, what the one line says after "scripts/lab: ")
REJECTED = (
    # The runner's own checks.
    (["--repeat", "0"], "--repeat: needs a whole number of at least 1, not '0'"),
    (["--repeat"], "--repeat: expected one argument"),
    (["--heatmap-size", "1.5"],
     "--heatmap-size: needs an element count such as 1000 or 1e6, not '1.5'"),
    (["--heatmap-size", "0"], "--heatmap-size: needs an element count such as 1000 or 1e6, "
                              "not '0'"),
    (["--variants", " , "], "--variants: needs at least one name"),
    (["--types="], "--types: needs a value"),
    (["--results="], "--results: needs a folder"),
    # No abbreviations, no options of the runner's that it does not have.
    (["--rep", "3"], "unrecognized arguments: --rep 3"),
    (["--count"], "unrecognized arguments: --count"),
    (["double"], "unrecognized arguments: double"),
    # What only a lab program knows: its names and its number formats.
    (["--types", "double,strnig"], "unknown element type 'strnig' in --types"),
    (["--patterns", "sorted,zigzag"], "unknown pattern 'zigzag' in --patterns"),
    (["--sizes", "10,0"], "bad size '0' in --sizes"),
    (["--sizes", "10,1e3.5"], "bad size '1e3.5' in --sizes"),
    (["--repeat", "20000"], "bad --repeat '20000' (1 to 10000)"),
    (["--seed", "-1"], "bad --seed '-1' (0 to 4294967295)"),
    (["--max-cell-seconds", "0"], "bad --max-cell-seconds '0' (a positive number)"),
)


def unknown_variant_message():
    names = [preset.name for preset in variants.read_presets()]
    return "--variants: unknown variant z (the configure presets: %s)" % ", ".join(names)


class LabArgumentsTest(unittest.TestCase):
    def test_arguments_give_options_and_what_the_programs_get(self):
        for arguments, options, passed in PARSED:
            with self.subTest(arguments=arguments):
                parsed = lab.parse_arguments(arguments)
                self.assertEqual(parsed, options)
                self.assertEqual(parsed.program_arguments(), passed)

    def test_variants_are_taken_in_preset_order(self):
        presets = variants.read_presets()
        names = [preset.name for preset in presets]
        self.assertGreaterEqual(len(names), 2)
        for asked, taken in ((None, names), ([names[-1].upper(), names[0]],
                                             [names[0], names[-1]])):
            with self.subTest(asked=asked):
                self.assertEqual([preset.name for preset in lab.select_presets(asked, presets)],
                                 taken)
                # What scripts/lab builds, one preset a line.
                stdout = io.StringIO()
                with contextlib.redirect_stdout(stdout):
                    status = lab.main(["--check-arguments"]
                                      + (["--variants", ",".join(asked)] if asked else []))
                self.assertEqual((status, stdout.getvalue()),
                                 (0, "".join(name + "\n" for name in taken)))

    def test_every_mistake_is_one_line_and_exit_status_2_before_anything_runs(self):
        results = tempfile.mkdtemp(prefix="kurabe-lab-arguments-test-")
        self.addCleanup(shutil.rmtree, results, True)
        for arguments, message in REJECTED + ((["--variants", "z,a"],
                                               unknown_variant_message()),):
            with self.subTest(arguments=arguments):
                stderr = io.StringIO()
                with contextlib.redirect_stderr(stderr), \
                        contextlib.redirect_stdout(io.StringIO()):
                    status = lab.main(arguments + ["--results", results])
                self.assertEqual(status, 2)
                self.assertEqual(stderr.getvalue(), "scripts/lab: %s (scripts/lab --help for "
                                                    "the options)\n" % message)
                self.assertEqual(os.listdir(results), [])

    def test_the_script_stops_at_a_mistake_before_the_build(self):
        completed = subprocess.run([os.path.join(SCRIPTS_DIR, "lab"), "--variants", "z"],
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(completed.returncode, 2)
        self.assertEqual(completed.stderr.decode("utf-8"),
                         "scripts/lab: %s (scripts/lab --help for the options)\n"
                         % unknown_variant_message())
        self.assertEqual(completed.stdout, b"")

    def test_the_script_answers_help_without_setup_or_build(self):
        tools = bare_path(self)
        for asked in ("--help", "-h"):
            with self.subTest(asked=asked):
                completed = subprocess.run(
                    [os.path.join(SCRIPTS_DIR, "lab"), "--types", "double", asked],
                    env={"PATH": tools}, stdin=subprocess.DEVNULL, capture_output=True,
                    timeout=60)
                self.assertEqual(completed.returncode, 0,
                                 completed.stderr.decode("utf-8", "replace"))
                self.assertTrue(completed.stdout.startswith(b"usage: scripts/lab [--variants"))
                self.assertIn(b"\n  --heatmap-size N ", completed.stdout)
                self.assertEqual(completed.stderr, b"")


if __name__ == "__main__":
    unittest.main()
