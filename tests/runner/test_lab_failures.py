"""How a lab run ends when a cell fails or is skipped, a lab program is
missing or not in the manifest, or the user presses Ctrl-C: the cell shows
in the CSV and the heat map, a failure in the summary and the exit status,
and what was gathered stays."""

import json
import os
import shutil
import sys
import tempfile
import textwrap
import time
import unittest

from tests.runner import (lab_command, press_ctrl_c, program_path, read_info, read_results_csv,
                          results_folder, run_lab, runner_env, started_runner)
from tests.runner.test_lab_run import heat_map

from kurabe import variants

PROGRAM = "kurabe-lab-a"
SCHEDULE = ["--variants", "a", "--types", "double", "--patterns", "random,equal",
            "--sizes", "10,100,1e3", "--heatmap-size", "1e3"]
# The cell the stand-in program gives another outcome: a stable sort.
PLANTED = ("double", "merge_sort", "equal", 1000)

# Stands in for the lab program: runs the real one and gives one cell
# another outcome, the way the program itself writes such a cell: no time,
# its status, check and note, and exit status 1 for a failed check.
PLANTING_PROGRAM = textwrap.dedent("""\
    #!{python}
    import json, subprocess, sys
    real = subprocess.run([{real!r}] + sys.argv[1:], capture_output=True)
    planted, status, check, note = {planted!r}, {status!r}, {check!r}, {note!r}
    lines = real.stdout.decode("utf-8").split("\\n")
    for number, line in enumerate(lines):
        text = line.strip().rstrip(",")
        if not text.startswith('{{"program"'):
            continue
        row = json.loads(text)
        if (row["element_type"], row["algorithm_id"], row["pattern"], row["count"]) == planted:
            for name in ("us_per_sort", "us_per_sort_min", "us_per_sort_max",
                         "us_per_sort_iqr_percent", "ns_per_element"):
                row[name] = None
            row.update(us_per_sort_runs=[], status=status, check=check, note=note)
            lines[number] = line.replace(text, json.dumps(row, ensure_ascii=False))
    sys.stdout.write("\\n".join(lines))
    said = " %s %s %s %d: ok\\n" % planted
    sys.stderr.write(real.stderr.decode("utf-8").replace(said, said[:-3] + status + "\\n"))
    sys.exit(1 if status == "failed" else real.returncode)
    """)

# (status planted, check, note, what the heat map cell says, the failure
# line; None where the cell is no failure)
PLANTED_CASES = (
    ("failed", "not stable", "", "failed",
     "kurabe-lab-a: マージ SORT failed its checks (not stable) in 1 cell: double equal, "
     "1,000 elements"),
    ("not enough memory", "", "", "no memory",
     "kurabe-lab-a: マージ SORT ran out of memory in 1 cell: double equal, 1,000 elements"),
    ("skipped", "", "projected 2 s per batch over the budget of 1 s", "skipped", None),
)


def printed_cells(path):
    """The rows of a lab program's output that it finished writing, also
    when it was stopped halfway."""
    rows = []
    with open(path, encoding="utf-8") as printed:
        for line in printed:
            text = line.strip().rstrip(",")
            if text.startswith('{"program"') and text.endswith("}"):
                rows.append(json.loads(text))
    return rows


class LabFailureTest(unittest.TestCase):
    def setUp(self):
        self.parent = tempfile.mkdtemp(prefix="kurabe-lab-failure-test-")
        self.addCleanup(shutil.rmtree, self.parent, True)
        self.bin_dir = os.path.join(self.parent, "bin")
        os.mkdir(self.bin_dir)

    def link(self, *names):
        for name in names:
            os.symlink(program_path(name), os.path.join(self.bin_dir, name))

    def test_a_failed_or_skipped_cell_shows_in_the_csv_and_heat_map_a_failure_fails_the_run(
            self):
        self.link("manifest-a.json")
        program = os.path.join(self.bin_dir, PROGRAM)
        for status, check, note, shown, failure in PLANTED_CASES:
            with self.subTest(status=status):
                with open(program, "w", encoding="utf-8") as out:
                    out.write(PLANTING_PROGRAM.format(
                        python=sys.executable, real=program_path(PROGRAM), planted=PLANTED,
                        status=status, check=check, note=note))
                os.chmod(program, 0o755)
                results = tempfile.mkdtemp(dir=self.parent)
                completed = run_lab("--results", results, *SCHEDULE, bin_dir=self.bin_dir)
                self.assertEqual(completed.returncode, 0 if failure is None else 1,
                                 completed.stderr.decode("utf-8", "replace"))
                folder = results_folder(results)

                [row] = [row for row in read_results_csv(folder)
                         if (row["element_type"], row["algorithm_id"], row["pattern"],
                             int(row["count"])) == PLANTED]
                self.assertEqual((row["status"], row["check"], row["note"], row["us_per_sort"]),
                                 (status, check, note, ""))
                _, texts = heat_map(os.path.join(folder, "charts",
                                                 "heatmap-%s-double-8bytes.gp" % PROGRAM))
                self.assertEqual(texts[("マージ SORT", "equal")], shown)
                stdout = completed.stdout.decode("utf-8")
                if failure is None:
                    self.assertNotIn("Failures:", stdout)
                    self.assertIn(("status", "complete"), read_info(folder))
                    continue
                # Said as it happens, and again at the end and in run-info.txt.
                self.assertIn("\n%s: double merge_sort equal, 1,000 elements: %s\n"
                              % (PROGRAM, status), completed.stderr.decode("utf-8"))
                self.assertIn("Failures:\n  %s\n" % failure, stdout)
                self.assertIn("1 failure; the results gathered are in %s" % folder, stdout)
                info = read_info(folder)
                self.assertIn(("failure", failure), info)
                self.assertIn(("status", "failed"), info)

    def test_missing_lab_programs_and_variants_not_built_fail_the_run_and_the_rest_runs(self):
        manifest = os.path.join(self.bin_dir, "manifest-a.json")
        missing = "%s: program not found: %s (did scripts/lab build it?)" % (
            PROGRAM, os.path.join(self.bin_dir, PROGRAM))
        with open(program_path("manifest-a.json"), encoding="utf-8") as source:
            document = json.load(source)
        older = dict(document)
        del older["lab_program"]
        others = [preset.name for preset in variants.read_presets() if preset.name != "a"]
        self.assertTrue(others, "the presets name more variants than A")
        cases = (
            # (manifest of variant A, arguments, failure lines)
            (document, [], [
                "preset %s: not built: no %s (cmake --build --preset %s --target kurabe_lab "
                "writes it)" % (preset, os.path.join(self.bin_dir, "manifest-%s.json" % preset),
                                preset) for preset in others] + [missing]),
            (older, ["--variants", "a"], [
                "preset a: its manifest names no lab program (cmake --build --preset a "
                "--target kurabe_lab rewrites it)"]),
        )
        for written, arguments, failures in cases:
            with self.subTest(arguments=arguments, lab_program="lab_program" in written):
                with open(manifest, "w", encoding="utf-8") as out:
                    json.dump(written, out)
                results = tempfile.mkdtemp(dir=self.parent)
                completed = run_lab("--results", results, *arguments, bin_dir=self.bin_dir)
                self.assertEqual(completed.returncode, 1)
                stdout = completed.stdout.decode("utf-8")
                self.assertIn("Failures:\n%s\n" % "".join("  %s\n" % line for line in failures)
                              .rstrip("\n"), stdout)
                folder = results_folder(results)
                self.assertEqual(read_results_csv(folder), [])
                self.assertEqual([value for key, value in read_info(folder) if key == "failure"],
                                 failures)

    def test_interruption_keeps_what_was_gathered(self):
        # Ctrl-C at a terminal reaches the runner and the program together;
        # a signal to the runner alone must end the program as well.
        for whole_group in (True, False):
            with self.subTest(whole_group=whole_group):
                results = tempfile.mkdtemp(dir=self.parent)
                command = lab_command("--variants", "a", "--types", "double,string",
                                      "--results", results)
                with started_runner(command, runner_env()) as runner:
                    for line in runner.stderr:
                        if b"double, 1,000 elements" in line:
                            break
                    else:
                        self.fail("the lab program never reached 1,000 elements")
                    children = "/proc/%d/task/%d/children" % (runner.pid, runner.pid)
                    with open(children, encoding="ascii") as source:
                        [program_pid] = [int(pid) for pid in source.read().split()]
                    stdout = press_ctrl_c(runner, whole_group)
                self.assertEqual(runner.returncode, 130)
                folder = results_folder(results)
                info = dict(read_info(folder))
                self.assertRegex(info["status"], r"^interrupted \(Ctrl-C\) while kurabe-lab-a "
                                 r"was running after cell [\d,]+/[\d,]+ \(double ")
                self.assertIn("%s; the results gathered so far are in %s" % (info["status"],
                                                                            folder),
                              stdout.decode("utf-8"))
                self.assertEqual(info["programs completed"], "0 of 1")
                # Every cell the program finished is kept, and nothing else.
                printed = printed_cells(os.path.join(folder, "reports", PROGRAM + ".json"))
                self.assertGreater(len(printed), 0)
                self.assertEqual([(row["algorithm_id"], row["pattern"], int(row["count"]))
                                  for row in read_results_csv(folder)],
                                 [(row["algorithm_id"], row["pattern"], row["count"])
                                  for row in printed])
                self.assertIn("Charts: none drawn after the interruption", stdout.decode("utf-8"))
                deadline = time.monotonic() + 10
                while os.path.exists("/proc/%d" % program_pid) and time.monotonic() < deadline:
                    time.sleep(0.1)
                self.assertFalse(os.path.exists("/proc/%d" % program_pid))


if __name__ == "__main__":
    unittest.main()
