"""Change points over each cell's series: a planted step found at its run
with its size, noise alone finding one no more often than the method
promises, a slow drift not cut into steps, the floor taken from the
machine's calibration, and the console's list of them."""

import datetime
import hashlib
import unittest

import numpy
from scipy import stats as scipy_stats

from tests.runner.test_history import Workspace, run_history

from kurabe.data import changepoints, history_postgres, history_series, results, runfolder

START = datetime.datetime(2026, 1, 1, 10, 0, tzinfo=datetime.timezone.utc)
NOISE = 0.01  # the spread of a run's median, as a standard deviation of its logarithm


def commit_of(number):
    return hashlib.sha1(b"%d" % number).hexdigest()


def synthetic_run(number, medians, host="bench-1", compiler="GCC 12.2.0", runs=5, generator=None):
    """Run number of a history as a results folder would give it, built from
    no measurement: each cell (program, algorithm, count, pattern) at its
    median, its runs spread around it, and the context naming the commit,
    the machine and the compiler of variant A."""
    generator = generator or numpy.random.default_rng(number)
    started = (START + datetime.timedelta(hours=number)).isoformat()
    cells = []
    for (program, algorithm, count, pattern), median in medians.items():
        made = results.Cell(
            program,
            "A",
            "double",
            8,
            algorithm,
            count,
            100,
            algorithm_id=algorithm.replace("::", "_").replace(" ", "_"),
            implementation="",
            pattern=pattern,
        )
        made.runs = [
            (run, float(median * numpy.exp(generator.normal(0, NOISE / 2))))
            for run in range(1, runs + 1)
        ]
        cells.append(made)
    programs = sorted({key[0] for key in medians})
    context = {
        "date": started,
        "host": host,
        "cpu": "Test CPU",
        "cpus": "2",
        "memory": "4.0 GiB",
        "os": "Debian GNU/Linux 12 (bookworm)",
        "kernel": "Linux 6.1.0",
        "command": "scripts/bench",
        "programs": ", ".join(programs),
        "status": "complete",
        "repeat": str(runs),
        "kurabe_commit": commit_of(number),
        "kurabe_uncommitted_changes": "no",
        "variants": {
            "A": {
                "compiler": "/usr/bin/g++ (%s)" % compiler,
                "library": "libstdc++ 12",
                "compiler_id": compiler.split()[0],
                "compiler_version": compiler.split()[1],
                "library_name": "libstdc++",
                "library_version": "12",
            }
        },
        "failures": [],
    }
    kind = results.LAB if any(key[3] for key in medians) else results.BENCH
    return runfolder.RunFolder("/synthetic/run-%d" % number, kind, context, cells)


def noisy(generator, count, base=10.0):
    return base * numpy.exp(generator.normal(0, NOISE, count))


STEP_AT = 30
STEP = 0.05


def planted(runs=50, seed=7):
    """Per cell its medians over the runs: a 5 % step at run STEP_AT of
    std::sort at 1,000 elements, noise elsewhere, a slow 4 % drift over
    the whole history in merge sort's cell."""
    generator = numpy.random.default_rng(seed)
    step = noisy(generator, runs)
    step[STEP_AT - 1 :] *= 1.0 + STEP
    return {
        ("kurabe-double-a", "std::sort", 1000, ""): step,
        ("kurabe-double-a", "std::sort", 100, ""): noisy(generator, runs, 1.0),
        ("kurabe-double-a", "merge sort", 1000, ""): noisy(generator, runs, 12.0)
        * numpy.linspace(1.0, 1.04, runs),
    }


def write_history(address, series, host="bench-1", compiler=lambda number: "GCC 12.2.0"):
    """A history of one run per point of the series (cell: medians), run
    numbers from 1, each built by the compiler compiler(number) names."""
    runs = len(next(iter(series.values())))
    with history_postgres.open_history(address) as history:
        with history.writing():
            for number in range(1, runs + 1):
                history.add(
                    synthetic_run(
                        number,
                        {key: values[number - 1] for key, values in series.items()},
                        host,
                        compiler(number),
                    )
                )


class ChangePointTest(unittest.TestCase):
    def test_a_step_is_found_at_its_run_and_noise_and_drift_are_not(self):
        space = Workspace(self)
        series = planted()
        write_history(space.database, series)
        with history_postgres.open_history(space.database, create=False) as history:
            found = history_series.find(history)
        self.assertEqual(len(found.series), 3)
        # The search cuts the drift; no cut is a step.
        drift = next(entry for entry in found.series if entry.algorithm == "merge sort")
        self.assertTrue(changepoints.splits(drift.medians))
        self.assertEqual(
            [
                (
                    change.series.title,
                    change.before.run_id,
                    change.after.run_id,
                    change.point.direction,
                )
                for change in found.changes
            ],
            [
                (
                    "kurabe-double-a: double, std::sort, 1,000 elements",
                    STEP_AT - 1,
                    STEP_AT,
                    "slower",
                )
            ],
        )
        point = found.changes[0].point
        self.assertLess(point.low, STEP)
        self.assertGreater(point.high, STEP)
        self.assertAlmostEqual(point.change, STEP, delta=0.01)
        self.assertEqual(found.revisions[STEP_AT].commit, commit_of(STEP_AT))

    def test_noise_shows_a_change_point_no_more_often_than_promised(self):
        # With no floor, only the permutation test stands between noise and
        # a change point. Series of 40 runs, seeded: the share with one must
        # stay within what a rate of ALPHA allows 999 times in 1000.
        generator = numpy.random.default_rng(2026)
        series = 400
        alarms = sum(
            1
            for number in range(series)
            if changepoints.change_points(list(noisy(generator, 40)), floor=0.0, seed=number)
        )
        self.assertLessEqual(alarms, scipy_stats.binom.ppf(0.999, series, changepoints.ALPHA))
        # The same search finds a step of two spreads in the same noise.
        stepped = noisy(generator, 40)
        stepped[20:] *= 1.0 + 2 * NOISE
        self.assertEqual(
            [point.index for point in changepoints.change_points(list(stepped), floor=0.0)], [20]
        )

    def test_the_floor_is_the_calibrated_change_of_the_cell_on_its_machine(self):
        # (the calibration's smallest change of the stepped cell, the change
        # points of its series)
        for calibrated, expected in ((None, [STEP_AT]), (0.03, [STEP_AT]), (0.08, [])):
            with self.subTest(calibrated=calibrated):
                space = Workspace(self)
                write_history(space.database, planted())
                with history_postgres.open_history(space.database) as history:
                    if calibrated is not None:
                        with history.writing():
                            history.add_calibration(
                                synthetic_run(0, {}),
                                {
                                    "runs_per_side": 5,
                                    "rule": "per-cell Mann-Whitney U",
                                    "alpha": 0.05,
                                    "threshold": 0.05,
                                    "fdr": None,
                                    "power": 0.8,
                                    "judged": 1,
                                    "marked": 0,
                                    "cells": [
                                        {
                                            "program": "kurabe-double-a",
                                            "algorithm": "std::sort",
                                            "algorithm_id": "std_sort",
                                            "count": 1000,
                                            "marked": False,
                                            "p_value": 0.5,
                                            "minimum_detectable_change": calibrated,
                                        }
                                    ],
                                },
                            )
                    found = history_series.find(history)
                self.assertEqual([change.after.run_id for change in found.changes], expected)

    def test_a_new_compiler_starts_a_series_of_its_own(self):
        # The step comes with the upgrade: no change of the sort's.
        space = Workspace(self)
        write_history(
            space.database,
            planted(),
            compiler=lambda number: "GCC 12.2.0" if number < STEP_AT else "GCC 13.2.0",
        )
        with history_postgres.open_history(space.database, create=False) as history:
            found = history_series.find(history)
        stepped = [
            series
            for series in found.series
            if series.key.count == 1000 and series.algorithm == "std::sort"
        ]
        self.assertEqual(
            [
                (series.key.toolchain, series.points[0].run_id, len(series.points))
                for series in stepped
            ],
            [
                ("/usr/bin/g++ (GCC 12.2.0), libstdc++ 12", 1, STEP_AT - 1),
                ("/usr/bin/g++ (GCC 13.2.0), libstdc++ 12", STEP_AT, 50 - STEP_AT + 1),
            ],
        )
        self.assertEqual(found.changes, [])

    def test_the_console_lists_the_change_points_with_the_runs_either_side(self):
        space = Workspace(self)
        write_history(space.database, planted())
        status, output, error = run_history("--history", space.database, "changes", "--series")
        self.assertEqual(status, 0, error)
        lines = output.splitlines()
        self.assertEqual(
            lines[0],
            "1 change point in 3 series (E-divisive means, at most 0.01 "
            "of series without a change show one)",
        )
        self.assertRegex(
            lines[1],
            r"^kurabe-double-a: double, std::sort, 1,000 elements: "
            r"\d\.\d% slower \(\d\.\d% to \d\.\d%\), 12 runs before "
            r"against 12 after$",
        )
        self.assertEqual(
            lines[2], "  machine bench-1, variant A: /usr/bin/g++ (GCC 12.2.0), libstdc++ 12"
        )
        self.assertEqual(
            lines[3],
            "  from run %d (%s, kurabe %s)"
            % (
                STEP_AT - 1,
                (START + datetime.timedelta(hours=STEP_AT - 1)).isoformat(),
                commit_of(STEP_AT - 1)[:10],
            ),
        )
        self.assertTrue(lines[4].startswith("  to   run %d " % STEP_AT))
        # At one run: the change points there, none at the run before.
        self.assertEqual(
            run_history("--history", space.database, "changes", "--series", str(STEP_AT))[
                1
            ].splitlines()[1:],
            lines[1:],
        )
        self.assertEqual(
            run_history("--history", space.database, "changes", "--series", str(STEP_AT - 1))[
                1
            ].splitlines()[1:],
            [],
        )


if __name__ == "__main__":
    unittest.main()
