"""The history database: runs and cells as imported, a run added once, the
changes against the previous comparable run judged as compare judges them,
damaged or foreign files refused and left alone, and merging the histories
of several machines."""

import contextlib
import io
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

from tests.runner import REPO_ROOT, runner_env, short_run
from tests.runner.test_compare import STEADY, noise_cells

from kurabe.cli import compare, history
from kurabe.data import calibration, comparison, history_changes, history_store, results, safety

SLOWER = [value * 1.2 for value in STEADY]
# The same cell measured again: other values, the same spread.
AGAIN = [10.05, 9.9, 10.1, 9.95, 10.0]


def cell(program, algorithm, count, values, pattern="", element=("double", 8), variant="A"):
    """A cell with an id made from its label, as a manifest would give it:
    "std::sort" is std_sort."""
    algorithm_id = re.sub(r"\W+", "_", algorithm.lower()).strip("_")
    made = results.Cell(
        program,
        variant,
        element[0],
        element[1],
        algorithm,
        count,
        1000,
        algorithm_id=algorithm_id,
        implementation=results.describe_implementation(algorithm_id, variant),
        pattern=pattern,
    )
    made.runs = list(enumerate(values, start=1))
    return made


def write_folder(
    parent, name, cells, date, host="bench-1", status="complete", kind=None, program_runs=()
):
    """A results folder as a runner leaves it: results.json with the
    context and the cells, and run-info.txt."""
    folder = os.path.join(parent, name)
    os.makedirs(folder)
    repeat = max((len(entry.runs) for entry in cells), default=1)
    context = {
        "date": date,
        "host": host,
        "cpu": "Test CPU",
        "cpus": "2",
        "memory": "4.0 GiB",
        "os": "Debian GNU/Linux 12 (bookworm)",
        "command": "scripts/bench --repeat %d" % repeat,
        "programs": ", ".join(dict.fromkeys(entry.program for entry in cells)),
        "switches": "(none)",
        "repeat": str(repeat),
        "status": status,
        "runs completed": "%d of %d" % (repeat, repeat),
        "variants": {"A": {"toolchain": "GCC 12 / libstdc++"}},
        "failures": [],
    }
    context["runs_completed"] = context.pop("runs completed")
    path = os.path.join(folder, "results.json")
    results.write_json(path, context, list(program_runs), cells)
    if kind is not None:
        with open(path, encoding="utf-8") as source:
            document = json.load(source)
        document["kind"] = kind
        with open(path, "w", encoding="utf-8") as out:
            json.dump(document, out, ensure_ascii=False)
    with open(os.path.join(folder, "run-info.txt"), "w", encoding="utf-8") as out:
        out.write("date: %s\nstatus: %s\n" % (date, status))
    return folder


def rows(path, query, parameters=()):
    connection = sqlite3.connect(path)
    try:
        return connection.execute(query, parameters).fetchall()
    finally:
        connection.close()


def run_history(*arguments):
    """The command in this process: (exit status, standard output,
    standard error)."""
    stdout, stderr = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(stdout), contextlib.redirect_stderr(stderr):
        status = history.main(list(arguments))
    return status, stdout.getvalue(), stderr.getvalue()


def safety_result(variant, build, algorithm, case, count, outcome, detail=""):
    return safety.Result(variant, build, algorithm, case, count, outcome, detail)


def write_safety_folder(
    parent,
    name,
    outcomes,
    date,
    host="bench-1",
    libraries=(("A", "libstdc++ 12"), ("B", "libc++ 14")),
):
    """A comparator safety table's results folder, its context naming the
    library of each variant."""
    folder = os.path.join(parent, name)
    os.makedirs(folder)
    context = {
        "kind": safety.KIND,
        "date": date,
        "host": host,
        "cpu": "Test CPU",
        "cpus": "2",
        "memory": "4.0 GiB",
        "os": "Debian GNU/Linux 12 (bookworm)",
        "command": "scripts/safety",
        "programs": "kurabe-safety-a",
        "status": "complete",
        "variants": {
            variant: {"compiler": "cc", "library": library} for variant, library in libraries
        },
    }
    safety.write_json(os.path.join(folder, "results.json"), context, outcomes)
    with open(os.path.join(folder, "run-info.txt"), "w", encoding="utf-8") as out:
        out.write("date: %s\nstatus: complete\n" % date)
    return folder


class Workspace:
    def __init__(self, test):
        self.parent = tempfile.mkdtemp(prefix="kurabe-history-test-")
        test.addCleanup(shutil.rmtree, self.parent, True)
        self.database = os.path.join(self.parent, "history.sqlite")

    def path(self, name):
        return os.path.join(self.parent, name)


def two_runs():
    """Two runs of two programs, five runs each: std::sort of
    kurabe-double-a at 100 elements got 20 % slower; everything else
    was measured again with the same spread."""
    old = [
        cell("kurabe-double-a", "std::sort", 10, STEADY),
        cell("kurabe-double-a", "std::sort", 100, STEADY),
        cell("kurabe-double-a", "merge sort", 100, STEADY),
        cell("kurabe-small-a", "std::sort", 100, STEADY, element=("SmpClass", 8)),
    ]
    new = [
        cell("kurabe-double-a", "std::sort", 10, AGAIN),
        cell("kurabe-double-a", "std::sort", 100, SLOWER),
        cell("kurabe-double-a", "merge sort", 100, AGAIN),
        cell("kurabe-small-a", "std::sort", 100, AGAIN, element=("SmpClass", 8)),
    ]
    return old, new


class ImportTest(unittest.TestCase):
    def test_two_runs_give_their_rows_and_a_second_import_adds_nothing(self):
        space = Workspace(self)
        old, new = two_runs()
        new.append(cell("kurabe-double-a", "vector insert", 100, [None] * 5))
        first = write_folder(
            space.parent,
            "first",
            old,
            "2026-01-05T10:00:00+09:00",
            program_runs=[
                {
                    "program": "kurabe-double-a",
                    "run": 1,
                    "ok": True,
                    "seconds": 2.5,
                    "other_cpu": 0.9,
                    "skewed": True,
                }
            ],
        )
        second = write_folder(
            space.parent,
            "second",
            new,
            "2026-01-05T02:00:00+00:00",
            status="interrupted (Ctrl-C) while kurabe-small-a was running",
        )
        status, output, _ = run_history("--history", space.database, "import", first, second)
        self.assertEqual(status, 0)
        self.assertEqual(output.splitlines(), ["%s: run 1" % first, "%s: run 2" % second])

        def snapshot():
            return {
                table: rows(space.database, "SELECT * FROM %s" % table)
                for table in ("machines", "runs", "program_runs", "cells", "measurements")
            }

        self.assertEqual(
            rows(
                space.database,
                "SELECT kind, status, interrupted, repeat_count, started_utc, "
                "folder FROM runs ORDER BY id",
            ),
            [
                ("bench", "complete", 0, 5, "2026-01-05T01:00:00+00:00", first),
                (
                    "bench",
                    "interrupted (Ctrl-C) while kurabe-small-a was running",
                    1,
                    5,
                    "2026-01-05T02:00:00+00:00",
                    second,
                ),
            ],
        )
        self.assertEqual(
            rows(space.database, "SELECT host, cpu FROM machines"), [("bench-1", "Test CPU")]
        )
        self.assertEqual(
            rows(
                space.database,
                "SELECT run_id, program, seconds, other_cpu, skewed FROM program_runs",
            ),
            [(1, "kurabe-double-a", 2.5, 0.9, 1)],
        )
        stored = rows(
            space.database,
            "SELECT run_id, program, element_type, algorithm_id, "
            "element_count, measured_runs, us_median, us_q1, us_q3 FROM cells "
            "ORDER BY id",
        )
        expected = [
            (
                run_id,
                entry.program,
                entry.element_type,
                entry.algorithm_id,
                entry.count,
                len(entry.measured),
                entry.median,
                entry.summary.q1 if entry.summary else None,
                entry.summary.q3 if entry.summary else None,
            )
            for run_id, cells in ((1, old), (2, new))
            for entry in cells
        ]
        self.assertEqual(stored, expected)
        self.assertEqual(
            rows(
                space.database,
                "SELECT m.run, m.us_per_sort FROM measurements m JOIN cells c "
                "ON c.id = m.cell_id WHERE c.run_id = 2 AND c.program = 'kurabe-double-a' "
                "AND c.algorithm_id = 'std_sort' AND c.element_count = 100 ORDER BY m.run",
            ),
            list(enumerate(SLOWER, start=1)),
        )
        # A cell that was never measured keeps its runs as "---".
        self.assertEqual(
            rows(
                space.database,
                "SELECT COUNT(*) FROM measurements m JOIN cells c "
                "ON c.id = m.cell_id WHERE c.algorithm = 'vector insert' "
                "AND m.us_per_sort IS NULL",
            ),
            [(5,)],
        )

        before = snapshot()
        # Again, and from a copy under another name: the same runs.
        copy = space.path("copied")
        shutil.copytree(second, copy)
        status, output, _ = run_history("--history", space.database, "import", first, copy)
        self.assertEqual(status, 0)
        self.assertEqual(
            output.splitlines(),
            [
                "%s: run 1 was already there; nothing added" % first,
                "%s: run 2 was already there; nothing added" % copy,
            ],
        )
        self.assertEqual(snapshot(), before)
        self.assertFalse(history_changes.record(first, space.database).added)

    def test_a_real_run_is_added_when_it_ends_and_imports_as_the_same_run(self):
        _, folder = short_run()
        database = os.path.join(os.path.dirname(folder), "history.sqlite")
        csv_rows = len(results.read_csv(os.path.join(folder, "results.csv")))
        self.assertEqual(
            rows(database, "SELECT kind, status, interrupted, folder FROM runs"),
            [("bench", "complete", 0, os.path.abspath(folder))],
        )
        self.assertEqual(rows(database, "SELECT COUNT(*) FROM cells"), [(csv_rows,)])
        completed = subprocess.run(
            [
                os.path.join(REPO_ROOT, "scripts", "history"),
                "--history",
                database,
                "import",
                folder,
            ],
            capture_output=True,
            check=True,
        )
        self.assertIn(b"was already there; nothing added", completed.stdout)
        self.assertEqual(rows(database, "SELECT COUNT(*) FROM runs"), [(1,)])

    def test_a_folder_without_results_is_named_and_the_others_imported(self):
        space = Workspace(self)
        good = write_folder(space.parent, "good", two_runs()[0], "2026-01-05T10:00:00+00:00")
        empty = space.path("empty")
        os.mkdir(empty)
        status, output, _ = run_history("--history", space.database, "import", empty, good)
        self.assertEqual(status, 1)
        self.assertIn("not imported: %s: no results.csv" % empty, output)
        self.assertIn("%s: run 1" % good, output)


class ChangesTest(unittest.TestCase):
    def record_both(self, space, old, new, **options):
        write_folder(space.parent, "old", old, "2026-01-05T10:00:00+00:00")
        history_changes.record(space.path("old"), space.database)
        write_folder(space.parent, "new", new, "2026-01-06T10:00:00+00:00")
        return history_changes.record(space.path("new"), space.database, **options)

    def test_a_known_change_is_reported_and_the_noise_is_not(self):
        space = Workspace(self)
        recorded = self.record_both(space, *two_runs())
        self.assertEqual(
            [(entry.title, entry.previous["id"]) for entry in recorded.changes],
            [
                ("kurabe-double-a: double (8 bytes), variant A", 1),
                ("kurabe-small-a: SmpClass (8 bytes), variant A", 1),
            ],
        )
        double, small = recorded.changes
        self.assertEqual(
            [(item.algorithm, item.count, item.marked) for item in double.marked],
            [("std::sort", 100, "slower")],
        )
        self.assertAlmostEqual(double.marked[0].ratio, 1.2)
        self.assertEqual(small.marked, [])
        self.assertEqual(
            recorded.lines()[1:],
            [
                "  kurabe-double-a: double (8 bytes), variant A: against run 1: 1 of 3 cells "
                "changed (0 faster, 1 slower)",
                "  kurabe-small-a: SmpClass (8 bytes), variant A: against run 1: 0 of 1 cells "
                "changed (0 faster, 0 slower)",
            ],
        )
        # compare's threshold is the history's: a 25 % threshold hides the 20 %.
        stricter = history_changes.changes_of_folder(
            space.path("new"), space.database, threshold=0.25
        )[1]
        self.assertEqual([entry.marked for entry in stricter], [[], []])

        status, output, _ = run_history("--history", space.database, "changes")
        self.assertEqual(status, 0)
        self.assertRegex(output, r"\n  std::sort +100 +10\.000 -> +12\.000 us  1\.200\+  p=")
        self.assertEqual(len(re.findall(r"\d\.\d{3}[+-]", output)), 1)

    def test_marks_are_compares_own_on_a_large_noisy_run(self):
        # Four hundred cells, the new ones 25 % slower under noise with a
        # long tail: the history marks exactly the cells compare marks.
        old, new = noise_cells(seed=3, shift=1.25)
        space = Workspace(self)
        recorded = self.record_both(space, old, new)
        marks = {
            (item.algorithm, item.count): item.marked for item in recorded.changes[0].comparisons
        }
        expected = {
            (item.algorithm, item.count): item.marked for item in comparison.compare(old, new)
        }
        self.assertEqual(marks, expected)
        self.assertGreater(list(marks.values()).count("slower"), 0)

    def test_too_few_runs_are_not_judged(self):
        space = Workspace(self)
        old = [cell("kurabe-double-a", "std::sort", 100, [10.0])]
        new = [cell("kurabe-double-a", "std::sort", 100, [20.0])]
        entry = self.record_both(space, old, new).changes[0]
        self.assertEqual(entry.marked, [])
        self.assertAlmostEqual(entry.comparisons[0].ratio, 2.0)
        self.assertTrue(entry.notes[0].startswith("The change cannot be judged"))

    def test_only_the_same_machine_and_program_are_comparable(self):
        space = Workspace(self)
        old, new = two_runs()
        write_folder(space.parent, "a1", old, "2026-01-05T10:00:00+00:00")
        write_folder(space.parent, "b1", new, "2026-01-06T10:00:00+00:00", host="bench-2")
        # A later run of one program on the first machine, then one of the
        # other program: each is set against the run that measured it.
        write_folder(
            space.parent,
            "a2",
            [entry for entry in new if entry.program == "kurabe-double-a"],
            "2026-01-07T10:00:00+00:00",
        )
        write_folder(
            space.parent,
            "a3",
            [entry for entry in new if entry.program == "kurabe-small-a"],
            "2026-01-08T10:00:00+00:00",
        )
        found = {}
        for name in ("a1", "b1", "a2", "a3"):
            recorded = history_changes.record(space.path(name), space.database)
            found[name] = [
                (entry.unit[0], entry.previous and entry.previous["id"])
                for entry in recorded.changes
            ]
        self.assertEqual(
            found,
            {
                "a1": [("kurabe-double-a", None), ("kurabe-small-a", None)],
                "b1": [("kurabe-double-a", None), ("kurabe-small-a", None)],
                "a2": [("kurabe-double-a", 1)],
                "a3": [("kurabe-small-a", 1)],
            },
        )

    def test_a_lab_matrix_is_compared_pattern_by_pattern(self):
        space = Workspace(self)
        element_types = (("double", 8), ("large", 128))

        def lab(sorted_values):
            return [
                cell(
                    "kurabe-lab-a",
                    "std::sort",
                    100,
                    sorted_values if pattern == "sorted" and element == ("double", 8) else AGAIN,
                    pattern=pattern,
                    element=element,
                )
                for element in element_types
                for pattern in ("random", "sorted")
            ]

        write_folder(space.parent, "old", lab(STEADY), "2026-01-05T10:00:00+00:00", kind="lab")
        write_folder(space.parent, "new", lab(SLOWER), "2026-01-06T10:00:00+00:00", kind="lab")
        history_changes.record(space.path("old"), space.database)
        recorded = history_changes.record(space.path("new"), space.database)
        self.assertEqual(rows(space.database, "SELECT DISTINCT kind FROM runs"), [("lab",)])
        self.assertEqual(
            [
                (entry.unit, [(item.sample.pattern, item.marked) for item in entry.comparisons])
                for entry in recorded.changes
            ],
            [
                (("kurabe-lab-a", "double", 8), [("random", None), ("sorted", "slower")]),
                (("kurabe-lab-a", "large", 128), [("random", None), ("sorted", None)]),
            ],
        )
        # A bench run of the same machine is no lab run's previous run.
        write_folder(
            space.parent,
            "bench",
            [cell("kurabe-lab-a", "std::sort", 100, AGAIN, element=("double", 8))],
            "2026-01-07T10:00:00+00:00",
        )
        self.assertIsNone(
            history_changes.record(space.path("bench"), space.database).changes[0].previous
        )


class TrendTest(unittest.TestCase):
    def test_one_cell_across_the_runs_as_a_table_and_a_chart(self):
        space = Workspace(self)
        for day, factor in ((5, 1.0), (6, 1.2), (7, 0.9)):
            write_folder(
                space.parent,
                "run%d" % day,
                [
                    cell("kurabe-double-a", "std::sort", 100, [value * factor for value in STEADY]),
                    cell("kurabe-small-a", "std::sort", 100, STEADY, element=("SmpClass", 8)),
                ],
                "2026-01-%02dT10:00:00+00:00" % day,
            )
            history_changes.record(space.path("run%d" % day), space.database)
        chart = space.path("trend.svg")
        status, output, _ = run_history(
            "--history",
            space.database,
            "trend",
            "--program",
            "kurabe-double-a",
            "--algorithm",
            "std::sort",
            "--count",
            "100",
            "--chart",
            chart,
        )
        self.assertEqual(status, 0, output)
        table = [line.split() for line in output.splitlines() if re.match(r"^ +\d+  2026", line)]
        self.assertEqual(
            [(line[0], line[4], line[-1]) for line in table],
            [("1", "10.000", "1.000"), ("2", "12.000", "1.200"), ("3", "9.000", "0.900")],
        )
        with open(chart, encoding="utf-8") as source:
            self.assertIn("<svg", source.read())
        # Without --program the cell is in two programs.
        status, _, error = run_history(
            "--history", space.database, "trend", "--algorithm", "std_sort", "--count", "100"
        )
        self.assertEqual(status, 2)
        self.assertIn("several places: kurabe-double-a double, kurabe-small-a SmpClass", error)


class DamagedDatabaseTest(unittest.TestCase):
    def databases(self, space):
        """(name, path, what the error says) for files that are no history
        this version may write."""
        good = space.path("good.sqlite")
        history_changes.record(
            write_folder(space.parent, "run", two_runs()[0], "2026-01-05T10:00:00+00:00"), good
        )
        with open(good, "rb") as source:
            image = source.read()

        def made(name, content):
            path = space.path(name)
            with open(path, "wb") as out:
                out.write(content)
            return path

        foreign = space.path("foreign.sqlite")
        connection = sqlite3.connect(foreign)
        connection.execute("CREATE TABLE orders (id INTEGER PRIMARY KEY, item TEXT)")
        connection.execute("INSERT INTO orders (item) VALUES ('tea')")
        connection.commit()
        connection.close()
        newer = space.path("newer.sqlite")
        shutil.copy(good, newer)
        connection = sqlite3.connect(newer)
        connection.execute("UPDATE meta SET value = '99' WHERE key = 'version'")
        connection.commit()
        connection.close()
        page = 4096
        return [
            (
                "text",
                made("notes.sqlite", b"these are my notes, not a database\n"),
                "is not an SQLite database",
            ),
            ("truncated header", made("cut.sqlite", image[:10]), "is not an SQLite database"),
            # Pages of the tables overwritten, the header intact.
            (
                "damaged pages",
                made("damaged.sqlite", image[:page] + b"\xa5" * (len(image) - page)),
                "is damaged",
            ),
            ("truncated", made("short.sqlite", image[: len(image) // 2]), "is damaged"),
            ("foreign", foreign, "is an SQLite database of something else"),
            (
                "newer",
                newer,
                "has schema version 99, newer than this kurabe reads (%d)"
                % history_store.SCHEMA_VERSION,
            ),
        ]

    def test_the_file_gets_an_error_and_stays_as_it_was(self):
        space = Workspace(self)
        folder = write_folder(space.parent, "new", two_runs()[1], "2026-01-06T10:00:00+00:00")
        for name, path, said in self.databases(space):
            with open(path, "rb") as source:
                before = source.read()
            for action in ("record", "import", "list", "merge into", "merge from"):
                with self.subTest(database=name, action=action):
                    if action == "record":
                        with self.assertRaises(history_store.HistoryError) as raised:
                            history_changes.record(folder, path)
                        message = str(raised.exception)
                    else:
                        arguments = {
                            "import": ["--history", path, "import", folder],
                            "list": ["--history", path, "list"],
                            "merge into": ["--history", path, "merge", space.path("good.sqlite")],
                            "merge from": ["--history", space.path("merged.sqlite"), "merge", path],
                        }[action]
                        status, _, message = run_history(*arguments)
                        self.assertEqual(status, 2)
                        self.assertEqual(message.count("\n"), 1, message)
                    self.assertIn(path, message)
                    self.assertIn(said, message)
                    with open(path, "rb") as source:
                        self.assertEqual(source.read(), before)
                    self.assertEqual(
                        sorted(
                            entry
                            for entry in os.listdir(space.parent)
                            if entry.startswith(os.path.basename(path))
                        ),
                        [os.path.basename(path)],
                    )


class MergeTest(unittest.TestCase):
    def test_merge_combines_the_files_and_keeps_each_runs_machine(self):
        space = Workspace(self)
        old, new = two_runs()
        first = space.path("first.sqlite")
        second = space.path("second.sqlite")
        shared = write_folder(
            space.parent, "shared", old, "2026-01-05T10:00:00+00:00", host="bench-1"
        )
        history_changes.record(shared, first)
        history_changes.record(
            write_folder(space.parent, "one", new, "2026-01-06T10:00:00+00:00", host="bench-1"),
            first,
        )
        # The second machine's file also holds the shared run, imported there.
        history_changes.record(shared, second)
        history_changes.record(
            write_folder(space.parent, "two", new, "2026-01-06T11:00:00+00:00", host="bench-2"),
            second,
        )
        merged = space.path("team.sqlite")
        status, output, _ = run_history("--history", merged, "merge", first, second)
        self.assertEqual(status, 0)
        self.assertEqual(
            output.splitlines(),
            [
                "%s: 2 runs added, 0 already there" % first,
                "%s: 1 run added, 1 already there" % second,
            ],
        )
        self.assertEqual(
            rows(
                merged,
                "SELECT r.started, m.host, COUNT(c.id) FROM runs r "
                "JOIN machines m ON m.id = r.machine_id "
                "JOIN cells c ON c.run_id = r.id "
                "GROUP BY r.id ORDER BY r.started_utc",
            ),
            [
                ("2026-01-05T10:00:00+00:00", "bench-1", 4),
                ("2026-01-06T10:00:00+00:00", "bench-1", 4),
                ("2026-01-06T11:00:00+00:00", "bench-2", 4),
            ],
        )
        self.assertEqual(rows(merged, "SELECT COUNT(*) FROM measurements"), [(12 * 5,)])
        # Each machine's latest run is set against its own earlier runs.
        with history_store.History(merged, create=False) as combined:
            self.assertEqual(
                [
                    entry.previous and entry.previous["host"]
                    for entry in history_changes.unit_changes(combined, 3)
                ],
                [None, None],
            )
            self.assertEqual(
                [entry.previous["host"] for entry in history_changes.unit_changes(combined, 2)],
                ["bench-1", "bench-1"],
            )
        self.assertEqual(
            run_history("--history", merged, "merge", first, second)[1].splitlines(),
            [
                "%s: 0 runs added, 2 already there" % first,
                "%s: 0 runs added, 2 already there" % second,
            ],
        )


def calibration_result(marked, judged, runs=10):
    """What scripts/calibrate's calibration.json says: judged cells of
    std::sort at 10, 20, ... elements, the first marked ones false alarms."""
    return {
        "runs_per_side": runs,
        "rule": "per-cell Mann-Whitney U",
        "alpha": 0.05,
        "threshold": 0.05,
        "fdr": None,
        "power": 0.8,
        "judged": judged,
        "marked": marked,
        "false_alarm_rate": marked / judged,
        "cells": [
            {
                "program": "kurabe-double-a",
                "algorithm": "std::sort",
                "algorithm_id": "std_sort",
                "count": 10 * (number + 1),
                "marked": number < marked,
                "p_value": 0.5,
                "minimum_detectable_change": 0.05 + 0.01 * number,
            }
            for number in range(judged)
        ],
    }


class CalibrationHistoryTest(unittest.TestCase):
    """A calibration is kept with its machine, found again for runs of that
    machine only, added once, and carried by a merge."""

    def calibrated(self, space, name, date, host, marked, database):
        folder = write_folder(
            space.parent, name, [cell("kurabe-double-a", "std::sort", 10, STEADY)], date, host=host
        )
        return calibration.record(folder, database, calibration_result(marked, 4))

    def test_the_latest_calibration_of_a_machine_is_found_for_it_alone(self):
        space = Workspace(self)
        said = [
            self.calibrated(
                space, "aa1", "2026-01-05T10:00:00+00:00", "bench-1", 1, space.database
            ),
            self.calibrated(
                space, "aa2", "2026-01-06T10:00:00+00:00", "bench-1", 0, space.database
            ),
            self.calibrated(
                space, "aa3", "2026-01-07T10:00:00+00:00", "bench-2", 2, space.database
            ),
            self.calibrated(
                space, "aa1-again", "2026-01-05T10:00:00+00:00", "bench-1", 1, space.database
            ),
        ]
        self.assertEqual(
            said,
            [
                "History: calibration %d %s %s" % (number, verb, space.database)
                for number, verb in (
                    (1, "added to"),
                    (2, "added to"),
                    (3, "added to"),
                    (1, "was already in"),
                )
            ],
        )
        # A calibration is not a run: the runs stay as they were.
        self.assertEqual(rows(space.database, "SELECT COUNT(*) FROM runs"), [(0,)])
        machine = {
            "host": "bench-1",
            "cpu": "Test CPU",
            "cpus": "2",
            "memory": "4.0 GiB",
            "kernel": "unknown",
        }
        cases = (
            ("bench-1", "2026-01-06T10:00:00+00:00", 0),
            ("bench-2", "2026-01-07T10:00:00+00:00", 2),
            ("bench-3", None, None),
        )
        for host, started, marked in cases:
            with self.subTest(host=host):
                found = calibration.of_machine(space.database, dict(machine, host=host))
                if started is None:
                    self.assertIsNone(found)
                    continue
                self.assertEqual(
                    (found["started"], found["marked"], found["judged"]), (started, marked, 4)
                )
                self.assertEqual(
                    [cell["element_count"] for cell in found["cells"]], [10, 20, 30, 40]
                )
                self.assertIn("%d of 4 cells marked" % marked, calibration.summary_line(found))
        self.assertIsNone(calibration.of_machine(space.path("none.sqlite"), machine))
        self.assertFalse(os.path.exists(space.path("none.sqlite")))

    def test_compare_names_a_machine_only_when_both_runs_came_from_it(self):
        info = {
            "host": "bench-1",
            "cpu": "Test CPU",
            "cpus": "2",
            "memory": "4.0 GiB",
            "kernel": "Linux 6.1.0",
            "date": "2026-01-05T10:00:00+00:00",
        }
        machine = {key: info[key] for key in ("host", "cpu", "cpus", "memory", "kernel")}
        cases = (
            ("same machine, another day", dict(info, date="2026-01-06"), machine),
            ("another host", dict(info, host="bench-2"), None),
            ("another kernel", dict(info, kernel="Linux 6.5.0"), None),
            ("a run that does not say", {}, None),
        )
        for what, other, expected in cases:
            with self.subTest(what):
                self.assertEqual(compare.same_machine(info, other), expected)
                self.assertEqual(compare.same_machine(other, info), expected)

    def test_merge_carries_the_calibrations_with_their_machines(self):
        space = Workspace(self)
        first, second = space.path("first.sqlite"), space.path("second.sqlite")
        self.calibrated(space, "aa1", "2026-01-05T10:00:00+00:00", "bench-1", 1, first)
        self.calibrated(space, "aa2", "2026-01-06T10:00:00+00:00", "bench-2", 0, second)
        merged = space.path("team.sqlite")
        for _ in range(2):
            self.assertEqual(run_history("--history", merged, "merge", first, second)[0], 0)
        self.assertEqual(
            rows(
                merged,
                "SELECT m.host, c.marked, COUNT(x.element_count) "
                "FROM calibrations c "
                "JOIN machines m ON m.id = c.machine_id "
                "JOIN calibration_cells x ON x.calibration_id = c.id "
                "GROUP BY c.id ORDER BY c.started_utc",
            ),
            [("bench-1", 1, 4), ("bench-2", 0, 4)],
        )


def safety_tables(space):
    """Two safety tables of one machine, a day apart: (the older folder, the
    newer one, the newer one's outcomes)."""
    # In variant B's sanitized build std_sort went out of bounds where it
    # was ok; variant A's library changed between the two runs, so its
    # crash is no change of the sort's.
    first = [
        safety_result("A", "release", "std_sort", "random", 20, safety.OK),
        safety_result("A", "release", "std_sort", "nan", 20, safety.OK),
        safety_result("B", "sanitized", "std_sort", "nan", 1000, safety.OK),
        safety_result("B", "sanitized", "std_sort", "random", 1000, safety.OK),
    ]
    second = [
        safety_result("A", "release", "std_sort", "random", 20, safety.CRASHED, "SIGSEGV"),
        safety_result("A", "release", "std_sort", "nan", 20, safety.OK),
        safety_result(
            "B",
            "sanitized",
            "std_sort",
            "nan",
            1000,
            safety.OUT_OF_BOUNDS,
            "ERROR: AddressSanitizer: x",
        ),
        safety_result("B", "sanitized", "std_sort", "random", 1000, safety.OK),
        safety_result(
            "B",
            "sanitized",
            "std_sort",
            "throw-at-1",
            1000,
            safety.EXCEPTION,
            "boom; all elements still there",
        ),
    ]
    return (
        write_safety_folder(space.parent, "safety1", first, "2026-01-01T10:00:00+00:00"),
        write_safety_folder(
            space.parent,
            "safety2",
            second,
            "2026-01-02T10:00:00+00:00",
            libraries=(("A", "libstdc++ 13"), ("B", "libc++ 14")),
        ),
        second,
    )


class SafetyHistoryTest(unittest.TestCase):
    """A comparator safety table's outcomes in the history: imported, merged,
    and set against the previous table of the machine, case by case."""

    def test_outcomes_are_kept_and_changes_named_case_by_case(self):
        space = Workspace(self)
        older, newer, outcomes = safety_tables(space)
        self.assertEqual(run_history("--history", space.database, "import", older)[0], 0)
        recorded = history_changes.record(newer, space.database)
        self.assertEqual(
            recorded.lines(),
            [
                "History: run 2 added to %s" % space.database,
                "  against run 1: 1 of 2 outcomes changed; variant A not compared, built by "
                "another compiler or library",
            ],
        )
        with history_store.History(space.database, create=False) as kept:
            self.assertEqual(
                kept.outcomes(2),
                sorted(
                    outcomes,
                    key=lambda result: (
                        result.variant,
                        result.build,
                        result.algorithm_id,
                        result.case,
                        result.count,
                    ),
                ),
            )
        status, output, _ = run_history("--history", space.database, "changes")
        self.assertEqual(status, 0)
        self.assertEqual(
            output.splitlines()[1:],
            [
                "against run 1 (started 2026-01-01T10:00:00+00:00): 1 of 2 outcomes changed; "
                "variant A not compared, built by another compiler or library",
                "  variant B sanitized, std_sort, nan, 1,000 elements: ok -> out of bounds",
            ],
        )
        status, output, _ = run_history("--history", space.database, "list", "--kind", "safety")
        self.assertEqual(
            [line.split()[2:3] + line.split()[-2:-1] for line in output.splitlines()[1:]],
            [["safety", "4"], ["safety", "5"]],
        )
        # The first table of a machine has nothing to be set against.
        status, output, _ = run_history("--history", space.database, "changes", "1")
        self.assertEqual(output.splitlines()[1:], ["no earlier safety run on this machine"])

    def test_merge_carries_the_outcomes(self):
        space = Workspace(self)
        older, newer, _ = safety_tables(space)
        mine = space.path("mine.sqlite")
        self.assertEqual(run_history("--history", mine, "import", older, newer)[0], 0)
        merged = space.path("team.sqlite")
        for _ in range(2):
            self.assertEqual(run_history("--history", merged, "merge", mine)[0], 0)
        query = (
            "SELECT r.run_key, o.variant, o.build, o.algorithm_id, o.safety_case, "
            "o.element_count, o.outcome, o.detail FROM safety_outcomes o "
            "JOIN runs r ON r.id = o.run_id ORDER BY 1, 2, 3, 4, 5, 6"
        )
        self.assertEqual(len(rows(merged, query)), 9)
        self.assertEqual(rows(merged, query), rows(mine, query))


class SchemaTest(unittest.TestCase):
    def test_the_manual_describes_every_table_of_the_schema_in_use(self):
        # The statements are kept in the code alone; the manual says what
        # each table holds, and which version it describes.
        with open(os.path.join(REPO_ROOT, "docs", "history.md"), encoding="utf-8") as source:
            manual = source.read()
        tables = re.findall(r"CREATE TABLE (\w+)", history_store.SCHEMA)
        self.assertIn("machines", tables)
        described = set(re.findall(r"^- `(\w+)`:", manual, re.M))
        self.assertEqual(set(tables) - {"meta"} - described, set())
        self.assertIn("`version` = `%d`" % history_store.SCHEMA_VERSION, manual)

    def test_the_command_runs_from_its_script(self):
        completed = subprocess.run(
            [os.path.join(REPO_ROOT, "scripts", "history"), "--help"],
            env=runner_env(),
            capture_output=True,
            check=True,
        )
        self.assertIn(b"usage: scripts/history", completed.stdout)
        completed = subprocess.run(
            [
                sys.executable,
                "-m",
                "kurabe.cli.history",
                "list",
                "--history",
                os.path.join(tempfile.gettempdir(), "kurabe-absent", "h"),
            ],
            env=runner_env(),
            capture_output=True,
        )
        self.assertEqual(completed.returncode, 2)
        self.assertIn(b"no history database", completed.stderr)
        self.assertEqual(
            run_history("trend", "--algorithm", "std_sort", "--count", "x"),
            (
                2,
                "",
                "scripts/history: argument --count: invalid int value: 'x' "
                "(scripts/history --help for the usage)\n",
            ),
        )


if __name__ == "__main__":
    unittest.main()
