"""How a bench or a lab run ends when a program is missing or not built,
fails, a lab cell fails or is skipped, or the user presses Ctrl-C: the
results gathered so far stay, the runner says what happened and exits with
a nonzero status."""

import json
import os
import resource
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

from tests.runner import (
    SHORT_ROWS,
    SHORT_SCHEDULE,
    bench_command,
    lab_command,
    press_ctrl_c,
    program_path,
    read_info,
    read_results_csv,
    results_folder,
    run_bench,
    run_lab,
    runner_env,
    started_runner,
    variant_a,
)
from tests.runner.test_runs import heat_map
from tests.runner.tiers import full_tier

from kurabe.data import variants

# Address space for a run whose first test block must not fit: far more
# than the runner needs, far less than the 171 GB of doubles that
# -m214748 asks for at 10 elements.
ADDRESS_SPACE_LIMIT = 2 * 1024**3


def limit_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE_LIMIT, ADDRESS_SPACE_LIMIT))


# Stands in for a report program that is still busy when Ctrl-C comes: it
# prints the header and its first row the way the programs do, then waits.
BUSY_PROGRAM = textwrap.dedent(
    """\
    #!{python}
    import os, signal, sys, time
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    with open({pid_file!r}, "w") as out:
        out.write(str(os.getpid()))
    sys.stderr.buffer.write("\\ndouble (8bytes) の SORT テスト\\n個数        10, 処理回数     10000\\n"
                            .encode("cp932"))
    sys.stderr.flush()
    time.sleep(600)
    """
)

LAB_PROGRAM = "kurabe-lab-a"
LAB_SCHEDULE = [
    "--variants",
    "a",
    "--types",
    "double",
    "--patterns",
    "random,equal",
    "--sizes",
    "10,100,1e3",
    "--heatmap-size",
    "1e3",
]
# The cell the stand-in lab program gives another outcome: a stable sort.
PLANTED = ("double", "merge_sort", "equal", 1000)

# Stands in for the lab program: runs the real one and gives one cell
# another outcome, the way the program itself writes such a cell: no time,
# its status, check and note, and exit status 1 for a failed check.
PLANTING_PROGRAM = textwrap.dedent(
    """\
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
    sys.exit(1 if status in ("failed", "crashed", "timed out") else real.returncode)
    """
)

# (status planted, check, note, what the heat map cell says, the failure
# line; None where the cell is no failure)
PLANTED_CASES = (
    (
        "failed",
        "not stable",
        "",
        "failed",
        "kurabe-lab-a: マージ SORT failed its checks (not stable) in 1 cell: double equal, "
        "1,000 elements",
    ),
    (
        "not enough memory",
        "",
        "",
        "no memory",
        "kurabe-lab-a: マージ SORT ran out of memory in 1 cell: double equal, 1,000 elements",
    ),
    (
        "crashed",
        "",
        "signal 11 (SIGSEGV)",
        "crashed",
        "kurabe-lab-a: マージ SORT crashed in 1 cell: double equal, 1,000 elements "
        "(signal 11 (SIGSEGV))",
    ),
    (
        "timed out",
        "",
        "over the limit of 70 s in a pilot of 1024 elements",
        "timed out",
        "kurabe-lab-a: マージ SORT timed out in 1 cell: double equal, 1,000 elements "
        "(over the limit of 70 s in a pilot of 1024 elements)",
    ),
    ("skipped", "", "projected 2 s per batch over the budget of 1 s", "skipped", None),
)


def history_rows(path):
    connection = sqlite3.connect(path)
    try:
        return connection.execute("SELECT status, interrupted, folder FROM runs").fetchall()
    finally:
        connection.close()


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


def other_presets():
    others = [preset.name for preset in variants.read_presets() if preset.name != "a"]
    assert others, "the presets name more variants than A"
    return others


def not_built(bin_dir, preset, target):
    return "not built: no %s (cmake --build --preset %s --target %s writes it)" % (
        variants.manifest_path(bin_dir, preset),
        preset,
        target,
    )


def missing(bin_dir, program, script):
    return "%s: program not found: %s (did %s build it?)" % (
        program,
        os.path.join(bin_dir, program),
        script,
    )


class FailureTest(unittest.TestCase):
    def setUp(self):
        self.parent = tempfile.mkdtemp(prefix="kurabe-failure-test-")
        self.addCleanup(shutil.rmtree, self.parent, True)
        self.bin_dir = os.path.join(self.parent, "bin")
        os.mkdir(self.bin_dir)
        # The runner learns the programs from variant A's manifest; the
        # other variants' manifests are not here.
        self.manifest = os.path.join(self.bin_dir, "manifest-a.json")
        with open(program_path("manifest-a.json"), encoding="utf-8") as source:
            self.document = json.load(source)
        self.write_manifest(self.document)
        os.symlink(program_path("kurabe-double-a"), os.path.join(self.bin_dir, "kurabe-double-a"))

    def write_manifest(self, document):
        with open(self.manifest, "w", encoding="utf-8") as out:
            json.dump(document, out)

    def missing_and_unbuilt_cases(self):
        """(kind, run, manifest of variant A, arguments, the failure lines,
        the programs in the CSV, the program that ran as its progress says
        it, the presets not built as run-info.txt says them)"""
        bin_dir = self.bin_dir
        others = other_presets()
        older = dict(self.document)
        del older["lab_program"]
        names = [program.name for program in variant_a().programs]
        ran = "[%d/%d] kurabe-double-a: done" % (names.index("kurabe-double-a") + 1, len(names))
        no_lab_program = (
            "its manifest names no lab program (cmake --build --preset a "
            "--target kurabe_lab rewrites it)"
        )
        return (
            (
                "bench",
                run_bench,
                self.document,
                ["--only", "kurabe-small-a,kurabe-double-a"] + SHORT_SCHEDULE,
                [missing(bin_dir, "kurabe-small-a", "scripts/bench")],
                {"kurabe-double-a"},
                "[2/2] kurabe-double-a: done",
                [],
            ),
            # A default run names the variants not built and runs the others;
            # variant A's programs all have their turn.
            (
                "bench",
                run_bench,
                self.document,
                SHORT_SCHEDULE,
                [
                    "preset %s: %s" % (preset, not_built(bin_dir, preset, "kurabe_programs"))
                    for preset in others
                ]
                + [
                    missing(bin_dir, name, "scripts/bench")
                    for name in names
                    if name != "kurabe-double-a"
                ],
                {"kurabe-double-a"},
                ran,
                [
                    ("preset %s" % preset, not_built(bin_dir, preset, "kurabe_programs"))
                    for preset in others
                ],
            ),
            (
                "lab",
                run_lab,
                self.document,
                [],
                [
                    "preset %s: %s" % (preset, not_built(bin_dir, preset, "kurabe_lab"))
                    for preset in others
                ]
                + [missing(bin_dir, LAB_PROGRAM, "scripts/lab")],
                set(),
                None,
                [
                    ("preset %s" % preset, not_built(bin_dir, preset, "kurabe_lab"))
                    for preset in others
                ],
            ),
            (
                "lab",
                run_lab,
                older,
                ["--variants", "a"],
                ["preset a: " + no_lab_program],
                set(),
                None,
                [("preset a", no_lab_program)],
            ),
        )

    @full_tier("long real runs")
    def test_missing_programs_and_variants_not_built_fail_the_run_and_the_rest_runs(self):
        for (
            kind,
            run,
            manifest,
            given,
            failures,
            programs,
            ran,
            unbuilt,
        ) in self.missing_and_unbuilt_cases():
            with self.subTest(kind=kind, arguments=given):
                self.write_manifest(manifest)
                results = tempfile.mkdtemp(dir=self.parent)
                completed = run("--results", results, *given, bin_dir=self.bin_dir)
                self.assertEqual(completed.returncode, 1)
                stdout, stderr = (
                    completed.stdout.decode("utf-8"),
                    completed.stderr.decode("utf-8"),
                )
                # Said before the first program runs, and again at the end.
                for line in failures:
                    self.assertIn(line + "\n", stderr)
                self.assertIn(
                    "Failures:\n%s" % "".join("  %s\n" % line for line in failures), stdout
                )
                folder = results_folder(results)
                self.assertIn("Results: %s" % folder, stdout)
                self.assertEqual({row["program"] for row in read_results_csv(folder)}, programs)
                if ran:
                    self.assertIn(ran, stderr)
                info = read_info(folder)
                self.assertIn(("status", "failed"), info)
                self.assertEqual([value for key, value in info if key == "failure"], failures)
                for entry in unbuilt:
                    self.assertIn(entry, info)

    def test_program_failures_are_reported_with_where_they_happened(self):
        cases = (
            # (switches, what the runner says, what the program said on stderr)
            (
                ["-m214748"],
                'ran out of memory ("not enough memory.", exit status 1) at row 1/%d '
                "(10 elements x 2,147,480,000)" % SHORT_ROWS,
                "個数        10, 処理回数 2147480000",
            ),
            (
                ["-m300000"],
                'exited with status 2 ("multiplier out of range.") before its first row',
                "multiplier out of range.",
            ),
        )
        for switches, message, logged in cases:
            with self.subTest(switches=switches):
                results = tempfile.mkdtemp(dir=self.parent)
                completed = run_bench(
                    "--only",
                    "kurabe-double-a",
                    "--results",
                    results,
                    *(SHORT_SCHEDULE + switches),
                    bin_dir=self.bin_dir,
                    preexec_fn=limit_address_space,
                )
                self.assertEqual(completed.returncode, 1)
                self.assertIn("kurabe-double-a: " + message, completed.stdout.decode("utf-8"))
                folder = results_folder(results)
                self.assertEqual(read_results_csv(folder), [])
                self.assertIn(("failure", "kurabe-double-a: " + message), read_info(folder))
                # What the program printed before it ended is kept.
                with open(
                    os.path.join(folder, "reports", "kurabe-double-a.stderr.txt"), encoding="utf-8"
                ) as log:
                    self.assertIn(logged, log.read())

    @full_tier("a lab run per planted outcome")
    def test_a_failed_or_skipped_lab_cell_shows_in_the_csv_and_heat_map_a_failure_fails_the_run(
        self,
    ):
        program = os.path.join(self.bin_dir, LAB_PROGRAM)
        for status, check, note, shown, failure in PLANTED_CASES:
            with self.subTest(status=status):
                with open(program, "w", encoding="utf-8") as out:
                    out.write(
                        PLANTING_PROGRAM.format(
                            python=sys.executable,
                            real=program_path(LAB_PROGRAM),
                            planted=PLANTED,
                            status=status,
                            check=check,
                            note=note,
                        )
                    )
                os.chmod(program, 0o755)
                results = tempfile.mkdtemp(dir=self.parent)
                completed = run_lab("--results", results, *LAB_SCHEDULE, bin_dir=self.bin_dir)
                self.assertEqual(
                    completed.returncode,
                    0 if failure is None else 1,
                    completed.stderr.decode("utf-8", "replace"),
                )
                folder = results_folder(results)

                [row] = [
                    row
                    for row in read_results_csv(folder)
                    if (row["element_type"], row["algorithm_id"], row["pattern"], int(row["count"]))
                    == PLANTED
                ]
                self.assertEqual(
                    (row["status"], row["check"], row["note"], row["us_per_sort"]),
                    (status, check, note, ""),
                )
                _, texts = heat_map(
                    os.path.join(folder, "charts", "heatmap-%s-double-8bytes.gp" % LAB_PROGRAM)
                )
                self.assertEqual(texts[("マージ SORT", "equal")], shown)
                # The page draws its heat maps at the count the record keeps
                # as a number.
                with open(os.path.join(folder, "results.json"), encoding="utf-8") as source:
                    self.assertEqual(json.load(source)["context"]["heat_map_size"], 1000)
                stdout = completed.stdout.decode("utf-8")
                if failure is None:
                    self.assertNotIn("Failures:", stdout)
                    self.assertIn(("status", "complete"), read_info(folder))
                    continue
                # Said as it happens, and again at the end and in run-info.txt.
                self.assertIn(
                    "\n%s: double merge_sort equal, 1,000 elements: %s\n" % (LAB_PROGRAM, status),
                    completed.stderr.decode("utf-8"),
                )
                self.assertIn("Failures:\n  %s\n" % failure, stdout)
                self.assertIn("1 failure; the results gathered are in %s" % folder, stdout)
                info = read_info(folder)
                self.assertIn(("failure", failure), info)
                self.assertIn(("status", "failed"), info)

    def interrupted_cases(self):
        """(kind, command, environment, the line of standard error after
        which Ctrl-C comes, how the program's process id is had, the status
        as a pattern, the entry of what was completed, what report.html and
        compare say of the interruption)"""
        pid_file = os.path.join(self.parent, "busy.pid")
        busy = os.path.join(self.bin_dir, "kurabe-small-a")
        with open(busy, "w", encoding="utf-8") as out:
            out.write(BUSY_PROGRAM.format(python=sys.executable, pid_file=pid_file))
        os.chmod(busy, 0o755)

        def busy_pid(runner):
            with open(pid_file, encoding="utf-8") as source:
                return int(source.read())

        def lab_pid(runner):
            children = "/proc/%d/task/%d/children" % (runner.pid, runner.pid)
            with open(children, encoding="ascii") as source:
                [pid] = [int(pid) for pid in source.read().split()]
            return pid

        return (
            (
                "bench",
                lambda results: bench_command(
                    "--only",
                    "kurabe-double-a,kurabe-small-a",
                    "--results",
                    results,
                    *SHORT_SCHEDULE,
                ),
                runner_env(self.bin_dir),
                lambda line: line.startswith(b"[2/2] kurabe-small-a  row 1/"),
                busy_pid,
                r"^interrupted \(Ctrl-C\) while kurabe-small-a was running at row 1/%d "
                r"\(10 elements x 10,000\)$" % SHORT_ROWS,
                ("runs completed", "0 of 1"),
                "; runs completed 0 of 1",
                "interrupted after 0 of 1 runs",
            ),
            (
                "lab",
                lambda results: lab_command(
                    "--variants", "a", "--types", "double,string", "--results", results
                ),
                runner_env(),
                lambda line: b"double, 1,000 elements" in line,
                lab_pid,
                r"^interrupted \(Ctrl-C\) while kurabe-lab-a was running after cell "
                r"[\d,]+/[\d,]+ \(double ",
                ("programs completed", "0 of 1"),
                "",
                "interrupted",
            ),
        )

    @full_tier("long real runs")
    def test_interruption_keeps_what_was_gathered(self):
        for (
            kind,
            command,
            env,
            reached,
            program_pid,
            status,
            completed_entry,
            alert,
            compared_says,
        ) in self.interrupted_cases():
            # Ctrl-C at a terminal reaches the runner and the program together;
            # a signal to the runner alone must end the program as well.
            for whole_group in (True, False):
                with self.subTest(kind=kind, whole_group=whole_group):
                    results = tempfile.mkdtemp(dir=self.parent)
                    with started_runner(command(results), env) as runner:
                        for line in runner.stderr:
                            if reached(line):
                                break
                        else:
                            self.fail("the program never reached the point of the test")
                        pid = program_pid(runner)
                        stdout = press_ctrl_c(runner, whole_group).decode("utf-8")
                    self.assertEqual(runner.returncode, 130)
                    folder = results_folder(results)
                    info = read_info(folder)
                    what = dict(info)["status"]
                    self.assertRegex(what, status)
                    self.assertIn(
                        "%s; the results gathered so far are in %s" % (what, folder), stdout
                    )
                    self.assertIn(completed_entry, info)
                    self.assertIn("Charts: none drawn after the interruption", stdout)
                    # What the programs gathered is kept, and nothing else.
                    rows = read_results_csv(folder)
                    if kind == "bench":
                        self.assertEqual({row["program"] for row in rows}, {"kurabe-double-a"})
                    else:
                        printed = printed_cells(
                            os.path.join(folder, "reports", LAB_PROGRAM + ".json")
                        )
                        self.assertGreater(len(printed), 0)
                        self.assertEqual(
                            [
                                (row["algorithm_id"], row["pattern"], int(row["count"]))
                                for row in rows
                            ],
                            [
                                (row["algorithm_id"], row["pattern"], row["count"])
                                for row in printed
                            ],
                        )
                    # The history holds it, flagged, and its page says so.
                    self.assertEqual(
                        history_rows(os.path.join(results, "history.sqlite")),
                        [(what, 1, os.path.abspath(folder))],
                    )
                    with open(os.path.join(folder, "report.html"), encoding="utf-8") as page:
                        self.assertIn(
                            '<p class="alert">Status: %s%s.</p>' % (what, alert), page.read()
                        )
                    # Comparing with it says so, as it never finished.
                    compared = subprocess.run(
                        [sys.executable, "-m", "kurabe.cli.compare", folder, folder],
                        env=env,
                        capture_output=True,
                        check=True,
                    )
                    self.assertIn("\n  %s\n" % compared_says, compared.stdout.decode("utf-8"))
                    deadline = time.monotonic() + 10
                    while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
                        time.sleep(0.1)
                    self.assertFalse(os.path.exists("/proc/%d" % pid))


if __name__ == "__main__":
    unittest.main()
