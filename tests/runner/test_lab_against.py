"""scripts/lab --against REV goes through the same A/B run as the bench's:
both sides' lab programs run interleaved in one run, each side's cells
kept under the name of its own side, and their comparison written. The
revision's build is the bench's (test_against.py builds one for real);
here it is stood in for by the programs already built, so that the lab's
long build is not paid for a test of how the run goes."""

import contextlib
import io
import json
import os
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock

from tests.runner import (
    BIN_DIR,
    LAB_SMALL_SCHEDULE,
    REPO_ROOT,
    read_info,
    read_results_csv,
    results_folder,
)
from tests.runner.tiers import full_tier

from kurabe.cli import lab
from kurabe.data import results, sides
from kurabe.run import against


@full_tier("builds other revisions")
class LabAgainstTest(unittest.TestCase):
    def setUp(self):
        self.parent = tempfile.mkdtemp(prefix="kurabe-lab-against-test-")
        self.addCleanup(shutil.rmtree, self.parent, True)
        self.results = os.path.join(self.parent, "results")
        self.built = []

    def build(self, revision, commit, targets):
        self.built.append((revision, commit, targets))
        return BIN_DIR

    def build_layout(self, what, source, commit, layout, targets):
        self.built.append((what, commit, layout))
        return BIN_DIR

    def lab(self, *arguments):
        out, err = io.StringIO(), io.StringIO()
        with mock.patch.object(
            against, "AGAINST_DIR", os.path.join(self.parent, "against")
        ), mock.patch.object(against, "build", self.build), mock.patch.object(
            against, "build_layout", self.build_layout
        ), contextlib.redirect_stdout(
            out
        ), contextlib.redirect_stderr(
            err
        ):
            status = lab.main(
                ["--variants", "a", *LAB_SMALL_SCHEDULE, "--results", self.results, *arguments]
            )
        return status, out.getvalue(), err.getvalue()

    def test_both_sides_run_interleaved_into_one_folder(self):
        head = subprocess.run(
            ["git", "-C", REPO_ROOT, "rev-parse", "HEAD"],
            check=True,
            capture_output=True,
            text=True,
        ).stdout.strip()
        status, out, err = self.lab("--repeat", "3", "--against", "HEAD")
        self.assertIn(status, (0, 1), err)
        # The lab program and its manifest of each variant chosen, of that commit.
        self.assertEqual(self.built, [("HEAD", head, {"a": ["kurabe_lab"]})])
        folder = results_folder(self.results)
        info = read_info(folder)
        other = "kurabe-lab-a@%s" % head[:12]
        orders = [value.split() for key, value in info if key.startswith("order of run ")]
        self.assertEqual(len(orders), 3)
        for order in orders:
            self.assertEqual(sorted(order), sorted(["kurabe-lab-a", other]))
        with open(os.path.join(folder, "results.json"), encoding="utf-8") as source:
            ran = [entry["program"] for entry in json.load(source)["program_runs"]]
        self.assertEqual(ran, [name for order in orders for name in order])
        # Each side's cells under the lab program's own name, every cell of
        # the grid on both sides.
        grids = {}
        for side in ("against", "working"):
            rows = read_results_csv(os.path.join(folder, side))
            self.assertEqual({row["program"] for row in rows}, {"kurabe-lab-a"})
            grids[side] = {
                (row["element_type"], row["pattern"], row["algorithm"], row["count"])
                for row in rows
            }
        self.assertEqual(grids["against"], grids["working"])
        # The run's own files hold both sides, each cell with its side and
        # the machine's usage during the program run it came from.
        rows = read_results_csv(folder)
        self.assertEqual(
            {(row["side"], row["program"]) for row in rows},
            {("against", "kurabe-lab-a"), ("working", "kurabe-lab-a")},
        )
        self.assertTrue(all(row["other_cpu"] for row in rows))
        read_back = results.read_csv(os.path.join(folder, "results.csv"))
        self.assertEqual(len(read_back), 2 * len(grids["working"]))
        with open(os.path.join(folder, "results.json"), encoding="utf-8") as source:
            cells = json.load(source)["cells"]
        self.assertEqual(
            sorted(cell["side"] for cell in cells), sorted(cell.side for cell in read_back)
        )
        with open(os.path.join(folder, "comparison.json"), encoding="utf-8") as source:
            document = json.load(source)
        self.assertTrue(document["cells"])
        self.assertEqual({entry["program"] for entry in document["cells"]}, {"kurabe-lab-a"})
        with open(os.path.join(folder, "comparison.txt"), encoding="utf-8") as source:
            written = source.read()
        self.assertIn("cells compared", written)
        self.assertIn(written, out)

    def test_every_layout_of_both_sides_runs_in_each_round(self):
        head = subprocess.run(
            ["git", "-C", REPO_ROOT, "rev-parse", "HEAD"],
            check=True,
            capture_output=True,
            text=True,
        ).stdout.strip()
        status, out, err = self.lab("--repeat", "2", "--against", "HEAD", "--layouts", "2")
        self.assertIn(status, (0, 1), err)
        folder = results_folder(self.results)
        info = read_info(folder)
        # The second layout of each side, drawn by the run's recorded seed
        # and built in its own folders.
        flags = sides.draw_layouts(2, int(dict(info)["layout seed"]))[1]
        self.assertEqual(
            self.built[1:],
            [("the working tree", "", flags), ("commit %s" % head[:12], head, flags)],
        )
        names = [
            "kurabe-lab-a",
            "kurabe-lab-a~1",
            "kurabe-lab-a@%s" % head[:12],
            "kurabe-lab-a@%s~1" % head[:12],
        ]
        orders = [value.split() for key, value in info if key.startswith("order of run ")]
        self.assertEqual([sorted(order) for order in orders], [sorted(names)] * 2)
        # The two sides of a layout run next to each other, as one pair, in
        # an order the rows record.
        rows = read_results_csv(folder)
        for number, order in enumerate(orders, start=1):
            for first, second in (order[:2], order[2:]):
                with self.subTest(run=number, pair=(first, second)):
                    self.assertEqual(sides.parse(first).layout, sides.parse(second).layout)
                    self.assertNotEqual(sides.parse(first).side, sides.parse(second).side)
            recorded = {
                (row["side"], row["layout"]): (row["pair"], row["pair_order"])
                for row in rows
                if row["run"] == str(number)
            }
            for pair, (first, _) in enumerate((order[:2], order[2:]), start=1):
                ran = sides.parse(first)
                expected = (str(pair), "AB" if ran.side == "against" else "BA")
                for side in ("against", "working"):
                    self.assertEqual(recorded[(side, str(ran.layout))], expected)
        entries = dict(info)
        self.assertEqual(
            (entries["layout 0"], entries["layout 1"]),
            ("the normal build", flags + " (after each preset's own flags)"),
        )
        self.assertEqual(
            {(row["side"], row["layout"]) for row in rows},
            {(side, layout) for side in ("against", "working") for layout in ("0", "1")},
        )
        with open(os.path.join(folder, "comparison.json"), encoding="utf-8") as source:
            document = json.load(source)
        self.assertIn("layout_rule", document)
        measured = [entry for entry in document["cells"] if entry["ratio"] is not None]
        self.assertTrue(measured)
        for entry in measured:
            self.assertEqual(len(entry["layouts"]["old_medians"]), 2)
        # The charts and report.html name each side by its revision, the
        # working tree told apart from the same commit.
        working = entries["side working"]
        self.assertTrue(working.startswith(head[:12]) and working != head[:12])
        shown = {"kurabe-lab-a@%s" % head[:12], "kurabe-lab-a@%s" % working}
        scripts = []
        for name in os.listdir(os.path.join(folder, "charts")):
            if name.endswith(".gp"):
                with open(os.path.join(folder, "charts", name), encoding="utf-8") as source:
                    scripts.append(source.read())
        self.assertTrue(scripts)
        self.assertEqual(
            {program for program in shown if any(program in script for script in scripts)}, shown
        )
        with open(os.path.join(folder, "report.html"), encoding="utf-8") as source:
            page = source.read()
        for program in shown:
            self.assertIn(program, page)

    def test_detect_stops_at_its_time_and_reports_every_cell_with_a_verdict(self):
        # A minute's hundredth: the first round ends past it, so the run
        # stops there, with too few pairs to decide anything.
        status, out, err = self.lab("--against", "HEAD", "--detect", "5", "--max-minutes", "0.01")
        self.assertIn(status, (0, 1), err)
        folder = results_folder(self.results)
        with open(os.path.join(folder, "detection.json"), encoding="utf-8") as source:
            detected = json.load(source)
        self.assertEqual(
            (detected["margin"], detected["rounds"], detected["stopped"], detected["looks"]),
            (0.05, 1, "the time limit", []),
        )
        self.assertEqual(detected["planned_looks"][-1], detected["planned_rounds"])
        # Nothing looked at before: the first look's share of the level.
        self.assertLess(detected["reported_level"], 0.05)
        rows = read_results_csv(folder)
        self.assertEqual({(row["run"], row["pair"]) for row in rows}, {("1", "1")})
        self.assertEqual(len({row["pair_order"] for row in rows}), 1)
        with open(os.path.join(folder, "comparison.json"), encoding="utf-8") as source:
            document = json.load(source)
        self.assertEqual((document["paired"], document["margin"]), (True, 0.05))
        measured = [entry for entry in document["cells"] if entry["ratio"] is not None]
        self.assertTrue(measured)
        self.assertEqual(
            {(entry["verdict"], entry["pairs"]) for entry in measured}, {("undecided", 1)}
        )
        families = document["families"]
        self.assertEqual(sum(family["cells"] for family in families), len(measured))
        with open(os.path.join(folder, "comparison.txt"), encoding="utf-8") as source:
            lines = source.read().split("\n")
        self.assertEqual(
            lines[: len(families)],
            [
                "%s, kurabe-lab-a: %+.1f%%, undecided in %d of %d cells (family: "
                "undecided)"
                % (family["algorithm"], family["change_pct"], family["cells"], family["cells"])
                for family in families
            ],
        )
        self.assertIn("--detect 5%: 1 round of", lines[-2])

    def test_a_revision_that_is_none_runs_nothing(self):
        status, out, err = self.lab("--against", "no-such-revision-anywhere")
        self.assertEqual(status, 2)
        self.assertEqual(
            err,
            "scripts/lab: --against no-such-revision-anywhere: not a "
            "revision of this repository\n",
        )
        self.assertEqual(self.built, [])
        self.assertFalse(os.path.exists(self.results))

    def test_fail_on_slower_goes_with_against(self):
        status, _, err = self.lab("--fail-on-slower")
        self.assertEqual(status, 2)
        self.assertIn("--fail-on-slower goes with --against", err)


if __name__ == "__main__":
    unittest.main()
