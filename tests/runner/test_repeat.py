"""--repeat: per cell the median, the minimum, the maximum and the
interquartile range, in the CSV and the JSON, and as error bars in the
charts."""

import csv
import json
import os
import shutil
import tempfile
import unittest

from tests.runner import SHORT_SCHEDULE, results_folder, run_bench, variant_a

from kurabe.data import report, results
from kurabe.present import charts, gnuplot, runcharts

# Five runs of one two-column report; the cells are chosen so that the
# median, the minimum, the maximum and the quartiles are all different, that
# one stray run lies far beyond the others, that one run misses a cell and
# that one cell is never measured.
REPORT = """
*** double (8bytes) の SORT テスト

,              個数 ,        10個,       100個,
,  回数(結果は平均) ,   (10000回),   ( 1000回),
,std::sort          ,{0:>12},{1:>12},
,vector insert      ,{2:>12},         ---,

"""
RUNS = (
    ("1.000", "30.000", "5.000"),
    ("3.000", "10.000", "---"),
    ("2.500", "20.000", "7.000"),
    ("2.000", "25.000", "6.000"),
    ("9.000", "15.000", "6.000"),
)

EXPECTED = {
    # (algorithm, count): (per-run us_per_sort, median, min, max,
    # interquartile range in percent of the median)
    # 1 2 2.5 3 9: quartiles 2 and 3; the 9 stretches the range, not the IQR.
    ("std::sort", 10): (["1.0", "3.0", "2.5", "2.0", "9.0"], 2.5, 1.0, 9.0, 40.0),
    ("std::sort", 100): (["30.0", "10.0", "20.0", "25.0", "15.0"], 20.0, 10.0, 30.0, 50.0),
    # 5 6 6 7: quartiles 5.75 and 6.25, between the measured values.
    ("vector insert", 10): (["5.0", "", "7.0", "6.0", "6.0"], 6.0, 5.0, 7.0, 8.33),
    ("vector insert", 100): ([""] * 5, None, None, None, None),
}


def constructed_cells():
    runs = results.ProgramRuns("kurabe-double-b", "B")
    for number, values in enumerate(RUNS, start=1):
        text = report.decode(REPORT.format(*values).encode("cp932"))
        runs.reports.append((number, report.parse_report(text)))
    return results.combine([runs])


class RepeatStatisticsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kurabe-repeat-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_csv_keeps_every_run_and_the_statistics_of_each_cell(self):
        path = os.path.join(self.folder, "results.csv")
        results.write_csv(path, constructed_cells(), repeated=True)
        with open(path, encoding="utf-8", newline="") as table:
            rows = list(csv.DictReader(table))
        self.assertEqual(len(rows), 4 * 5)
        for (algorithm, count), (values, median, low, high, iqr) in EXPECTED.items():
            cell_rows = [
                row for row in rows if (row["algorithm"], int(row["count"])) == (algorithm, count)
            ]
            with self.subTest(algorithm=algorithm, count=count):
                self.assertEqual([row["run"] for row in cell_rows], ["1", "2", "3", "4", "5"])
                self.assertEqual([row["us_per_sort"] for row in cell_rows], values)
                for row in cell_rows:
                    self.assertEqual(
                        [
                            row["us_per_sort_median"],
                            row["us_per_sort_min"],
                            row["us_per_sort_max"],
                            row["iqr_pct"],
                        ],
                        [
                            "" if value is None else repr(value)
                            for value in (median, low, high, iqr)
                        ],
                    )

        back = {(cell.algorithm, cell.count): cell for cell in results.read_csv(path)}
        for key, (_, median, low, high, iqr) in EXPECTED.items():
            with self.subTest(read_back=key):
                self.assertEqual(
                    (back[key].median, back[key].low, back[key].high), (median, low, high)
                )
                if iqr is not None:
                    self.assertAlmostEqual(back[key].iqr_pct, iqr, places=2)

    def test_json_has_the_statistics_of_each_cell(self):
        path = os.path.join(self.folder, "results.json")
        results.write_json(path, {"repeat": "5"}, [], constructed_cells())
        with open(path, encoding="utf-8") as source:
            cells = {
                (entry["algorithm"], entry["count"]): entry for entry in json.load(source)["cells"]
            }
        self.assertEqual(
            {
                key: (entry["measured_runs"], entry["q1"], entry["median"], entry["q3"])
                for key, entry in cells.items()
            },
            {
                ("std::sort", 10): (5, 2.0, 2.5, 3.0),
                ("std::sort", 100): (5, 15.0, 20.0, 25.0),
                ("vector insert", 10): (4, 5.75, 6.0, 6.25),
                ("vector insert", 100): (0, None, None, None),
            },
        )
        self.assertEqual(cells[("std::sort", 10)]["ns_per_element"], 250.0)
        self.assertEqual(
            [run["us_per_sort"] for run in cells[("vector insert", 10)]["runs"]],
            [5.0, None, 7.0, 6.0, 6.0],
        )

    def test_charts_draw_the_spread_as_error_bars(self):
        outcome = runcharts.draw(
            constructed_cells(), self.folder, 5, charts.Legend(variant_a().algorithms, ["A", "B"])
        )
        self.assertEqual(outcome.errors, [])
        self.assertEqual(
            sorted(os.path.basename(path) for path in outcome.files),
            [
                "algorithm-std-sort.png",
                "algorithm-vector-insert.png",
                "fastest.png",
                "library-double-8bytes.png",
                "program-kurabe-double-b.png",
            ],
        )
        for path in outcome.files:
            self.assertTrue(gnuplot.is_png(path), path)
        with open(
            os.path.join(self.folder, "program-kurabe-double-b.gp"), encoding="utf-8"
        ) as script:
            text = script.read()
        self.assertIn("yerrorlines", text)
        # std::sort at 10 elements per element: 2.5 us median, quartiles 2
        # and 3 us; the stray 9 us run does not widen the bar.
        self.assertIn("10 250.0 200.0 300.0", text)


class RepeatedRealRunTest(unittest.TestCase):
    def test_each_run_is_kept_and_summed_up_per_cell(self):
        parent = tempfile.mkdtemp(prefix="kurabe-repeat-test-")
        self.addCleanup(shutil.rmtree, parent, True)
        completed = run_bench(
            "--only", "kurabe-double-a", "--repeat", "2", "--results", parent, *SHORT_SCHEDULE
        )
        self.assertEqual(completed.returncode, 0, completed.stderr.decode("utf-8", "replace"))
        folder = results_folder(parent)
        for run in (1, 2):
            for kind in ("sjis", "utf8", "stderr"):
                self.assertTrue(
                    os.path.isfile(
                        os.path.join(
                            folder, "reports", "kurabe-double-a.run%d.%s.txt" % (run, kind)
                        )
                    )
                )
        with open(os.path.join(folder, "results.csv"), encoding="utf-8", newline="") as table:
            rows = list(csv.DictReader(table))
        cells = {}
        for row in rows:
            cells.setdefault((row["algorithm"], row["count"]), []).append(row)
        for key, cell_rows in cells.items():
            with self.subTest(cell=key):
                self.assertEqual([row["run"] for row in cell_rows], ["1", "2"])
                values = sorted(
                    float(row["us_per_sort"]) for row in cell_rows if row["us_per_sort"]
                )
                if not values:
                    self.assertEqual(cell_rows[0]["us_per_sort_median"], "")
                    continue
                self.assertAlmostEqual(float(cell_rows[0]["us_per_sort_min"]), values[0])
                self.assertAlmostEqual(float(cell_rows[0]["us_per_sort_max"]), values[-1])
                self.assertAlmostEqual(
                    float(cell_rows[0]["us_per_sort_median"]), sum(values) / len(values), places=3
                )
                # Of two values the quartiles lie a quarter of the way in.
                if len(values) == 2 and values[0] + values[1] > 0:
                    self.assertAlmostEqual(
                        float(cell_rows[0]["iqr_pct"]),
                        (values[1] - values[0]) / (values[0] + values[1]) * 100,
                        places=1,
                    )


if __name__ == "__main__":
    unittest.main()
