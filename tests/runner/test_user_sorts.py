"""scripts/lab --sort: a user's header built into variant A's lab program
in a folder of its own and run as one more algorithm, checked like the
others; a header that does not compile stops the run before it starts."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from tests.runner import REPO_ROOT, lab_command, read_results_csv, results_folder, runner_env
from tests.runner.tiers import full_tier

from kurabe.cli import lab_options
from kurabe.data import variants
from kurabe.run import lab_builds

SORTS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sorts")
EXAMPLE = os.path.join(REPO_ROOT, "examples", "binary_insertion_sort.hpp")

# A user's build compiles each sort twice before the run; on a busy machine
# that takes a while.
BUILD_TIMEOUT = 1800


def sort_spec(header, name, stable=False):
    return "%s:%s%s" % (header, name, ":stable" if stable else "")


def sort_option(header, name, stable=False):
    return ["--sort", sort_spec(header, name, stable)]


def run_lab(folder, *arguments):
    return subprocess.run(
        lab_command(
            "--variants",
            "a",
            "--results",
            folder,
            "--history",
            os.path.join(folder, "history.sqlite"),
            *arguments,
        ),
        env=runner_env(),
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
        timeout=BUILD_TIMEOUT,
    )


@full_tier("builds lab programs with the sorts")
class UserSortsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kurabe-user-sorts-")
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def test_planted_faults_fail_their_cells_and_every_other_cell_completes(self):
        given = [sort_spec(EXAMPLE, "binary_insertion_sort", stable=True)] + [
            sort_spec(os.path.join(SORTS_DIR, name + ".hpp"), name, stable)
            for name, stable in (
                ("losing_sort", False),
                ("reversing_sort", True),
                ("crashing_sort", False),
                ("hanging_sort", False),
            )
        ]
        sorts = [argument for spec in given for argument in ("--sort", spec)]
        algorithms = [
            "std_sort",
            "binary_insertion_sort",
            "losing_sort",
            "reversing_sort",
            "crashing_sort",
            "hanging_sort",
        ]
        selection = [
            "--types",
            "small,double",
            "--patterns",
            "random,few-unique",
            "--sizes",
            "10,100",
            "--algorithms",
            ",".join(algorithms),
            "--cell-limit",
            "2",
        ]
        run = run_lab(self.folder, *(sorts + selection))
        self.assertEqual(run.returncode, 1, run.stderr)
        rows = read_results_csv(results_folder(self.folder))
        self.assertEqual(len(rows), len(algorithms) * 2 * 2 * 2)

        # What each cell must say: (algorithm, type, pattern) -> (status,
        # check, the start of its note); equal doubles cannot be told apart,
        # so only the records show a broken stability.
        def expected(algorithm, element_type, pattern):
            if algorithm == "losing_sort":
                return "failed", "elements changed", ""
            if (
                algorithm == "reversing_sort"
                and element_type == "small"
                and pattern == "few-unique"
            ):
                return "failed", "not stable", ""
            if algorithm == "crashing_sort":
                return "crashed", "", "signal 11 (SIGSEGV)"
            if algorithm == "hanging_sort":
                return "timed out", "", ""
            return "ok", "passed", ""

        for row in rows:
            with self.subTest(
                algorithm=row["algorithm_id"],
                type=row["element_type"],
                pattern=row["pattern"],
                count=row["count"],
            ):
                status, check, note = expected(
                    row["algorithm_id"], row["element_type"], row["pattern"]
                )
                self.assertEqual(row["status"], status, row["note"])
                if check:
                    self.assertEqual(row["check"], check)
                self.assertTrue(row["note"].startswith(note), row["note"])
                if row["status"] == "ok":
                    self.assertNotEqual(row["us_per_sort"], "")

        # The same sorts again: the user's build is reused, not rebuilt.
        variant = next(entry for entry in variants.load().variants if entry.preset.name == "a")
        program = os.path.join(
            lab_builds.user_folder(variant, [lab_options.user_sort(spec) for spec in given]),
            "kurabe-lab-a",
        )
        built = os.stat(program).st_mtime_ns
        again = run_lab(
            tempfile.mkdtemp(dir=self.folder),
            *(
                sorts
                + [
                    "--types",
                    "double",
                    "--patterns",
                    "random",
                    "--sizes",
                    "100",
                    "--algorithms",
                    "binary_insertion_sort",
                ]
            ),
        )
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(os.stat(program).st_mtime_ns, built)

        # Its counted cells are built as well: a binary insertion sort of
        # 100 elements compares at most about log2 of each prefix.
        counted = subprocess.run(
            [
                program,
                "--count",
                "--algorithms",
                "binary_insertion_sort",
                "--types",
                "double",
                "--patterns",
                "random",
                "--sizes",
                "100",
                "--format",
                "json",
            ],
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=120,
        )
        self.assertEqual(counted.returncode, 0, counted.stderr)
        [cell] = json.loads(counted.stdout)["cells"]
        self.assertEqual(cell["status"], "ok")
        self.assertGreater(cell["comparisons"], 99)
        self.assertLess(cell["comparisons"], 100 * 7)

    def test_a_header_that_does_not_compile_is_one_line_and_nothing_runs(self):
        header = os.path.join(SORTS_DIR, "broken_sort.hpp")
        run = run_lab(
            self.folder,
            *(sort_option(header, "broken_sort") + ["--types", "double", "--sizes", "10"]),
        )
        self.assertEqual(run.returncode, 2, run.stderr)
        said = run.stderr.strip().splitlines()[-1]
        self.assertTrue(said.startswith("scripts/lab: %s does not compile" % header), said)
        self.assertIn("error: ", said)
        self.assertIn("sort_that_is_not_there", said)
        self.assertEqual(os.listdir(self.folder), [])
        self.assertEqual(run.stdout, "")


class SortOptionTest(unittest.TestCase):
    def test_what_a_sort_option_must_look_like(self):
        cases = [
            ("%s:binary_insertion_sort" % EXAMPLE, ("binary_insertion_sort", False)),
            ("%s:binary_insertion_sort:stable" % EXAMPLE, ("binary_insertion_sort", True)),
            ("%s" % EXAMPLE, None),
            ("%s:" % EXAMPLE, None),
            ("%s:9lives" % EXAMPLE, None),
            ("%s:a-b" % EXAMPLE, None),
            ("%s:name:unstable" % EXAMPLE, None),
            ("no/such/header.hpp:name", None),
        ]
        for text, wanted in cases:
            with self.subTest(text=text):
                if wanted is None:
                    with self.assertRaises(Exception):
                        lab_options.user_sort(text)
                else:
                    sort = lab_options.user_sort(text)
                    self.assertEqual((sort.name, sort.stable), wanted)
                    self.assertEqual(sort.header, EXAMPLE)

    def test_a_name_given_twice_or_taken_is_a_usage_error(self):
        for extra in (
            sort_option(EXAMPLE, "merge_sort"),
            sort_option(EXAMPLE, "twice") + sort_option(EXAMPLE, "twice"),
        ):
            with self.subTest(extra=extra):
                run = subprocess.run(
                    lab_command(*extra),
                    env=runner_env(),
                    stdin=subprocess.DEVNULL,
                    capture_output=True,
                    text=True,
                    timeout=120,
                )
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn("--sort", run.stderr)

    def test_which_algorithm_lists_need_the_contenders(self):
        own = ["std_sort", "merge_sort"]
        mine = [lab_options.user_sort("%s:binary_insertion_sort" % EXAMPLE)]
        cases = [
            (None, False),
            ("std_sort", False),
            ("std_sort,binary_insertion_sort", False),
            ("references", True),
            ("all", True),
            ("merge_sort,boost_pdqsort", True),
        ]
        for algorithms, wanted in cases:
            with self.subTest(algorithms=algorithms):
                self.assertEqual(lab_builds.wants_contenders(algorithms, own, mine), wanted)

    def test_the_options_program_is_asked_without_the_users_ids(self):
        mine = [lab_options.user_sort("%s:binary_insertion_sort" % EXAMPLE)]
        cases = [
            (None, []),
            ("binary_insertion_sort", []),
            ("std_sort,binary_insertion_sort", ["--algorithms", "std_sort"]),
            ("references", ["--algorithms", "references"]),
        ]
        for algorithms, wanted in cases:
            with self.subTest(algorithms=algorithms):
                options = lab_options.Options(algorithms=algorithms, sort=mine)
                self.assertEqual(options.checked_arguments(), wanted)


if __name__ == "__main__":
    unittest.main()
