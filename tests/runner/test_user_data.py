"""scripts/lab --data: a user's file read in each format into the lab's
binary form with the element type its values call for, every bad file
refused with one line and exit status 2 before anything runs, the runs of
a data set at counts up to its length and past it, and on the other types
asked for, and a large file read without the runner's memory growing with
it."""

import array
import gzip
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from tests.runner import SCRIPTS_DIR, read_results_csv, results_folder, run_lab

from kurabe.data import dataanswers, userdata
from kurabe.data import results as results_module


def write(folder, name, content):
    path = os.path.join(folder, name)
    opener = gzip.open if name.endswith(".gz") else open
    with opener(path, "wb") as out:
        out.write(content.encode() if isinstance(content, str) else content)
    return path


def written_values(data_set, typecode):
    values = array.array(typecode)
    with open(data_set.path, "rb") as binary:
        values.frombytes(binary.read())
    return list(values)


class FormatsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kurabe-data-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.cache = os.path.join(self.folder, "cache")

    def test_each_format_gives_its_element_type_and_the_values_in_file_order(self):
        cases = [
            # file name, content, column, --data-type, element type, values
            ("prices.csv", "day,close\n1,30\n2,10\n3,20\n", "close", None, "uint32", [30, 10, 20]),
            ("bare.csv", "5\n7\n1\n", None, None, "uint32", [5, 7, 1]),
            ("by_number.csv", "a,b\n1,-3\n2,4\n", "2", None, "int64", [-3, 4]),
            ("wide.csv", "v\n%d\n1\n" % (1 << 40), "v", None, "uint64", [1 << 40, 1]),
            ("huge.csv", "v\n%d\n-1\n" % (1 << 63), "v", None, "double", [float(1 << 63), -1.0]),
            (
                "floats.csv",
                "x,y\n0.5,1\n-2.25,2\n1e3,3\n",
                "x",
                None,
                "double",
                [0.5, -2.25, 1000.0],
            ),
            ("packed.csv.gz", "k\n9\n8\n", "k", None, "uint32", [9, 8]),
            (
                "values.f64",
                struct.pack("<3d", 2.5, -1.0, 0.0),
                None,
                None,
                "double",
                [2.5, -1.0, 0.0],
            ),
            ("values.i64.gz", struct.pack("<2q", -5, 6), None, None, "int64", [-5, 6]),
            ("untyped.bin", struct.pack("<3I", 3, 1, 2), None, "u32", "uint32", [3, 1, 2]),
            ("numbers.u64", struct.pack("<2Q", 1 << 63, 4), None, None, "uint64", [1 << 63, 4]),
        ]
        typecodes = {"uint32": "I", "uint64": "Q", "int64": "q", "double": "d"}
        for name, content, column, data_type, element_type, values in cases:
            with self.subTest(name):
                path = write(self.folder, name, content)
                data_set = userdata.prepare(userdata.DataSpec(path, column), self.cache, data_type)
                self.assertEqual(data_set.element_type, element_type)
                self.assertEqual(data_set.length, len(values))
                self.assertEqual(written_values(data_set, typecodes[element_type]), values)

    def test_lines_become_strings_each_ended_by_a_newline(self):
        for name, content in (
            ("words.txt", "pear\r\napple\n\nfig"),
            ("words.txt.gz", "pear\napple\n\nfig\n"),
        ):
            with self.subTest(name):
                path = write(self.folder, name, content)
                data_set = userdata.prepare(userdata.DataSpec(path), self.cache)
                self.assertEqual(data_set.element_type, "string")
                self.assertEqual(data_set.length, 4)
                with open(data_set.path, "rb") as binary:
                    self.assertEqual(binary.read(), b"pear\napple\n\nfig\n")

    def test_the_pattern_is_named_after_the_file_and_column(self):
        self.assertEqual(userdata.parse_spec("/tmp/prices.csv:close").name, "data:prices.csv:close")
        self.assertEqual(userdata.parse_spec("words.txt").name, "data:words.txt")

    def test_sizes_are_powers_of_ten_up_to_each_length_and_the_lengths(self):
        self.assertEqual(userdata.default_sizes([2500]), [10, 100, 1000, 2500])
        self.assertEqual(userdata.default_sizes([1000, 7]), [7, 10, 100, 1000])


class BadFilesTest(unittest.TestCase):
    """Each bad file gives one line naming the file, and the line and value
    where there are some; through the command, exit status 2 and no results
    folder."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kurabe-data-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def cases(self):
        return [
            # spec (file name, or file name:column), content, what the line says
            ("missing.csv:close", None, ["missing.csv", "no such file"]),
            ("prices.csv:open", "day,close\n1,2\n", ["prices.csv", "no column open"]),
            (
                "prices.csv:close",
                "day,close\n1,2\n2,n/a\n3,4\n",
                ["prices.csv:3:", "'n/a' is not a number"],
            ),
            ("prices.csv:close", "day,close\n1,2\n2,inf\n", ["prices.csv:3:", "'inf'"]),
            ("prices.csv:close", "day,close\n1,2\n2\n", ["prices.csv:3:", "no column close"]),
            ("two.csv", "a,b\n1,2\n", ["two.csv", "2 columns"]),
            ("empty.csv", "", ["empty.csv", "no values"]),
            ("empty.txt", "", ["empty.txt", "no lines"]),
            ("short.u64", b"\0" * 12, ["short.u64", "12 bytes", "u64"]),
            ("broken.csv.gz:v", None, ["broken.csv.gz"]),
        ]

    def make(self, spec, content):
        name = spec.split(":")[0]
        path = os.path.join(self.folder, name)
        if content is not None:
            write(self.folder, name, content)
        elif name.startswith("broken"):
            with open(path, "wb") as out:
                out.write(b"\x1f\x8b not gzip at all")
        return os.path.join(self.folder, spec)

    def test_each_bad_file_is_one_line_naming_it(self):
        for spec, content, said in self.cases():
            with self.subTest(spec):
                path = self.make(spec, content)
                with self.assertRaises(userdata.DataError) as raised:
                    userdata.prepare(userdata.parse_spec(path), os.path.join(self.folder, "c"))
                message = str(raised.exception)
                self.assertEqual(len(message.splitlines()), 1, message)
                for part in said:
                    self.assertIn(part, message)

    def test_a_file_larger_than_memory_is_refused_before_it_is_read(self):
        path = write(self.folder, "big.u32", b"\0" * 4096)
        with self.assertRaises(userdata.DataError) as raised:
            userdata.prepare(userdata.DataSpec(path), self.folder, memory=1024)
        self.assertIn("4096 bytes, more than the 1024 bytes of memory", str(raised.exception))

    def test_the_command_exits_two_with_the_line_and_runs_nothing(self):
        path = self.make("prices.csv:close", "day,close\n1,2\n2,n/a\n")
        results = os.path.join(self.folder, "results")
        run = run_lab(
            "--arguments-checked",
            "--variants",
            "a",
            "--results",
            results,
            "--data",
            path,
            text=True,
        )
        self.assertEqual(run.returncode, 2, run.stderr)
        self.assertEqual(
            run.stderr.strip().splitlines(),
            ["scripts/lab: %s:3: 'n/a' is not a number" % os.path.join(self.folder, "prices.csv")],
        )
        self.assertFalse(os.path.exists(results))


def lab_rows(test, folder, results_name, *options):
    """The results.csv rows of a lab run of variant A with the options,
    its results under folder/results_name, its history in folder; the run
    must succeed."""
    results = os.path.join(folder, results_name)
    run = run_lab(
        "--arguments-checked",
        "--variants",
        "a",
        "--results",
        results,
        "--history",
        os.path.join(folder, "history.sqlite"),
        *options,
        text=True,
    )
    test.assertEqual(run.returncode, 0, run.stderr)
    return read_results_csv(results_folder(results))


class DataRunTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kurabe-data-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def test_counts_up_to_the_length_run_and_past_it_are_not_applicable(self):
        # Keys with repeats, a descending stretch and negatives: int64.
        values = [(i * 37) % 101 - 50 for i in range(250)]
        path = write(self.folder, "keys.csv", "k\n" + "".join("%d\n" % v for v in values))
        rows = lab_rows(
            self,
            self.folder,
            "results",
            "--data",
            path + ":k",
            "--sizes",
            "10,250,300",
            "--algorithms",
            "std_sort,merge_sort,radix_sort",
        )
        by_count = {}
        for row in rows:
            self.assertEqual(row["pattern"], "data:keys.csv:k")
            self.assertEqual(row["element_type"], "int64")
            by_count.setdefault(int(row["count"]), set()).add((row["status"], row["note"]))
        self.assertEqual(by_count[10], {("ok", "")})
        self.assertEqual(by_count[250], {("ok", "")})
        self.assertEqual(
            by_count[300], {("not applicable", "the data holds 250 keys: fewer than the count")}
        )


class DataOnOtherTypesTest(unittest.TestCase):
    """--data with --types: the data runs on every type asked for, those
    that cannot hold its keys not applicable with the reason."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kurabe-data-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def cells(self, name, values, types):
        """{(element type, algorithm): (status, note)} of a run of values at
        their full length."""
        path = write(self.folder, name, "k\n" + "".join("%d\n" % v for v in values))
        rows = lab_rows(
            self,
            self.folder,
            "results-" + name,
            "--data",
            path,
            "--types",
            types,
            "--sizes",
            str(len(values)),
            "--algorithms",
            "merge_sort,radix_sort",
            "--max-cell-seconds",
            "30",
        )
        for row in rows:
            self.assertEqual(row["pattern"], "data:" + name)
        return {
            (row["element_type"], row["algorithm_id"]): (row["status"], row["note"]) for row in rows
        }

    def test_each_type_asked_for_runs_the_data_or_says_why_it_cannot(self):
        # Repeated keys, so that merge sort's stability is checked on the
        # records' ids.
        small = [(i * 37) % 11 for i in range(60)]
        negative = [v - 5 for v in small]
        huge = [v + (1 << 60) for v in small]
        cases = [
            # file, values, --types, {type: (status, a word of the note)}
            ("small.csv", small, "uint64,pair64", {"uint64": ("ok", ""), "pair64": ("ok", "")}),
            (
                "negative.csv",
                negative,
                "int64,uint64,pair64",
                {
                    "int64": ("ok", ""),
                    "uint64": ("not applicable", "negative"),
                    "pair64": ("not applicable", "negative"),
                },
            ),
            (
                "huge.csv",
                huge,
                "pair64,double,string",
                {
                    "pair64": ("ok", ""),
                    "double": ("not applicable", "2^53"),
                    "string": ("not applicable", "lines"),
                },
            ),
        ]
        for name, values, types, expected in cases:
            with self.subTest(name):
                cells = self.cells(name, values, types)
                self.assertEqual(
                    sorted(cells),
                    sorted((t, a) for t in expected for a in ("merge_sort", "radix_sort")),
                )
                for (element_type, _), (status, note) in cells.items():
                    want_status, want_word = expected[element_type]
                    self.assertEqual(status, want_status, note)
                    self.assertIn(want_word, note)


# Reads the file in a child process and prints its peak resident memory,
# in kilobytes, after reading.
_PEAK = """
import resource, sys
sys.path.insert(0, %r)
from kurabe.data import dataanswers, userdata
from kurabe.data import results as results_module
if sys.argv[1] != "-":
    userdata.prepare(userdata.DataSpec(sys.argv[1]), sys.argv[2])
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
"""


class MemoryTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kurabe-data-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def peak_kilobytes(self, path):
        done = subprocess.run(
            [sys.executable, "-c", _PEAK % SCRIPTS_DIR, path, os.path.join(self.folder, "cache")],
            capture_output=True,
            text=True,
            check=True,
            timeout=600,
        )
        return int(done.stdout)

    def test_ten_million_keys_are_read_without_the_runner_growing_with_them(self):
        keys = 10**7
        path = os.path.join(self.folder, "keys.u64.gz")
        block = array.array("Q", range(1 << 16)).tobytes()
        with gzip.open(path, "wb", compresslevel=1) as out:
            written = 0
            while written < keys:
                take = min(1 << 16, keys - written)
                out.write(block[: take * 8])
                written += take
        baseline = self.peak_kilobytes("-")
        peak = self.peak_kilobytes(path)
        # The keys are 80 MB; a reader that held them would grow by that
        # much. A block at a time stays within a few megabytes.
        self.assertLess(peak - baseline, 16 * 1024, "kilobytes over the bare interpreter")
        data_set = userdata.prepare(userdata.DataSpec(path), os.path.join(self.folder, "cache"))
        self.assertEqual(data_set.length, keys)


def answer_cell(algorithm, count, times, status="ok", pattern="data:k.csv:k"):
    cell = results_module.Cell(
        "kurabe-lab-a",
        "A",
        "double",
        8,
        algorithm,
        count,
        1,
        algorithm_id=algorithm,
        pattern=pattern,
        status=status,
    )
    cell.runs = list(enumerate(times, start=1)) or [(1, None)]
    return cell


class AnswerTest(unittest.TestCase):
    """What report.html of a data run opens with, from the cells."""

    def test_the_fastest_and_fastest_stable_at_full_length_with_their_margins(self):
        five = [1.0, 1.01, 0.99, 1.02, 0.98]
        cells = [
            answer_cell("std_sort", 100, [9.0] * 5),
            answer_cell("radix_sort", 100, [1.0] * 5),  # fastest below full length only
            answer_cell("std_sort", 1000, [10 * t for t in five]),
            answer_cell("radix_sort", 1000, [5 * t for t in five]),
            answer_cell("merge_sort", 1000, [8 * t for t in five]),
            answer_cell("pdqsort", 1000, [2 * t for t in five]),
            answer_cell("merge_sort", 5000, [], status="not applicable"),
            answer_cell("std_sort", 1000, [1.0], pattern="random"),
        ]
        answers = dataanswers.answers(cells, frozenset({"radix_sort", "merge_sort"}))
        self.assertEqual(len(answers), 1)
        answer = answers[0]
        self.assertEqual((answer.pattern, answer.count), ("data:k.csv:k", 1000))
        self.assertEqual(answer.fastest.cell.algorithm_id, "pdqsort")
        self.assertAlmostEqual(answer.fastest.margin.ratio, 5.0)
        self.assertLess(answer.fastest.margin.low, 5.0)
        self.assertGreater(answer.fastest.margin.high, 5.0)
        self.assertEqual(answer.fastest_stable.cell.algorithm_id, "radix_sort")
        self.assertAlmostEqual(answer.fastest_stable.margin.ratio, 2.0)

    def test_one_run_a_cell_gives_a_margin_without_an_interval(self):
        cells = [answer_cell("std_sort", 10, [4.0]), answer_cell("merge_sort", 10, [2.0])]
        answer = dataanswers.answers(cells, frozenset({"merge_sort"}))[0]
        self.assertAlmostEqual(answer.fastest_stable.margin.ratio, 2.0)
        self.assertIsNone(answer.fastest_stable.margin.low)
