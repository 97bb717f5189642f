"""What a run was built from: the commit of kurabe and whether the tree had
changes, a user's sort file by its content, the compiler and library
versions of each variant; from the run-info entries to the run's context,
into the history, through a merge, and into a history of the version
before, filled from the contexts of the runs it holds."""

import hashlib
import json
import os
import sqlite3
import subprocess
import unittest

from tests.runner import REPO_ROOT
from tests.runner.test_history import STEADY, Workspace, cell, rows, run_history, write_folder

from kurabe.data import history_changes, history_store, revision, runfolder, runinfo, variants

COMMIT = "0123456789abcdef0123456789abcdef01234567"


def toolchain_entries(build_dir):
    variant = variants.Variant(
        "A",
        variants.Preset("a", "a"),
        build_dir,
        variants.Compiler("GCC", "12.2.0", "g++-12"),
        variants.Library("libstdc++", "12 (20220819)"),
        "GCC 12 / libstdc++",
        (),
        (),
    )
    return runinfo.variant_info(variant, [])


def with_revision(folder, entries):
    """The folder, its context holding the fields of run-info entries."""
    path = os.path.join(folder, runfolder.RESULTS_JSON)
    with open(path, encoding="utf-8") as source:
        document = json.load(source)
    fields = runinfo.context(entries)
    for name, entry in fields.pop("variants", {}).items():
        document["context"]["variants"].setdefault(name, {}).update(entry)
    fields.pop("failures")
    document["context"].update(fields)
    with open(path, "w", encoding="utf-8") as out:
        json.dump(document, out, ensure_ascii=False)
    return folder


class RevisionTest(unittest.TestCase):
    def setUp(self):
        self.space = Workspace(self)
        self.header = self.space.path("my_sort.hpp")
        with open(self.header, "w", encoding="utf-8") as out:
            out.write("// my sort\n")
        self.entries = (
            [(revision.COMMIT, COMMIT), (revision.CHANGES, revision.YES)]
            + toolchain_entries(self.space.parent)
            + revision.sort_entries([variants.UserSort(self.header, "my_sort", False)])
        )

    def expected(self):
        found = revision.of_context(runinfo.context(self.entries))
        self.assertEqual(found.label, COMMIT[: revision.SHORT] + "-dirty")
        self.assertEqual(
            found.sort_files,
            (
                revision.SortFile(
                    "my_sort", self.header, hashlib.sha256(b"// my sort\n").hexdigest()
                ),
            ),
        )
        self.assertEqual(
            [
                (
                    entry.compiler_id,
                    entry.compiler_version,
                    entry.library_name,
                    entry.library_version,
                )
                for entry in found.toolchains
            ],
            [("GCC", "12.2.0", "libstdc++", "12 (20220819)")],
        )
        return found

    def test_the_working_tree_names_its_commit(self):
        head = subprocess.run(
            ["git", "-C", REPO_ROOT, "rev-parse", "HEAD"],
            capture_output=True,
            text=True,
            check=True,
        ).stdout.strip()
        entries = dict(revision.entries())
        self.assertEqual(entries[revision.COMMIT], head)
        self.assertIn(entries[revision.CHANGES], (revision.YES, revision.NO))

    def test_a_run_keeps_its_revision_in_the_history_and_through_a_merge(self):
        expected = self.expected()
        folder = with_revision(
            write_folder(
                self.space.parent,
                "run",
                [cell("kurabe-lab-a", "my_sort", 100, STEADY, "random")],
                "2026-01-05T10:00:00+00:00",
                kind="lab",
            ),
            self.entries,
        )
        older = write_folder(
            self.space.parent,
            "older",
            [cell("kurabe-double-a", "std::sort", 100, STEADY)],
            "2026-01-04T10:00:00+00:00",
        )
        history_changes.record(older, self.space.database)
        history_changes.record(folder, self.space.database)
        merged = self.space.path("merged.sqlite")
        self.assertEqual(run_history("--history", merged, "merge", self.space.database)[0], 0)
        for path in (self.space.database, merged):
            with self.subTest(history=path):
                with history_store.History(path, create=False) as history:
                    found = history.revisions()
                self.assertEqual(found[1], revision.Revision(None, None))
                self.assertEqual(found[2], expected)

    def test_a_history_of_the_version_before_gets_the_revisions_of_its_runs(self):
        expected = self.expected()
        folder = with_revision(
            write_folder(
                self.space.parent,
                "run",
                [cell("kurabe-double-a", "std::sort", 100, STEADY)],
                "2026-01-05T10:00:00+00:00",
            ),
            self.entries,
        )
        history_changes.record(folder, self.space.database)
        connection = sqlite3.connect(self.space.database)
        for table in ("run_sort_files", "run_toolchains", "run_revisions"):
            connection.execute("DROP TABLE %s" % table)
        connection.execute("ALTER TABLE calibration_cells DROP COLUMN layout_variance")
        connection.execute("ALTER TABLE calibrations DROP COLUMN layouts")
        connection.execute("UPDATE meta SET value = '6' WHERE key = 'version'")
        connection.execute("PRAGMA user_version = 6")
        connection.commit()
        connection.close()
        with history_store.History(self.space.database, create=False) as history:
            self.assertEqual(history.revisions(), {1: expected})
        self.assertEqual(
            rows(self.space.database, "PRAGMA user_version"), [(history_store.SCHEMA_VERSION,)]
        )


if __name__ == "__main__":
    unittest.main()
