"""The compare command: ratios of medians, a rank test per cell, and marks
only where a change stands out from the noise of both runs; for bench runs
and lab runs alike, where a lab cell is also told apart by element type and
input pattern, so that a change on one pattern is told from the same
algorithm on another."""

import contextlib
import io
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

from tests.runner import SCRIPTS_DIR, runner_env, short_lab_run, short_run

from kurabe.cli import compare
from kurabe.data import comparison, results, runinfo, stats

STEADY = [10.0, 10.1, 9.9, 10.05, 9.95]

# (old run values, new run values, ratio new/old, mark, as printed); None
# is "---".
CASES = (
    # A clear shift either way, every run of one side beyond the other's.
    (STEADY, [value * 1.2 for value in STEADY], 1.2, "slower", "1.200+"),
    (STEADY, [value * 0.8 for value in STEADY], 0.8, "faster", "0.800-"),
    # One run of five four times as slow, as a busy moment makes it: the
    # medians stay put and the ranks mix, so nothing is marked.
    ([4.5, 5.0, 4.7, 4.8, 4.6], [20.3, 4.6, 4.9, 4.7, 4.8], 4.8 / 4.7, None, "1.021"),
    # A real change of 15 % beside such an outlier is still marked.
    ([5.0, 5.1, 4.9, 5.05, 20.3], [4.3, 4.25, 4.35, 4.28, 4.3], 4.3 / 5.05, "faster", "0.851-"),
    # Significant but below the 5 % threshold: too small to matter.
    (STEADY, [value * 1.03 for value in STEADY], 1.03, None, "1.030"),
    # A large change in the medians that the ranks do not bear out.
    ([10.0, 14.0, 10.5, 13.0, 11.0], [13.0, 10.2, 14.5, 12.0, 11.5], 12.0 / 11.0, None, "1.091"),
    # Fewer than five runs on a side: however clear, not judged.
    ([10.0, 10.0, 10.0, 10.0], [20.0, 20.0, 20.0, 20.0, 20.0], 2.0, None, "2.000"),
    ([10.0], [5.0], 0.5, None, "0.500"),
    # Five runs, one of them "---": four measured, not judged.
    ([10.0, None, 10.0, 10.1, 9.9], [20.0] * 5, 2.0, None, "2.000"),
    # A side whose every measurement is "---" gives no ratio.
    ([None], [4.0], None, None, "new only"),
    ([4.0, None, 6.0], [None, None], None, None, "old only"),
    ([None], [None], None, None, "---"),
)


def cell(
    program,
    algorithm,
    count,
    values,
    variant="A",
    element=("double", 8),
    algorithm_id="",
    implementation="",
):
    made = results.Cell(
        program,
        variant,
        element[0],
        element[1],
        algorithm,
        count,
        1000,
        algorithm_id=algorithm_id,
        implementation=implementation,
    )
    made.runs = list(enumerate(values, start=1))
    return made


def case_cells(side):
    return [
        cell("kurabe-double-a", "case %d" % number, 100, case[side])
        for number, case in enumerate(CASES)
    ]


LAB_TYPES = (("double", 8), ("string", 32))
LAB_PATTERNS = ("random", "sorted")
LAB_ALGORITHMS = (("std_sort", "std::sort"), ("merge_sort", "マージ SORT"))


def lab_cells(variant="A", changed=None, factor=1.0):
    """Cells of one lab program: every type, pattern and algorithm at 100
    elements, five steady runs each; the cell keyed changed is scaled by
    factor."""
    made = []
    for element_type, size in LAB_TYPES:
        for pattern in LAB_PATTERNS:
            for algorithm_id, label in LAB_ALGORITHMS:
                key = (element_type, pattern, algorithm_id)
                scale = factor if key == changed else 1.0
                made_cell = results.Cell(
                    "kurabe-lab-%s" % variant.lower(),
                    variant,
                    element_type,
                    size,
                    label,
                    100,
                    1000,
                    algorithm_id=algorithm_id,
                    implementation=results.describe_implementation(algorithm_id, variant),
                    pattern=pattern,
                    status="ok",
                    check="passed",
                )
                made_cell.runs = list(enumerate((value * scale for value in STEADY), start=1))
                made.append(made_cell)
    return made


def noisy(rng, centre, runs=5):
    """Five runs of a cell: lognormal noise of 5 % and, one run in ten, the
    long tail of a busy moment."""
    values = []
    for _ in range(runs):
        value = centre * rng.lognormvariate(0.0, 0.05)
        if rng.random() < 0.1:
            value *= rng.uniform(1.5, 4.0)
        values.append(value)
    return values


def noise_cells(seed, shift, cells=400):
    """Old and new cells drawn alike, the new ones scaled by shift."""
    rng = random.Random(seed)
    old, new = [], []
    for number in range(cells):
        centre = rng.uniform(0.1, 1000.0)
        old.append(
            cell("kurabe-double-a", "line %d" % (number // 10), number % 10 + 1, noisy(rng, centre))
        )
        new.append(
            cell(
                "kurabe-double-a",
                "line %d" % (number // 10),
                number % 10 + 1,
                noisy(rng, centre * shift),
            )
        )
    return old, new


# Code layouts: (old side's layouts, new side's layouts, as factors on
# STEADY; the mark; whether layout alone moves the cell; as printed).
LAYOUT_CASES = (
    # The sides 10 % apart, each side's layouts 1 %: a real change.
    ((1.0, 1.01), (1.10, 1.11), "slower", False, "1.100+"),
    ((1.0, 1.01), (0.85, 0.86), "faster", False, "0.851-"),
    # The sides 6 % apart, but one side's layouts 8 %: that could be layout
    # alone, so it is listed, not marked.
    ((1.0, 1.08), (1.06, 1.14), None, True, "1.058~"),
    # No change between the sides, but each side's layouts 10 % apart.
    ((1.0, 1.10), (1.0, 1.10), None, True, "1.000~"),
    # Nothing moves.
    ((1.0, 1.0), (1.0, 1.005), None, False, "1.002"),
)


def layout_cells(side):
    made = []
    for number, case in enumerate(LAYOUT_CASES):
        for layout, factor in enumerate(case[side]):
            made.append(
                cell(
                    "kurabe-double-a",
                    "layout case %d" % number,
                    100,
                    [value * factor for value in STEADY],
                )
            )
            made[-1].layout = layout
    return made


class Folders:
    """Results folders written into a temporary parent."""

    def __init__(self, test):
        self.parent = tempfile.mkdtemp(prefix="kurabe-compare-test-")
        test.addCleanup(shutil.rmtree, self.parent, True)

    def write(self, name, cells, info=None):
        folder = os.path.join(self.parent, name)
        os.mkdir(folder)
        results.write_csv(
            os.path.join(folder, "results.csv"),
            cells,
            repeated=any(len(entry.runs) > 1 for entry in cells),
            kind=results.LAB if any(entry.pattern for entry in cells) else results.BENCH,
        )
        if info is not None:
            runinfo.write(os.path.join(folder, "run-info.txt"), info)
        return folder

    def path(self, name):
        return os.path.join(self.parent, name)


def run_compare(*arguments):
    """The command as a user runs it, in a process of its own."""
    return subprocess.run(
        [sys.executable, "-m", "kurabe.cli.compare"] + list(arguments),
        env=runner_env(),
        capture_output=True,
        timeout=120,
    )


def compare_main(*arguments):
    """The command in this process, which spares SciPy's second of start-up:
    (exit status, standard output, standard error)."""
    stdout, stderr = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr):
        status = compare.main(list(arguments))
    return status, stdout.getvalue(), stderr.getvalue()


def table_line(output, label, section=""):
    """The first line of the table, after the title section where given,
    whose row is label."""
    output = output[output.index(section) :]
    return next(line for line in output.split("\n") if line.startswith(label + " "))


class CompareTest(unittest.TestCase):
    def test_ratio_and_mark_per_cell(self):
        comparisons = comparison.compare(case_cells(0), case_cells(1))
        self.assertEqual(len(comparisons), len(CASES))
        for entry, (old, new, ratio, marked, _) in zip(comparisons, CASES):
            with self.subTest(old=old, new=new):
                if ratio is None:
                    self.assertIsNone(entry.ratio)
                else:
                    self.assertAlmostEqual(entry.ratio, ratio)
                self.assertEqual(entry.marked, marked)
                judged = (
                    len([value for value in old if value is not None]) >= 5
                    and len([value for value in new if value is not None]) >= 5
                )
                self.assertEqual(entry.p_value is not None, judged)

    def test_threshold_and_alpha_move_the_marks(self):
        old, new = STEADY, [value * 1.03 for value in STEADY]
        # Five runs wholly above five others: p = 2/252.
        for alpha, threshold, marked in (
            (0.05, 0.05, None),
            (0.05, 0.02, "slower"),
            (0.005, 0.02, None),
        ):
            with self.subTest(alpha=alpha, threshold=threshold):
                entry = comparison.compare(
                    [cell("p", "a", 10, old)], [cell("p", "a", 10, new)], alpha, threshold
                )[0]
                self.assertAlmostEqual(entry.p_value, 2 / 252)
                self.assertEqual(entry.marked, marked)

    def test_pure_noise_is_rarely_marked_and_a_real_shift_often(self):
        # The same noise on both sides: the rank test's 5 % of false
        # alarms, fewer still once the 5 % threshold is asked for too.
        old, new = noise_cells(seed=1, shift=1.0)
        marked = [entry for entry in comparison.compare(old, new) if entry.marked]
        self.assertLessEqual(len(marked), 0.05 * len(old))
        # A 25 % slowdown under the same noise: most cells marked, and
        # every mark says slower. Not many more than half: a stray slow run
        # on the old side outranks every new run, and with five runs a side
        # that alone keeps p above 0.05.
        old, new = noise_cells(seed=2, shift=1.25)
        marks = [entry.marked for entry in comparison.compare(old, new)]
        self.assertGreaterEqual(marks.count("slower"), 0.5 * len(old))
        self.assertEqual(marks.count("faster"), 0)

    def test_hodges_lehmann_shift_and_its_interval(self):
        # Differences 2**a - 2**b are all distinct, so the 25 of them sort
        # by hand: 16 24 28 30 31 48 ... 124 (the 13th) ... 504 508 510 511.
        # Five against five, the exact two-sided 5 % rank test rejects
        # U <= 2, which leaves the 3rd to the 23rd difference.
        powers = [1.0, 2.0, 4.0, 8.0, 16.0], [32.0, 64.0, 128.0, 256.0, 512.0]
        cases = (
            (powers[0], powers[1], (124.0, 28.0, 508.0)),
            (powers[1], powers[0], (-124.0, -508.0, -28.0)),
            # Three runs a side can never reach 5 %: no interval.
            ([1.0, 2.0, 3.0], [4.0, 5.0, 6.0], (3.0, None, None)),
        )
        for old, new, expected in cases:
            with self.subTest(old=old, new=new):
                shift = stats.hodges_lehmann(old, new)
                self.assertEqual((shift.estimate, shift.low, shift.high), expected)
        self.assertIsNone(stats.hodges_lehmann([], [1.0]))
        # In a comparison: for judged cells only, in percent of the old
        # median, and the interval of a clear 20 % holds it and not 0.
        slower, once = comparison.compare(
            [cell("p", "a", 10, STEADY), cell("p", "a", 20, [10.0])],
            [cell("p", "a", 10, [value * 1.2 for value in STEADY]), cell("p", "a", 20, [12.0])],
        )
        estimate, low, high = slower.shift_pct
        self.assertAlmostEqual(estimate, 20.0)
        self.assertTrue(0 < low < 20.0 < high)
        self.assertIsNone(once.shift_pct)

    def test_benjamini_hochberg_adjusts_a_table_of_p_values(self):
        cases = (
            # Sorted p times count over rank, made monotone from the top:
            # 0.005*4/1, 0.01*4/2, 0.03*4/3, 0.04*4/4.
            ([0.01, 0.04, 0.03, 0.005], [0.02, 0.04, 0.04, 0.02]),
            # A smaller value further up pulls the ones below it down.
            ([0.02, 0.021, 0.022, 0.9], [0.0293333, 0.0293333, 0.0293333, 0.9]),
            # Never above 1; ties share their value.
            ([0.5, 0.5, 0.9], [0.75, 0.75, 0.9]),
            ([0.7], [0.7]),
            ([], []),
        )
        for p_values, adjusted in cases:
            with self.subTest(p_values=p_values):
                result = stats.benjamini_hochberg(p_values)
                self.assertEqual(len(result), len(adjusted))
                for got, want in zip(result, adjusted):
                    self.assertAlmostEqual(got, want, places=6)
        self.assertEqual(stats.benjamini_hochberg([0.9, 0.95]), [0.95, 0.95])

    def test_false_discovery_rate_keeps_noise_out_of_a_large_grid(self):
        # 400 cells of ten noisy runs a side, the first 40 planted 30 %
        # slower: the per-cell test marks a dozen of the rest as well,
        # Benjamini-Hochberg at 5 % keeps most planted cells and few others.
        rng = random.Random(3)
        old, new = [], []
        for number in range(400):
            centre = rng.uniform(0.1, 1000.0)
            factor = 1.3 if number < 40 else 1.0
            old.append(
                cell("p", "line %d" % (number // 10), number % 10 + 1, noisy(rng, centre, runs=10))
            )
            new.append(
                cell(
                    "p",
                    "line %d" % (number // 10),
                    number % 10 + 1,
                    noisy(rng, centre * factor, runs=10),
                )
            )
        comparisons = comparison.compare(old, new)
        per_cell_false = sum(1 for entry in comparisons[40:] if entry.marked)
        comparison.control_fdr(comparisons, 0.05)
        planted = [entry.marked for entry in comparisons[:40]]
        false = sum(1 for entry in comparisons[40:] if entry.marked)
        self.assertGreaterEqual(planted.count("slower"), 32)
        self.assertLess(false, per_cell_false)
        self.assertLessEqual(false, 0.05 * (planted.count("slower") + false) + 1)
        for entry in comparisons:
            self.assertGreaterEqual(entry.q_value, entry.p_value)

    def test_geometric_mean_and_its_confidence_interval(self):
        # Logarithms -0.1, 0 and 0.1: mean 0, standard error 0.1/sqrt(3),
        # and the t quantile for two degrees of freedom is 4.303.
        mean = stats.geometric_mean([0.904837, 1.0, 1.105171])
        self.assertAlmostEqual(mean.value, 1.0, places=5)
        self.assertAlmostEqual(mean.low, 0.7800, places=3)
        self.assertAlmostEqual(mean.high, 1.2820, places=3)
        self.assertEqual(mean.count, 3)
        # A ratio of 2 and one of 0.5 cancel out.
        self.assertAlmostEqual(stats.geometric_mean([2.0, 0.5, 1.0]).value, 1.0)
        alike = stats.geometric_mean([1.1] * 4)
        self.assertAlmostEqual(alike.low, 1.1)
        self.assertAlmostEqual(alike.high, 1.1)
        single = stats.geometric_mean([1.25])
        self.assertEqual((single.value, single.low, single.high), (1.25, None, None))
        self.assertIsNone(stats.geometric_mean([]))

    def test_cells_of_only_one_run_are_listed_without_ratio(self):
        old = [
            cell("kurabe-double-a", "std::sort", 10, [1.0]),
            cell("kurabe-double-a", "std::sort", 20, [2.0]),
        ]
        new = [
            cell("kurabe-double-a", "std::sort", 10, [1.0]),
            cell("kurabe-small-a", "std::sort", 10, [3.0]),
        ]
        comparisons = comparison.compare(old, new)
        self.assertEqual(
            [
                (entry.program, entry.count, entry.old is not None, entry.new is not None)
                for entry in comparisons
            ],
            [
                ("kurabe-double-a", 10, True, True),
                ("kurabe-small-a", 10, False, True),
                ("kurabe-double-a", 20, True, False),
            ],
        )
        table = "\n".join(compare.format_table(comparison.groups_of_runs(comparisons)))
        self.assertIn("new only", table)
        self.assertIn("old only", table)

    def test_command_prints_ratios_marks_and_json(self):
        folders = Folders(self)
        old = folders.write("old", case_cells(0))
        new = folders.write("new", case_cells(1))
        report = folders.path("comparison.json")
        completed = run_compare(old, new, "--json", report)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        output = completed.stdout.decode("utf-8")
        for number, (_, _, _, _, shown) in enumerate(CASES):
            with self.subTest(case=number):
                line = table_line(output, "case %d" % number)
                self.assertEqual(line[len("case %d " % number) :].strip(), shown)
        self.assertIn("9 cells compared, 3 marked: 2 faster, 1 slower", output)
        # Two folders of two sittings: the drift between them is in the ratios.
        self.assertIn(
            "Two separate runs: whatever drifted on the machine between them is not "
            "told apart from the change (scripts/bench --against REV",
            output,
        )
        self.assertIn("3 cells with fewer than 5 measured runs on a side are not judged.", output)
        self.assertNotIn("cannot be judged", output)

        with open(report, encoding="utf-8") as source:
            document = json.load(source)
        self.assertEqual((document["mode"], document["old"], document["new"]), ("runs", old, new))
        self.assertEqual(len(document["cells"]), len(CASES))
        for entry, (_, _, ratio, marked, _) in zip(document["cells"], CASES):
            with self.subTest(json=entry["algorithm"]):
                self.assertEqual(
                    (entry["program"], entry["count"], entry["marked"]),
                    ("kurabe-double-a", 100, marked),
                )
                self.assertEqual(entry["algorithm_id"], entry["algorithm"])  # no id in the CSV
                if ratio is None:
                    self.assertIsNone(entry["ratio"])
                else:
                    self.assertAlmostEqual(entry["ratio"], ratio)
                self.assertEqual(
                    entry["p_value"] is None, entry["old_runs"] < 5 or entry["new_runs"] < 5
                )
        means = document["groups"][0]["geometric_means"]
        self.assertEqual(means[0]["cells"], 9)
        self.assertLess(means[0]["low"], means[0]["geometric_mean"])
        self.assertGreater(means[0]["high"], means[0]["geometric_mean"])

    def test_a_change_is_marked_only_beyond_the_spread_of_the_layouts(self):
        folders = Folders(self)
        old = folders.write("old", layout_cells(0))
        new = folders.write("new", layout_cells(1))
        report = folders.path("comparison.json")
        for (options,) in (((),), (("--fdr", "0.05"),)):
            with self.subTest(options=options):
                status, output, err = compare_main(old, new, "--json", report, *options)
                self.assertEqual(status, 0, err)
                with open(report, encoding="utf-8") as source:
                    document = json.load(source)
                self.assertIn("layout_rule", document)
                moved_list = output[output.index("Moved by layout alone") :]
                for number, (_, _, marked, moved, shown) in enumerate(LAYOUT_CASES):
                    label = "layout case %d" % number
                    line = table_line(output, label)
                    self.assertEqual(line[len(label) + 1 :].strip(), shown)
                    entry = document["cells"][number]
                    self.assertEqual(entry["algorithm"], label)
                    self.assertEqual(
                        (entry["marked"], entry["layouts"]["moved_by_layout"]), (marked, moved)
                    )
                    self.assertEqual(len(entry["layouts"]["old_medians"]), 2)
                    # Both sides' layouts pooled: ten runs a side.
                    self.assertEqual((entry["old_runs"], entry["new_runs"]), (10, 10))
                    self.assertEqual(label + "," in moved_list, moved)
                self.assertIn(
                    "5 cells compared, 2 marked: 1 faster, 1 slower; 2 moved by layout alone",
                    output,
                )

    def test_command_prints_shifts_and_names_the_rule(self):
        folders = Folders(self)
        old = folders.write("old", case_cells(0))
        new = folders.write("new", case_cells(1))
        for options, rule in (
            ((), "per-cell Mann-Whitney U"),
            (("--fdr", "0.1"), "Benjamini-Hochberg"),
        ):
            with self.subTest(rule=rule):
                report = folders.path("%s.json" % rule)
                status, output, _ = compare_main(*options, "--json", report, old, new)
                self.assertEqual(status, 0)
                with open(report, encoding="utf-8") as source:
                    document = json.load(source)
                self.assertEqual(
                    (document["rule"], document["fdr"]), (rule, 0.1 if options else None)
                )
                self.assertEqual(
                    "Benjamini-Hochberg at false-discovery rate 0.1 over the "
                    "6 judged cells" in output,
                    bool(options),
                )
                section = "shift new - old in % of the old median"
                self.assertIn(section, output)
                # The clear 20 % either way, unjudged cells without a shift.
                self.assertTrue(
                    table_line(output, "case 0", section).split()[2].startswith("+20.0")
                )
                self.assertTrue(
                    table_line(output, "case 1", section).split()[2].startswith("-20.0")
                )
                self.assertIn("case 6", output[output.index(section) :].split("\n"))
                for entry, (_, _, _, marked, _) in zip(document["cells"], CASES):
                    self.assertEqual(entry["shift"] is None, entry["p_value"] is None)
                    self.assertEqual(
                        entry["q_value"] is None, not options or entry["p_value"] is None
                    )
                    if not options:
                        self.assertEqual(entry["marked"], marked)
                first = document["cells"][0]["shift"]
                self.assertEqual(first["estimator"], "Hodges-Lehmann")
                self.assertTrue(first["low"] < first["estimate"] < first["high"])

    def test_fail_on_slower_guards_against_marked_slowdowns_only(self):
        folders = Folders(self)
        base = folders.write("base", [cell("kurabe-double-a", "std::sort", 10, STEADY)])
        cases = (
            ("slower", [value * 1.2 for value in STEADY], 1),
            ("faster", [value * 0.8 for value in STEADY], 0),
            ("noise", [value * 1.01 for value in STEADY], 0),
            # Twice as slow but measured once: cannot be judged, so no alarm.
            ("once", [20.0], 0),
        )
        for name, values, status in cases:
            with self.subTest(case=name):
                new = folders.write(name, [cell("kurabe-double-a", "std::sort", 10, values)])
                self.assertEqual(compare_main(base, new)[0], 0)
                self.assertEqual(compare_main("--fail-on-slower", base, new)[0], status)

    def test_too_few_runs_are_said_once_and_nothing_is_marked(self):
        folders = Folders(self)
        three = [10.0, 10.1, 9.9]
        old = folders.write("old", [cell("p", "a", count, three) for count in (10, 20)])
        new = folders.write(
            "new", [cell("p", "a", count, [value * 2 for value in three]) for count in (10, 20)]
        )
        output = compare_main(old, new)[1]
        self.assertEqual(output.count("cannot be judged"), 1)
        self.assertIn(
            "The change cannot be judged: the old run has 3 runs and the new run has "
            "3 runs; marks need at least 5 on each side (scripts/bench --repeat 5).",
            output,
        )
        self.assertIn("2 cells compared, 0 marked: 0 faster, 0 slower", output)
        self.assertEqual(table_line(output, "a").split(), ["a", "2.000", "2.000"])

    def test_the_header_says_a_run_was_interrupted(self):
        folders = Folders(self)
        values = [cell("p", "a", 10, STEADY)]
        cases = (
            (
                [
                    ("status", "interrupted (Ctrl-C) while p was running"),
                    ("runs completed", "1 of 5"),
                ],
                "interrupted after 1 of 5 runs",
            ),
            (
                [("status", "running"), ("runs completed", "2 of 5")],
                "did not finish: the runner is still running or was killed",
            ),
            ([("status", "complete"), ("runs completed", "5 of 5")], None),
        )
        for number, (info, said) in enumerate(cases):
            with self.subTest(info=info):
                old = folders.write("old%d" % number, values, [("repeat", "5")] + info)
                output = compare_main(old, old)[1]
                header = output[: output.index("ratio new/old")]
                if said is None:
                    self.assertNotIn("  interrupted", header)
                    self.assertNotIn("did not finish", header)
                else:
                    self.assertEqual(header.count("  %s\n" % said), 2)

    def test_the_header_names_the_runs_the_record_flags_as_busy(self):
        # The verdict is the program run's own field; a sentence in
        # run-info.txt that only reads like one is not taken for it.
        folders = Folders(self)
        values = [cell("p", "a", 10, STEADY)]
        info = [
            ("repeat", "5"),
            ("machine during p run 1", "its figures may be skewed"),
            ("machine during p run 2", "other processes 0.01 CPU"),
        ]
        for name, flagged, said in (
            (
                "busy",
                [False, True, True],
                "2 program runs had a busy machine (see run-info.txt): p run 2, p run 3",
            ),
            ("quiet", [False, False, False], None),
        ):
            with self.subTest(name):
                folder = folders.write(name, values, info)
                results.write_json(
                    os.path.join(folder, "results.json"),
                    {"repeat": 5},
                    [
                        {"program": "p", "run": number, "ok": True, "skewed": skewed}
                        for number, skewed in enumerate(flagged, start=1)
                    ],
                    values,
                )
                output = compare_main(folder, folder)[1]
                header = output[: output.index("ratio new/old")]
                if said is None:
                    self.assertNotIn("busy machine", header)
                else:
                    self.assertEqual(header.count("  %s\n" % said), 2, header)

    def test_malformed_folders_end_in_one_line_and_status_2(self):
        folders = Folders(self)
        good = folders.write("good", [cell("p", "a", 10, [1.0])])
        columns = ",".join(results.SINGLE_COLUMNS)
        row = "p,A,double,8,a,,,10,1000,1.5,150.0,,"

        def made(name, content):
            folder = folders.path(name)
            os.mkdir(folder)
            if content is not None:
                with open(os.path.join(folder, "results.csv"), "wb") as out:
                    out.write(content)
            return folder

        # (folder, what the line says after "scripts/compare: FOLDER: ")
        cases = (
            (folders.path("absent"), "no such folder"),
            (made("no-csv", None), "no results.csv"),
            (made("empty", b""), "results.csv is empty"),
            (
                made("header-only", (columns + "\n").encode()),
                "results.csv has a header but no results",
            ),
            (
                made(
                    "shift-jis",
                    (columns + "\n" + row.replace(",a,", ",挿入 SORT,") + "\n").encode("cp932"),
                ),
                "results.csv is not UTF-8 text (byte 0x91 at offset %d)"
                % (len(columns) + 1 + len("p,A,double,8,")),
            ),
            (
                made(
                    "no-times",
                    (
                        columns.replace(",us_per_sort", "")
                        + "\n"
                        + row.replace(",1.5,", ",")
                        + "\n"
                    ).encode(),
                ),
                "results.csv lacks the column us_per_sort",
            ),
            (
                made("not-kurabe", b"name,value\nx,1\n"),
                "results.csv lacks the columns program, variant, element_type, element_size, "
                "algorithm, count, iterations, us_per_sort",
            ),
            (
                made("bad-count", (columns + "\n" + row.replace(",10,", ",ten,") + "\n").encode()),
                "results.csv line 2: invalid literal for int() with base 10: 'ten'",
            ),
            (made("short-row", (columns + "\np,A,double\n").encode()), "results.csv line 2: "),
            (made("binary", b"\x00\x01\x02,\n\x00\n"), "results.csv "),
        )
        for folder, problem in cases:
            for arguments in ([folder, good], [good, folder], ["--variants", folder]):
                with self.subTest(folder=os.path.basename(folder), arguments=arguments):
                    status, stdout, stderr = compare_main(*arguments)
                    self.assertEqual(status, 2)
                    self.assertEqual(stdout, "")
                    self.assertEqual(stderr.count("\n"), 1, stderr)
                    self.assertTrue(
                        stderr.startswith("scripts/compare: %s: %s" % (folder, problem)), stderr
                    )
        # And from the command itself: one line, no traceback.
        completed = run_compare(cases[4][0], good)
        self.assertEqual(completed.returncode, 2)
        self.assertEqual(completed.stderr.decode("utf-8"), "scripts/compare: %s: %s\n" % cases[4])

    def test_usage_errors_end_in_one_line_and_status_2(self):
        folders = Folders(self)
        good = folders.write("good", [cell("p", "a", 10, [1.0])])
        for arguments, said in (
            ([good], "needs two results folders"),
            ([good, good, good], "needs two results folders"),
            (["--variants", good, good], "--variants takes one"),
            (["--threshold", "x", good, good], "--threshold: needs a percentage"),
            (["--alpha", "1", good, good], "--alpha: needs a probability"),
            (["--detect", "2", good, good], "--detect goes with --paired"),
            (["--paired", "--variants", good], "--paired compares the two sides of one run"),
            (["--json", folders.path("absent/x.json"), good, good], "cannot write"),
        ):
            with self.subTest(arguments=arguments):
                status, _, stderr = compare_main(*arguments)
                self.assertEqual(status, 2)
                self.assertEqual(stderr.count("\n"), 1, stderr)
                self.assertIn(said, stderr)
                self.assertTrue(stderr.startswith("scripts/compare: "), stderr)
                # A mistake in the command line says where the options are
                # explained; a file that cannot be written does not.
                self.assertEqual(
                    stderr.endswith(" (scripts/compare --help for the usage)\n"),
                    said != "cannot write",
                    stderr,
                )

    def test_the_two_sides_of_one_run_are_judged_by_pairs_families_first(self):
        rng = random.Random(26)
        counts = (10, 100, 1000, 10000)

        def side(factor):
            # A drift shared by both runs of a round, as the pairs of one
            # sitting have it: the rounds differ by up to 10 %, the pairs
            # by a few tenths of a percent.
            made = []
            for algorithm, changed in (("std::sort", True), ("heap sort", False)):
                for count in counts:
                    entry = cell("kurabe-double-a", algorithm, count, [])
                    entry.runs = [
                        (
                            run,
                            count
                            * drift[run]
                            * (factor if changed else 1.0)
                            * (1.0 + rng.gauss(0.0, 0.002)),
                        )
                        for run in drift
                    ]
                    made.append(entry)
            return made

        drift = {run: 1.0 + 0.1 * rng.random() for run in range(1, 13)}
        folders = Folders(self)
        old, new = folders.write("old", side(1.0)), folders.write("new", side(1.03))
        report = folders.path("comparison.json")
        status, output, err = compare_main("--paired", "--detect", "2", "--json", report, old, new)
        self.assertEqual(status, 0, err)
        lines = output.split("\n")
        self.assertRegex(
            lines[0],
            r"^std::sort, kurabe-double-a: \+3\.\d% \[\+\d\.\d, \+\d\.\d\], "
            r"slower in 4 of 4 cells \(family: slower\)$",
        )
        self.assertRegex(
            lines[1],
            r"^heap sort, kurabe-double-a: [+-]0\.\d% .*, unchanged in 4 "
            r"of 4 cells \(family: unchanged\)$",
        )
        self.assertNotIn("Two separate runs", output)
        self.assertEqual(
            table_line(output, "std::sort").split()[1:],
            [ratio + "+" for ratio in table_line(output, "std::sort").replace("+", "").split()[1:]],
        )
        self.assertTrue(
            all(text.endswith("=") for text in table_line(output, "heap sort").split()[2:])
        )
        self.assertIn(
            "8 cells compared, 4 marked: 0 faster, 4 slower; 4 unchanged, 0 undecided", output
        )
        with open(report, encoding="utf-8") as source:
            document = json.load(source)
        self.assertEqual((document["paired"], document["margin"]), (True, 0.02))
        self.assertEqual(
            [
                (family["algorithm"], family["verdict"], family["slower"], family["unchanged"])
                for family in document["families"]
            ],
            [("std::sort", "slower", 4, 0), ("heap sort", "unchanged", 0, 4)],
        )
        self.assertEqual({entry["pairs"] for entry in document["cells"]}, {12})
        # Without the pairs the rounds' drift hides the change.
        unpaired = compare_main(old, new)[1]
        self.assertIn("8 cells compared, 0 marked", unpaired)

    def test_a_change_on_one_pattern_and_type_of_a_lab_run_is_marked_there_only(self):
        folders = Folders(self)
        changed = ("double", "sorted", "std_sort")
        old = folders.write("old", lab_cells())
        new = folders.write("new", lab_cells(changed=changed, factor=1.2))
        output = folders.path("compare.json")
        status, stdout, _ = compare_main("--fail-on-slower", "--json", output, old, new)
        self.assertEqual(status, 1)
        self.assertIn("8 cells compared, 1 marked: 0 faster, 1 slower", stdout)
        double = stdout[stdout.index("kurabe-lab-a: double (8 bytes), variant A") :]
        lines = double.split("\n")
        # Pattern by pattern, the algorithms in their order within each.
        self.assertEqual(
            [line.split("  ")[0] for line in lines[2:6]], ["random", "random", "sorted", "sorted"]
        )
        self.assertRegex(lines[4], r"^sorted  std::sort +1\.200\+$")
        for line in lines[2:4] + lines[5:6]:
            self.assertRegex(line, r" 1\.000 $")
        with open(output, encoding="utf-8") as source:
            entries = json.load(source)["cells"]
        self.assertEqual(
            [
                (entry["element_type"], entry["pattern"], entry["algorithm_id"])
                for entry in entries
                if entry["marked"]
            ],
            [changed],
        )
        self.assertEqual({entry["pattern"] for entry in entries}, set(LAB_PATTERNS))


def measured_per_unit(cells):
    """How many measured cells each (program, element type, size) has."""
    counted = {}
    for entry in cells:
        key = (entry.program, entry.element_type, entry.element_size)
        counted[key] = counted.get(key, 0) + 1
    return counted


# (run kind, its real run, the command that repeats it)
REAL_RUNS = (("bench", short_run, "scripts/bench"), ("lab", short_lab_run, "scripts/lab"))


class RealRunTest(unittest.TestCase):
    def test_a_real_run_against_itself_is_unchanged(self):
        for kind, real_run, runner in REAL_RUNS:
            with self.subTest(kind=kind):
                _, folder = real_run()
                completed = subprocess.run(
                    [os.path.join(SCRIPTS_DIR, "compare"), folder, folder],
                    capture_output=True,
                    check=True,
                )
                output = completed.stdout.decode("utf-8")
                cells = [
                    entry
                    for entry in results.read_csv(os.path.join(folder, "results.csv"))
                    if entry.median is not None
                ]
                self.assertIn(
                    "%d cells compared, 0 marked: 0 faster, 0 slower" % len(cells), output
                )
                # A lab table's rows start with their pattern.
                table = [
                    line
                    for line in output.split("\n")
                    if line.startswith(tuple({entry.pattern or entry.algorithm for entry in cells}))
                ]
                self.assertEqual(sum(line.count("1.000 ") for line in table), len(cells))
                self.assertIn(
                    "The change cannot be judged: the old run has 1 run and the new "
                    "run has 1 run",
                    output,
                )
                self.assertIn("marks need at least 5 on each side (%s --repeat 5)" % runner, output)
                # One table and one mean per program and element type.
                for (program, element_type, size), measured in measured_per_unit(cells).items():
                    self.assertIn(
                        "\n%s: %s (%d bytes), variant A\n" % (program, element_type, size), output
                    )
                    self.assertIn(
                        "geometric mean of the ratios: 1.000 (95%% confidence "
                        "interval 1.000 to 1.000, %d cells)" % measured,
                        output,
                    )

    def test_a_bench_folder_and_a_lab_folder_are_not_compared(self):
        _, bench_folder = short_run()
        _, lab_folder = short_lab_run()
        status, stdout, stderr = compare_main(bench_folder, lab_folder)
        self.assertEqual((status, stdout), (2, ""))
        self.assertEqual(
            stderr,
            "scripts/compare: %s is a run of scripts/bench, %s of "
            "scripts/lab: their cells do not match\n" % (bench_folder, lab_folder),
        )


class VariantsTest(unittest.TestCase):
    """--variants: the toolchains of one run against the first."""

    @staticmethod
    def cells():
        made = []
        steady = {
            "A": STEADY,
            "B": [value * 1.2 for value in STEADY],
            "C": [value * 1.01 for value in STEADY],
        }
        for variant, types in (
            ("A", ("double",)),
            ("B", ("double", "large")),
            ("C", ("large", "double")),
        ):
            for element in types:
                size = 128 if element == "large" else 8
                for algorithm_id, label, implementation in (
                    ("std_sort", "std::sort", "std_sort"),
                    (
                        "stable_sort",
                        "std::stable_sort",
                        "merge_sort" if variant == "C" else "stable_sort",
                    ),
                ):
                    for count in (10, 100):
                        values = steady[variant]
                        if element == "large" and variant == "C":
                            values = [value * 0.5 for value in steady["B"]]
                        made.append(
                            cell(
                                "kurabe-%s-%s" % (element, variant.lower()),
                                label,
                                count,
                                values,
                                variant=variant,
                                element=(element, size),
                                algorithm_id=algorithm_id,
                                implementation=results.describe_implementation(
                                    implementation, variant
                                ),
                            )
                        )
        return made

    INFO = [
        ("repeat", "5"),
        ("variant A preset", "a (A)"),
        ("variant A toolchain", "GCC 12 / libstdc++"),
        ("variant B preset", "b (B)"),
        ("variant B toolchain", "Clang 14 / libc++"),
        ("variant C preset", "c (C)"),
        ("variant C toolchain", "Clang 14 / libstdc++"),
    ]

    def test_each_element_type_compares_its_variants_with_the_first(self):
        groups = comparison.compare_variants(self.cells(), dict(self.INFO))
        self.assertEqual(
            [group.title for group in groups],
            [
                "double (8 bytes): each variant against variant A (GCC 12 / libstdc++)",
                # Variant A has no large records: B is the first that measured them.
                "large (128 bytes): each variant against variant B (Clang 14 / libc++)",
            ],
        )
        double, large = groups
        self.assertEqual(
            [label for label, _ in double.rows],
            [
                "std::sort  B/A",
                "std::sort  C/A",
                "std::stable_sort  B/A",
                "std::stable_sort [merge sort (variant C)]  C/A",
            ],
        )
        marks = {
            label: {
                count: (round(entry.ratio, 3), entry.marked) for count, entry in by_count.items()
            }
            for label, by_count in double.rows + large.rows
        }
        self.assertEqual(marks["std::sort  B/A"], {10: (1.2, "slower"), 100: (1.2, "slower")})
        self.assertEqual(marks["std::sort  C/A"], {10: (1.01, None), 100: (1.01, None)})
        self.assertEqual(marks["std::sort  C/B"], {10: (0.5, "faster"), 100: (0.5, "faster")})
        self.assertEqual(
            [what for what, _ in double.means],
            [
                "B/A (Clang 14 / libc++ against GCC 12 / libstdc++)",
                "C/A (Clang 14 / libstdc++ against GCC 12 / libstdc++)",
            ],
        )

    def test_command_compares_the_variants_of_one_folder(self):
        """For either kind of run: the exit status with --fail-on-slower,
        the closing count, rows as (table title, row label, its cells), and
        lines said."""
        bench_json = {("C", "A", "stable_sort"), ("C", "B", "stable_sort")}
        cases = (
            (
                "bench",
                self.cells(),
                1,  # B is slower than A
                "12 cells compared, 8 marked: 4 faster, 4 slower",
                [
                    ("", "std::stable_sort [merge sort (variant C)]  C/A", ["1.010", "1.010"]),
                    ("", "std::sort  B/A", ["1.200+", "1.200+"]),
                ],
                [
                    "geometric mean of the ratios B/A (Clang 14 / libc++ against GCC 12 / "
                    "libstdc++): 1.200"
                ],
            ),
            (
                "lab",
                lab_cells("A")
                + lab_cells("B", changed=("string", "random", "merge_sort"), factor=0.5),
                0,
                "8 cells compared, 1 marked: 1 faster, 0 slower",
                [
                    (
                        "string (32 bytes): each variant against variant A",
                        "random  マージ SORT  B/A",
                        ["0.500-"],
                    ),
                    (
                        "string (32 bytes): each variant against variant A",
                        "sorted  マージ SORT  B/A",
                        ["1.000"],
                    ),
                ],
                [],
            ),
        )
        for kind, cells, status, closing, rows, said in cases:
            with self.subTest(kind=kind):
                folders = Folders(self)
                folder = folders.write("run", cells, self.INFO if kind == "bench" else None)
                report = folders.path("variants.json")
                completed = run_compare("--variants", folder, "--json", report, "--fail-on-slower")
                self.assertEqual(completed.returncode, status)
                output = completed.stdout.decode("utf-8")
                self.assertIn(closing, output)
                for section, label, texts in rows:
                    line = table_line(output, label, section)
                    self.assertEqual(line[len(label) :].split(), texts)
                for line in said:
                    self.assertIn(line, output)
                with open(report, encoding="utf-8") as source:
                    document = json.load(source)
                merge = [
                    entry
                    for entry in document["cells"]
                    if entry["implementation"] == "merge sort (variant C)"
                ]
                self.assertEqual(
                    {
                        (entry["variant"], entry["old_variant"], entry["algorithm_id"])
                        for entry in merge
                    },
                    bench_json if kind == "bench" else set(),
                )

    def test_a_run_of_one_variant_has_nothing_to_compare(self):
        folders = Folders(self)
        folder = folders.write("run", [entry for entry in self.cells() if entry.variant == "A"])
        status, stdout, _ = compare_main("--variants", folder)
        self.assertEqual(status, 0)
        self.assertIn("No element type was measured by more than one variant.", stdout)


if __name__ == "__main__":
    unittest.main()
