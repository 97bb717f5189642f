"""The comparator safety table: how a case's exit, result line and standard
error are classified, and the table run end to end against a safety
program of sorts planted with known faults (KURABE_SAFETY_PLANTED names
the folder of its two builds; ctest sets it)."""

import contextlib
import csv
import io
import json
import os
import shutil
import signal
import tempfile
import unittest

from tests.runner import REPO_ROOT  # noqa: F401  (puts scripts/ on the path)
from tests.runner.tiers import full_tier

from kurabe.cli import safety as safety_cli
from kurabe.data import history_store, runfolder, safety, safety_verdicts, variants
from kurabe.run import safety as safety_run

PLANTED_DIR = os.environ.get("KURABE_SAFETY_PLANTED")
PLANTED = "kurabe-safety-planted"
# The sorts of the planted program, in its order.
PLANTED_SORTS = (
    "sentinel_scan",
    "copying",
    "until_settled",
    "trusting",
    "lifting",
    "wrapping",
    "no_throw",
    "odd_seed",
    "library",
    "defensive",
)


def result_line(**fields):
    entry = {
        "algorithm": "x",
        "case": "random",
        "count": 20,
        "seed": 1,
        "throw_at": 0,
        "returned": True,
        "exception": "",
        "thrown": False,
        "comparisons": 50,
        "missing": 0,
        "extra": 0,
    }
    entry.update(fields)
    return json.dumps(entry) + "\n"


ASAN_OVERFLOW = (
    "=================================================================\n"
    "==4242==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x60e000000118 at pc "
    "0x55 bp 0x7ffd sp 0x7ffd\n"
    "READ of size 8 at 0x60e000000118 thread T0\n"
    "    #0 0x55 in std::__unguarded_partition\n"
)
ASAN_SEGV = (
    "AddressSanitizer:DEADLYSIGNAL\n"
    "==77==ERROR: AddressSanitizer: SEGV on unknown address 0x6258000028f8 (pc 0x55)\n"
    "==77==The signal is caused by a READ memory access.\n"
)
ASAN_STACK = "==9==ERROR: AddressSanitizer: stack-overflow on address 0x7ffe (pc 0x55)\n"
GLIBCXX_CHECK = (
    "/usr/include/c++/12/bits/stl_vector.h:1123: std::vector::operator[]: "
    "Assertion '__n < this->size()' failed.\n"
)
LIBCPP_CHECK = (
    "/usr/lib/llvm-14/include/c++/v1/vector:1549: _LIBCPP_ASSERT "
    "'__n < size()' failed. vector[] index out of bounds\n"
)

LIBSTDCXX_DEBUG_CHECK = (
    "/usr/include/c++/12/bits/stl_algo.h:4851:\n"
    "In function:\n    void std::sort(_RAIter, _RAIter, _Compare)\n\n"
    "Error: comparison doesn't meet irreflexive requirements, assert(!(a < a)).\n\n"
    "Objects involved in the operation:\n"
)
ASAN_SEGV_WRITE = ASAN_SEGV.replace("READ memory", "WRITE memory")
ASAN_USE_AFTER_FREE = (
    "==5==ERROR: AddressSanitizer: heap-use-after-free on address 0x6 at pc 0x5\n"
    "READ of size 8 at 0x6 thread T0\n"
)
TERMINATED_LINE = (
    '\n{"terminated": "an exception left a function that may not throw: '
    'the comparator threw on its call 1"}\n'
)

# (what the case is, exit status, standard output, standard error, the
# comparator calls the runner read, outcome, the start of the detail, the
# access, elements missing)
CLASSIFIED = [
    ("returned intact", 0, result_line(), "", 50, safety.OK, "", "", 0),
    (
        "returned with an element lost",
        0,
        result_line(missing=1, extra=1),
        "",
        50,
        safety.LOST,
        "1 element missing, 1 in excess",
        "",
        1,
    ),
    (
        "threw, elements intact",
        0,
        result_line(
            returned=False, exception="the comparator threw on its call 7", thrown=True, throw_at=7
        ),
        "",
        7,
        safety.EXCEPTION,
        "the comparator threw on its call 7; all elements still there",
        "",
        0,
    ),
    (
        "threw after losing elements",
        0,
        result_line(returned=False, exception="boom", thrown=True, throw_at=3, missing=2, extra=2),
        "",
        3,
        safety.EXCEPTION,
        "boom; 2 elements missing, 2 in excess",
        "",
        2,
    ),
    (
        "returned before the throwing call",
        0,
        result_line(throw_at=500, comparisons=98),
        "",
        98,
        safety.OK,
        "returned after 98 comparisons, before call 500",
        "",
        0,
    ),
    (
        "swallowed the exception",
        0,
        result_line(throw_at=5, thrown=True),
        "",
        5,
        safety.OK,
        "the exception of call 5 was swallowed",
        "",
        0,
    ),
    (
        "stopped at the limit, past n squared",
        None,
        "",
        "",
        1000,
        safety.TIMED_OUT,
        "no end within 2 s; 1000 comparisons by then, 2.5 n\u00b2",
        "",
        0,
    ),
    (
        "stopped at the limit after a result",
        None,
        result_line(),
        "",
        100,
        safety.TIMED_OUT,
        "no end within 2 s; 100 comparisons by then, 0.25 n\u00b2",
        "",
        0,
    ),
    (
        "stopped past the comparisons of any sort that ends",
        None,
        "",
        "",
        1601,
        safety.TIMED_OUT,
        "stopped after 1601 comparisons, past 4 n\u00b2, before the limit of 2 s",
        "",
        0,
    ),
    (
        "heap overflow under AddressSanitizer",
        1,
        "",
        ASAN_OVERFLOW,
        9,
        safety.OUT_OF_BOUNDS,
        "read heap-buffer-overflow: ERROR: AddressSanitizer: heap-buffer-overflow on address "
        "0x60e000000118",
        safety.READ,
        0,
    ),
    (
        "wild read under AddressSanitizer",
        1,
        "",
        ASAN_SEGV,
        9,
        safety.OUT_OF_BOUNDS,
        "read SEGV: ERROR: AddressSanitizer: SEGV on unknown address",
        safety.READ,
        0,
    ),
    (
        "wild write under AddressSanitizer",
        1,
        "",
        ASAN_SEGV_WRITE,
        9,
        safety.OUT_OF_BOUNDS,
        "write SEGV: ",
        safety.WRITE,
        0,
    ),
    (
        "use after free under AddressSanitizer",
        1,
        "",
        ASAN_USE_AFTER_FREE,
        9,
        safety.CRASHED,
        "heap-use-after-free: ERROR: AddressSanitizer: heap-use-after-free",
        "",
        0,
    ),
    (
        "stack exhausted under AddressSanitizer",
        1,
        "",
        ASAN_STACK,
        9,
        safety.CRASHED,
        "stack overflow: ERROR: AddressSanitizer: stack-overflow",
        "",
        0,
    ),
    (
        "libstdc++ assertion",
        -signal.SIGABRT,
        "",
        GLIBCXX_CHECK,
        9,
        safety.LIBRARY_CHECK,
        "/usr/include/c++/12/bits/stl_vector.h:1123",
        "",
        0,
    ),
    (
        "libstdc++ debug mode",
        -signal.SIGABRT,
        "",
        LIBSTDCXX_DEBUG_CHECK,
        9,
        safety.LIBRARY_CHECK,
        "/usr/include/c++/12/bits/stl_algo.h:4851: Error: comparison "
        "doesn't meet irreflexive requirements",
        "",
        0,
    ),
    (
        "libc++ assertion",
        -signal.SIGABRT,
        "",
        LIBCPP_CHECK,
        9,
        safety.LIBRARY_CHECK,
        "/usr/lib/llvm-14/include/c++/v1/vector:1549: _LIBCPP_ASSERT",
        "",
        0,
    ),
    (
        "an abort with another message",
        -signal.SIGABRT,
        "",
        "free(): invalid pointer\n",
        9,
        safety.CRASHED,
        "SIGABRT: free(): invalid pointer",
        "",
        0,
    ),
    ("segmentation fault", -signal.SIGSEGV, "", "", 9, safety.CRASHED, "SIGSEGV", "", 0),
    (
        "terminate on an escaping exception",
        -signal.SIGABRT,
        TERMINATED_LINE,
        "terminate called after throwing an instance of 'comparator_exception'\n",
        1,
        safety.TERMINATED,
        "an exception left a function that may not throw: the comparator threw on its call 1",
        "",
        0,
    ),
    (
        "exit without a result",
        3,
        "",
        "out of memory\n",
        9,
        safety.CRASHED,
        "exited with status 3 without a result: out of memory",
        "",
        0,
    ),
    (
        "exit with a status after its result",
        1,
        result_line(),
        "",
        9,
        safety.CRASHED,
        "exited with status 1 after its result",
        "",
        0,
    ),
    (
        "a line that is not JSON",
        0,
        "{not json\n",
        "",
        9,
        safety.CRASHED,
        "exited with status 0 without a result",
        "",
        0,
    ),
]


class ClassifyTest(unittest.TestCase):
    def test_outcomes(self):
        for name, status, stdout, stderr, calls, outcome, detail, access, missing in CLASSIFIED:
            with self.subTest(name):
                found = safety.classify(status, stdout, stderr, 2.0, 20, calls)
                self.assertEqual(found.outcome, outcome)
                self.assertTrue(found.detail.startswith(detail), found.detail)
                self.assertEqual(found.access, access)
                self.assertEqual(found.missing, missing)

    def test_throw_cases_fall_at_their_calls(self):
        for count in (20, 1000):
            with self.subTest(count=count):
                throwing = [case for case in safety.cases(count) if case.comparator == "throw"]
                self.assertEqual([case.throw_at for case in throwing], [1, count, 8 * count])
                self.assertEqual(
                    len({case.name for case in safety.cases(count)}), len(safety.case_names())
                )


def outcome_of(build, case, outcome, seed=1, access="", comparisons=0, missing=0):
    return safety.Result(
        "A", build, "x", case, 20, outcome, "", seed, access, missing, missing, comparisons
    )


class VerdictTest(unittest.TestCase):
    def test_the_worst_over_cases_and_seeds_per_build(self):
        release = [
            outcome_of(safety.RELEASE, safety.NAN, safety.OK),
            # More than n² comparisons by the time limit: no sort that ends needs them.
            outcome_of(safety.RELEASE, safety.LESS_EQUAL, safety.TIMED_OUT, comparisons=401),
            outcome_of(safety.RELEASE, "throw-at-1", safety.EXCEPTION, missing=1),
        ]
        checked = [
            outcome_of(safety.SANITIZED, safety.RANDOM, safety.OK, seed) for seed in (1, 2, 3)
        ]
        checked.append(
            outcome_of(safety.SANITIZED, safety.RANDOM, safety.OUT_OF_BOUNDS, 4, access=safety.READ)
        )
        # Fewer than n²: a slow run, which no verdict blames.
        checked.append(
            outcome_of(safety.SANITIZED, safety.LESS_EQUAL, safety.TIMED_OUT, comparisons=399)
        )
        [verdict] = safety_verdicts.sort_verdicts(release + checked)
        self.assertEqual(verdict.text(), "release: may loop; checked: may read out of bounds")
        self.assertEqual(
            dict(verdict.shown_by)[safety.SANITIZED], "random at 20 elements, 1 of 4 seeds"
        )
        rates = safety_verdicts.case_rates(checked)
        self.assertEqual(
            rates[("A", safety.SANITIZED, "x", safety.RANDOM, 20)].text(),
            "out of bounds in 1 of 4 seeds, ok in 3 of 4 seeds",
        )
        # Builds that agree share one verdict; an exception that lost an
        # element is not exception safe.
        [agreeing] = safety_verdicts.sort_verdicts(
            release[2:] + [outcome_of(safety.SANITIZED, "throw-at-1", safety.EXCEPTION, missing=2)]
        )
        self.assertEqual(agreeing.text(), safety_verdicts.NOT_EXCEPTION_SAFE)


class CommandLineTest(unittest.TestCase):
    def test_mistakes_are_refused(self):
        for wrong in (
            ["--counts", "0"],
            ["--counts", "ten"],
            ["--time-limit", "0"],
            ["--seed", "-1"],
            ["--seeds", "0"],
            ["--variants", "z"],
            ["--algorithms", ","],
            ["--unknown"],
        ):
            with self.subTest(wrong):
                with contextlib.redirect_stderr(io.StringIO()) as said:
                    self.assertEqual(safety_cli.main(["--check-arguments"] + wrong), 2)
                self.assertIn("scripts/safety: ", said.getvalue())


def planted_subject(build):
    return safety_run.Subject(
        "P",
        build,
        os.path.join(PLANTED_DIR, PLANTED + ("" if build == safety.RELEASE else "-sanitized")),
    )


@unittest.skipUnless(PLANTED_DIR, "KURABE_SAFETY_PLANTED names no planted safety programs")
class LibraryCheckTest(unittest.TestCase):
    """The checked build turns on its standard library's checks, and they
    fire: the library's own sort given "<=", which calls equal keys each
    less than the other, is stopped by the library's check of the order
    where the build says it has one, and never in the release build."""

    def test_the_checked_build_stops_a_comparator_that_breaks_the_order(self):
        case = [case for case in safety.cases(1000) if case.name == safety.LESS_EQUAL][0]
        for build in safety.BUILDS:
            with self.subTest(build=build):
                subject = planted_subject(build)
                checks = safety_run.library_checks(subject.program)
                if "no check of the comparator's order" in checks:
                    self.skipTest("the library has no check of the order: %s" % checks)
                result, _ = safety_run.run_case(subject, "library", case, 1, 60.0)
                if build == safety.RELEASE:
                    self.assertEqual(checks, "none")
                    self.assertNotEqual(result.outcome, safety.LIBRARY_CHECK, result.detail)
                else:
                    self.assertIn("checks the comparator's order", checks)
                    self.assertEqual(result.outcome, safety.LIBRARY_CHECK, result.detail)
                    self.assertTrue(result.detail, "the check's message is kept")


@full_tier("runs the planted safety programs through every case, hangs included")
@unittest.skipUnless(PLANTED_DIR, "KURABE_SAFETY_PLANTED names no planted safety programs")
class PlantedTableTest(unittest.TestCase):
    """One run of the table over the planted sorts, in both builds: each
    class of fault is found where it was planted, and the cases after a
    crash or a hang still run."""

    COUNTS = (20, 1000)
    TIME_LIMIT = 3.0
    # odd_seed writes out of bounds under the odd ones: exactly half.
    SEEDS = 4

    @classmethod
    def setUpClass(cls):
        cls.parent = tempfile.mkdtemp(prefix="kurabe-safety-test-")
        subjects = tuple(planted_subject(build) for build in safety.BUILDS)
        cls.history = os.path.join(cls.parent, "history.sqlite")
        plan = safety_run.Plan(
            variants.Build(PLANTED_DIR, (), ()),
            subjects,
            cls.parent,
            "test",
            counts=cls.COUNTS,
            time_limit=cls.TIME_LIMIT,
            seeds=cls.SEEDS,
            history=cls.history,
        )
        cls.said = io.StringIO()
        cls.table = safety_run.Table(plan, out=cls.said, progress=io.StringIO())
        cls.status = cls.table.execute()
        cls.outcomes = {
            (result.build, result.algorithm_id, result.case, result.count): result
            for result in cls.table.results
            if result.seed == 1
        }
        cls.verdicts = {
            (verdict.algorithm_id, build): shown
            for verdict in safety_verdicts.sort_verdicts(cls.table.results)
            for build, shown in verdict.by_build
        }

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.parent, ignore_errors=True)

    def outcome(self, build, algorithm, case, count):
        return self.outcomes[(build, algorithm, case, count)]

    def test_each_fault_is_found_where_it_was_planted(self):
        # (build, sort, case, count, outcome, the start of the detail)
        planted = [
            (
                safety.SANITIZED,
                "sentinel_scan",
                "less-equal",
                1000,
                safety.OUT_OF_BOUNDS,
                "read heap-buffer-overflow: ERROR: AddressSanitizer: heap-buffer-overflow",
            ),
            (safety.SANITIZED, "wrapping", "random", 1000, safety.OUT_OF_BOUNDS, "read SEGV"),
            (safety.RELEASE, "wrapping", "random", 1000, safety.CRASHED, "SIGSEGV"),
            (
                safety.SANITIZED,
                "odd_seed",
                "random",
                20,
                safety.OUT_OF_BOUNDS,
                "write heap-buffer-overflow",
            ),
            (
                safety.RELEASE,
                "no_throw",
                "throw-at-1",
                20,
                safety.TERMINATED,
                "an exception left a function that may not throw",
            ),
            (safety.SANITIZED, "no_throw", "throw-at-n", 1000, safety.TERMINATED, ""),
            (safety.RELEASE, "copying", "random", 1000, safety.LOST, ""),
            (safety.SANITIZED, "copying", "random", 1000, safety.LOST, ""),
            (safety.RELEASE, "until_settled", "random", 1000, safety.TIMED_OUT, ""),
            (safety.RELEASE, "until_settled", "less-equal", 20, safety.TIMED_OUT, "stopped after "),
            (safety.SANITIZED, "until_settled", "less-equal", 1000, safety.TIMED_OUT, ""),
            (safety.RELEASE, "trusting", "random", 1000, safety.CRASHED, "SIGABRT"),
            (safety.SANITIZED, "trusting", "less-equal", 20, safety.CRASHED, "SIGABRT"),
        ]
        for build, algorithm, case, count, outcome, detail in planted:
            with self.subTest(build=build, algorithm=algorithm, case=case, count=count):
                result = self.outcome(build, algorithm, case, count)
                self.assertEqual(result.outcome, outcome, result.detail)
                self.assertTrue(result.detail.startswith(detail), result.detail)

    def test_each_planted_sort_gets_its_verdict(self):
        # (sort, the builds where its verdict does not hang on what a fault
        # outside the run happens to hit, verdict)
        expected = [
            ("defensive", safety.BUILDS, safety_verdicts.SAFE),
            ("lifting", safety.BUILDS, safety_verdicts.NOT_EXCEPTION_SAFE),
            ("copying", safety.BUILDS, safety_verdicts.LOSES_ELEMENTS),
            ("until_settled", safety.BUILDS, safety_verdicts.MAY_LOOP),
            ("trusting", safety.BUILDS, safety_verdicts.MAY_CRASH),
            ("no_throw", safety.BUILDS, safety_verdicts.TERMINATES),
            ("sentinel_scan", (safety.SANITIZED,), safety_verdicts.READS_OUT_OF_BOUNDS),
            ("wrapping", (safety.SANITIZED,), safety_verdicts.READS_OUT_OF_BOUNDS),
            ("odd_seed", (safety.SANITIZED,), safety_verdicts.WRITES_OUT_OF_BOUNDS),
        ]
        for algorithm, builds, verdict in expected:
            for build in builds:
                with self.subTest(algorithm=algorithm, build=build):
                    self.assertEqual(self.verdicts[(algorithm, build)], verdict)

    def test_a_fault_under_half_the_seeds_shows_as_half(self):
        rates = safety_verdicts.case_rates(self.table.results)
        for count in self.COUNTS:
            with self.subTest(count=count):
                rate = rates[("P", safety.SANITIZED, "odd_seed", safety.RANDOM, count)]
                self.assertEqual(rate.text(), "out of bounds in 2 of 4 seeds, ok in 2 of 4 seeds")
        # The other cases ran under the first seed alone.
        self.assertEqual(rates[("P", safety.SANITIZED, "odd_seed", safety.NAN, 20)].seeds, 1)
        with open(os.path.join(self.table.folder, "summary.txt"), encoding="utf-8") as source:
            self.assertIn(
                "odd_seed, random, 20 elements: out of bounds in 2 of 4 seeds", source.read()
            )

    def test_a_loop_is_told_by_its_comparisons(self):
        result = self.outcome(safety.RELEASE, "until_settled", "less-equal", 20)
        self.assertGreater(result.comparisons, 20**2)

    def test_an_exception_in_the_middle_of_a_shift_loses_an_element(self):
        for build in safety.BUILDS:
            with self.subTest(build=build):
                result = self.outcome(build, "lifting", "throw-at-n", 1000)
                self.assertEqual(result.outcome, safety.EXCEPTION)
                self.assertTrue(result.lost_on_exception, result.detail)
                self.assertEqual((result.missing, result.extra), (1, 1))

    def test_the_defensive_sort_is_safe_in_every_case(self):
        for build in safety.BUILDS:
            for count in self.COUNTS:
                for case in safety.cases(count):
                    with self.subTest(build=build, case=case.name, count=count):
                        result = self.outcome(build, "defensive", case.name, count)
                        if case.comparator == "throw" and result.outcome != safety.OK:
                            self.assertEqual(result.outcome, safety.EXCEPTION)
                            self.assertTrue(
                                result.detail.endswith("all elements still there"), result.detail
                            )
                        else:
                            self.assertEqual(result.outcome, safety.OK, result.detail)
                self.assertEqual(
                    self.outcome(build, "defensive", "throw-at-1", count).outcome, safety.EXCEPTION
                )

    def test_every_case_has_a_row_after_crashes_and_hangs(self):
        expected = {
            (build, algorithm, case.name, count, seed)
            for build in safety.BUILDS
            for algorithm in PLANTED_SORTS
            for count in self.COUNTS
            for case in safety.cases(count)
            for seed in (range(1, self.SEEDS + 1) if case.seeded else (1,))
        }
        self.assertEqual(
            {
                (result.build, result.algorithm_id, result.case, result.count, result.seed)
                for result in self.table.results
            },
            expected,
        )
        self.assertEqual(len(self.table.results), len(expected))
        self.assertEqual(self.status, 0)

    def test_the_folder_holds_the_table(self):
        folder = self.table.folder
        with open(os.path.join(folder, "results.csv"), encoding="utf-8") as source:
            rows = list(csv.DictReader(source))
        self.assertEqual(list(rows[0]), safety.COLUMNS)
        run = runfolder.read(folder)
        numbers = ("count", "seed", "missing", "extra", "comparisons")
        self.assertEqual(
            [
                safety.Result(**{**row, **{name: int(row[name]) for name in numbers}})
                for row in rows
            ],
            run.outcomes,
        )
        self.assertEqual(run.kind, safety.KIND)
        self.assertEqual(run.context["status"], "complete")
        self.assertEqual(run.context["kind"], safety.KIND)
        with open(os.path.join(folder, "report.html"), encoding="utf-8") as source:
            page = source.read()
        # The table's cell for the planted overflow names its class and its report.
        found = self.outcome(safety.SANITIZED, "sentinel_scan", "less-equal", 1000)
        self.assertIn('title="out of bounds: %s' % found.detail[:40], page)
        # A sanitizer's full report is kept beside the table.
        self.assertTrue(
            os.path.isfile(
                os.path.join(
                    folder, "reports", "p-sanitized-sentinel_scan-less-equal-1000-seed1.stderr.txt"
                )
            )
        )
        # It opens with the verdicts.
        self.assertLess(page.index('id="verdicts"'), page.index('id="table"'))
        # The table is in the history, outcome for outcome.
        self.assertIn("History: run 1 added to %s" % self.history, self.said.getvalue())
        with history_store.History(self.history, create=False) as kept:
            self.assertEqual(kept.runs()[0]["kind"], safety.KIND)
            kept_outcomes = kept.outcomes(1)
        self.assertEqual(len(kept_outcomes), len(self.table.results))
        self.assertEqual(set(kept_outcomes), set(self.table.results))


if __name__ == "__main__":
    unittest.main()
