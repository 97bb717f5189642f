"""A real run of variant A's lab program through the lab command, checked
against the rows the program printed: the results folder, its charts and
its summary."""

import json
import os
import re
import sqlite3
import unittest

from tests.runner import (LAB_COUNTS, LAB_PATTERNS, LAB_SCHEDULE, LAB_TYPES, read_info,
                          read_results_csv, short_lab_run, variant_a)

from kurabe.data import runfolder
from kurabe.present import gnuplot, labcharts

PROGRAM = "kurabe-lab-a"

# What a heat map cell that holds no time says.
NO_TIME_TEXT = {"skipped": "skipped", "not applicable": "n/a", "failed": "failed",
                "not enough memory": "no memory"}

_GNUPLOT_STRING = r'"((?:[^"\\]|\\.)*)"'


def printed_rows(path):
    """The rows a lab program printed with --format json, read the plain
    way: the whole document."""
    with open(path, encoding="utf-8") as source:
        return json.load(source)["cells"]


def _tics(script, axis):
    """{position: first line of the label} of a chart's tics."""
    listed = re.search(r"^set %stics \((.*)\)" % axis, script, re.M).group(1)
    return {int(position): label.split("\\n")[0]
            for label, position in re.findall(_GNUPLOT_STRING + r" (\d+)", listed)}


def _data_lines(script, name):
    """The lines of a chart script's data block $name."""
    lines = script[script.index("$%s << EOD\n" % name):].split("\n")
    return lines[1:lines.index("EOD")]


def heat_map(path):
    """(title, {(algorithm label, pattern): text}) as a heat map's gnuplot
    script draws them."""
    with open(path, encoding="utf-8") as source:
        script = source.read()
    columns, rows = _tics(script, "x"), _tics(script, "y")
    texts = {}
    for line in _data_lines(script, "texts"):
        column, row, text = re.match(r"^(\d+) (\d+) " + _GNUPLOT_STRING, line).groups()
        texts[(rows[int(row)], columns[int(column)])] = text
    title = re.search(r"^set title " + _GNUPLOT_STRING, script, re.M).group(1)
    return title, texts


def fastest_chart(path):
    """{(row label, column label): text} of the fastest-algorithm chart."""
    with open(path, encoding="utf-8") as source:
        script = source.read()
    columns, rows = _tics(script, "x2"), _tics(script, "y")
    cells = {}
    for line in _data_lines(script, "cells"):
        column, row, _, text = re.match(r"^(\d+) (\d+) (\d+) " + _GNUPLOT_STRING, line).groups()
        cells[(rows[int(row)], columns[int(column)])] = text
    return cells


class LabRunTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.completed, cls.folder = short_lab_run()
        cls.printed = printed_rows(os.path.join(cls.folder, "reports", PROGRAM + ".json"))
        cls.rows = read_results_csv(cls.folder)
        with open(os.path.join(cls.folder, "results.json"), encoding="utf-8") as source:
            cls.document = json.load(source)
        cls.charts = os.path.join(cls.folder, "charts")

    def test_every_cell_the_program_printed_is_a_csv_row(self):
        self.assertEqual(list(self.rows[0]), [
            "program", "variant", "element_type", "element_size", "algorithm", "algorithm_id",
            "implementation", "pattern", "count", "iterations", "us_per_sort", "ns_per_element",
            "other_cpu", "steal_cpu", "status", "check", "note"])
        algorithms = variant_a().algorithms
        self.assertEqual(len(self.printed),
                         len(algorithms) * len(LAB_TYPES) * len(LAB_PATTERNS) * len(LAB_COUNTS))

        def key(row):
            return (row["element_type"], row["algorithm_id"], row["pattern"], int(row["count"]))

        by_key = {key(row): row for row in self.rows}
        self.assertEqual(len(by_key), len(self.rows), "one row per cell")
        self.assertEqual(set(by_key), {key(row) for row in self.printed})
        implementations = {algorithm.id: algorithm.implementation for algorithm in algorithms}
        for printed in self.printed:
            row = by_key[key(printed)]
            with self.subTest(cell=key(printed)):
                self.assertEqual((row["program"], row["variant"], row["algorithm"],
                                  int(row["element_size"]), int(row["iterations"]),
                                  row["status"], row["check"], row["note"]),
                                 (PROGRAM, "A", printed["algorithm"], printed["element_size"],
                                  printed["iterations"], printed["status"], printed["check"],
                                  printed["note"]))
                self.assertEqual(row["implementation"], "%s (variant A)"
                                 % implementations[printed["algorithm_id"]].replace("_", " "))
                if printed["status"] == "ok":
                    # Four decimals, as the bench's CSV has them.
                    self.assertEqual(float(row["us_per_sort"]), round(printed["us_per_sort"], 4))
                else:
                    # Never a time for a cell that was not measured or failed.
                    self.assertEqual((row["us_per_sort"], row["ns_per_element"]), ("", ""))
        statuses = {row["status"] for row in self.rows}
        self.assertLessEqual({"ok", "skipped", "not applicable"}, statuses)
        self.assertFalse(statuses & {"failed", "not enough memory"}, statuses)
        for row in self.rows:
            with self.subTest(row=key(row)):
                if row["status"] == "skipped":
                    self.assertRegex(row["note"], r"^projected .* over the budget of 0\.05 s$")
                if row["status"] == "not applicable":
                    self.assertEqual((row["algorithm_id"], row["element_type"]),
                                     ("radix_sort", "string"))

    def test_json_is_a_lab_run_that_the_report_and_history_read_as_one(self):
        document = self.document
        self.assertEqual(document["kind"], "lab")
        context = document["context"]
        self.assertEqual((context["kind"], context["status"], context["programs"]),
                         ("lab", "complete", PROGRAM))
        self.assertEqual(context["variants"]["A"]["toolchain"], variant_a().toolchain)
        self.assertNotIn("unknown", context["compile_flags"][PROGRAM])
        [program_run] = document["program_runs"]
        self.assertEqual((program_run["program"], program_run["ok"]), (PROGRAM, True))
        self.assertEqual(len(document["cells"]), len(self.rows))
        for entry, row in zip(document["cells"], self.rows):
            with self.subTest(cell=(row["element_type"], row["algorithm_id"], row["pattern"],
                                    row["count"])):
                self.assertEqual((entry["pattern"], entry["status"], entry["element_type"]),
                                 (row["pattern"], row["status"], row["element_type"]))
                self.assertEqual(entry["median"] is None, row["us_per_sort"] == "")
        run = runfolder.read(self.folder)
        self.assertEqual((run.kind, len(run.cells)), ("lab", len(self.rows)))
        self.assertTrue(os.path.isfile(os.path.join(self.folder, "report.html")))
        history = os.path.join(os.path.dirname(self.folder), "history.sqlite")
        connection = sqlite3.connect(history)
        self.addCleanup(connection.close)
        self.assertEqual(connection.execute("SELECT kind, COUNT(*) FROM runs").fetchall(),
                         [("lab", 1)])
        self.assertEqual(connection.execute("SELECT COUNT(DISTINCT pattern) FROM cells")
                         .fetchone(), (len(LAB_PATTERNS),))

    def test_run_info_says_what_the_run_was_made_on_and_with(self):
        info = dict(read_info(self.folder))
        expected = {
            "kind": "lab", "programs": PROGRAM, "status": "complete",
            "programs completed": "1 of 1", "switches": " ".join(LAB_SCHEDULE),
            "program arguments": " ".join(LAB_SCHEDULE + ["--format", "json", "--progress"]),
            "sizes": ", ".join(str(count) for count in LAB_COUNTS), "seed": "0",
            "max cell seconds": "0.05", "repeat": "1"}
        for key, value in expected.items():
            with self.subTest(key=key):
                self.assertEqual(info[key], value)
        self.assertRegex(info["machine during " + PROGRAM],
                         r"^other processes \d+\.\d\d CPU, steal \d+\.\d\d CPU; the program "
                         r"\d+\.\d\d CPU over \d+\.\d\d s(; its figures may be skewed)?$")
        self.assertNotIn("unknown", info[PROGRAM + " flags"])
        # The report programs are not part of a lab run.
        self.assertNotIn("kurabe-double-a flags", info)

    def test_the_charts_are_png_files(self):
        names = sorted(name[:-4] for name in os.listdir(self.charts) if name.endswith(".png"))
        types = {"double": "double-8bytes", "string": "string-32bytes"}
        self.assertEqual(names, sorted(
            ["fastest-" + PROGRAM] + ["heatmap-%s-%s" % (PROGRAM, types[name]) for name in types]
            + ["pattern-%s-%s-%s" % (PROGRAM, types[name], pattern) for name in types
               for pattern in LAB_PATTERNS]))
        for name in names:
            with self.subTest(chart=name):
                self.assertTrue(gnuplot.is_png(os.path.join(self.charts, name + ".png")))

    def test_heat_maps_show_each_time_relative_to_std_sort_and_why_a_cell_has_none(self):
        cells = self.document["cells"]
        sizes = {"double": 8, "string": 32}
        for element_type in LAB_TYPES:
            with self.subTest(element_type=element_type):
                title, texts = heat_map(os.path.join(
                    self.charts, "heatmap-%s-%s-%dbytes.gp" % (PROGRAM, element_type,
                                                                sizes[element_type])))
                mine = [cell for cell in cells if cell["element_type"] == element_type]
                # The largest count at which most cells that apply ran.
                count = max(count for count in LAB_COUNTS if 2 * sum(
                    1 for cell in mine if cell["count"] == count and cell["status"] == "ok")
                    > sum(1 for cell in mine if cell["count"] == count
                          and cell["status"] != "not applicable"))
                self.assertIn("%s elements: time relative to std::sort" % "{:,}".format(count),
                              title)
                at = {(cell["algorithm"], cell["pattern"]): cell for cell in mine
                      if cell["count"] == count}
                self.assertEqual(set(texts), set(at))
                reference = {cell["pattern"]: cell["median"] for cell in at.values()
                             if cell["algorithm_id"] == "std_sort"}
                for (label, pattern), cell in at.items():
                    if cell["status"] != "ok":
                        expected = NO_TIME_TEXT[cell["status"]]
                    elif reference[pattern] is None:
                        expected = "no ref."  # std::sort was skipped there
                    else:
                        expected = labcharts.ratio_text(cell["median"] / reference[pattern])
                    self.assertEqual(texts[(label, pattern)], expected, (label, pattern))
        # Which cells the budget skips depends on the machine's speed at the
        # time (test_lab_failures plants one); radix sort never takes a string.
        _, string = heat_map(os.path.join(self.charts,
                                          "heatmap-%s-string-32bytes.gp" % PROGRAM))
        self.assertEqual({string[("基数 SORT", pattern)] for pattern in LAB_PATTERNS}, {"n/a"})

    def test_fastest_chart_and_summary_name_the_fastest_of_each_type_pattern_and_count(self):
        shown = fastest_chart(os.path.join(self.charts, "fastest-%s.gp" % PROGRAM))
        with open(os.path.join(self.folder, "summary.txt"), encoding="utf-8") as source:
            summary = source.read()
        self.assertIn(summary.strip(), self.completed.stdout.decode("utf-8"))
        lines = summary.split("\n")
        for element_type in LAB_TYPES:
            heading = next(number for number, line in enumerate(lines)
                           if line.startswith("  %s, variant A: %s (" % (PROGRAM, element_type)))
            for pattern in LAB_PATTERNS:
                start = next(number for number, line in enumerate(lines)
                             if number > heading and line.startswith("    " + pattern + " "))
                for offset, count in enumerate(LAB_COUNTS):
                    measured = [cell for cell in self.document["cells"]
                                if (cell["element_type"], cell["pattern"], cell["count"])
                                == (element_type, pattern, count) and cell["median"] is not None]
                    best = min(measured, key=lambda cell: cell["median"])
                    with self.subTest(cell=(element_type, pattern, count)):
                        text = shown[("%s: %s" % (element_type, pattern), "{:,}".format(count))]
                        self.assertEqual(text.split(" = ")[0], best["algorithm"])
                        line = lines[start + offset]
                        self.assertIn(" %s  " % "{:,}".format(count), line)
                        self.assertRegex(line, r"  %s +\d" % re.escape(best["algorithm"]))
        statuses = [row["status"] for row in self.rows]
        self.assertIn("  %s: %d cells: %d measured, %d skipped over the time budget, %d not "
                      "applicable\n" % (PROGRAM, len(statuses), statuses.count("ok"),
                                        statuses.count("skipped"),
                                        statuses.count("not applicable")), summary)
        self.assertIn("Charts (9 PNG files): %s" % self.charts, summary)

    def test_progress_goes_to_standard_error(self):
        progress = self.completed.stderr.decode("utf-8")
        total = len(self.rows)
        self.assertIn("[1/1] %s: started" % PROGRAM, progress)
        self.assertRegex(progress, r"\[1/1\] %s  cell 1/%d: double, 10 elements  " % (PROGRAM,
                                                                                     total))
        self.assertRegex(progress, r"\[1/1\] %s  cell \d+/%d: string, 1,000 elements  "
                         % (PROGRAM, total))
        self.assertIn("[1/1] %s: done, %d cells: " % (PROGRAM, total), progress)
        with open(os.path.join(self.folder, "reports", PROGRAM + ".stderr.txt"),
                  encoding="utf-8") as log:
            self.assertEqual(len(log.read().splitlines()), total)


if __name__ == "__main__":
    unittest.main()
