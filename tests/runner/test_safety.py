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
from kurabe.data import history_store, runfolder, safety, variants
from kurabe.run import safety as safety_run

PLANTED_DIR = os.environ.get("KURABE_SAFETY_PLANTED")
PLANTED = "kurabe-safety-planted"


def result_line(**fields):
    entry = {"algorithm": "x", "case": "random", "count": 20, "seed": 1, "throw_at": 0,
             "returned": True, "exception": "", "thrown": False, "comparisons": 50,
             "missing": 0, "extra": 0}
    entry.update(fields)
    return json.dumps(entry) + "\n"


ASAN_OVERFLOW = (
    "=================================================================\n"
    "==4242==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x60e000000118 at pc "
    "0x55 bp 0x7ffd sp 0x7ffd\n"
    "READ of size 8 at 0x60e000000118 thread T0\n"
    "    #0 0x55 in std::__unguarded_partition\n")
ASAN_SEGV = ("AddressSanitizer:DEADLYSIGNAL\n"
             "==77==ERROR: AddressSanitizer: SEGV on unknown address 0x6258000028f8 (pc 0x55)\n"
             "==77==The signal is caused by a READ memory access.\n")
ASAN_STACK = "==9==ERROR: AddressSanitizer: stack-overflow on address 0x7ffe (pc 0x55)\n"
GLIBCXX_CHECK = ("/usr/include/c++/12/bits/stl_vector.h:1123: std::vector::operator[]: "
                 "Assertion '__n < this->size()' failed.\n")
LIBCPP_CHECK = ("/usr/lib/llvm-14/include/c++/v1/vector:1549: _LIBCPP_ASSERT "
                "'__n < size()' failed. vector[] index out of bounds\n")

# (what the case is, exit status, standard output, standard error, outcome,
# the start of the detail)
CLASSIFIED = [
    ("returned intact", 0, result_line(), "", safety.OK, ""),
    ("returned with an element lost", 0, result_line(missing=1, extra=1), "", safety.LOST,
     "1 element missing, 1 in excess"),
    ("threw, elements intact", 0,
     result_line(returned=False, exception="the comparator threw on its call 7", thrown=True,
                 throw_at=7), "", safety.EXCEPTION,
     "the comparator threw on its call 7; all elements still there"),
    ("threw after losing elements", 0,
     result_line(returned=False, exception="boom", thrown=True, throw_at=3, missing=2,
                 extra=2), "", safety.EXCEPTION, "boom; 2 elements missing, 2 in excess"),
    ("returned before the throwing call", 0, result_line(throw_at=500, comparisons=98), "",
     safety.OK, "returned after 98 comparisons, before call 500"),
    ("swallowed the exception", 0, result_line(throw_at=5, thrown=True), "", safety.OK,
     "the exception of call 5 was swallowed"),
    ("stopped at the limit", None, "", "", safety.TIMED_OUT, "no end within 2 s"),
    ("stopped at the limit after a result", None, result_line(), "", safety.TIMED_OUT,
     "no end within 2 s"),
    ("heap overflow under AddressSanitizer", 1, "", ASAN_OVERFLOW, safety.OUT_OF_BOUNDS,
     "ERROR: AddressSanitizer: heap-buffer-overflow on address 0x60e000000118"),
    ("wild read under AddressSanitizer", 1, "", ASAN_SEGV, safety.CRASHED,
     "SIGSEGV: ERROR: AddressSanitizer: SEGV on unknown address"),
    ("stack exhausted under AddressSanitizer", 1, "", ASAN_STACK, safety.CRASHED,
     "stack overflow: ERROR: AddressSanitizer: stack-overflow"),
    ("libstdc++ check", -signal.SIGABRT, "", GLIBCXX_CHECK, safety.OUT_OF_BOUNDS,
     "/usr/include/c++/12/bits/stl_vector.h:1123"),
    ("libc++ check", -signal.SIGABRT, "", LIBCPP_CHECK, safety.OUT_OF_BOUNDS,
     "/usr/lib/llvm-14/include/c++/v1/vector:1549: _LIBCPP_ASSERT"),
    ("segmentation fault", -signal.SIGSEGV, "", "", safety.CRASHED, "SIGSEGV"),
    ("terminate on an escaping exception", -signal.SIGABRT, "",
     "terminate called after throwing an instance of 'comparator_exception'\n"
     "  what():  the comparator threw on its call 1\n", safety.CRASHED,
     "SIGABRT: what():  the comparator threw on its call 1"),
    ("exit without a result", 3, "", "out of memory\n", safety.CRASHED,
     "exited with status 3 without a result: out of memory"),
    ("exit with a status after its result", 1, result_line(), "", safety.CRASHED,
     "exited with status 1 after its result"),
    ("a line that is not JSON", 0, "{not json\n", "", safety.CRASHED,
     "exited with status 0 without a result"),
]


class ClassifyTest(unittest.TestCase):
    def test_outcomes(self):
        for name, status, stdout, stderr, outcome, detail in CLASSIFIED:
            with self.subTest(name):
                found, said = safety.classify(status, stdout, stderr, 2.0)
                self.assertEqual(found, outcome)
                self.assertTrue(said.startswith(detail), said)

    def test_throw_cases_fall_at_their_calls(self):
        for count in (20, 1000):
            with self.subTest(count=count):
                throwing = [case for case in safety.cases(count) if case.comparator == "throw"]
                self.assertEqual([case.throw_at for case in throwing], [1, count, 8 * count])
                self.assertEqual(len({case.name for case in safety.cases(count)}),
                                 len(safety.case_names()))


class CommandLineTest(unittest.TestCase):
    def test_mistakes_are_refused(self):
        for wrong in (["--counts", "0"], ["--counts", "ten"], ["--time-limit", "0"],
                      ["--seed", "-1"], ["--variants", "z"], ["--algorithms", ","],
                      ["--unknown"]):
            with self.subTest(wrong):
                with contextlib.redirect_stderr(io.StringIO()) as said:
                    self.assertEqual(safety_cli.main(["--check-arguments"] + wrong), 2)
                self.assertIn("scripts/safety: ", said.getvalue())


@full_tier("the safety builds")
@unittest.skipUnless(PLANTED_DIR, "KURABE_SAFETY_PLANTED names no planted safety programs")
class PlantedTableTest(unittest.TestCase):
    """One run of the table over the planted sorts, in both builds: each
    class of fault is found where it was planted, and the cases after a
    crash or a hang still run."""
    COUNTS = (20, 1000)
    TIME_LIMIT = 3.0

    @classmethod
    def setUpClass(cls):
        cls.parent = tempfile.mkdtemp(prefix="kurabe-safety-test-")
        subjects = tuple(safety_run.Subject("P", build, os.path.join(
            PLANTED_DIR, PLANTED + ("" if build == safety.RELEASE else "-sanitized")))
            for build in safety.BUILDS)
        cls.history = os.path.join(cls.parent, "history.sqlite")
        plan = safety_run.Plan(variants.Build(PLANTED_DIR, (), ()), subjects, cls.parent,
                               "test", counts=cls.COUNTS, time_limit=cls.TIME_LIMIT,
                               history=cls.history)
        cls.said = io.StringIO()
        cls.table = safety_run.Table(plan, out=cls.said, progress=io.StringIO())
        cls.status = cls.table.execute()
        cls.outcomes = {(result.build, result.algorithm_id, result.case, result.count): result
                        for result in cls.table.results}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.parent, ignore_errors=True)

    def outcome(self, build, algorithm, case, count):
        return self.outcomes[(build, algorithm, case, count)]

    def test_each_fault_is_found_where_it_was_planted(self):
        # (build, sort, case, count, outcome, the start of the detail)
        planted = [
            (safety.SANITIZED, "sentinel_scan", "less-equal", 1000, safety.OUT_OF_BOUNDS,
             "ERROR: AddressSanitizer: heap-buffer-overflow"),
            (safety.RELEASE, "copying", "random", 1000, safety.LOST, ""),
            (safety.SANITIZED, "copying", "random", 1000, safety.LOST, ""),
            (safety.RELEASE, "until_settled", "random", 1000, safety.TIMED_OUT, ""),
            (safety.RELEASE, "until_settled", "less-equal", 20, safety.TIMED_OUT, ""),
            (safety.SANITIZED, "until_settled", "less-equal", 1000, safety.TIMED_OUT, ""),
            (safety.RELEASE, "trusting", "random", 1000, safety.CRASHED, "SIGSEGV"),
            (safety.SANITIZED, "trusting", "less-equal", 20, safety.CRASHED, "SIGSEGV"),
        ]
        for build, algorithm, case, count, outcome, detail in planted:
            with self.subTest(build=build, algorithm=algorithm, case=case, count=count):
                result = self.outcome(build, algorithm, case, count)
                self.assertEqual(result.outcome, outcome, result.detail)
                self.assertTrue(result.detail.startswith(detail), result.detail)

    def test_the_defensive_sort_is_safe_in_every_case(self):
        for build in safety.BUILDS:
            for count in self.COUNTS:
                for case in safety.cases(count):
                    with self.subTest(build=build, case=case.name, count=count):
                        result = self.outcome(build, "defensive", case.name, count)
                        if case.comparator == "throw" and result.outcome != safety.OK:
                            self.assertEqual(result.outcome, safety.EXCEPTION)
                            self.assertTrue(result.detail.endswith("all elements still there"),
                                            result.detail)
                        else:
                            self.assertEqual(result.outcome, safety.OK, result.detail)
                self.assertEqual(self.outcome(build, "defensive", "throw-at-1", count).outcome,
                                 safety.EXCEPTION)

    def test_every_case_has_a_row_after_crashes_and_hangs(self):
        expected = {(build, algorithm, case.name, count)
                    for build in safety.BUILDS
                    for algorithm in ("sentinel_scan", "copying", "until_settled", "trusting",
                                      "defensive")
                    for count in self.COUNTS for case in safety.cases(count)}
        self.assertEqual(set(self.outcomes), expected)
        self.assertEqual(len(self.table.results), len(expected))
        self.assertEqual(self.status, 0)

    def test_the_folder_holds_the_table(self):
        folder = self.table.folder
        with open(os.path.join(folder, "results.csv"), encoding="utf-8") as source:
            rows = list(csv.DictReader(source))
        self.assertEqual(list(rows[0]), safety.COLUMNS)
        run = runfolder.read(folder)
        self.assertEqual([safety.Result(**{**row, "count": int(row["count"])}) for row in rows],
                         run.outcomes)
        self.assertEqual(run.kind, safety.KIND)
        self.assertEqual(run.context["status"], "complete")
        self.assertEqual(run.context["kind"], safety.KIND)
        with open(os.path.join(folder, "report.html"), encoding="utf-8") as source:
            page = source.read()
        # The table's cell for the planted overflow names its class and its report.
        found = self.outcome(safety.SANITIZED, "sentinel_scan", "less-equal", 1000)
        self.assertIn('title="out of bounds: %s' % found.detail[:40], page)
        # A sanitizer's full report is kept beside the table.
        self.assertTrue(os.path.isfile(os.path.join(
            folder, "reports", "p-sanitized-sentinel_scan-less-equal-1000.stderr.txt")))
        # The table is in the history, outcome for outcome.
        self.assertIn("History: run 1 added to %s" % self.history, self.said.getvalue())
        with history_store.History(self.history, create=False) as kept:
            self.assertEqual(kept.runs()[0]["kind"], safety.KIND)
            kept_outcomes = kept.outcomes(1)
        self.assertEqual(len(kept_outcomes), len(self.table.results))
        self.assertEqual(set(kept_outcomes), set(self.table.results))


if __name__ == "__main__":
    unittest.main()
