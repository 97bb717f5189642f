"""A lab run with --repeat: one counted batch per cell a round, the rounds
one after the other, each round's first batch of a cell a warm-up that is
not counted; what a cell says in one round is merged with the others
without losing a failure."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from tests.runner import (
    LAB_SMALL_SCHEDULE,
    program_path,
    read_info,
    read_results_csv,
    results_folder,
    run_lab,
)

from kurabe.data import labrounds, results


def printed(status, times=()):
    """A cell as a lab program prints it in one round: its batches' times,
    warm-up first."""
    made = results.Cell(
        "kurabe-lab-a",
        "A",
        "double",
        8,
        "std::sort",
        100,
        1000,
        algorithm_id="std_sort",
        pattern="random",
        status=status,
    )
    made.runs = list(enumerate(times, start=1)) or [(1, None)]
    return made


class LabRoundsTest(unittest.TestCase):
    def test_rounds_merge_into_one_cell(self):
        ok_1, ok_2, ok_3 = (
            printed("ok", (9.0, 1.0)),
            printed("ok", (9.0, 2.0)),
            printed("ok", (9.0, 3.0)),
        )
        cases = (
            # (the cell in each round, the status kept, its runs)
            ("every round measured", (ok_1, ok_2, ok_3), "ok", [(1, 1.0), (2, 2.0), (3, 3.0)]),
            (
                "skipped, then measured",
                (printed("skipped"), ok_2, ok_3),
                "ok",
                [(2, 2.0), (3, 3.0)],
            ),
            (
                "measured, then skipped",
                (ok_1, printed("skipped"), ok_3),
                "ok",
                [(1, 1.0), (3, 3.0)],
            ),
            # A failure in any round is the cell's outcome.
            ("measured, then failed", (ok_1, printed("failed"), ok_3), "failed", [(2, None)]),
            ("failed first", (printed("failed"), ok_2), "failed", [(1, None)]),
            (
                "out of memory",
                (ok_1, printed("not enough memory")),
                "not enough memory",
                [(2, None)],
            ),
            (
                "crashed in the middle round",
                (ok_1, printed("crashed"), ok_3),
                "crashed",
                [(2, None)],
            ),
            (
                "timed out, then skipped",
                (printed("timed out"), printed("skipped")),
                "timed out",
                [(1, None)],
            ),
            (
                "never applies",
                (printed("not applicable"), printed("not applicable")),
                "not applicable",
                [(1, None)],
            ),
        )
        for name, rounds, status, runs in cases:
            with self.subTest(case=name):
                kept = []
                for run, cell in enumerate(rounds, start=1):
                    copy = printed(
                        cell.status, [value for _, value in cell.runs if value is not None]
                    )
                    kept = labrounds.merge_round(kept, [copy], run)
                self.assertEqual(len(kept), 1)
                self.assertEqual((kept[0].status, kept[0].runs), (status, runs))

    def test_a_repeated_lab_run_counts_one_batch_per_round(self):
        parent = tempfile.mkdtemp(prefix="kurabe-lab-rounds-test-")
        self.addCleanup(shutil.rmtree, parent, True)
        completed = run_lab(
            "--variants", "a", *LAB_SMALL_SCHEDULE, "--repeat", "3", "--results", parent
        )
        self.assertEqual(completed.returncode, 0, completed.stderr)
        folder = results_folder(parent)
        info = dict(read_info(folder))
        self.assertEqual(info["batches"], labrounds.SHUFFLED_NOTE)
        self.assertIn("--repeat 2 ", info["program arguments"])
        self.assertEqual(info["runs completed"], "3 of 3")
        with open(os.path.join(folder, "results.json"), encoding="utf-8") as source:
            machine = {
                entry["run"]: entry["other_cpu"] for entry in json.load(source)["program_runs"]
            }
        self.assertEqual(sorted(machine), [1, 2, 3])
        runs = {}
        for row in read_results_csv(folder):
            if row["status"] == "ok":
                key = (row["element_type"], row["pattern"], row["algorithm_id"], row["count"])
                runs.setdefault(key, []).append(int(row["run"]))
                # Each batch with what the machine did in its own round.
                self.assertAlmostEqual(float(row["other_cpu"]), machine[int(row["run"])], places=3)
        # The cells no round skipped have a batch of each.
        self.assertIn([1, 2, 3], [sorted(numbers) for numbers in runs.values()])
        # At most one counted batch a round: the warm-ups are gone.
        for key, numbers in runs.items():
            self.assertEqual(len(numbers), len(set(numbers)), key)
            self.assertLessEqual(set(numbers), {1, 2, 3})

        # Each round ran its cells in an order shuffled by a seed drawn from
        # the recorded shuffle seed; the results keep the planned order.
        shuffle_seed = int(info["shuffle seed"])
        planned = list(
            dict.fromkeys(
                (row["element_type"], row["pattern"], row["algorithm_id"], row["count"])
                for row in read_results_csv(folder)
            )
        )
        orders = []
        for run in (1, 2, 3):
            seed = labrounds.order_seed(shuffle_seed, run)
            self.assertEqual(info["cell order seed of run %d" % run], str(seed))
            with open(
                os.path.join(folder, "reports", "kurabe-lab-a.run%d.json" % run), encoding="utf-8"
            ) as source:
                document = json.load(source)
            self.assertEqual(document["context"]["order_seed"], seed)
            positions = [cell["position"] for cell in document["cells"]]
            self.assertEqual(sorted(positions), list(range(len(planned))))
            self.assertNotEqual(positions, sorted(positions))
            by_position = sorted(document["cells"], key=lambda cell: cell["position"])
            self.assertEqual(
                [
                    (
                        cell["element_type"],
                        cell["pattern"],
                        cell["algorithm_id"],
                        str(cell["count"]),
                    )
                    for cell in by_position
                ],
                planned,
            )
            orders.append(positions)
            # The seed gives the same order again.
            again = subprocess.run(
                [
                    program_path("kurabe-lab-a"),
                    *LAB_SMALL_SCHEDULE,
                    "--format",
                    "json",
                    "--order-seed",
                    str(seed),
                ],
                capture_output=True,
                timeout=120,
            )
            self.assertIn(again.returncode, (0, 1), again.stderr)
            self.assertEqual(
                [cell["position"] for cell in json.loads(again.stdout)["cells"]], positions
            )
        self.assertNotEqual(orders[0], orders[1])


if __name__ == "__main__":
    unittest.main()
