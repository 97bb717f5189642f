"""Which charts a run's cells make, and how lines keep their colours: by
the algorithm's place in the manifest and the variant's place among the
presets, not by what happened to be measured; text that reaches gnuplot as
written, whatever it holds; which element count a lab run's heat map shows,
and how the chart of the fastest algorithms shows ties."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from kurabe.data import results, variants
from kurabe.present import charts, fastestgrid, gnuplot, labcharts, summary


def algorithm(slot, id, label):
    return variants.Algorithm(slot, id, label, "every", False, id)


ALGORITHMS = (
    algorithm(0, "bubble_sort", "バブル SORT"),
    algorithm(10, "quick_sort_kiri", "QUICK SORT(+kiri)"),
    algorithm(11, "std_sort", "std::sort"),
    algorithm(12, "stable_sort", "std::stable_sort"),
)

LEGEND = charts.Legend(ALGORITHMS, ["A", "B", "C", "D"])


def cells(program, variant, labels, element=("double", 8)):
    """Cells as a run makes them: ids and the routine timed from the
    manifest's algorithms, where it lists the label."""
    by_label = {algorithm.label: algorithm for algorithm in ALGORITHMS}
    made = []
    for label in labels:
        for count in (10, 20):
            cell = results.Cell(program, variant, element[0], element[1], label, count, 100)
            if label in by_label:
                cell.algorithm_id = by_label[label].id
                cell.implementation = results.describe_implementation(by_label[label].id, variant)
            cell.runs = [(1, float(count))]
            made.append(cell)
    return made


def chart(made, name):
    return next(entry for entry in made if entry.name == name)


class ChartsTest(unittest.TestCase):
    def test_chart_names_come_from_the_algorithm_ids(self):
        made = charts.build_charts(
            cells("kurabe-double-a", "A", ["QUICK SORT(+kiri)", "std::sort", "new SORT"]), LEGEND
        )
        self.assertEqual(
            [entry.name for entry in made],
            [
                "program-kurabe-double-a",
                "library-double-8bytes",
                "algorithm-quick-sort-kiri",
                "algorithm-std-sort",
                # Not in the manifest: named after its place among the run's
                # algorithms.
                "algorithm-3",
            ],
        )

    def test_an_algorithm_keeps_its_colour_when_others_are_left_out(self):
        # Run with -fast: bubble sort is not measured, the others keep the
        # colours they have in a full run.
        made = charts.build_charts(
            cells("kurabe-double-a", "A", ["QUICK SORT(+kiri)", "std::sort", "new SORT"]), LEGEND
        )
        series = chart(made, "program-kurabe-double-a").panels[0].series
        self.assertEqual(
            [(line.title, line.colour) for line in series],
            [("QUICK SORT(+kiri)", 1), ("std::sort", 2), ("new SORT", 6)],
        )

    def test_each_variant_has_its_own_colour_and_dash_a_fourth_one_too(self):
        made = charts.build_charts(
            cells("kurabe-double-b", "B", ["std::sort"])
            + cells("kurabe-double-d", "D", ["std::sort", "std::stable_sort"])
            + cells("kurabe-double-a", "A", ["std::sort"]),
            LEGEND,
        )
        library = chart(made, "library-double-8bytes")
        self.assertEqual(
            [panel.title for panel in library.panels], ["std::sort", "std::stable_sort"]
        )
        self.assertEqual(
            [(line.title, line.colour) for line in library.panels[0].series],
            [
                ("variant B (kurabe-double-b)", 1),
                ("variant D (kurabe-double-d)", 3),
                ("variant A (kurabe-double-a)", 0),
            ],
        )
        self.assertEqual(
            [line.title for line in library.panels[1].series], ["variant D (kurabe-double-d)"]
        )
        lines = chart(made, "algorithm-std-sort").panels[0].series
        self.assertEqual([line.dash for line in lines], [2, 4, 1])

    def test_legends_name_the_toolchain_and_what_a_line_really_times(self):
        legend = charts.Legend(
            ALGORITHMS, ["A", "B", "C"], {"A": "GCC 12 / libstdc++", "C": "Clang 14 / libstdc++"}
        )
        made = (
            cells("kurabe-double-a", "A", ["std::stable_sort"])
            + cells("kurabe-double-b", "B", ["std::stable_sort"])
            + cells("kurabe-double-c", "C", ["std::stable_sort", "std::sort"])
        )
        # Variant C's stable_sort line times the benchmark's merge sort.
        for cell in made:
            if cell.variant == "C" and cell.algorithm == "std::stable_sort":
                cell.implementation = results.describe_implementation("merge_sort", "C")
        charted = charts.build_charts(made, legend)
        self.assertEqual(
            [line.title for line in chart(charted, "library-double-8bytes").panels[1].series],
            [
                "A: GCC 12 / libstdc++ (kurabe-double-a)",
                # A variant whose manifest is not at hand keeps its letter.
                "variant B (kurabe-double-b)",
                "C: Clang 14 / libstdc++ (kurabe-double-c) [merge sort (variant C)]",
            ],
        )
        self.assertEqual(
            [line.title for line in chart(charted, "algorithm-stable-sort").panels[0].series][2],
            "double (8 bytes), C: Clang 14 / libstdc++ (kurabe-double-c) "
            "[merge sort (variant C)]",
        )
        program = chart(charted, "program-kurabe-double-c")
        self.assertEqual(
            program.title, "kurabe-double-c: double (8 bytes), variant C (Clang 14 / libstdc++)"
        )
        self.assertEqual(
            [line.title for line in program.panels[0].series],
            ["std::stable_sort [merge sort (variant C)]", "std::sort"],
        )

    def test_every_algorithm_has_a_colour_of_its_own_whatever_comes_after_it(self):
        many = [algorithm(slot, "sort_%d" % slot, "sort %d" % slot) for slot in range(20)]

        def program_chart(labels, legend):
            return [
                entry
                for entry in charts.build_charts(cells("kurabe-double-a", "A", labels), legend)
                if entry.name.startswith("program")
            ]

        def pattern_chart(labels, legend):
            made = cells("kurabe-lab-a", "A", labels)
            for entry in made:
                entry.pattern, entry.status = "random", "ok"
            return labcharts.build_pattern_charts(made, legend)

        # (chart, how a run of the first algorithms makes it: a bench run's
        # program chart, a lab run's pattern chart)
        for name, build in (("program", program_chart), ("pattern", pattern_chart)):

            def colours(count):
                """The line colours of the chart of a run of the first count
                algorithms, as its script draws them."""
                legend = charts.Legend(many[:count], ["A"])
                [made] = build([entry.label for entry in many[:count]], legend)
                return re.findall(
                    r'lc rgb "(#[0-9a-f]{6})"', made.script("p.png", False, gnuplot.PNG)
                )

            with self.subTest(chart=name):
                fifteen, twenty = colours(15), colours(20)
                self.assertEqual(len(set(twenty)), 20)
                self.assertEqual(twenty[:15], fifteen)
                self.assertEqual(fifteen[:14], list(charts.COLOURS))
        self.assertEqual(len({charts.line_colour(position) for position in range(200)}), 200)


# Texts that a chart may carry, from labels, file names and patterns.
AWKWARD_TEXTS = (
    "plain",
    "it's",
    'say "hi"',
    "back\\slash",
    "two\nlines",
    "`touch gnuplot-ran-this`",
    "$var @macro %d",
    "挿入 SORT (kiri)",
)


@unittest.skipIf(shutil.which("gnuplot") is None, "needs gnuplot")
class QuoteTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kurabe-quote-test-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def gnuplot_output(self, script):
        completed = subprocess.run(
            ["gnuplot"], input=script, capture_output=True, text=True, timeout=60, cwd=self.folder
        )
        self.assertEqual(completed.returncode, 0, completed.stderr)
        return completed.stderr  # where print writes

    def test_a_quoted_text_reaches_gnuplot_as_written(self):
        for text in AWKWARD_TEXTS:
            with self.subTest(text=text):
                self.assertEqual(
                    self.gnuplot_output("print %s\n" % gnuplot.quote(text)), text + "\n"
                )
        # Nothing in the texts was run as a command.
        self.assertEqual(os.listdir(self.folder), [])

    def test_a_quoted_text_is_one_column_of_a_data_block(self):
        for text in AWKWARD_TEXTS:
            if "\n" in text or "\\" in text:
                continue  # gnuplot shows these escaped again in its table
            with self.subTest(text=text):
                table = self.gnuplot_output(
                    "$data << EOD\n1 %s 2\nEOD\nset table $out\n"
                    "plot $data using 1:3:2 with labels\nunset table\nprint $out\n"
                    % gnuplot.quote(text)
                )
                self.assertIn(' 1  2 "%s"\n' % text, table)


# (statuses of the cells at 10, 100 and 1,000 elements, the count asked for,
# the count shown)
COUNT_CASES = (
    # Every cell ran everywhere: the largest count.
    ({10: ["ok"] * 4, 100: ["ok"] * 4, 1000: ["ok"] * 4}, None, 1000),
    # Mostly skipped at the largest: the count below it.
    ({10: ["ok"] * 4, 100: ["ok"] * 4, 1000: ["ok"] + ["skipped"] * 3}, None, 100),
    # Half is not most.
    ({10: ["ok"] * 4, 100: ["ok"] * 4, 1000: ["ok"] * 2 + ["skipped"] * 2}, None, 100),
    # A cell that does not apply never runs and is not counted.
    (
        {10: ["ok"] * 4, 100: ["ok"] * 4, 1000: ["ok"] * 2 + ["skipped"] + ["not applicable"] * 3},
        None,
        1000,
    ),
    # A failed cell ran; one without its memory did not.
    ({10: ["ok"] * 4, 100: ["ok"] * 4, 1000: ["failed"] * 2 + ["skipped"]}, None, 1000),
    (
        {10: ["ok"] * 4, 100: ["ok", "not enough memory", "skipped"], 1000: ["skipped"] * 3},
        None,
        10,
    ),
    # A sort that crashed or ran past the limit ran, and the map shows it.
    ({10: ["ok"] * 4, 100: ["ok", "crashed", "timed out", "skipped"]}, None, 100),
    # Most ran nowhere: the largest count at which anything ran.
    ({10: ["ok"] + ["skipped"] * 3, 100: ["skipped"] * 4, 1000: ["skipped"] * 4}, None, 10),
    # A count asked for: the measured one nearest to it on a log scale.
    ({10: ["ok"], 100: ["ok"], 1000: ["skipped"]}, 5000, 1000),
    ({10: ["ok"], 100: ["ok"], 1000: ["ok"]}, 30, 10),
    ({10: ["ok"], 100: ["ok"], 1000: ["ok"]}, 100, 100),
)


def lab_cell(label, count, status, runs=(1.0,), pattern="random", algorithm_id=None):
    made = results.Cell(
        "kurabe-lab-a",
        "A",
        "double",
        8,
        label,
        count,
        1,
        algorithm_id=algorithm_id or label.lower().replace(" ", "_"),
        pattern=pattern,
        status=status,
    )
    made.runs = list(enumerate(runs, start=1)) if status == "ok" else [(1, None)]
    return made


class HeatMapCountTest(unittest.TestCase):
    def test_the_count_shown(self):
        for statuses, asked, shown in COUNT_CASES:
            cells = [
                lab_cell("sort %d" % number, count, status)
                for count, column in statuses.items()
                for number, status in enumerate(column)
            ]
            with self.subTest(statuses=statuses, asked=asked):
                self.assertEqual(labcharts.heat_map_count(cells, asked), shown)


class FastestChartTest(unittest.TestCase):
    def test_algorithms_whose_runs_overlap_the_fastest_are_shown_as_ties(self):
        algorithms = [
            variants.Algorithm(slot, label.lower(), label, "every", False, label.lower())
            for slot, label in enumerate(("A", "B", "C", "D"))
        ]
        legend = charts.Legend(algorithms, ["A"])
        steady = [9.9, 10.0, 10.0, 10.1, 10.1]
        made = [
            # random: B's middle half overlaps A's, C's and D's do not.
            lab_cell("A", 100, "ok", steady),
            lab_cell("B", 100, "ok", [10.05, 10.1, 10.15, 10.2, 11]),
            lab_cell("C", 100, "ok", [20, 21, 22, 23, 24]),
            lab_cell("D", 100, "skipped"),
            # sorted: B and C both tie with A.
            lab_cell("A", 100, "ok", steady, "sorted"),
            lab_cell("B", 100, "ok", steady, "sorted"),
            lab_cell("C", 100, "ok", [10.0, 10.1, 10.1, 10.2, 10.3], "sorted"),
            # equal: D alone is fastest.
            lab_cell("A", 100, "ok", steady, "equal"),
            lab_cell("D", 100, "ok", [1, 1, 1, 1, 1], "equal"),
            # few-unique: nothing measured.
            lab_cell("A", 100, "skipped", pattern="few-unique"),
        ]
        [chart] = labcharts.build_fastest_charts(made, legend, repeat=5)
        self.assertEqual(
            chart.rows, ["double: random", "double: sorted", "double: equal", "double: few-unique"]
        )
        texts = {row: (text, fill) for _, row, text, fill in chart.cells}
        self.assertEqual(texts[0], ("A = B", "#ffffff"))
        self.assertEqual(texts[1], ("A = B +1", "#ffffff"))
        self.assertEqual(texts[2][0], "D")
        self.assertEqual(texts[2][1], fastestgrid.pale(charts.line_colour(3)))
        self.assertEqual(texts[3], ("-", "#ffffff"))
        self.assertIn("middle half of 5 runs", chart.subtitle)

    def test_the_fastest_chart_fills_a_cell_in_its_algorithms_colour_beyond_fourteen_too(self):
        many = [algorithm(slot, "sort_%d" % slot, "sort %d" % slot) for slot in range(20)]
        # The fifteenth algorithm is the fastest at every count.
        made = []
        for number, entry in enumerate(many[:15]):
            for cell in cells("kurabe-lab-a", "A", [entry.label]):
                cell.pattern, cell.status = "random", "ok"
                cell.runs = [(1, 1.0 if number == 14 else 2.0)]
                made.append(cell)
        [fastest] = labcharts.build_fastest_charts(made, charts.Legend(many, ["A"]), 1)
        fills = {fill for _, _, _, fill in fastest.cells}
        self.assertEqual(fills, {fastestgrid.pale(charts.line_colour(14))})
        self.assertNotEqual(charts.line_colour(14), charts.COLOURS[0])


# The report's algorithms of the contender tests, and the contenders beside
# them: "std::sort" is the heat maps' reference.
REPORT = (
    algorithm(0, "bubble_sort", "バブル SORT"),
    algorithm(1, "merge_sort", "merge SORT"),
    algorithm(2, "std_sort", "std::sort"),
)
REPORT_IDS = frozenset(entry.id for entry in REPORT)


def contender_cells(times, count=100, program="kurabe-lab-a"):
    """Lab cells of one count: times is [(label, pattern, median)], in the
    order measured; a label outside REPORT is a contender."""
    ids = {entry.label: entry.id for entry in REPORT}
    return [
        lab_cell(label, count, "ok", [median], pattern, ids.get(label, label.replace(" ", "_")))
        for label, pattern, median in times
    ]


class ContendersTest(unittest.TestCase):
    """Contenders measured beside the report's algorithms: below them in
    the heat map, past a gap that names them; in or out of the grid of the
    fastest as asked."""

    def test_the_heat_map_lists_the_contenders_below_the_report_past_a_gap(self):
        # (the run's report ids, the labels in the order measured, the rows
        # expected, where the contenders start)
        cases = (
            # A contender measured first still comes below the report's.
            (
                REPORT_IDS,
                ["ips4o", "std::sort", "boost pdqsort", "バブル SORT"],
                ["std::sort", "バブル SORT", "ips4o", "boost pdqsort"],
                2,
            ),
            # Only contenders: nothing to set them apart from.
            (REPORT_IDS, ["ips4o", "boost pdqsort"], ["ips4o", "boost pdqsort"], None),
            (REPORT_IDS, ["std::sort", "merge SORT"], ["std::sort", "merge SORT"], None),
            # A run that recorded no report algorithms: all are the report's.
            (None, ["ips4o", "std::sort"], ["ips4o", "std::sort"], None),
        )
        for report_ids, measured, rows, contenders_from in cases:
            made = contender_cells(
                [(label, pattern, 1.0) for label in measured for pattern in ("random", "sorted")]
            )
            # The legend of a page built from a results folder: the
            # algorithms in the order the cells have them.
            legend = charts.Legend(
                [
                    algorithm(number, cell.algorithm_id, cell.algorithm)
                    for number, cell in enumerate(made[::2])
                ],
                ["A"],
                report_ids=report_ids,
            )
            with self.subTest(report_ids=report_ids, measured=measured):
                [heat_map] = labcharts.build_heat_maps(made, legend)
                self.assertEqual(heat_map.rows, rows)
                self.assertEqual(heat_map.contenders_from, contenders_from)
                script = heat_map.script("h.png", False, gnuplot.PNG)
                # Where each row is drawn: the contenders one row lower, the
                # gap between them holds the heading.
                drawn = [
                    row + (contenders_from is not None and row >= contenders_from)
                    for row in range(len(rows))
                ]
                self.assertIn(
                    "set ytics (%s) scale 0"
                    % ", ".join(
                        "%s %d" % (gnuplot.quote(label), at) for label, at in zip(rows, drawn)
                    ),
                    script,
                )
                self.assertEqual(
                    sorted(
                        {
                            int(line.split()[1])
                            for line in script.split("$texts << EOD\n")[1]
                            .split("\nEOD")[0]
                            .splitlines()
                        }
                    ),
                    drawn,
                )
                self.assertEqual(summary.CONTENDERS_HEADING in script, contenders_from is not None)
                self.assertIn("set yrange [%r:-0.5]" % (drawn[-1] + 0.5), script)

    def test_the_grid_of_the_fastest_considers_the_algorithms_asked_for(self):
        made = contender_cells(
            [
                # random: a contender is fastest of all, merge sort of the report's.
                ("merge SORT", "random", 2.0),
                ("std::sort", "random", 3.0),
                ("ips4o", "random", 1.0),
                ("boost pdqsort", "random", 1.5),
                # sorted: a report algorithm is fastest of all.
                ("merge SORT", "sorted", 0.5),
                ("std::sort", "sorted", 3.0),
                ("ips4o", "sorted", 1.0),
                ("boost pdqsort", "sorted", 0.8),
            ]
        )
        # (what the run records of the report's algorithms, the choice, the
        # fastest at random and at sorted, the words of the title)
        cases = (
            (
                REPORT_IDS,
                "report",
                ["merge SORT", "merge SORT"],
                "the fastest of the report's algorithms",
            ),
            (REPORT_IDS, "contenders", ["ips4o", "boost pdqsort"], "the fastest contender"),
            (REPORT_IDS, "all", ["ips4o", "merge SORT"], "the fastest algorithm"),
            # A run from before the contenders: every algorithm is the
            # report's, and the title does not pretend otherwise.
            (None, "report", ["ips4o", "merge SORT"], "the fastest algorithm"),
        )
        for report_ids, among, fastest, words in cases:
            legend = charts.Legend(REPORT, ["A"], report_ids=report_ids)
            with self.subTest(report_ids=report_ids, among=among):
                [grid] = labcharts.build_fastest_charts(made, legend, 1, among)
                self.assertEqual([text for _, _, text, _ in grid.cells], fastest)
                self.assertIn("\n%s per element type" % words, grid.title)
        # Contenders asked for where none ran: no grid rather than one of dashes.
        ours = [cell for cell in made if cell.algorithm_id in REPORT_IDS]
        self.assertEqual(
            labcharts.build_fastest_charts(
                ours, charts.Legend(REPORT, ["A"], report_ids=REPORT_IDS), 1, "contenders"
            ),
            [],
        )

    def test_contenders_the_legend_does_not_list_get_colours_of_their_own(self):
        made = contender_cells(
            [
                ("ips4o", "random", 1.0),
                ("boost pdqsort", "sorted", 1.0),
                ("std::sort", "equal", 1.0),
            ]
        )
        legend = charts.Legend(REPORT, ["A"], report_ids=REPORT_IDS)
        [grid] = labcharts.build_fastest_charts(made, legend, 1, "all")
        self.assertEqual(
            [fill for _, _, _, fill in grid.cells],
            [fastestgrid.pale(charts.line_colour(position)) for position in (3, 4, 2)],
        )


class ProgramGridTest(unittest.TestCase):
    """A bench run's grid: the fastest algorithm per program and count."""

    def test_one_column_per_program_a_line_between_variants(self):
        made = []
        for program, variant, quick in (
            ("kurabe-double-a", "A", 5.0),
            ("kurabe-small-a", "A", 30.0),
            ("kurabe-double-b", "B", 5.0),
        ):
            for label, time in (("QUICK SORT(+kiri)", quick), ("std::sort", 10.0)):
                for entry in cells(program, variant, [label]):
                    entry.runs = [(1, time * entry.count)]
                    made.append(entry)
        # kurabe-small-a went one count further, where only std::sort ran.
        extra = cells("kurabe-small-a", "A", ["std::sort"])[0]
        extra.count = 40
        made.append(extra)
        [grid] = fastestgrid.build_program_grid(made, LEGEND, 1)
        self.assertEqual(grid.columns, ["kurabe-double-a", "kurabe-small-a", "kurabe-double-b"])
        self.assertEqual(grid.rows, ["10", "20", "40"])
        self.assertEqual(grid.column_separators, [1.5])
        texts = {(column, row): text for column, row, text, _ in grid.cells}
        self.assertEqual(
            [texts[(0, row)] for row in range(3)], ["QUICK SORT(+kiri)", "QUICK SORT(+kiri)", "-"]
        )
        self.assertEqual(
            [texts[(1, row)] for row in range(3)], ["std::sort", "std::sort", "std::sort"]
        )
        # The line between the variants runs down the whole grid.
        self.assertIn(
            "set arrow 1 from 1.5, -0.5 to 1.5, 2.5 nohead",
            grid.script("g.png", False, gnuplot.PNG),
        )
        self.assertEqual(fastestgrid.build_program_grid([], LEGEND, 1), [])


if __name__ == "__main__":
    unittest.main()
