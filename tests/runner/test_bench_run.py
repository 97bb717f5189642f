"""A real run of one program through the bench command, checked against
the report the program printed."""

import csv
import json
import os
import re
import subprocess
import unittest

from tests.runner import (SHORT_ROWS, SHORT_SCHEDULE, program_path, report_label, short_run,
                          variant_a)

from kurabe.present import gnuplot


def read_report(text):
    """The report's cells as {(label, count): (iterations, cell text)} and
    its title's type name and element size, read the plain way: split at
    the commas."""
    lines = text.split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("*** "))
    title = re.match(r"^\*\*\* (.+) \((\d+)bytes\) の SORT テスト$", lines[start])
    counts = [int(field.strip()[:-1]) for field in lines[start + 2].split(",")[2:-1]]
    iterations = [int(field.strip()[1:-2]) for field in lines[start + 3].split(",")[2:-1]]
    cells = {}
    labels = []
    for line in lines[start + 4:]:
        if line == "":
            break
        fields = line.split(",")
        label = fields[1][:-1]
        labels.append(label)
        for count, runs, cell in zip(counts, iterations, fields[2:-1], strict=True):
            cells[(label.rstrip(" "), count)] = (runs, cell.strip())
    return title.group(1), int(title.group(2)), labels, cells


def mask_times(report):
    """The report with every time cell made alike, so that two runs of one
    program compare equal byte for byte."""
    return re.sub(rb" *(\d+\.\d{3}|---),", b"#,", report)


class ShortRunTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.completed, cls.folder = short_run()
        cls.reports = os.path.join(cls.folder, "reports")
        with open(os.path.join(cls.reports, "kurabe-double-a.sjis.txt"), "rb") as printed:
            cls.sjis = printed.read()
        with open(os.path.join(cls.folder, "results.csv"), encoding="utf-8", newline="") as table:
            cls.rows = list(csv.DictReader(table))
        cls.algorithms = variant_a().algorithms

    def test_keeps_the_report_as_the_program_prints_it(self):
        direct = subprocess.run([program_path("kurabe-double-a")] + SHORT_SCHEDULE,
                                stdin=subprocess.DEVNULL, capture_output=True, check=True)
        self.assertEqual(mask_times(direct.stdout), mask_times(self.sjis))
        # The "-v" lines the runner asks for stay on standard error.
        self.assertNotIn(b":start", self.sjis)

    def test_csv_holds_every_cell_of_the_report(self):
        type_name, element_size, labels, cells = read_report(self.sjis.decode("cp932"))
        self.assertEqual(labels, [report_label(algorithm) for algorithm in self.algorithms])
        self.assertIn("---", [cell for _, cell in cells.values()])

        self.assertEqual(list(self.rows[0]), ["program", "variant", "element_type",
                                              "element_size", "algorithm", "algorithm_id",
                                              "implementation", "count", "iterations",
                                              "us_per_sort", "ns_per_element", "other_cpu",
                                              "steal_cpu"])
        by_key = {(row["algorithm"], int(row["count"])): row for row in self.rows}
        by_label = {algorithm.label: algorithm for algorithm in self.algorithms}
        self.assertEqual(len(by_key), len(self.rows), "one row per cell")
        self.assertEqual(set(by_key), set(cells))
        for key, (iterations, cell) in cells.items():
            row = by_key[key]
            with self.subTest(cell=key):
                self.assertEqual((row["program"], row["variant"], row["element_type"],
                                  row["element_size"], row["iterations"]),
                                 ("kurabe-double-a", "A", type_name, str(element_size),
                                  str(iterations)))
                # Scripts can go by the ASCII id and need no Japanese label.
                algorithm = by_label[key[0]]
                self.assertEqual(row["algorithm_id"], algorithm.id)
                self.assertEqual(row["implementation"], "%s (variant A)"
                                 % algorithm.implementation.replace("_", " "))
                if cell == "---":
                    self.assertEqual((row["us_per_sort"], row["ns_per_element"]), ("", ""))
                else:
                    self.assertEqual(float(row["us_per_sort"]), float(cell))
                    self.assertAlmostEqual(float(row["ns_per_element"]),
                                           float(cell) * 1000 / key[1], places=3)
        # What else the machine did during the run, the same on every row.
        self.assertEqual(len({(row["other_cpu"], row["steal_cpu"]) for row in self.rows}), 1)
        self.assertGreaterEqual(float(self.rows[0]["other_cpu"]), 0.0)
        self.assertGreaterEqual(float(self.rows[0]["steal_cpu"]), 0.0)

    def test_json_holds_the_context_and_every_cell_with_its_statistics(self):
        with open(os.path.join(self.folder, "results.json"), encoding="utf-8") as source:
            document = json.load(source)
        with open(os.path.join(self.folder, "run-info.txt"), encoding="utf-8") as source:
            info = dict(line.rstrip("\n").split(": ", 1) for line in source)
        context = document["context"]
        for key in ("date", "cpu", "os", "switches", "status", "repeat", "load average at start",
                    "load average at end", "transparent huge pages", "virtual machine",
                    "cpu frequency governor"):
            with self.subTest(key=key):
                self.assertEqual(context[key.replace(" ", "_")], info[key])
        self.assertEqual(context["variants"]["A"]["toolchain"], info["variant A toolchain"])
        self.assertEqual(context["compile_flags"]["kurabe-double-a"],
                         info["kurabe-double-a flags"])
        self.assertEqual(context["failures"], [])

        [program_run] = document["program_runs"]
        self.assertEqual((program_run["program"], program_run["run"], program_run["ok"]),
                         ("kurabe-double-a", 1, True))
        self.assertEqual(program_run["other_cpu"], float(self.rows[0]["other_cpu"]))
        self.assertEqual(program_run["skewed"], bool(program_run["warnings"]))

        self.assertEqual(len(document["cells"]), len(self.rows))
        for entry, row in zip(document["cells"], self.rows):
            with self.subTest(cell=(row["algorithm"], row["count"])):
                self.assertEqual((entry["algorithm_id"], entry["count"], entry["iterations"]),
                                 (row["algorithm_id"], int(row["count"]),
                                  int(row["iterations"])))
                value = float(row["us_per_sort"]) if row["us_per_sort"] else None
                self.assertEqual(entry["runs"], [{"run": 1, "us_per_sort": value}])
                self.assertEqual((entry["median"], entry["min"], entry["max"]),
                                 (value, value, value))
                self.assertEqual(entry["iqr_pct"], None if value is None else 0.0)

    def test_utf8_copy_and_terminal_show_the_labels_readably(self):
        with open(os.path.join(self.reports, "kurabe-double-a.utf8.txt"), "rb") as converted:
            utf8 = converted.read().decode("utf-8")
        fields = [line.split(",")[1] for line in utf8.split("\n") if line.startswith(",")]
        # Two heading lines, then the labels, each padded to 18 Shift_JIS
        # bytes and followed by one blank.
        self.assertEqual([field[:-1] for field in fields[2:]],
                         [report_label(algorithm) for algorithm in self.algorithms])
        self.assertEqual({len(field.encode("cp932")) for field in fields}, {19})
        self.assertIn(",              個数 ,        10個,", utf8)
        self.assertIn(",  回数(結果は平均) ,   (10000回),", utf8)
        self.assertIn("*** double (8bytes) の SORT テスト", utf8)
        # On the terminal the report shows in UTF-8 as well.
        self.assertIn(utf8.strip(), self.completed.stdout.decode("utf-8"))
        # CSV labels are the report's with the padding gone, as the
        # manifest has them.
        self.assertEqual(list(dict.fromkeys(row["algorithm"] for row in self.rows)),
                         [algorithm.label for algorithm in self.algorithms])

    def test_progress_comes_from_the_verbose_lines(self):
        progress = self.completed.stderr.decode("utf-8")
        self.assertIn("[1/1] kurabe-double-a: started", progress)
        self.assertIn("row %d/%d: 40 elements x 2,500" % (SHORT_ROWS, SHORT_ROWS), progress)
        self.assertIn("[1/1] kurabe-double-a: done", progress)
        with open(os.path.join(self.reports, "kurabe-double-a.stderr.txt"),
                  encoding="utf-8") as log:
            verbose = log.read()
        self.assertIn("個数        40, 処理回数      2500", verbose)
        self.assertIn("\tvector insert     :end (", verbose)

    def test_run_info_says_what_the_run_was_made_on(self):
        with open(os.path.join(self.folder, "run-info.txt"), encoding="utf-8") as source:
            info = dict(line.rstrip("\n").split(": ", 1) for line in source)
        for key in ("date", "cpu", "os", "variant A compiler", "variant A library",
                    "variant A toolchain", "variant A cache", "kurabe-double-a flags",
                    "finished", "transparent huge pages", "virtual machine",
                    "cpu frequency driver", "cpu frequency governor"):
            with self.subTest(key=key):
                self.assertNotIn(info.get(key, "unknown"), ("", "unknown"))
        for key in ("load average at start", "load average at end"):
            with self.subTest(key=key):
                self.assertRegex(info[key], r"^\d+\.\d\d \d+\.\d\d \d+\.\d\d$")
        self.assertRegex(info["machine during kurabe-double-a"],
                         r"^other processes \d+\.\d\d CPU, steal \d+\.\d\d CPU; the program "
                         r"\d+\.\d\d CPU over \d+\.\d\d s(; its figures may be skewed)?$")
        self.assertEqual(info["runs completed"], "1 of 1")
        self.assertEqual(info["switches"], " ".join(SHORT_SCHEDULE))
        self.assertEqual(info["status"], "complete")
        self.assertIn("CMAKE_BUILD_TYPE=", info["variant A cache"])
        self.assertIn("package libstdc++6", info["variant A library"])

    def test_charts_are_png_files_for_program_types_and_algorithms(self):
        chart_dir = os.path.join(self.folder, "charts")
        names = sorted(name[:-4] for name in os.listdir(chart_dir) if name.endswith(".png"))
        expected = ["program-kurabe-double-a", "library-double-8bytes"] + [
            "algorithm-" + algorithm.slug for algorithm in self.algorithms]
        self.assertEqual(names, sorted(expected))
        self.assertIn("algorithm-quick-sort-kiri", names)
        for name in names:
            with self.subTest(chart=name):
                self.assertTrue(gnuplot.is_png(os.path.join(chart_dir, name + ".png")))

    def test_summary_names_the_fastest_algorithm_of_each_count(self):
        stdout = self.completed.stdout.decode("utf-8")
        summary = stdout[stdout.index("Fastest algorithm per element count"):]
        measured = [row for row in self.rows if row["us_per_sort"]]
        for count in sorted({int(row["count"]) for row in measured}):
            best = min((row for row in measured if int(row["count"]) == count),
                       key=lambda row: float(row["us_per_sort"]))
            with self.subTest(count=count):
                line = next(line for line in summary.split("\n")
                            if line.split()[:1] == [str(count)])
                self.assertIn(best["algorithm"], line)
        # One chart of the program, one of its element type's library tests,
        # one per algorithm measured.
        measured_algorithms = {row["algorithm"] for row in measured}
        self.assertIn("Charts (%d PNG files): %s" % (2 + len(measured_algorithms),
                                                     os.path.join(self.folder, "charts")),
                      summary)
        self.assertIn("Results: %s" % self.folder, summary)


if __name__ == "__main__":
    unittest.main()
