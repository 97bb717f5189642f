"""scripts/calibrate: an A/A experiment whose sides are the odd and the
even runs of one run, so that a drift of the machine falls on both; the
share of cells it marks, and the smallest change the spread lets the
settings find."""

import contextlib
import html
import io
import json
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

from tests.runner import (
    BIN_DIR,
    SHORT_SCHEDULE,
    calibrate_in_two_layouts,
    read_info,
    read_results_csv,
    results_folder,
    runner_env,
)

from kurabe.cli import calibrate as calibrate_command
from kurabe.data import (
    calibration,
    comparison,
    history_store,
    paired,
    power,
    results,
    runfolder,
    sides,
    stats,
)
from tests.runner.tiers import full_tier
from kurabe.present import htmlreport
from kurabe.run import against


def cell(values, algorithm="a", count=10):
    made = results.Cell("p", "A", "double", 8, algorithm, count, 1)
    made.runs = list(enumerate(values, start=1))
    return made


def spread_evenly(runs, sigma=0.05):
    """Times whose logarithms sit at the quantiles of a normal spread."""
    normal = statistics.NormalDist(0.0, sigma)
    return [math.exp(normal.inv_cdf((number + 0.5) / runs)) for number in range(runs)]


class CalibrationTest(unittest.TestCase):
    def test_the_sides_are_the_odd_and_the_even_runs(self):
        original = cell([1.0, 2.0, 3.0, 4.0, None])
        first, second = calibration.split([original])
        self.assertEqual(first[0].runs, [(1, 1.0), (3, 3.0), (5, None)])
        self.assertEqual(second[0].runs, [(2, 2.0), (4, 4.0)])
        self.assertEqual(original.runs, [(1, 1.0), (2, 2.0), (3, 3.0), (4, 4.0), (5, None)])

    def test_a_drift_falls_on_both_sides(self):
        # Each run 1 % slower than the one before: the first ten runs
        # against the last ten are a clear change; the odd runs against
        # the even ones are none.
        drifting = [10.0 * 1.01**run for run in range(20)]
        halves = comparison.compare([cell(drifting[:10])], [cell(drifting[10:])])[0]
        self.assertEqual(halves.marked, "slower")
        result = calibration.calibrate([cell(drifting)], 0.05, 0.05, None)
        self.assertEqual(len(result.judged), 1)
        self.assertEqual(result.marked, [])

    def test_what_layout_alone_moves_is_the_spread_between_the_layouts(self):
        def layouts(slower):
            # Two layouts of each half, the second slower by a factor; the
            # runs of a layout alternate between the halves.
            made = []
            for layout, factor in enumerate((1.0, slower)):
                one = cell([factor * value for value in spread_evenly(20, 0.01)])
                one.layout = layout
                made.append(one)
            return made

        for slower, expected in ((1.0, 0.0), (1.1, math.log(1.1) ** 2 / 2)):
            with self.subTest(slower=slower):
                result = calibration.calibrate(layouts(slower), 0.05, 0.05, None, 2)
                variance = result.layout_variance(result.judged[0])
                self.assertAlmostEqual(variance, expected, delta=0.1 * expected + 1e-4)
        # One layout: nothing said about layout at all.
        single = calibration.calibrate([cell(spread_evenly(20))], 0.05, 0.05, None)
        self.assertIsNone(single.layout_variance(single.judged[0]))
        self.assertIsNone(calibration.as_json(single, 10)["cells"][0]["layout_variance"])
        self.assertEqual(calibration.layout_priors(calibration.as_json(single, 10)), {})

    def test_minimum_detectable_change_follows_the_spread_and_the_runs(self):
        rng = random.Random(5)
        base = [rng.lognormvariate(0.0, 0.05) for _ in range(40)]
        wide = [value**2 for value in base]  # twice the spread of the logarithms
        narrow = stats.minimum_detectable_change(base[:10], base[10:20])
        self.assertAlmostEqual(
            math.log1p(stats.minimum_detectable_change(wide[:10], wide[10:20])),
            2 * math.log1p(narrow),
        )
        # Four times the runs with the same spread: about half the change.
        ten, forty = spread_evenly(10), spread_evenly(40)
        ratio = math.log1p(stats.minimum_detectable_change(forty, forty)) / math.log1p(
            stats.minimum_detectable_change(ten, ten)
        )
        self.assertAlmostEqual(ratio, 0.5, delta=0.05)
        self.assertIsNone(stats.minimum_detectable_change(base[:4], base[4:8]))
        # Calibration never promises less than the threshold a mark needs.
        steady = calibration.calibrate([cell([10.0, 10.001] * 5)], 0.05, 0.05, None)
        self.assertEqual(steady.detectable(steady.judged[0]), 0.05)


def run_calibrate(*arguments):
    return subprocess.run(
        [sys.executable, "-m", "kurabe.cli.calibrate"] + list(arguments),
        env=runner_env(),
        stdin=subprocess.DEVNULL,
        capture_output=True,
        timeout=600,
    )


class CalibrateCommandTest(unittest.TestCase):
    def test_a_short_calibration(self):
        parent = tempfile.mkdtemp(prefix="kurabe-calibrate-test-")
        self.addCleanup(shutil.rmtree, parent, True)
        completed = run_calibrate(
            "--runs",
            "5",
            "--fdr",
            "0.1",
            "--only",
            "kurabe-double-a",
            *SHORT_SCHEDULE,
            "--results",
            parent,
        )
        self.assertEqual(completed.returncode, 0, completed.stderr)
        folder = results_folder(parent)
        with open(os.path.join(folder, calibration.CALIBRATION_JSON), encoding="utf-8") as source:
            document = json.load(source)
        self.assertEqual(
            (document["runs_per_side"], document["rule"], document["fdr"]),
            (5, "Benjamini-Hochberg", 0.1),
        )
        self.assertGreater(document["judged"], 0)
        self.assertEqual(document["false_alarm_rate"], document["marked"] / document["judged"])
        for entry in document["cells"]:
            self.assertGreaterEqual(entry["minimum_detectable_change"], 0.05)
        output = completed.stdout.decode("utf-8")
        self.assertIn(
            "False alarms: %d of %d cells marked" % (document["marked"], document["judged"]), output
        )
        # Ten program runs, no history entry for them, and the calibration
        # in the history.
        self.assertEqual(
            len(
                [
                    name
                    for name in os.listdir(os.path.join(folder, "reports"))
                    if name.endswith(".sjis.txt")
                ]
            ),
            10,
        )
        database = os.path.join(parent, "history.sqlite")
        self.assertIn("History: calibration 1 added to %s" % database, output)
        with history_store.History(database, create=False) as history:
            self.assertEqual(history.runs(), [])
            found = history.latest_calibration(history_store.machine_of(runfolder.read(folder)))
        self.assertEqual(
            (found["judged"], found["marked"], found["fdr"], found["folder"]),
            (document["judged"], document["marked"], 0.1, folder),
        )
        line = "calibration: " + calibration.summary_line(found)
        # Shown by compare for two runs of this machine, and in report.html.
        compared = subprocess.run(
            [
                sys.executable,
                "-m",
                "kurabe.cli.compare",
                folder,
                folder,
                "--json",
                os.path.join(parent, "comparison.json"),
            ],
            env=runner_env(),
            stdin=subprocess.DEVNULL,
            capture_output=True,
            check=True,
        )
        self.assertIn(line, compared.stdout.decode("utf-8").splitlines())
        with open(os.path.join(parent, "comparison.json"), encoding="utf-8") as source:
            shown = json.load(source)["calibration"]
        self.assertEqual(
            (shown["judged"], shown["marked"], shown["history"]),
            (document["judged"], document["marked"], database),
        )
        with open(htmlreport.write(folder, None, database), encoding="utf-8") as source:
            self.assertIn(html.escape(calibration.summary_line(found)), source.read())

    def test_a_calibration_with_layouts_runs_each_and_takes_them_together(self):
        parent = tempfile.mkdtemp(prefix="kurabe-calibrate-test-")
        self.addCleanup(shutil.rmtree, parent, True)
        results_parent = os.path.join(parent, "results")
        built = calibrate_in_two_layouts(
            self,
            parent,
            "--runs",
            "5",
            "--results",
            results_parent,
            "--history",
            os.path.join(parent, "history.sqlite"),
        )
        folder = results_folder(results_parent)
        info = dict(read_info(folder))
        # The layout is drawn by a seed the run records.
        flags = sides.draw_layouts(2, int(info["layout seed"]))[1]
        self.assertIn(flags, sides.LAYOUT_CHOICES)
        self.assertEqual(built, [("the working tree", "", flags, {"a": ["kurabe-double-a"]})])
        self.assertEqual(info["layout 1"], flags + " (after each preset's own flags)")
        for run in range(1, 11):
            self.assertEqual(
                sorted(info["order of run %d" % run].split()),
                ["kurabe-double-a", "kurabe-double-a~1"],
            )
        self.assertEqual(
            {(row["layout"], row["program"]) for row in read_results_csv(folder)},
            {("0", "kurabe-double-a"), ("1", "kurabe-double-a")},
        )
        with open(os.path.join(folder, calibration.CALIBRATION_JSON), encoding="utf-8") as source:
            document = json.load(source)
        self.assertEqual(
            document["rule"], "per-cell Mann-Whitney U beyond the spread of 2 code layouts"
        )
        self.assertGreater(document["judged"], 0)
        # Both layouts on each side: ten runs a side in all.
        result = calibration.calibrate(
            results.read_csv(os.path.join(folder, "results.csv")), 0.05, 0.05, None, 2
        )
        judged = result.judged
        self.assertEqual(len(judged), document["judged"])
        for entry in judged:
            self.assertEqual((len(entry.old_layouts), len(entry.new_layouts)), (2, 2))
            self.assertEqual(len(entry.old.measured), 10)
        # What layout alone moved, kept in the history for the A/B runs of
        # the machine.
        self.assertEqual(document["layouts"], 2)
        variances = [entry["layout_variance"] for entry in document["cells"]]
        self.assertTrue(all(value is not None and value >= 0.0 for value in variances))
        with history_store.History(os.path.join(parent, "history.sqlite"), create=False) as history:
            found = history.latest_calibration(history_store.machine_of(runfolder.read(folder)))
        self.assertEqual(found["layouts"], 2)
        self.assertEqual(
            sorted(cell["layout_variance"] for cell in found["cells"]), sorted(variances)
        )
        priors = calibration.layout_priors(found)
        self.assertEqual(len(priors), len(variances))
        for entry in document["cells"]:
            prior = priors[(entry["program"], entry["algorithm_id"], entry["count"])]
            self.assertEqual(prior, paired.LayoutPrior(2.0 * entry["layout_variance"], 1))
        with open(os.path.join(folder, calibration.CALIBRATION_TXT), encoding="utf-8") as text:
            self.assertIn("Code layout alone moves a cell's time by", text.read())

    def test_the_runs_are_set_by_runs_alone(self):
        completed = run_calibrate("--repeat", "3")
        self.assertEqual(completed.returncode, 2)
        self.assertEqual(completed.stderr.decode("utf-8").count("\n"), 1)
        self.assertIn("--repeat: the runs are set by --runs", completed.stderr.decode("utf-8"))

    def test_detect_and_plant_refuse_what_does_not_go_with_them(self):
        for arguments, said in (
            (["--plant", "std_sort:2"], "--plant, --max-minutes and --duet go with --detect"),
            (["--max-minutes", "1"], "--plant, --max-minutes and --duet go with --detect"),
            (["--duet"], "--plant, --max-minutes and --duet go with --detect"),
            (["--detect", "2", "--duet", "--cpu", "0"], "--duet and --cpu do not go together"),
            (["--detect", "2", "--runs", "6"], "--detect plans the rounds itself"),
            (
                ["--detect", "2", "--plant", "no_such_sort:2"],
                "--plant: no algorithm no_such_sort in the programs chosen",
            ),
            (["--detect", "2", "--plant", "std_sort"], "--plant: needs ALGORITHM:PCT"),
            (["--detect", "2", "--plant", "std_sort:0"], "--plant: needs ALGORITHM:PCT"),
        ):
            with self.subTest(arguments=arguments):
                out, err = io.StringIO(), io.StringIO()
                with contextlib.redirect_stdout(out), contextlib.redirect_stderr(
                    err
                ), mock.patch.dict(os.environ, {"KURABE_BIN_DIR": BIN_DIR}):
                    status = calibrate_command.main(
                        arguments + ["--variants", "a", "--only", "kurabe-double-a"]
                    )
                self.assertEqual(status, 2)
                self.assertIn(said, err.getvalue())
                self.assertEqual(err.getvalue().count("\n"), 1, err.getvalue())

    @full_tier("builds the bench's smallest program with a slowdown planted and runs it")
    def test_a_planted_slowdown_is_run_against_the_same_code_planted_with_none(self):
        parent = tempfile.mkdtemp(prefix="kurabe-plant-test-")
        self.addCleanup(shutil.rmtree, parent, True)
        out, err = io.StringIO(), io.StringIO()
        with mock.patch.object(
            against, "AGAINST_DIR", os.path.join(parent, "against")
        ), mock.patch.dict(os.environ, {"KURABE_BIN_DIR": BIN_DIR}), contextlib.redirect_stdout(
            out
        ), contextlib.redirect_stderr(
            err
        ):
            status = calibrate_command.main(
                [
                    "--detect",
                    "10",
                    "--plant",
                    "std_sort:50",
                    "--max-minutes",
                    "0.2",
                    "--variants",
                    "a",
                    "--only",
                    "kurabe-double-a",
                    "--results",
                    os.path.join(parent, "results"),
                    *SHORT_SCHEDULE,
                ]
            )
            build_dirs = {
                slowdown: os.path.join(against.plant_folder("std_sort:%s" % slowdown), "a")
                for slowdown in ("50", "0")
            }
        self.assertEqual(status, 0, err.getvalue())
        for slowdown, build_dir in build_dirs.items():
            self.assertTrue(build_dir.startswith(parent))
            with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as source:
                commands = [entry["command"] for entry in json.load(source)]
            self.assertTrue(
                any(
                    '-DKURABE_PLANT_ALGORITHM=\\"std_sort\\"' in command
                    and "-DKURABE_PLANT_SLOWDOWN=%s" % slowdown in command
                    for command in commands
                )
            )
        folders = sorted(
            name
            for name in os.listdir(os.path.join(parent, "results"))
            if os.path.isdir(os.path.join(parent, "results", name))
        )
        self.assertEqual(len(folders), 2)  # the A/B run, then the power report
        with open(
            os.path.join(parent, "results", folders[1], power.POWER_JSON), encoding="utf-8"
        ) as source:
            document = json.load(source)
        (run,) = document["runs"]
        self.assertEqual(
            (document["algorithm"], document["margin"], run["planted"]), ("std_sort", 0.1, 0.5)
        )
        self.assertEqual(run["folder"], os.path.join(parent, "results", folders[0]))
        self.assertEqual(run["planted_families"], 1)
        rows = read_results_csv(run["folder"])
        self.assertEqual({row["program"] for row in rows}, {"kurabe-double-a"})
        self.assertEqual({row["side"] for row in rows}, {"against", "working"})
        self.assertEqual(
            sides.revisions(runfolder.read(run["folder"]).context),
            {"against": "planted 0%", "working": "planted 50%"},
        )
        with open(os.path.join(run["folder"], "comparison.json"), encoding="utf-8") as source:
            judged = [entry for entry in json.load(source)["cells"] if entry.get("verdict")]
        self.assertEqual(run["planted_cells"] + run["other_cells"], len(judged))
        self.assertEqual(
            run["planted_cells"], sum(1 for entry in judged if entry["algorithm_id"] == "std_sort")
        )
        # Kept in the history with the machine, and shown by report.html of
        # a run of it.
        database = os.path.join(parent, "results", "history.sqlite")
        self.assertIn("History: power curve 1 added to %s" % database, out.getvalue())
        with history_store.History(database, create=False) as history:
            found = history.latest_power(history_store.machine_of(runfolder.read(run["folder"])))
        self.assertEqual(
            (found["algorithm"], found["margin"], found["folder"]), ("std_sort", 0.1, run["folder"])
        )
        self.assertEqual(
            [(point["planted"], point["rounds"], point["found_cells"]) for point in found["runs"]],
            [(0.5, run["rounds"], run["found_cells"])],
        )
        with open(htmlreport.write(run["folder"], None, database), encoding="utf-8") as source:
            page = source.read()
        self.assertIn("Power of --detect 10% on this machine", page)
        self.assertIn("<tr><td>50%%</td><td>%d</td>" % run["rounds"], page)


class PowerTest(unittest.TestCase):
    def test_what_a_run_found_is_counted_by_algorithm_size_and_verdict(self):
        # (algorithm, count, verdict) of the cells of one run
        cells = (
            ("std_sort", 100, "slower"),
            ("std_sort", 1000, "slower"),
            ("std_sort", 10000, "undecided"),
            ("merge_sort", 1000, "faster"),
            ("merge_sort", 100, "unchanged"),
            ("shell_sort", 1000, "unchanged"),
        )
        compared = {
            "cells": [
                {"algorithm_id": algorithm, "count": count, "verdict": verdict}
                for algorithm, count, verdict in cells
            ]
            + [{"algorithm_id": "std_sort", "count": 10}],  # not judged: no verdict
            "families": [
                {"algorithm_id": "std_sort", "verdict": "slower"},
                {"algorithm_id": "merge_sort", "verdict": "undecided"},
            ],
        }
        detected = {"rounds": 16, "stopped": "every cell decided"}
        found = power.row(0.02, "std_sort", "folder", 3.5, compared, detected)
        self.assertEqual(
            (
                found.planted_cells,
                found.found_cells,
                found.planted_large,
                found.found_large,
                found.planted_families,
                found.found_families,
            ),
            (3, 2, 2, 1, 1, 1),
        )
        self.assertEqual((found.other_cells, found.other_marked, found.other_unchanged), (3, 1, 2))
        text = power.lines("std_sort", 0.02, [found])
        self.assertEqual(
            text[1:3],
            [
                "planted 2%: 16 rounds, 3.5 minutes (stopped: every cell decided)",
                "  std_sort cells found slower: 2 of 3 (67%); of 1,000 elements or more: 1 of 2 "
                "(50%); families: 1 of 1 (100%)",
            ],
        )
        # An A/A run: every cell is another's.
        unplanted = power.row(None, None, "folder", 1.0, compared, detected)
        self.assertEqual(
            (unplanted.planted_cells, unplanted.other_cells, unplanted.other_marked), (0, 6, 3)
        )


if __name__ == "__main__":
    unittest.main()
