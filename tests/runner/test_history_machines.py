"""Which runs are comparable: a machine is known by its name, CPU, memory
and kernel, and a program's runs by the compiler and library that built
it; changes, report.html and the machines command go by that."""

import json
import os
import unittest

from tests.runner.test_history import AGAIN, STEADY, Workspace, cell, run_history, write_folder

from kurabe.data import history_changes, runfolder
from kurabe.present import htmlreport

KERNEL = "Linux 6.1.0-17-amd64"
COMPILER = "/usr/bin/g++-12 (GCC 12.2.0)"
LIBRARY = "libstdc++ 12 (20220819) (package libstdc++6 12.2.0-14)"


def with_context(folder, kernel=KERNEL, compiler=COMPILER, library=LIBRARY):
    """The folder, its run's context naming a kernel and the toolchain of
    variant A."""
    path = os.path.join(folder, runfolder.RESULTS_JSON)
    with open(path, encoding="utf-8") as source:
        document = json.load(source)
    document["context"]["kernel"] = kernel
    document["context"]["variants"]["A"].update(compiler=compiler, library=library)
    with open(path, "w", encoding="utf-8") as out:
        json.dump(document, out, ensure_ascii=False)
    return folder


def runs_on_one_host(space):
    """Five runs of one host, by day: (folder name, what differs)."""
    newer_compiler = {"compiler": "/usr/bin/g++-12 (GCC 12.3.0)"}
    newer_library = {"library": "libstdc++ 12 (20230508) (package libstdc++6 12.3.0-1)"}
    made = []
    for day, name, differs in (
        (1, "first", {}),
        (2, "new kernel", {"kernel": "Linux 6.5.0"}),
        (3, "new compiler", newer_compiler),
        (4, "as first", {}),
        (5, "new compiler again", newer_compiler),
        (6, "new library", newer_library),
    ):
        folder = write_folder(
            space.parent,
            "day%d" % day,
            [cell("kurabe-double-a", "std::sort", 100, STEADY if day == 1 else AGAIN)],
            "2026-01-%02dT10:00:00+00:00" % day,
        )
        made.append((name, with_context(folder, **differs)))
    return made


class ComparableRunTest(unittest.TestCase):
    def test_changes_and_the_page_set_a_run_against_its_own_kernel_and_toolchain(self):
        space = Workspace(self)
        previous = {}
        for name, folder in runs_on_one_host(space):
            recorded = history_changes.record(folder, space.database)
            entry = recorded.changes[0]
            previous[name] = entry.previous and entry.previous["id"]
        self.assertEqual(
            previous,
            {
                "first": None,
                "new kernel": None,
                "new compiler": None,
                "as first": 1,
                "new compiler again": 3,
                "new library": None,
            },
        )
        status, output, _ = run_history("--history", space.database, "changes", "5")
        self.assertEqual(status, 0)
        self.assertIn("against run 3 (started 2026-01-03T10:00:00+00:00)", output)
        page_path = htmlreport.write(os.path.join(space.parent, "day4"), space.database)
        with open(page_path, encoding="utf-8") as page:
            text = page.read()
        self.assertIn("Against run 1 (2026-01-01T10:00:00+00:00)", text)

    def test_machines_lists_each_identity_with_its_toolchains(self):
        space = Workspace(self)
        for _, folder in runs_on_one_host(space):
            history_changes.record(folder, space.database)
        status, output, _ = run_history("--history", space.database, "machines")
        self.assertEqual(status, 0)
        self.assertEqual(
            output.splitlines(),
            [
                "machine 1: bench-1",
                "  CPU: Test CPU, 2 CPUs, 4.0 GiB memory",
                "  kernel: %s; Debian GNU/Linux 12 (bookworm)" % KERNEL,
                "  runs: 5, started 2026-01-01T10:00:00+00:00 to 2026-01-06T10:00:00+00:00",
                "  variant A: %s, %s (2 runs)" % (COMPILER, LIBRARY),
                "  variant A: /usr/bin/g++-12 (GCC 12.3.0), %s (2 runs)" % LIBRARY,
                "  variant A: %s, libstdc++ 12 (20230508) (package libstdc++6 12.3.0-1) (1 run)"
                % COMPILER,
                "machine 2: bench-1",
                "  CPU: Test CPU, 2 CPUs, 4.0 GiB memory",
                "  kernel: Linux 6.5.0; Debian GNU/Linux 12 (bookworm)",
                "  runs: 1, started 2026-01-02T10:00:00+00:00 to 2026-01-02T10:00:00+00:00",
                "  variant A: %s, %s (1 run)" % (COMPILER, LIBRARY),
            ],
        )


if __name__ == "__main__":
    unittest.main()
