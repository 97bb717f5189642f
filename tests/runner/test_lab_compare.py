"""The compare command on lab runs: a cell is a program, element type,
pattern, algorithm and count, so that a change on one input pattern is
told from the same algorithm on another."""

import contextlib
import io
import json
import os
import shutil
import tempfile
import unittest

from tests.runner import short_lab_run, short_run

from kurabe import compare, results

STEADY = [10.0, 10.1, 9.9, 10.05, 9.95]
TYPES = (("double", 8), ("string", 32))
PATTERNS = ("random", "sorted")
ALGORITHMS = (("std_sort", "std::sort"), ("merge_sort", "マージ SORT"))


def lab_cells(variant="A", changed=None, factor=1.0):
    """Cells of one lab program: every type, pattern and algorithm at 100
    elements, five steady runs each; the cell keyed changed is scaled by
    factor."""
    made = []
    for element_type, size in TYPES:
        for pattern in PATTERNS:
            for algorithm_id, label in ALGORITHMS:
                key = (element_type, pattern, algorithm_id)
                scale = factor if key == changed else 1.0
                cell = results.Cell("kurabe-lab-%s" % variant.lower(), variant, element_type,
                                    size, label, 100, 1000, algorithm_id=algorithm_id,
                                    implementation=results.describe_implementation(
                                        algorithm_id, variant),
                                    pattern=pattern, status="ok", check="passed")
                cell.runs = list(enumerate((value * scale for value in STEADY), start=1))
                made.append(cell)
    return made


def compared(arguments):
    stdout, stderr = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr):
        status = compare.main(arguments)
    return status, stdout.getvalue(), stderr.getvalue()


class LabCompareTest(unittest.TestCase):
    def setUp(self):
        self.parent = tempfile.mkdtemp(prefix="kurabe-lab-compare-test-")
        self.addCleanup(shutil.rmtree, self.parent, True)

    def write(self, name, cells):
        folder = os.path.join(self.parent, name)
        os.mkdir(folder)
        results.write_csv(os.path.join(folder, "results.csv"), cells, repeated=True, lab=True)
        return folder

    def test_a_change_on_one_pattern_and_type_is_marked_there_only(self):
        changed = ("double", "sorted", "std_sort")
        old = self.write("old", lab_cells())
        new = self.write("new", lab_cells(changed=changed, factor=1.2))
        output = os.path.join(self.parent, "compare.json")
        status, stdout, _ = compared(["--fail-on-slower", "--json", output, old, new])
        self.assertEqual(status, 1)
        self.assertIn("8 cells compared, 1 marked: 0 faster, 1 slower", stdout)
        double = stdout[stdout.index("kurabe-lab-a: double (8 bytes), variant A"):]
        lines = double.split("\n")
        # Pattern by pattern, the algorithms in their order within each.
        self.assertEqual([line.split("  ")[0] for line in lines[2:6]],
                         ["random", "random", "sorted", "sorted"])
        self.assertRegex(lines[4], r"^sorted  std::sort +1\.200\+$")
        for line in lines[2:4] + lines[5:6]:
            self.assertRegex(line, r" 1\.000 $")
        with open(output, encoding="utf-8") as source:
            entries = json.load(source)["cells"]
        self.assertEqual([(entry["element_type"], entry["pattern"], entry["algorithm_id"])
                          for entry in entries if entry["marked"]], [changed])
        self.assertEqual({entry["pattern"] for entry in entries}, set(PATTERNS))

    def test_variants_are_set_against_each_other_pattern_by_pattern(self):
        folder = self.write("run", lab_cells("A") + lab_cells(
            "B", changed=("string", "random", "merge_sort"), factor=0.5))
        status, stdout, _ = compared(["--variants", folder])
        self.assertEqual(status, 0)
        self.assertIn("8 cells compared, 1 marked: 1 faster, 0 slower", stdout)
        string = stdout[stdout.index("string (32 bytes): each variant against variant A"):]
        self.assertRegex(string, r"\nrandom  マージ SORT  B/A +0\.500-\n")
        self.assertRegex(string, r"\nsorted  マージ SORT  B/A +1\.000 \n")

    def test_a_real_lab_folder_compares_with_itself_and_not_with_a_bench_one(self):
        _, lab_folder = short_lab_run()
        status, stdout, _ = compared([lab_folder, lab_folder])
        self.assertEqual(status, 0)
        measured = [cell for cell in results.read_csv(os.path.join(lab_folder, "results.csv"))
                    if cell.median is not None]
        self.assertIn("%d cells compared, 0 marked" % len(measured), stdout)
        self.assertIn("marks need at least 5 on each side (scripts/lab --repeat 5)", stdout)
        for title in ("kurabe-lab-a: double (8 bytes), variant A",
                      "kurabe-lab-a: string (32 bytes), variant A"):
            self.assertIn("\n%s\n" % title, stdout)
        _, bench_folder = short_run()
        status, stdout, stderr = compared([bench_folder, lab_folder])
        self.assertEqual((status, stdout), (2, ""))
        self.assertEqual(stderr, "scripts/compare: %s is a run of scripts/bench, %s of "
                                 "scripts/lab: their cells do not match\n"
                         % (bench_folder, lab_folder))


if __name__ == "__main__":
    unittest.main()
