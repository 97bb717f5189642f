"""Which element count a heat map shows, and how the chart of the fastest
algorithms shows ties."""

import unittest

from kurabe.data import results, variants
from kurabe.present import charts, labcharts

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
    ({10: ["ok"] * 4, 100: ["ok"] * 4, 1000: ["ok"] * 2 + ["skipped"]
      + ["not applicable"] * 3}, None, 1000),
    # A failed cell ran; one without its memory did not.
    ({10: ["ok"] * 4, 100: ["ok"] * 4, 1000: ["failed"] * 2 + ["skipped"]}, None, 1000),
    ({10: ["ok"] * 4, 100: ["ok", "not enough memory", "skipped"], 1000: ["skipped"] * 3},
     None, 10),
    # Most ran nowhere: the largest count at which anything ran.
    ({10: ["ok"] + ["skipped"] * 3, 100: ["skipped"] * 4, 1000: ["skipped"] * 4}, None, 10),
    # A count asked for: the measured one nearest to it on a log scale.
    ({10: ["ok"], 100: ["ok"], 1000: ["skipped"]}, 5000, 1000),
    ({10: ["ok"], 100: ["ok"], 1000: ["ok"]}, 30, 10),
    ({10: ["ok"], 100: ["ok"], 1000: ["ok"]}, 100, 100),
)


def cell(label, count, status, runs=(1.0,), pattern="random", algorithm_id=None):
    made = results.Cell("kurabe-lab-a", "A", "double", 8, label, count, 1,
                        algorithm_id=algorithm_id or label.lower().replace(" ", "_"),
                        pattern=pattern, status=status)
    made.runs = (list(enumerate(runs, start=1)) if status == "ok" else [(1, None)])
    return made


class HeatMapCountTest(unittest.TestCase):
    def test_the_count_shown(self):
        for statuses, asked, shown in COUNT_CASES:
            cells = [cell("sort %d" % number, count, status)
                     for count, column in statuses.items()
                     for number, status in enumerate(column)]
            with self.subTest(statuses=statuses, asked=asked):
                self.assertEqual(labcharts.heat_map_count(cells, asked), shown)


class FastestChartTest(unittest.TestCase):
    def test_algorithms_whose_runs_overlap_the_fastest_are_shown_as_ties(self):
        algorithms = [variants.Algorithm(slot, label.lower(), label, "every", False,
                                         label.lower())
                      for slot, label in enumerate(("A", "B", "C", "D"))]
        legend = charts.Legend(algorithms, ["A"])
        steady = [9.9, 10.0, 10.0, 10.1, 10.1]
        made = [
            # random: B's middle half overlaps A's, C's and D's do not.
            cell("A", 100, "ok", steady), cell("B", 100, "ok", [10.05, 10.1, 10.15, 10.2, 11]),
            cell("C", 100, "ok", [20, 21, 22, 23, 24]), cell("D", 100, "skipped"),
            # sorted: B and C both tie with A.
            cell("A", 100, "ok", steady, "sorted"), cell("B", 100, "ok", steady, "sorted"),
            cell("C", 100, "ok", [10.0, 10.1, 10.1, 10.2, 10.3], "sorted"),
            # equal: D alone is fastest.
            cell("A", 100, "ok", steady, "equal"), cell("D", 100, "ok", [1, 1, 1, 1, 1], "equal"),
            # few-unique: nothing measured.
            cell("A", 100, "skipped", pattern="few-unique"),
        ]
        [chart] = labcharts.build_fastest_charts(made, legend, repeat=5)
        self.assertEqual(chart.rows, ["double: random", "double: sorted", "double: equal",
                                      "double: few-unique"])
        texts = {row: (text, fill) for _, row, text, fill in chart.cells}
        self.assertEqual(texts[0], ("A = B", "#ffffff"))
        self.assertEqual(texts[1], ("A = B +1", "#ffffff"))
        self.assertEqual(texts[2][0], "D")
        self.assertEqual(texts[2][1], labcharts.pale(charts.line_colour(3)))
        self.assertEqual(texts[3], ("-", "#ffffff"))
        self.assertIn("middle half of 5 runs", chart.subtitle)


if __name__ == "__main__":
    unittest.main()
