"""The compare command: ratios new/old and the marks for changes beyond the
spread of both runs."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from tests.runner import SCRIPTS_DIR, runner_env, short_run

from kurabe import compare, results

# (old run values, new run values, ratio new/old, marked, as printed);
# None is "---".
CASES = (
    # Unrepeated runs have no spread: any change is beyond it.
    ([10.0], [5.0], 0.5, True, "0.500*"),
    ([10.0], [10.0], 1.0, False, "1.000"),
    # Old spread 2 (9 to 11): a change of exactly 2 is not larger.
    ([9.0, 10.0, 11.0], [12.0, 12.0, 12.0], 1.2, False, "1.200"),
    ([9.0, 10.0, 11.0], [13.0, 13.5, 14.0], 1.35, True, "1.350*"),
    # The new run's spread (9) is wider than the change (5).
    ([10.0, 10.0, 10.0], [11.0, 15.0, 20.0], 1.5, False, "1.500"),
    ([20.0, 20.5, 21.0], [9.5, 10.25, 10.5], 0.5, True, "0.500*"),
    # A side whose every measurement is "---" gives no ratio.
    ([None], [4.0], None, False, "new only"),
    ([4.0, None, 6.0], [None, None], None, False, "old only"),
    ([None], [None], None, False, "---"),
)


def cell(program, algorithm, count, values):
    made = results.Cell(program, "A", "double", 8, algorithm, count, 1000)
    made.runs = list(enumerate(values, start=1))
    return made


def case_cells(side):
    return [cell("kurabe-double-a", "case %d" % number, 100, case[side])
            for number, case in enumerate(CASES)]


class CompareTest(unittest.TestCase):
    def test_ratio_and_mark_per_cell(self):
        comparisons = compare.compare(case_cells(0), case_cells(1))
        self.assertEqual(len(comparisons), len(CASES))
        for comparison, (old, new, ratio, marked, _) in zip(comparisons, CASES):
            with self.subTest(old=old, new=new):
                if ratio is None:
                    self.assertIsNone(comparison.ratio)
                else:
                    self.assertAlmostEqual(comparison.ratio, ratio)
                self.assertEqual(comparison.marked, marked)

    def test_cells_of_only_one_run_are_listed_without_ratio(self):
        old = [cell("kurabe-double-a", "std::sort", 10, [1.0]),
               cell("kurabe-double-a", "std::sort", 20, [2.0])]
        new = [cell("kurabe-double-a", "std::sort", 10, [1.0]),
               cell("kurabe-small-a", "std::sort", 10, [3.0])]
        comparisons = compare.compare(old, new)
        self.assertEqual([(entry.program, entry.count, entry.old is not None,
                           entry.new is not None) for entry in comparisons],
                         [("kurabe-double-a", 10, True, True), ("kurabe-small-a", 10, False, True),
                          ("kurabe-double-a", 20, True, False)])
        table = "\n".join(compare.format_table(comparisons))
        self.assertIn("new only", table)
        self.assertIn("old only", table)

    def test_command_prints_ratios_of_two_results_folders(self):
        parent = tempfile.mkdtemp(prefix="kurabe-compare-test-")
        self.addCleanup(shutil.rmtree, parent, True)
        folders = []
        for side in (0, 1):
            folder = os.path.join(parent, "run%d" % side)
            os.mkdir(folder)
            results.write_csv(os.path.join(folder, "results.csv"), case_cells(side),
                              repeated=True)
            folders.append(folder)
        completed = subprocess.run([sys.executable, "-m", "kurabe.compare"] + folders,
                                   env=runner_env(), capture_output=True, check=True)
        lines = completed.stdout.decode("utf-8").split("\n")
        for number, (_, _, _, _, shown) in enumerate(CASES):
            line = next(line for line in lines if line.startswith("case %d " % number))
            with self.subTest(case=number):
                self.assertEqual(line[len("case %d " % number):].strip(), shown)
        self.assertIn("6 cells compared, 3 marked: 2 faster, 1 slower", lines)

    def test_a_real_run_against_itself_is_unchanged(self):
        _, folder = short_run()
        completed = subprocess.run([os.path.join(SCRIPTS_DIR, "compare"), folder, folder],
                                   capture_output=True, check=True)
        output = completed.stdout.decode("utf-8")
        cells = [entry for entry in results.read_csv(os.path.join(folder, "results.csv"))
                 if entry.median is not None]
        self.assertIn("%d cells compared, 0 marked: 0 faster, 0 slower" % len(cells), output)
        self.assertEqual(output.count("1.000 "), len(cells))
        self.assertIn("note: the old run was not repeated", output)

    def test_unreadable_folder_is_a_usage_error(self):
        completed = subprocess.run([sys.executable, "-m", "kurabe.compare", "/nonexistent/a",
                                    "/nonexistent/b"], env=runner_env(), capture_output=True)
        self.assertEqual(completed.returncode, 2)
        self.assertIn(b"cannot read /nonexistent/a/results.csv", completed.stderr)


if __name__ == "__main__":
    unittest.main()
