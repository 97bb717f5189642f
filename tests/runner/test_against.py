"""scripts/bench --against REV: the revision is built in a worktree and a
build folder of its own, kept by commit; one run interleaves both sides'
programs in an order shuffled each round by a recorded seed; the folder
holds each side and their comparison. A revision that is none, or does not
build, is one line and exit status 2 with nothing run."""

import contextlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from unittest import mock

from tests.runner import (
    BIN_DIR,
    REPO_ROOT,
    SHORT_SCHEDULE,
    bench_command,
    calibrate_in_two_layouts,
    read_info,
    read_results_csv,
    results_folder,
    runner_env,
)
from tests.runner.tiers import full_tier

from kurabe.cli import bench
from kurabe.data import calibration, paired, sides
from kurabe.run import against, program_run


def git(*arguments, env=None):
    return subprocess.run(
        ["git", "-C", REPO_ROOT] + list(arguments),
        capture_output=True,
        text=True,
        check=True,
        env=env,
    ).stdout.strip()


def broken_commit(parent):
    """A commit on no branch: HEAD with a CMakeLists.txt that stops the
    configure step."""
    index = os.path.join(parent, "index")
    env = dict(os.environ, GIT_INDEX_FILE=index)
    git("read-tree", "HEAD", env=env)
    blob = subprocess.run(
        ["git", "-C", REPO_ROOT, "hash-object", "-w", "--stdin"],
        input='message(FATAL_ERROR "broken on purpose")\n',
        text=True,
        capture_output=True,
        check=True,
    ).stdout.strip()
    git("update-index", "--cacheinfo", "100644,%s,CMakeLists.txt" % blob, env=env)
    tree = git("write-tree", env=env)
    return git("commit-tree", tree, "-p", "HEAD", "-m", "broken")


@full_tier("builds other revisions")
class AgainstTest(unittest.TestCase):
    def setUp(self):
        self.parent = tempfile.mkdtemp(prefix="kurabe-against-test-")
        self.addCleanup(shutil.rmtree, self.parent, True)
        self.cache = os.path.join(self.parent, "against")
        self.results = os.path.join(self.parent, "results")
        self.addCleanup(self.remove_worktrees)

    def remove_worktrees(self):
        if os.path.isdir(self.cache):
            for commit in os.listdir(self.cache):
                source = os.path.join(self.cache, commit, "source")
                if os.path.isdir(source):
                    subprocess.run(
                        ["git", "-C", REPO_ROOT, "worktree", "remove", "--force", source],
                        capture_output=True,
                    )
        subprocess.run(["git", "-C", REPO_ROOT, "worktree", "prune"], capture_output=True)

    def bench(self, *arguments):
        env = runner_env()
        env["KURABE_AGAINST_DIR"] = self.cache
        return subprocess.run(
            bench_command("--only", "kurabe-double-a", *arguments, "--results", self.results),
            env=env,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=900,
        )

    def test_a_revision_that_is_none_or_does_not_build_runs_nothing(self):
        broken = broken_commit(self.parent)
        cases = (
            (
                "no-such-revision-anywhere",
                "--against no-such-revision-anywhere: not a revision of this repository",
            ),
            (
                broken,
                "--against %s: commit %s does not build (cmake --preset a failed; see "
                "%s)" % (broken, broken[:12], os.path.join(self.cache, broken, "build.log")),
            ),
        )
        for revision, said in cases:
            with self.subTest(revision=revision):
                completed = self.bench("--against", revision, *SHORT_SCHEDULE)
                self.assertEqual(completed.returncode, 2)
                self.assertEqual(completed.stderr.decode("utf-8"), "scripts/bench: %s\n" % said)
                self.assertFalse(os.path.exists(self.results))

    def test_both_sides_run_interleaved_into_one_folder(self):
        head = git("rev-parse", "HEAD")
        completed = self.bench(
            "--against", "HEAD", "--repeat", "3", "--fail-on-slower", *SHORT_SCHEDULE
        )
        self.assertIn(completed.returncode, (0, 1), completed.stderr)
        # Built in a worktree and build folder of its own, by commit.
        self.assertTrue(
            os.path.isfile(
                os.path.join(self.cache, head, "source", "build", "bin", "kurabe-double-a")
            )
        )
        (folder,) = [os.path.join(self.results, name) for name in os.listdir(self.results)]
        info = read_info(folder)
        other = "kurabe-double-a@%s" % head[:12]
        self.assertTrue(any(key == "shuffle seed" for key, _ in info))
        orders = [value.split() for key, value in info if key.startswith("order of run ")]
        self.assertEqual(len(orders), 3)
        for order in orders:
            self.assertEqual(sorted(order), sorted(["kurabe-double-a", other]))
        with open(os.path.join(folder, "results.json"), encoding="utf-8") as source:
            ran = [entry["program"] for entry in json.load(source)["program_runs"]]
        # Never one side's runs all before the other's.
        self.assertEqual(ran, [name for order in orders for name in order])
        self.assertNotEqual(ran, sorted(ran))
        sides = {}
        for side in ("against", "working"):
            sides[side] = read_results_csv(os.path.join(folder, side))
            self.assertEqual({row["program"] for row in sides[side]}, {"kurabe-double-a"})
        # The run's results.csv is both sides' rows, each with its side.
        both = read_results_csv(folder)
        self.assertEqual(
            sorted((row["side"], row["algorithm"], row["count"], row["run"]) for row in both),
            sorted(
                (side, row["algorithm"], row["count"], row["run"])
                for side, rows in sides.items()
                for row in rows
            ),
        )
        with open(os.path.join(folder, "comparison.json"), encoding="utf-8") as source:
            document = json.load(source)
        self.assertEqual(document["mode"], "runs")
        self.assertTrue(document["cells"])
        with open(os.path.join(folder, "comparison.txt"), encoding="utf-8") as source:
            self.assertIn("cells compared", source.read())
        marked_slower = any(entry["marked"] == "slower" for entry in document["cells"])
        self.assertEqual(completed.returncode, 1 if marked_slower else 0)

    def test_each_layout_builds_in_a_folder_of_its_own_with_its_flags(self):
        # The small options program, which stays in its build folder: what
        # is checked is the configuration.
        targets = {"a": ["kurabe_lab_options"], "b": ["kurabe_lab_options"]}
        own_flags = {"a": "", "b": "-stdlib=libc++"}
        built = {}
        choices = sides.LAYOUT_CHOICES[:2]
        with mock.patch.object(against, "AGAINST_DIR", self.cache):
            for layout in (1, 2):
                built[layout] = against.build_layout(
                    "the working tree", REPO_ROOT, "", choices[layout - 1], targets
                )
        self.assertNotEqual(built[1], built[2])
        for layout, bin_dir in built.items():
            flags = choices[layout - 1]
            for preset, own in own_flags.items():
                with self.subTest(layout=layout, preset=preset):
                    build_dir = os.path.join(os.path.dirname(bin_dir), preset)
                    self.assertTrue(os.path.isfile(os.path.join(build_dir, "kurabe-lab-options")))
                    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
                        entries = dict(
                            line.rstrip("\n").split("=", 1)
                            for line in cache
                            if "=" in line and not line.startswith(("#", "//"))
                        )
                    self.assertEqual(entries["KURABE_LAYOUT_FLAGS:STRING"], flags)
                    # The preset's own flags stay; the layout's come on top.
                    self.assertEqual(entries["CMAKE_CXX_FLAGS:STRING"], own)
                    self.assertTrue(against.takes_flags(build_dir, flags))
                    self.assertFalse(against.takes_flags(build_dir, choices[2 - layout]))
                    with open(
                        os.path.join(build_dir, "compile_commands.json"), encoding="utf-8"
                    ) as source:
                        commands = [entry["command"] for entry in json.load(source)]
                    self.assertTrue(all(own in command for command in commands))

    def test_fail_on_slower_goes_with_against(self):
        completed = self.bench("--fail-on-slower", *SHORT_SCHEDULE)
        self.assertEqual(completed.returncode, 2)
        self.assertIn("--fail-on-slower goes with --against", completed.stderr.decode("utf-8"))


def detect_against_itself(test, programs, *options):
    """Runs scripts/bench --against HEAD --detect 50 of the programs with
    the options, the other side's build stood in for by the programs
    already built; the run's folder."""
    parent = tempfile.mkdtemp(prefix="kurabe-detect-test-")
    test.addCleanup(shutil.rmtree, parent, True)
    results = os.path.join(parent, "results")
    out, err = io.StringIO(), io.StringIO()
    with mock.patch.object(
        against, "AGAINST_DIR", os.path.join(parent, "against")
    ), mock.patch.object(against, "build", lambda *_: BIN_DIR), mock.patch.dict(
        os.environ, {"KURABE_BIN_DIR": BIN_DIR}
    ), contextlib.redirect_stdout(
        out
    ), contextlib.redirect_stderr(
        err
    ):
        status = bench.main(
            ["--variants", "a", "--only", programs, "--against", "HEAD", "--detect", "50"]
            + list(options)
            + ["--results", results, *SHORT_SCHEDULE]
        )
    test.assertIn(status, (0, 1), err.getvalue())
    return results_folder(results)


@full_tier("rounds of a real A/B run for half a minute")
class DetectTest(unittest.TestCase):
    """--detect on the bench's smallest program against itself, the other
    side's build stood in for by the programs already built: what is
    checked is how the run goes, round after round, not what it finds."""

    def test_rounds_run_in_pairs_and_stop_at_a_look_the_plan_or_the_time(self):
        folder = detect_against_itself(self, "kurabe-double-a", "--max-minutes", "0.5")
        with open(os.path.join(folder, "detection.json"), encoding="utf-8") as source:
            detected = json.load(source)
        rounds, looks = detected["rounds"], detected["looks"]
        schedule = paired.Schedule(tuple(detected["planned_looks"]), detected["level"])
        self.assertEqual(
            [look["rounds"] for look in looks],
            [
                look
                for look in schedule.looks
                if look <= rounds and look < detected["planned_rounds"]
            ],
        )
        previous = 0
        for look in looks:
            self.assertAlmostEqual(look["level"], schedule.level_at(look["rounds"], previous))
            previous = look["rounds"]
        with open(os.path.join(folder, "comparison.json"), encoding="utf-8") as source:
            verdicts = [
                entry["verdict"]
                for entry in json.load(source)["cells"]
                if entry["ratio"] is not None
            ]
        self.assertTrue(set(verdicts) <= set(paired.VERDICTS))
        stopped = detected["stopped"]
        if stopped == "every cell decided":
            self.assertEqual(rounds, looks[-1]["rounds"])
            self.assertNotIn(paired.UNDECIDED, verdicts)
        elif stopped == "the planned rounds":
            self.assertEqual(rounds, detected["planned_rounds"])
        else:
            self.assertEqual(stopped, "the time limit")
        self.assertLessEqual(sum(look["level"] for look in looks), detected["level"])
        # Every round: the two sides one after the other, as one pair.
        rows = read_results_csv(folder)
        self.assertEqual({int(row["run"]) for row in rows}, set(range(1, rounds + 1)))
        self.assertEqual({row["pair"] for row in rows}, {"1"})
        orders = [
            value.split() for key, value in read_info(folder) if key.startswith("order of run ")
        ]
        self.assertEqual(len(orders), rounds)
        for number, order in enumerate(orders, start=1):
            first = sides.parse(order[0]).side
            self.assertEqual(
                {row["pair_order"] for row in rows if row["run"] == str(number)},
                {"AB" if first == "against" else "BA"},
            )


@full_tier("a calibration and rounds of a real A/B run")
class PlannedLayoutsTest(unittest.TestCase):
    """--detect without --layouts: as many layouts as the machine's
    calibration calls for, and what it measured layout to add in the
    judgement of every look and of the end."""

    def test_a_calibration_that_saw_layout_move_cells_plans_layouts_and_a_prior(self):
        parent = tempfile.mkdtemp(prefix="kurabe-planned-layouts-test-")
        self.addCleanup(shutil.rmtree, parent, True)
        calibrate_in_two_layouts(
            self, parent, "--runs", "3", "--results", os.path.join(parent, "calibration")
        )
        folder = results_folder(os.path.join(parent, "calibration"))
        with open(os.path.join(folder, calibration.CALIBRATION_JSON), encoding="utf-8") as source:
            document = json.load(source)
        # A machine whose layouts move every cell's time by some 70%: a
        # change of 50% needs every layout a run may have.
        for cell in document["cells"]:
            cell["layout_variance"] = 0.5
        history = os.path.join(parent, "history.sqlite")
        calibration.record(folder, history, document)
        built = []

        def build_layout(what, source, commit, flags, targets):
            # The programs already built stand in for every layout's.
            built.append((commit, flags))
            return BIN_DIR

        with mock.patch.object(against, "build_layout", build_layout):
            folder = detect_against_itself(
                self, "kurabe-double-a", "--history", history, "--max-minutes", "0.1"
            )
        info = dict(read_info(folder))
        self.assertTrue(info["detect layouts"].startswith("8 layouts: the calibration of"))
        self.assertEqual(len(built), 2 * (sides.MAX_LAYOUTS - 1))
        self.assertEqual(
            {row["layout"] for row in read_results_csv(folder)},
            {str(layout) for layout in range(sides.MAX_LAYOUTS)},
        )
        self.assertIn("detect layout prior", info)
        with open(os.path.join(folder, "comparison.txt"), encoding="utf-8") as text:
            self.assertIn(
                "Code layout, as the machine's calibration measured it in %d cells"
                % len(document["cells"]),
                text.read(),
            )


class PinnedTest(unittest.TestCase):
    def test_a_pinned_program_runs_on_its_cpu_alone_from_the_start(self):
        folder = tempfile.mkdtemp(prefix="kurabe-pinned-test-")
        self.addCleanup(shutil.rmtree, folder, True)
        cpus = sorted(os.sched_getaffinity(0))
        command = [sys.executable, "-c", "import os; print(sorted(os.sched_getaffinity(0)))"]
        for cpu, expected in ((None, cpus), (cpus[-1], [cpus[-1]])):
            with self.subTest(cpu=cpu):
                stdout = os.path.join(folder, "out.txt")
                status = program_run.follow(
                    program_run.pinned(command, cpu),
                    stdout,
                    os.path.join(folder, "err.txt"),
                    lambda _: None,
                    lambda: None,
                    lambda: "",
                )
                self.assertEqual(status, 0)
                with open(stdout, encoding="utf-8") as printed:
                    self.assertEqual(printed.read().strip(), str(expected))


@full_tier("rounds of a real A/B run, its pairs at once")
class DuetTest(unittest.TestCase):
    """--detect --duet: each round's pair runs its two sides at the same
    time, one on each CPU, which side on which drawn per pair."""

    def test_each_pair_runs_its_sides_at_once_on_cpus_of_their_own(self):
        folder = detect_against_itself(
            self, "kurabe-double-a,kurabe-small-a", "--duet", "--max-minutes", "0.2"
        )
        rows = read_results_csv(folder)
        rounds = {row["run"] for row in rows}
        self.assertTrue(rounds)
        cpus = sorted(os.sched_getaffinity(0))[:2]
        for number in rounds:
            mine = [row for row in rows if row["run"] == number]
            self.assertEqual({row["pair_order"] for row in mine}, {sides.DUET})
            # Each program's two sides make a pair of the round, each pair
            # on both CPUs, one side on each.
            by_program = {}
            for row in mine:
                by_program.setdefault(row["program"], set()).add(
                    (row["pair"], row["side"], row["cpu"])
                )
            self.assertEqual(set(by_program), {"kurabe-double-a", "kurabe-small-a"})
            self.assertEqual(
                len({pair for entry in by_program.values() for pair, _, _ in entry}), 2
            )
            for program, placed in by_program.items():
                self.assertEqual(len({pair for pair, _, _ in placed}), 1, program)
                self.assertEqual(sorted(side for _, side, _ in placed), ["against", "working"])
                self.assertEqual(sorted(int(cpu) for _, _, cpu in placed), cpus)
        with open(os.path.join(folder, "results.json"), encoding="utf-8") as source:
            document = json.load(source)
        runs = document["program_runs"]
        facts = document["context"]["facts"]
        self.assertEqual((facts["duet"], facts["duet_cpus"]), (True, cpus))
        self.assertEqual(facts["rounds_completed"], len(rounds))
        # The machine is measured around the pair, once for both.
        for number in rounds:
            for program in ("kurabe-double-a", "kurabe-small-a"):
                seconds = {
                    entry["seconds"]
                    for entry in runs
                    if entry["run"] == int(number) and sides.built_name(entry["program"]) == program
                }
                self.assertEqual(len(seconds), 1)
        info = dict(read_info(folder))
        self.assertIn("duet", info)
        with open(os.path.join(folder, "comparison.json"), encoding="utf-8") as source:
            verdicts = {entry["verdict"] for entry in json.load(source)["cells"] if entry["ratio"]}
        self.assertTrue(verdicts <= set(paired.VERDICTS))


if __name__ == "__main__":
    unittest.main()
