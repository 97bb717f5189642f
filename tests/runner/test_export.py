"""The export of a results folder: Google Benchmark's JSON as Debian's
compare.py of Google Benchmark reads it, and Bencher's metric format."""

import json
import os
import subprocess
import sys
import unittest

from tests.runner import REPO_ROOT, runner_env, short_run
from tests.runner.test_history import AGAIN, SLOWER, STEADY, Workspace, cell, write_folder

from kurabe.cli import export
from kurabe.data import results

# Where Debian's libbenchmark-tools puts Google Benchmark's tools.
GBENCH_COMPARE = "/usr/share/benchmark/compare.py"


def export_command(*arguments):
    """scripts/export as a user runs it: (status, stdout, stderr)."""
    completed = subprocess.run(
        [os.path.join(REPO_ROOT, "scripts", "export")] + list(arguments),
        env=runner_env(),
        capture_output=True,
        timeout=120,
    )
    return (
        completed.returncode,
        completed.stdout.decode("utf-8"),
        completed.stderr.decode("utf-8"),
    )


def compare_with_gbench(test, space, old, new):
    """compare.py's difference report of two exported folders, as data."""
    paths = []
    for folder in (old, new):
        path = space.path(os.path.basename(folder) + ".json")
        test.assertEqual(export_command("--format", "gbench", folder, "--output", path)[0], 0)
        paths.append(path)
    report = space.path("difference.json")
    completed = subprocess.run(
        [sys.executable, GBENCH_COMPARE, "--dump_to_json", report, "benchmarks"] + paths,
        capture_output=True,
        timeout=120,
    )
    test.assertEqual(completed.returncode, 0, completed.stderr.decode("utf-8", "replace"))
    test.assertEqual(completed.stderr, b"")
    with open(report, encoding="utf-8") as source:
        # Past the cells, compare.py adds the geometric mean of them all.
        return [entry for entry in json.load(source) if entry["name"] != "OVERALL_GEOMEAN"]


def two_folders(space, kind=None, pattern=""):
    """A run and a later one where std::sort at 100 elements is 20 %
    slower and the rest measured again; a cell without a time in both."""

    def cells(values):
        return [
            cell("kurabe-double-a", "std::sort", 100, values, pattern=pattern),
            cell("kurabe-double-a", "merge sort", 100, AGAIN, pattern=pattern),
            cell("kurabe-double-a", "vector insert", 100, [None] * 5, pattern=pattern),
        ]

    return (
        write_folder(space.parent, "old", cells(STEADY), "2026-01-05T10:00:00+00:00", kind=kind),
        write_folder(space.parent, "new", cells(SLOWER), "2026-01-06T10:00:00+00:00", kind=kind),
    )


class GbenchTest(unittest.TestCase):
    def test_compare_py_reads_the_runs_and_tests_each_cell(self):
        for kind, pattern, name in (
            (None, "", "kurabe-double-a/std_sort/double/100"),
            ("lab", "sorted", "kurabe-double-a/std_sort/double/sorted/100"),
        ):
            with self.subTest(kind=kind or "bench"):
                space = Workspace(self)
                old, new = two_folders(space, kind, pattern)
                report = {
                    entry["name"]: entry for entry in compare_with_gbench(self, space, old, new)
                }
                self.assertEqual(
                    sorted(report), sorted([name, name.replace("std_sort", "merge_sort")])
                )
                slower = report[name]
                self.assertEqual(
                    [
                        (item["real_time"], item["real_time_other"])
                        for item in slower["measurements"]
                    ],
                    [(value * 1000, changed * 1000) for value, changed in zip(STEADY, SLOWER)],
                )
                self.assertLess(slower["utest"]["time_pvalue"], 0.05)
                self.assertEqual(slower["utest"]["nr_of_repetitions"], len(STEADY))

    def test_a_real_run_has_one_benchmark_per_measured_cell(self):
        _, folder = short_run()
        space = Workspace(self)
        measured = [
            entry
            for entry in results.read_csv(os.path.join(folder, "results.csv"))
            if entry.measured
        ]
        report = compare_with_gbench(self, space, folder, folder)
        self.assertEqual(
            sorted(entry["name"] for entry in report),
            sorted(export.benchmark_name(entry) for entry in measured),
        )
        self.assertTrue(
            all(item["time"] == 0 for entry in report for item in entry["measurements"])
        )


class BmfTest(unittest.TestCase):
    def test_each_cell_is_a_latency_in_nanoseconds(self):
        space = Workspace(self)
        _, new = two_folders(space)
        status, output, error = export_command("--format", "bmf", new)
        self.assertEqual((status, error), (0, ""))
        document = json.loads(output)
        self.assertEqual(
            sorted(document),
            ["kurabe-double-a/merge_sort/double/100", "kurabe-double-a/std_sort/double/100"],
        )
        ordered = sorted(SLOWER)
        self.assertEqual(
            document["kurabe-double-a/std_sort/double/100"],
            {
                "latency": {
                    "value": ordered[2] * 1000,
                    "lower_value": ordered[0] * 1000,
                    "upper_value": ordered[-1] * 1000,
                }
            },
        )


class ExportErrorTest(unittest.TestCase):
    def test_mistakes_get_one_line_and_status_2(self):
        space = Workspace(self)
        _, new = two_folders(space)
        cases = [
            (["--format", "gbench", space.path("absent")], "no such folder"),
            (["--format", "csv", new], "invalid choice: 'csv'"),
            (
                ["--format", "bmf", new, "--output", space.path("absent/out.json")],
                "cannot write %s" % space.path("absent/out.json"),
            ),
        ]
        for arguments, said in cases:
            with self.subTest(arguments=arguments):
                status, output, error = export_command(*arguments)
                self.assertEqual((status, output), (2, ""))
                self.assertEqual(error.count("\n"), 1, error)
                self.assertIn(said, error)


if __name__ == "__main__":
    unittest.main()
