"""scripts/lab --cold on a tiny run: every cell runs and keeps its time,
the batches are cold ones, and the run info says how the sorts were timed.
What cold times come to is for a run to show, not for a test."""

import os
import shutil
import tempfile
import unittest

from tests.runner import read_info, read_results_csv, results_folder, run_lab

from kurabe.data import runinfo


class ColdRunTest(unittest.TestCase):
    def test_a_tiny_cold_run_runs_and_records_that_it_was_cold(self):
        folder = tempfile.mkdtemp(prefix="kurabe-cold-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        run = run_lab(
            "--arguments-checked",
            "--variants",
            "a",
            "--results",
            folder,
            "--history",
            os.path.join(folder, "history.sqlite"),
            "--cold",
            "--types",
            "double",
            "--patterns",
            "random",
            "--sizes",
            "10,2000",
            "--algorithms",
            "std_sort,insertion_sort",
            text=True,
        )
        self.assertEqual(run.returncode, 0, run.stderr)
        results = results_folder(folder)
        rows = read_results_csv(results)
        self.assertEqual(len(rows), 4)
        for row in rows:
            self.assertEqual(row["status"], "ok", row)
            # A cold batch is a hundred runs at most, each sort timed alone.
            self.assertEqual(row["iterations"], "100" if row["count"] == "10" else "50")
        info = dict(read_info(results))
        self.assertIn("--cold", info["program arguments"])
        self.assertIn("each sort timed alone", info[runinfo.COLD_RUNS])
