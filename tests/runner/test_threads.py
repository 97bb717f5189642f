"""A parallel sort's cells at several thread counts: each count is a cell of
its own wherever cells go (the lab's rows, results.csv and results.json,
the rounds of a repeated run, compare, the history), is labelled with its
threads, has its own heat map row, and makes a scaling chart."""

import contextlib
import io
import json
import os
import shutil
import tempfile
import unittest

from tests.runner.test_compare import STEADY
from tests.runner.test_history import Workspace, run_history, write_folder

from kurabe.cli import compare, export
from kurabe.data import history_changes, laboutput, labrounds, results, runfolder
from kurabe.present import charts, labcharts

PARALLEL = ("tbb_parallel_sort", "tbb parallel_sort")


def lab_cell(
    algorithm=("std_sort", "std::sort"),
    threads=1,
    values=STEADY,
    count=1000,
    pattern="random",
    element=("double", 8),
):
    made = results.Cell(
        "kurabe-lab-a",
        "A",
        element[0],
        element[1],
        algorithm[1],
        count,
        100,
        algorithm_id=algorithm[0],
        pattern=pattern,
        status="ok",
        check="passed",
        threads=threads,
    )
    made.runs = list(enumerate(values, start=1))
    return made


def scaled(factor):
    return [value * factor for value in STEADY]


def parallel_cells(factors=None):
    """std::sort at one thread, and the parallel sort at one, two and four,
    each (threads) scaled by factors[threads]."""
    factors = factors or {}
    return [lab_cell()] + [
        lab_cell(PARALLEL, threads, scaled(factors.get(threads, 1.0))) for threads in (1, 2, 4)
    ]


def identity(cell):
    return (cell.algorithm_id, cell.threads, cell.median)


class Folder:
    def __init__(self, test):
        self.parent = tempfile.mkdtemp(prefix="kurabe-threads-test-")
        test.addCleanup(shutil.rmtree, self.parent, True)

    def path(self, *names):
        return os.path.join(self.parent, *names)


class StoredCellsTest(unittest.TestCase):
    def test_each_thread_count_is_a_cell_of_its_own_in_every_stored_form(self):
        cells = parallel_cells({2: 0.6, 4: 0.4})
        folder = Folder(self)

        def through_csv():
            path = folder.path("results.csv")
            results.write_csv(path, cells, repeated=True, kind=results.LAB)
            return results.read_csv(path)

        def through_json():
            os.makedirs(folder.path("run"))
            results.write_json(folder.path("run", "results.json"), {}, [], cells, kind=results.LAB)
            return runfolder.read(folder.path("run")).cells

        def through_lab_rows():
            rows = [
                {
                    "program": cell.program,
                    "variant": cell.variant,
                    "element_type": cell.element_type,
                    "element_size": cell.element_size,
                    "algorithm": cell.algorithm,
                    "algorithm_id": cell.algorithm_id,
                    "pattern": cell.pattern,
                    "count": cell.count,
                    "threads": cell.threads,
                    "iterations": cell.iterations,
                    "status": "ok",
                    "check": "passed",
                    "note": "",
                    "us_per_sort_runs": cell.measured,
                }
                for cell in cells
            ]
            return laboutput.cells_of(rows, _NoManifest())

        for name, stored in (
            ("results.csv", through_csv),
            ("results.json", through_json),
            ("lab rows", through_lab_rows),
        ):
            with self.subTest(form=name):
                self.assertEqual(
                    [identity(cell) for cell in stored()], [identity(cell) for cell in cells]
                )

    def test_the_results_csv_has_the_threads_after_the_count(self):
        folder = Folder(self)
        path = folder.path("results.csv")
        results.write_csv(path, parallel_cells(), repeated=False, kind=results.LAB)
        with open(path, encoding="utf-8") as source:
            header = source.readline().strip().split(",")
        self.assertEqual(header[header.index("count") + 1], "threads")


class ExportTest(unittest.TestCase):
    def test_each_thread_count_is_a_benchmark_of_its_own(self):
        folder = Folder(self)
        results.write_json(
            folder.path("results.json"), {}, [], parallel_cells({2: 0.5}), kind=results.LAB
        )
        run = runfolder.read(folder.parent)
        prefix = "kurabe-lab-a/tbb_parallel_sort/double/random/1000"
        self.assertEqual(
            sorted(name for name in export.bmf_document(run) if name.startswith(prefix)),
            [prefix, prefix + "/threads:2", prefix + "/threads:4"],
        )
        benchmarks = export.gbench_document(run)["benchmarks"]
        self.assertEqual(
            sorted(
                {
                    (entry["name"], entry["threads"], entry["family_index"])
                    for entry in benchmarks
                    if entry["name"].startswith(prefix)
                }
            ),
            [(prefix, 1, 1), (prefix + "/threads:2", 2, 2), (prefix + "/threads:4", 4, 3)],
        )


class _NoManifest:
    """A variant whose manifest lists none of the algorithms."""

    algorithms = ()


class RoundsTest(unittest.TestCase):
    def test_rounds_merge_each_thread_count_on_its_own(self):
        kept = []
        for run in (1, 2, 3):
            printed = []
            for threads, value in ((1, 4.0), (2, 2.0)):
                cell = lab_cell(PARALLEL, threads, (9.0, value * run))
                printed.append(cell)
            kept = labrounds.merge_round(kept, printed, run)
        self.assertEqual(
            [(cell.threads, cell.runs) for cell in kept],
            [(1, [(1, 4.0), (2, 8.0), (3, 12.0)]), (2, [(1, 2.0), (2, 4.0), (3, 6.0)])],
        )


class CompareTest(unittest.TestCase):
    def compare(self, old_cells, new_cells):
        folder = Folder(self)
        paths = []
        for name, cells in (("old", old_cells), ("new", new_cells)):
            os.makedirs(folder.path(name))
            results.write_csv(
                folder.path(name, "results.csv"), cells, repeated=True, kind=results.LAB
            )
            paths.append(folder.path(name))
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            status = compare.main(["--json", folder.path("compare.json")] + paths)
        with open(folder.path("compare.json"), encoding="utf-8") as source:
            return status, out.getvalue(), json.load(source)["cells"]

    def test_a_change_at_one_thread_count_is_marked_at_that_count_only(self):
        cases = (
            # (thread count slowed, the ratio per thread count in the table)
            (1, {1: 1.2, 2: 1.0, 4: 1.0}),
            (2, {1: 1.0, 2: 1.2, 4: 1.0}),
            (4, {1: 1.0, 2: 1.0, 4: 1.2}),
        )
        for slowed, ratios in cases:
            with self.subTest(slowed=slowed):
                _, output, entries = self.compare(parallel_cells(), parallel_cells({slowed: 1.2}))
                parallel = [entry for entry in entries if entry["algorithm_id"] == PARALLEL[0]]
                self.assertEqual(
                    {entry["threads"]: round(entry["ratio"], 3) for entry in parallel}, ratios
                )
                self.assertEqual(
                    [entry["threads"] for entry in parallel if entry["marked"]], [slowed]
                )
                for threads, label in (
                    (1, "tbb parallel_sort"),
                    (2, "tbb parallel_sort ×2"),
                    (4, "tbb parallel_sort ×4"),
                ):
                    self.assertRegex(output, r"\nrandom  %s +%.3f" % (label, ratios[threads]))

    def test_a_thread_count_on_one_side_only_is_not_paired_with_another(self):
        old = [lab_cell(PARALLEL, 2)]
        new = [lab_cell(PARALLEL, 2), lab_cell(PARALLEL, 4, scaled(0.5))]
        _, _, entries = self.compare(old, new)
        self.assertEqual(
            sorted((entry["threads"], entry["old_median"] is not None) for entry in entries),
            [(2, True), (4, False)],
        )


class HistoryTest(unittest.TestCase):
    def test_the_history_keeps_thread_counts_apart_and_trend_asks_for_one(self):
        space = Workspace(self)
        for day, factor in ((5, 1.0), (6, 1.5)):
            cells = [lab_cell(PARALLEL, 1, scaled(2.0)), lab_cell(PARALLEL, 2, scaled(factor))]
            write_folder(space.parent, "run%d" % day, cells, "2026-01-%02dT10:00:00+00:00" % day)
            history_changes.record(space.path("run%d" % day), space.database)
        status, output, error = run_history("--history", space.database, "changes", "2", "--all")
        self.assertEqual(status, 0, error)
        self.assertRegex(output, r"tbb parallel_sort ×2 .* 1\.500")
        self.assertRegex(output, r"tbb parallel_sort +random .* 1\.000")

        status, _, error = run_history(
            "--history", space.database, "trend", "--algorithm", PARALLEL[0], "--count", "1000"
        )
        self.assertEqual(status, 2)
        self.assertIn("--threads", error)
        self.assertIn("random ×2", error)
        status, output, error = run_history(
            "--history",
            space.database,
            "trend",
            "--algorithm",
            PARALLEL[0],
            "--count",
            "1000",
            "--threads",
            "2",
        )
        self.assertEqual(status, 0, error)
        self.assertIn("tbb parallel_sort ×2", output)


class ChartsTest(unittest.TestCase):
    LEGEND = charts.Legend([], ["A"])

    def test_the_heat_map_has_a_row_per_thread_count(self):
        cells = parallel_cells({2: 0.5, 4: 0.25})
        made = labcharts.heat_map("heatmap", "title", "subtitle", cells, 1000, ["std::sort"])
        self.assertEqual(
            made.rows,
            ["std::sort", "tbb parallel_sort", "tbb parallel_sort ×2", "tbb parallel_sort ×4"],
        )
        self.assertEqual(
            [(cell.row, cell.text) for cell in made.cells],
            [(0, "1.00"), (1, "1.00"), (2, "0.50"), (3, "0.25")],
        )

    def test_a_scaling_chart_per_type_at_the_largest_count_with_two_thread_counts(self):
        def at(count, threads, factor, element=("double", 8), pattern="random"):
            return lab_cell(PARALLEL, threads, scaled(factor), count, pattern, element)

        cases = (
            # (cells, {chart name: (title part, {panel: [(threads, ns per element)]})})
            (
                "two counts: the larger",
                [lab_cell()]
                + [
                    at(count, threads, factor * count / 1000)
                    for count in (1000, 10000)
                    for threads, factor in ((1, 1.0), (2, 0.5))
                ],
                {
                    "scaling-kurabe-lab-a-double-8bytes": (
                        "10,000 elements, random input",
                        {"random": [(1, 10.0), (2, 5.0)]},
                    )
                },
            ),
            # The largest count ran at one thread count only: it shows no
            # scaling.
            (
                "the largest at one thread count",
                [at(1000, 1, 1.0), at(1000, 2, 0.5), at(10000, 2, 5.0)],
                {
                    "scaling-kurabe-lab-a-double-8bytes": (
                        "1,000 elements",
                        {"random": [(1, 10.0), (2, 5.0)]},
                    )
                },
            ),
            ("one thread count: no chart", [at(1000, 2, 1.0), lab_cell()], {}),
            (
                "a panel per pattern, a chart per type",
                [
                    at(1000, threads, factor, element, pattern)
                    for element in (("double", 8), ("string", 32))
                    for pattern in ("random", "sorted")
                    for threads, factor in ((1, 1.0), (4, 0.5))
                ],
                {
                    "scaling-kurabe-lab-a-double-8bytes": (
                        "1,000 elements",
                        {"random": [(1, 10.0), (4, 5.0)], "sorted": [(1, 10.0), (4, 5.0)]},
                    ),
                    "scaling-kurabe-lab-a-string-32bytes": (
                        "1,000 elements",
                        {"random": [(1, 10.0), (4, 5.0)], "sorted": [(1, 10.0), (4, 5.0)]},
                    ),
                },
            ),
        )
        for name, cells, expected in cases:
            with self.subTest(case=name):
                made = labcharts.build_scaling_charts(cells, self.LEGEND)
                self.assertEqual(sorted(chart.name for chart in made), sorted(expected))
                for chart in made:
                    title, panels = expected[chart.name]
                    self.assertIn(title, chart.title)
                    self.assertEqual(
                        {
                            panel.title: [(x, round(y, 6)) for x, y, _, _ in panel.series[0].points]
                            for panel in chart.panels
                        },
                        panels,
                    )
                    self.assertEqual(
                        {series.title for panel in chart.panels for series in panel.series},
                        {PARALLEL[1]},
                    )
                    self.assertIn("threads", chart.script("out.png", True, "png"))


if __name__ == "__main__":
    unittest.main()
