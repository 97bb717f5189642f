"""How a run ends when a program is missing, fails or the user presses
Ctrl-C: the results gathered so far stay, the runner says what happened and
exits with a nonzero status."""

import os
import resource
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import textwrap
import unittest

from tests.runner import (SHORT_ROWS, SHORT_SCHEDULE, bench_command, press_ctrl_c, program_path,
                          read_info, read_results_csv, results_folder, run_bench, runner_env,
                          started_runner, variant_a)

from kurabe import variants

# Address space for a run whose first test block must not fit: far more
# than the runner needs, far less than the 171 GB of doubles that
# -m214748 asks for at 10 elements.
ADDRESS_SPACE_LIMIT = 2 * 1024 ** 3


def limit_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE_LIMIT, ADDRESS_SPACE_LIMIT))


# Stands in for a program that is still busy when Ctrl-C comes: it prints
# the header and its first row the way the programs do, then waits.
BUSY_PROGRAM = textwrap.dedent("""\
    #!{python}
    import os, signal, sys, time
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    with open({pid_file!r}, "w") as out:
        out.write(str(os.getpid()))
    sys.stderr.buffer.write("\\ndouble (8bytes) の SORT テスト\\n個数        10, 処理回数     10000\\n"
                            .encode("cp932"))
    sys.stderr.flush()
    time.sleep(600)
    """)


def history_rows(path):
    connection = sqlite3.connect(path)
    try:
        return connection.execute("SELECT status, interrupted, folder FROM runs").fetchall()
    finally:
        connection.close()


class FailureTest(unittest.TestCase):
    def setUp(self):
        self.parent = tempfile.mkdtemp(prefix="kurabe-failure-test-")
        self.addCleanup(shutil.rmtree, self.parent, True)
        self.bin_dir = os.path.join(self.parent, "bin")
        os.mkdir(self.bin_dir)
        self.results = os.path.join(self.parent, "results")
        # The runner learns the programs from variant A's manifest; the
        # other variants' manifests are not here.
        for name in ("kurabe-double-a", "manifest-a.json"):
            os.symlink(program_path(name), os.path.join(self.bin_dir, name))

    def test_missing_program_is_named_and_the_others_still_run(self):
        completed = run_bench("--only", "kurabe-small-a,kurabe-double-a", "--results",
                              self.results, *SHORT_SCHEDULE, bin_dir=self.bin_dir)
        self.assertEqual(completed.returncode, 1)
        missing = "program not found: %s" % os.path.join(self.bin_dir, "kurabe-small-a")
        self.assertIn(missing, completed.stderr.decode("utf-8"))
        stdout = completed.stdout.decode("utf-8")
        self.assertIn("Failures:\n  kurabe-small-a: " + missing, stdout)
        folder = results_folder(self.results)
        self.assertIn("Results: %s" % folder, stdout)
        self.assertEqual({row["program"] for row in read_results_csv(folder)}, {"kurabe-double-a"})
        info = read_info(folder)
        self.assertIn(("status", "failed"), info)
        self.assertEqual([value for key, value in info if key == "failure"],
                         [line[len("  "):] for line in stdout.split("\n")
                          if line.startswith("  kurabe-small-a: " + missing)])

    def test_default_run_names_the_variants_not_built_and_runs_the_others(self):
        completed = run_bench("--results", self.results, *SHORT_SCHEDULE, bin_dir=self.bin_dir)
        self.assertEqual(completed.returncode, 1)
        stdout = completed.stdout.decode("utf-8")
        folder = results_folder(self.results)
        unbuilt = [preset.name for preset in variants.read_presets() if preset.name != "a"]
        self.assertTrue(unbuilt, "the presets name more variants than A")
        info = read_info(folder)
        for preset in unbuilt:
            manifest = variants.manifest_path(self.bin_dir, preset)
            with self.subTest(preset=preset):
                self.assertIn("  preset %s: not built: no %s" % (preset, manifest), stdout)
                self.assertIn(("preset %s" % preset,
                               "not built: no %s (cmake --build --preset %s --target "
                               "kurabe_programs writes it)" % (manifest, preset)), info)
        # Variant A's programs all had their turn: the one present ran.
        names = [program.name for program in variant_a().programs]
        self.assertIn("[%d/%d] kurabe-double-a: done" % (names.index("kurabe-double-a") + 1,
                                                         len(names)),
                      completed.stderr.decode("utf-8"))
        self.assertEqual({row["program"] for row in read_results_csv(folder)}, {"kurabe-double-a"})

    def test_program_failures_are_reported_with_where_they_happened(self):
        cases = (
            # (switches, what the runner says, what the program said on stderr)
            (["-m214748"],
             'ran out of memory ("not enough memory.", exit status 1) at row 1/%d '
             "(10 elements x 2,147,480,000)" % SHORT_ROWS,
             "個数        10, 処理回数 2147480000"),
            (["-m300000"],
             'exited with status 2 ("multiplier out of range.") before its first row',
             "multiplier out of range."),
        )
        for switches, message, logged in cases:
            with self.subTest(switches=switches):
                results = tempfile.mkdtemp(dir=self.parent)
                completed = run_bench("--only", "kurabe-double-a", "--results", results,
                                      *(SHORT_SCHEDULE + switches), bin_dir=self.bin_dir,
                                      preexec_fn=limit_address_space)
                self.assertEqual(completed.returncode, 1)
                self.assertIn("kurabe-double-a: " + message, completed.stdout.decode("utf-8"))
                folder = results_folder(results)
                self.assertEqual(read_results_csv(folder), [])
                self.assertIn(("failure", "kurabe-double-a: " + message), read_info(folder))
                # What the program printed before it ended is kept.
                with open(os.path.join(folder, "reports", "kurabe-double-a.stderr.txt"),
                          encoding="utf-8") as log:
                    self.assertIn(logged, log.read())

    def test_interruption_keeps_what_was_gathered(self):
        pid_file = os.path.join(self.parent, "busy.pid")
        busy = os.path.join(self.bin_dir, "kurabe-small-a")
        with open(busy, "w", encoding="utf-8") as out:
            out.write(BUSY_PROGRAM.format(python=sys.executable, pid_file=pid_file))
        os.chmod(busy, 0o755)
        # Ctrl-C at a terminal reaches the runner and the program together;
        # a signal to the runner alone must end the program as well.
        for whole_group in (True, False):
            with self.subTest(whole_group=whole_group):
                results = tempfile.mkdtemp(dir=self.parent)
                command = bench_command("--only", "kurabe-double-a,kurabe-small-a", "--results",
                                        results, *SHORT_SCHEDULE)
                with started_runner(command, runner_env(self.bin_dir)) as runner:
                    for line in runner.stderr:
                        if line.startswith(b"[2/2] kurabe-small-a  row 1/"):
                            break
                    else:
                        self.fail("the busy program never showed its first row")
                    stdout = press_ctrl_c(runner, whole_group)
                self.assertEqual(runner.returncode, 130)
                folder = results_folder(results)
                what = ("interrupted (Ctrl-C) while kurabe-small-a was running at row 1/%d "
                        "(10 elements x 10,000)" % SHORT_ROWS)
                self.assertIn("%s; the results gathered so far are in %s" % (what, folder),
                              stdout.decode("utf-8"))
                self.assertEqual({row["program"] for row in read_results_csv(folder)},
                                 {"kurabe-double-a"})
                self.assertIn(("status", what), read_info(folder))
                self.assertIn(("runs completed", "0 of 1"), read_info(folder))
                # The history holds it, flagged, and its page says so.
                self.assertEqual(history_rows(os.path.join(results, "history.sqlite")),
                                 [(what, 1, os.path.abspath(folder))])
                with open(os.path.join(folder, "report.html"), encoding="utf-8") as page:
                    self.assertIn('<p class="alert">Status: %s; runs completed 0 of 1.</p>'
                                  % what, page.read())
                # Comparing with it says so, as its one run never finished.
                compared = subprocess.run(
                    [sys.executable, "-m", "kurabe.compare", folder, folder],
                    env=runner_env(self.bin_dir), capture_output=True, check=True)
                self.assertIn("\n  interrupted after 0 of 1 runs\n",
                              compared.stdout.decode("utf-8"))
                with open(pid_file, encoding="utf-8") as source:
                    busy_pid = int(source.read())
                with self.assertRaises(ProcessLookupError):
                    os.kill(busy_pid, 0)


if __name__ == "__main__":
    unittest.main()
