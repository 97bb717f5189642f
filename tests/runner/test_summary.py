"""The closing summary: the fastest algorithm per count, and the ones the
runs cannot tell from it."""

import unittest

from kurabe.data import results
from kurabe.present import summary


def cell(label, count, values, algorithm_id="", implementation=""):
    made = results.Cell(
        "kurabe-double-c",
        "C",
        "double",
        8,
        label,
        count,
        100,
        algorithm_id=algorithm_id,
        implementation=implementation,
    )
    made.runs = list(enumerate(values, start=1))
    return made


# Per count: (label, runs); the expected fastest and ties follow.
CASES = (
    # Quartiles 9.75-10.25 against 10.2-10.4: they overlap, a tie.
    (
        10,
        (
            ("QUICK SORT(+kiri)", [9.5, 9.75, 10.0, 10.25, 10.5]),
            ("std::sort", [10.1, 10.2, 10.3, 10.4, 10.5]),
            ("コム SORT", [11.8, 11.9, 12.0, 12.1, 12.2]),
        ),
        "QUICK SORT(+kiri)",
        ["std::sort"],
    ),
    # A stray slow run of the fastest stretches its range but not its
    # quartiles: no tie with an algorithm that is always slower.
    (
        20,
        (
            ("QUICK SORT(+kiri)", [20.0, 20.1, 20.2, 20.3, 90.0]),
            ("std::sort", [21.0, 21.1, 21.2, 21.3, 21.4]),
        ),
        "QUICK SORT(+kiri)",
        [],
    ),
    # Equal medians: the first in report order is named, the other a tie.
    (
        30,
        (
            ("std::sort", [30.0, 30.0, 30.0, 30.0, 30.0]),
            ("QUICK SORT(+kiri)", [30.0, 30.0, 30.0, 30.0, 30.0]),
        ),
        "std::sort",
        ["QUICK SORT(+kiri)"],
    ),
    # Only one algorithm measured.
    (
        40,
        (("std::sort", [40.0, 41.0, 42.0, 43.0, 44.0]), ("バブル SORT", [None] * 5)),
        "std::sort",
        [],
    ),
)


class SummaryTest(unittest.TestCase):
    def test_fastest_and_ties_per_count(self):
        made = [
            cell(label, count, values)
            for count, entries, _, _ in CASES
            for label, values in entries
        ]
        rows = summary.fastest(made)["kurabe-double-c"]
        self.assertEqual([count for count, _ in rows], [count for count, _, _, _ in CASES])
        for (count, entry), (_, _, best, ties) in zip(rows, CASES):
            with self.subTest(count=count):
                self.assertEqual(entry.cell.algorithm, best)
                self.assertEqual([tie.algorithm for tie in entry.ties], ties)

    def test_lines_say_medians_ties_and_what_was_timed(self):
        made = [
            cell(label, count, values)
            for count, entries, _, _ in CASES
            for label, values in entries
        ]
        made.append(
            cell(
                "std::stable_sort",
                50,
                [1.0] * 5,
                "stable_sort",
                results.describe_implementation("merge_sort", "C"),
            )
        )
        text = summary.lines(made, repeat=5)
        self.assertIn("medians of 5 runs", text[0])
        self.assertIn(
            "A tie is an algorithm whose interquartile range overlaps the fastest one's", text[0]
        )
        line = next(line for line in text if line.split()[:1] == ["10"])
        self.assertTrue(line.endswith("  tie with std::sort"), line)
        line = next(line for line in text if line.split()[:1] == ["20"])
        self.assertNotIn("tie", line)
        line = next(line for line in text if line.split()[:1] == ["50"])
        self.assertIn("std::stable_sort [merge sort (variant C)]", line)

    def test_a_single_run_says_it_cannot_tell_ties(self):
        made = [cell("std::sort", 10, [1.0]), cell("QUICK SORT(+kiri)", 10, [1.01])]
        text = summary.lines(made, repeat=1)
        self.assertIn("One run measures no spread", text[0])
        self.assertNotIn("tie with", "\n".join(text))

    def test_contenders_are_set_apart_below_the_report_algorithms(self):
        def lab(label, pattern, median, status="ok"):
            made = results.Cell(
                "kurabe-lab-a",
                "A",
                "double",
                8,
                label,
                100,
                1,
                algorithm_id=label,
                pattern=pattern,
                status=status,
            )
            made.runs = [(1, median if status == "ok" else None)]
            return made

        # A contender is fastest of all at random, and one did not apply
        # to sorted input; the cells come in the order a lab run meets them.
        made = [
            lab("ips4o", "random", 1.0),
            lab("std_sort", "random", 3.0),
            lab("merge_sort", "random", 2.0),
            lab("ips4o", "sorted", None, "not applicable"),
            lab("std_sort", "sorted", 0.5),
            lab("pdqsort", "sorted", 0.7),
        ]
        text = summary.lines(made, 1, lambda cell: cell.algorithm_id in ("ips4o", "pdqsort"))
        rows = [line.split()[:3] for line in text if line.startswith("    ")]
        self.assertEqual(
            rows,
            [
                ["random", "100", "merge_sort"],
                ["sorted", "100", "std_sort"],
                summary.CONTENDERS_HEADING.split()[:3],
                ["random", "100", "ips4o"],
                ["sorted", "100", "pdqsort"],
            ],
        )
        self.assertEqual(
            text[-2:],
            [
                "  kurabe-lab-a: 3 cells: 3 measured",
                "  kurabe-lab-a, %s 3 cells: 2 measured, 1 not applicable"
                % summary.CONTENDERS_HEADING,
            ],
        )
        # Without contenders, no heading for them.
        plain = summary.lines(made, 1)
        self.assertNotIn("    " + summary.CONTENDERS_HEADING, plain)
        self.assertEqual(
            [line.split()[:3] for line in plain if line.startswith("    ")],
            [["random", "100", "ips4o"], ["sorted", "100", "std_sort"]],
        )

    def test_lab_cells_are_counted_per_outcome_in_one_order(self):
        statuses = (
            "timed out",
            "ok",
            "crashed",
            "failed",
            "ok",
            "skipped",
            "crashed",
            "not applicable",
            "not enough memory",
        )
        made = []
        for number, status in enumerate(statuses):
            lab = results.Cell(
                "kurabe-lab-a",
                "A",
                "double",
                8,
                "std::sort",
                10 * (number + 1),
                100,
                algorithm_id="std_sort",
                pattern="random",
                status=status,
            )
            lab.runs = [(1, 1.0 if status == "ok" else None)]
            made.append(lab)
        text = summary.lines(made)
        self.assertEqual(
            text[-1],
            "  kurabe-lab-a: 9 cells: 2 measured, 1 skipped over the time "
            "budget, 1 not applicable, 1 failed their checks, 2 crashed, 1 timed "
            "out, 1 without enough memory",
        )


if __name__ == "__main__":
    unittest.main()
