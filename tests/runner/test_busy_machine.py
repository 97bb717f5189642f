"""A busy machine detected: what other processes used while a program ran,
recorded per program run and said at once when it may skew the figures;
and the machine's settings that make runs comparable."""

import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

from tests.runner import (
    SHORT_SCHEDULE,
    read_info,
    read_results_csv,
    results_folder,
    run_bench,
    short_run,
)
from tests.runner.tiers import full_tier

from kurabe.data import machine

# (CPUs used by others, CPUs stolen, what is said)
USAGE = (
    (0.0, 0.0, []),
    (0.25, 0.25, []),  # a quarter of a CPU is still within bounds
    (0.26, 0.0, ["other processes used 0.3 CPU"]),
    (0.9, 0.0, ["other processes used 0.9 CPU"]),
    (0.1, 0.4, ["the hypervisor took 0.4 CPU (steal time)"]),
    (1.5, 0.5, ["other processes used 1.5 CPU", "the hypervisor took 0.5 CPU (steal time)"]),
    (None, None, []),  # /proc/stat unreadable: nothing to say
)

# Burns CPU for the given seconds of its own CPU time, then prints them.
BURN = (
    "import os, sys\n"
    "limit = float(sys.argv[1])\n"
    "while sum(os.times()[:2]) < limit:\n"
    "    pass\n"
    "print(sum(os.times()[:2]))\n"
)

# Spins until killed, after saying that it spins.
SPIN = "print('spinning', flush=True)\nwhile True:\n    pass\n"


def children_and_own_cpu():
    return sum(
        resource.getrusage(who).ru_utime + resource.getrusage(who).ru_stime
        for who in (resource.RUSAGE_CHILDREN, resource.RUSAGE_SELF)
    )


class ClockAndTimes:
    """A made-up clock and /proc/stat: the meter's readings, first at its
    start and then at its stop."""

    def __init__(self, seconds, busy, steal):
        self.clock_values = iter((0.0, seconds))
        self.times = iter(busy)
        self.steal = iter(steal)

    def clock(self):
        return next(self.clock_values)

    def read_times(self):
        busy = next(self.times)
        return machine.CpuTimes(busy() if callable(busy) else busy, next(self.steal))


def burn(seconds):
    completed = subprocess.run(
        [sys.executable, "-c", BURN, str(seconds)], capture_output=True, check=True, timeout=60
    )
    return float(completed.stdout)


class UsageTest(unittest.TestCase):
    def test_what_is_said_about_a_run(self):
        for other, steal, said in USAGE:
            with self.subTest(other=other, steal=steal):
                self.assertEqual(machine.Usage(1.0, 1.0, other, steal).warnings(), said)

    def test_the_programs_own_time_is_not_other_processes(self):
        # The machine's busy time grows by the program's CPU time and 3
        # seconds of other processes' over a run of 2 seconds, with 0.2
        # seconds stolen.
        start = children_and_own_cpu()
        fake = ClockAndTimes(
            2.0, (100.0, lambda: 100.0 + 3.0 + children_and_own_cpu() - start), (5.0, 5.2)
        )
        meter = machine.UsageMeter(fake.clock, fake.read_times)
        used = burn(0.3)
        usage = meter.stop()
        self.assertAlmostEqual(usage.other_cpu, 1.5, places=2)
        self.assertAlmostEqual(usage.steal_cpu, 0.1, places=6)
        # The child's CPU time as it counted it itself, over the 2 seconds.
        self.assertAlmostEqual(usage.program_cpu, used / 2.0, delta=0.02)
        self.assertEqual(usage.warnings(), ["other processes used 1.5 CPU"])

    def test_nothing_but_ours_running_is_a_quiet_machine(self):
        # The machine's busy time grows by exactly what the program and
        # the runner used.
        start = children_and_own_cpu()
        fake = ClockAndTimes(0.5, (0.0, lambda: children_and_own_cpu() - start), (0.0, 0.0))
        meter = machine.UsageMeter(fake.clock, fake.read_times)
        burn(0.3)
        usage = meter.stop()
        self.assertLess(usage.other_cpu, 0.01)
        self.assertEqual(usage.warnings(), [])

    def test_cpu_times_from_proc_stat(self):
        folder = tempfile.mkdtemp(prefix="kurabe-machine-test-")
        self.addCleanup(shutil.rmtree, folder, True)
        hertz = os.sysconf("SC_CLK_TCK")
        # user nice system idle iowait irq softirq steal guest guest_nice
        for line, busy, steal in (
            ("cpu  100 20 30 5000 40 5 6 7 50 0", 161, 7),
            # An old kernel without steal and guest columns.
            ("cpu  100 20 30 5000 40 5 6", 161, 0),
        ):
            with self.subTest(line=line):
                path = os.path.join(folder, "stat")
                with open(path, "w", encoding="utf-8") as out:
                    out.write(line + "\ncpu0 1 2 3 4 5 6 7 8 9 10\nintr 1\n")
                self.assertEqual(
                    machine.read_cpu_times(path), machine.CpuTimes(busy / hertz, steal / hertz)
                )
        self.assertIsNone(machine.read_cpu_times(os.path.join(folder, "absent")))

    def test_transparent_huge_pages_mode(self):
        folder = tempfile.mkdtemp(prefix="kurabe-machine-test-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "enabled")
        for text, mode in (
            ("always [madvise] never\n", "madvise"),
            ("[always] madvise never\n", "always"),
        ):
            with self.subTest(text=text):
                with open(path, "w", encoding="utf-8") as out:
                    out.write(text)
                self.assertEqual(machine.transparent_huge_pages(path), mode)
        self.assertEqual(
            machine.transparent_huge_pages(os.path.join(folder, "absent")), "not exposed"
        )


class BusyRunTest(unittest.TestCase):
    @full_tier("keeps a core busy through a run")
    def test_a_busy_loop_on_another_core_flags_the_run(self):
        cpus = sorted(os.sched_getaffinity(0))
        if len(cpus) < 2:
            self.skipTest("needs a second core for the busy loop")
        spinner = subprocess.Popen(
            [sys.executable, "-c", SPIN],
            stdout=subprocess.PIPE,
            preexec_fn=lambda: os.sched_setaffinity(0, {cpus[-1]}),
        )
        self.addCleanup(spinner.stdout.close)
        self.addCleanup(spinner.wait)
        self.addCleanup(spinner.kill)
        self.assertEqual(spinner.stdout.readline(), b"spinning\n")
        parent = tempfile.mkdtemp(prefix="kurabe-busy-test-")
        self.addCleanup(shutil.rmtree, parent, True)
        completed = run_bench("--only", "kurabe-double-a", "--results", parent, *SHORT_SCHEDULE)
        self.assertEqual(completed.returncode, 0, completed.stderr.decode("utf-8", "replace"))
        folder = results_folder(parent)

        other = float(read_results_csv(folder)[0]["other_cpu"])
        self.assertGreater(other, machine.BUSY_LIMIT)
        # Said as it happens, between the program's end and the summary ...
        progress = completed.stderr.decode("utf-8")
        # A virtual machine's hypervisor may have taken time too, said after.
        said = re.search(
            r"\nkurabe-double-a: other processes used (\d+\.\d) CPU(?: and the "
            r"hypervisor took \d+\.\d CPU \(steal time\))?; its figures "
            r"may be skewed\n",
            progress,
        )
        self.assertIsNotNone(said, progress)
        self.assertAlmostEqual(float(said.group(1)), other, delta=0.051)
        self.assertLess(progress.index("kurabe-double-a: done"), said.start())
        sentence = said.group(0).strip()
        # ... in the summary, and in the run-info file.
        stdout = completed.stdout.decode("utf-8")
        self.assertIn(
            "Busy machine (more than 0.25 CPU elsewhere while a program ran):\n  " + sentence,
            stdout,
        )
        # The CSV keeps three decimals, run-info.txt two of the unrounded figure.
        described = re.match(
            r"^other processes (\d+\.\d\d) CPU, .*; its figures may be skewed$",
            dict(read_info(folder))["machine during kurabe-double-a"],
        )
        self.assertIsNotNone(described)
        self.assertAlmostEqual(float(described.group(1)), other, delta=0.0051)

    def test_a_run_is_flagged_exactly_when_others_used_more_than_a_quarter(self):
        # Whatever the rest of the machine did during the shared short run:
        # its figures are recorded, and the flag follows them.
        completed, folder = short_run()
        row = read_results_csv(folder)[0]
        usage = machine.Usage(1.0, 1.0, float(row["other_cpu"]), float(row["steal_cpu"]))
        flagged = bool(usage.warnings())
        stdout = completed.stdout.decode("utf-8")
        self.assertEqual("Busy machine" in stdout, flagged)
        self.assertEqual("may be skewed" in completed.stderr.decode("utf-8"), flagged)
        self.assertEqual(
            dict(read_info(folder))["machine during kurabe-double-a"].endswith(
                "; its figures may be skewed"
            ),
            flagged,
        )


if __name__ == "__main__":
    unittest.main()
