"""--repeat auto: a run repeats until the confidence interval of each
cell's median is within the precision asked for, or stops at the cap; each
cell keeps the runs it took. The pipeline is fed planted times by a source
whose program does nothing."""

import io
import os
import shutil
import tempfile
import unittest

from kurabe.data import precision, results, stats
from kurabe.data.variants import Build
from kurabe.run import pipeline
from kurabe.run.program_run import Position
from kurabe.run.progress import Progress

STEADY = [10.0, 10.02, 9.98, 10.01, 9.99, 10.0, 10.03, 9.97, 10.0, 10.01, 9.99, 10.0]
# Every other run twice as slow: the interval of the median never narrows.
NOISY = [10.0, 20.0] * 20
MIN = stats.MEDIAN_INTERVAL_MIN_RUNS


class PlantedReading(pipeline.Reading):
    """A run that adds the next planted time to each cell."""

    def __init__(self, source, run, stem):
        super().__init__([], stem + ".txt", Position("cell", "after"), lambda raw: raw.decode())
        self.source = source
        self.run = run

    def line(self, text, progress):
        pass

    def keep(self):
        for cell, times in zip(self.source.made, self.source.times):
            cell.runs.append((self.run, times[self.run - 1]))
        return ""

    def ended(self, status):
        return pipeline.Ended("done", True)


class PlantedSource(pipeline.Source):
    kind = results.BENCH
    build_command = "nothing"
    times = ()  # per cell, the time of each run

    def __init__(self, plan):
        super().__init__(plan)
        self.made = [
            results.Cell("planted", "A", "double", 8, "sort %d" % number, 10, 1)
            for number in range(len(self.times))
        ]

    @property
    def rounds(self):
        return self.plan.repeat

    def info(self, started):
        return []

    def completed(self, rounds, programs):
        return ("runs completed", "%d of %d" % (rounds, self.plan.repeat))

    def reading(self, program, run, stem):
        return PlantedReading(self, run, stem)

    def cells(self):
        return self.made


class RepeatAutoTest(unittest.TestCase):
    def run_planted(self, times, cap, wanted, max_seconds=None):
        parent = tempfile.mkdtemp(prefix="kurabe-precision-test-")
        self.addCleanup(shutil.rmtree, parent, True)
        os.symlink(shutil.which("true"), os.path.join(parent, "planted"))
        source = type("Source", (PlantedSource,), {"times": times})
        plan = pipeline.Plan(
            Build(parent, (), ()),
            ["planted"],
            os.path.join(parent, "out"),
            "test",
            repeat=cap,
            precision=wanted,
            max_seconds=max_seconds,
        )
        run = pipeline.Run(
            plan,
            source,
            out=io.StringIO(),
            progress=Progress(stream=io.StringIO(), interactive=False),
        )
        run.execute()
        return run

    def test_repeats_until_precise_or_the_cap(self):
        cases = (
            # (times per cell, the cap on runs and on seconds, the precision,
            # rounds run, runs each cell counts, whether each met the precision)
            # Steady times: precise as soon as the interval can be had.
            ((STEADY,), (30, None), 0.01, MIN, [MIN], ["yes"]),
            # Noise that never settles: the cap.
            ((NOISY,), (10, None), 0.01, 10, [10], ["no"]),
            # The time is up after the first round, whatever the runs.
            ((NOISY,), (10, 1e-9), 0.01, 1, [1], ["no"]),
            # One steady cell and one noisy: the run goes on for the noisy
            # one, the steady one keeps the runs it took.
            ((STEADY, NOISY), (12, None), 0.01, 12, [MIN, 12], ["yes", "no"]),
            # A loose precision is met by noise too.
            ((NOISY,), (30, None), 0.9, MIN, [MIN], ["yes"]),
        )
        for times, cap, wanted, rounds, runs, met in cases:
            with self.subTest(times=len(times), cap=cap, precision=wanted):
                run = self.run_planted(times, cap[0], wanted, cap[1])
                self.assertEqual(run.rounds_completed, rounds)
                self.assertEqual([len(cell.measured) for cell in run.counted_cells()], runs)
                with open(
                    os.path.join(run.folder, precision.PRECISION_CSV), encoding="utf-8"
                ) as table:
                    header, *lines = [line.split(",") for line in table.read().splitlines()]
                self.assertEqual(
                    [(int(line[header.index("runs")]), line[-1]) for line in lines],
                    list(zip(runs, met)),
                )

    def test_median_precision(self):
        self.assertIsNone(stats.median_precision(STEADY[:5]))
        self.assertLess(stats.median_precision(STEADY), 0.01)
        self.assertGreater(stats.median_precision(NOISY), 0.3)


if __name__ == "__main__":
    unittest.main()
