"""--repeat: per cell the median and the min-max spread, in the CSV and as
error bars in the charts."""

import csv
import os
import shutil
import tempfile
import unittest

from tests.runner import SHORT_SCHEDULE, results_folder, run_bench, variant_a

from kurabe import charts, report, results

# Three runs of one two-column report; the cells are chosen so that the
# median, the minimum and the maximum are all different, that one run
# misses a cell and that one cell is never measured.
REPORT = """
*** double (8bytes) の SORT テスト

,              個数 ,        10個,       100個,
,  回数(結果は平均) ,   (10000回),   ( 1000回),
,std::sort          ,{0:>12},{1:>12},
,vector insert      ,{2:>12},         ---,

"""
RUNS = (("1.000", "30.000", "5.000"),
        ("3.000", "10.000", "---"),
        ("2.000", "20.000", "7.000"))

EXPECTED = {
    # (algorithm, count): (per-run us_per_sort, median, min, max)
    ("std::sort", 10): (["1.0", "3.0", "2.0"], 2.0, 1.0, 3.0),
    ("std::sort", 100): (["30.0", "10.0", "20.0"], 20.0, 10.0, 30.0),
    ("vector insert", 10): (["5.0", "", "7.0"], 6.0, 5.0, 7.0),
    ("vector insert", 100): (["", "", ""], None, None, None),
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
        self.assertEqual(len(rows), 4 * 3)
        for (algorithm, count), (values, median, low, high) in EXPECTED.items():
            cell_rows = [row for row in rows
                         if (row["algorithm"], int(row["count"])) == (algorithm, count)]
            with self.subTest(algorithm=algorithm, count=count):
                self.assertEqual([row["run"] for row in cell_rows], ["1", "2", "3"])
                self.assertEqual([row["us_per_sort"] for row in cell_rows], values)
                for row in cell_rows:
                    self.assertEqual(
                        [row["us_per_sort_median"], row["us_per_sort_min"],
                         row["us_per_sort_max"]],
                        ["" if value is None else repr(value) for value in (median, low, high)])

        back = {(cell.algorithm, cell.count): cell for cell in results.read_csv(path)}
        for key, (_, median, low, high) in EXPECTED.items():
            with self.subTest(read_back=key):
                self.assertEqual((back[key].median, back[key].low, back[key].high),
                                 (median, low, high))

    def test_charts_draw_the_spread_as_error_bars(self):
        outcome = charts.draw(constructed_cells(), self.folder, repeated=True,
                              legend=charts.Legend(variant_a().algorithms, ["A", "B"]))
        self.assertEqual(outcome.errors, [])
        self.assertEqual(sorted(os.path.basename(path) for path in outcome.files),
                         ["algorithm-std-sort.png", "algorithm-vector-insert.png",
                          "library-double-8bytes.png", "program-kurabe-double-b.png"])
        for path in outcome.files:
            self.assertTrue(charts.is_png(path), path)
        with open(os.path.join(self.folder, "program-kurabe-double-b.gp"),
                  encoding="utf-8") as script:
            text = script.read()
        self.assertIn("yerrorlines", text)
        # std::sort at 10 elements: 2 us median, 1 to 3 us, per element.
        self.assertIn("10 200.0 100.0 300.0", text)


class RepeatedRealRunTest(unittest.TestCase):
    def test_each_run_is_kept_and_summed_up_per_cell(self):
        parent = tempfile.mkdtemp(prefix="kurabe-repeat-test-")
        self.addCleanup(shutil.rmtree, parent, True)
        completed = run_bench("--only", "kurabe-double-a", "--repeat", "2", "--results", parent,
                              *SHORT_SCHEDULE)
        self.assertEqual(completed.returncode, 0, completed.stderr.decode("utf-8", "replace"))
        folder = results_folder(parent)
        for run in (1, 2):
            for kind in ("sjis", "utf8", "stderr"):
                self.assertTrue(os.path.isfile(os.path.join(
                    folder, "reports", "kurabe-double-a.run%d.%s.txt" % (run, kind))))
        with open(os.path.join(folder, "results.csv"), encoding="utf-8", newline="") as table:
            rows = list(csv.DictReader(table))
        cells = {}
        for row in rows:
            cells.setdefault((row["algorithm"], row["count"]), []).append(row)
        for key, cell_rows in cells.items():
            with self.subTest(cell=key):
                self.assertEqual([row["run"] for row in cell_rows], ["1", "2"])
                values = sorted(float(row["us_per_sort"]) for row in cell_rows
                                if row["us_per_sort"])
                if not values:
                    self.assertEqual(cell_rows[0]["us_per_sort_median"], "")
                    continue
                self.assertAlmostEqual(float(cell_rows[0]["us_per_sort_min"]), values[0])
                self.assertAlmostEqual(float(cell_rows[0]["us_per_sort_max"]), values[-1])
                self.assertAlmostEqual(float(cell_rows[0]["us_per_sort_median"]),
                                       sum(values) / len(values), places=3)


if __name__ == "__main__":
    unittest.main()
