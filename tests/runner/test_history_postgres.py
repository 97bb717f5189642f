"""The history on a real PostgreSQL server of the tests' own, and under
writers that end at once: runs into the server give the rows an SQLite file
gets; merging goes every way and adds a run once; ten imports at once all
arrive; a writer killed in the middle leaves the history as it was; a
server that cannot be used is one line and status 2, and its password
appears nowhere."""

import glob
import os
import re
import signal
import sqlite3
import subprocess
import sys
import unittest
import unittest.mock

import psycopg

from tests.runner import (
    LAB_SCHEDULE,
    SHORT_SCHEDULE,
    bench_command,
    lab_command,
    results_folder,
    runner_env,
)
from tests.runner.postgres_cluster import PASSWORD, Cluster, free_port
from tests.runner.test_history_machines import with_context
from tests.runner.test_history import (
    AGAIN,
    STEADY,
    Workspace,
    cell,
    run_history,
    safety_tables,
    two_runs,
    write_folder,
)
from tests.runner.tiers import full_tier

from kurabe.data import history_address, history_changes, history_store

CLUSTER = Cluster()
TABLES = ("machines", "runs", "program_runs", "cells", "measurements", "safety_outcomes")
# Every column of each table but the moment a run was added.
COLUMNS = {
    "machines": "id, fingerprint, host, cpu, cpus, memory, os",
    "runs": "id, run_key, kind, machine_id, started, started_utc, status, interrupted, "
    "repeat_count, runs_completed, switches, command, folder, context",
    "program_runs": "run_id, program, run, ok, seconds, program_cpu, other_cpu, steal_cpu, "
    "skewed",
    "cells": "id, run_id, program, variant, element_type, element_size, algorithm, "
    "algorithm_id, implementation, pattern, element_count, threads, iterations, "
    "measured_runs, us_median, us_min, us_max, us_q1, us_q3, iqr_pct, ns_per_element",
    "measurements": "cell_id, run, us_per_sort",
    "safety_outcomes": "run_id, variant, build, algorithm_id, safety_case, element_count, "
    "outcome, detail",
}
ORDER = {
    "program_runs": "run_id, program, run",
    "measurements": "cell_id, run",
    "safety_outcomes": "run_id, variant, build, algorithm_id, safety_case, element_count",
}


def setUpModule():
    unittest.addModuleCleanup(CLUSTER.stop)
    CLUSTER.start()


def query(address, statement):
    """Rows of a statement, from an SQLite file or a server."""
    if history_address.is_server(address):
        with psycopg.connect(address) as connection:
            return [tuple(row) for row in connection.execute(statement).fetchall()]
    connection = sqlite3.connect(address)
    try:
        return connection.execute(statement).fetchall()
    finally:
        connection.close()


def snapshot(address):
    return {
        table: query(
            address,
            "SELECT %s FROM %s ORDER BY %s" % (COLUMNS[table], table, ORDER.get(table, "id")),
        )
        for table in TABLES
    }


def run_keys(address):
    return sorted(row[0] for row in query(address, "SELECT run_key FROM runs"))


def history_command(*arguments, env=None):
    """scripts/history as a separate process: (status, stdout, stderr)."""
    completed = subprocess.run(
        [sys.executable, "-m", "kurabe.cli.history"] + list(arguments),
        env=env or runner_env(),
        capture_output=True,
        timeout=300,
    )
    return (
        completed.returncode,
        completed.stdout.decode("utf-8"),
        completed.stderr.decode("utf-8"),
    )


def folder_texts(folder):
    """Every text file a run wrote, by its path."""
    texts = {}
    for path in glob.glob(os.path.join(folder, "**", "*"), recursive=True):
        if os.path.isfile(path) and not path.endswith(".png"):
            with open(path, "rb") as source:
                texts[path] = source.read().decode("utf-8", "replace")
    return texts


def new_server_history():
    return CLUSTER.address(CLUSTER.new_database())


@full_tier("a real PostgreSQL server")
class ServerRunTest(unittest.TestCase):
    def test_bench_and_lab_runs_give_the_rows_an_sqlite_file_gets(self):
        # The bench names the server with --history=, the lab through
        # KURABE_HISTORY, as a CI job would set it.
        for kind, command in (
            ("bench", bench_command("--only", "kurabe-double-a", *SHORT_SCHEDULE)),
            ("lab", lab_command("--variants", "a", *LAB_SCHEDULE)),
        ):
            with self.subTest(kind=kind):
                space = Workspace(self)
                server = new_server_history()
                env = runner_env()
                if kind == "bench":
                    command += ["--history=" + server]
                else:
                    env["KURABE_HISTORY"] = server
                completed = subprocess.run(
                    command + ["--results", space.path("results")],
                    env=env,
                    stdin=subprocess.DEVNULL,
                    capture_output=True,
                    timeout=300,
                )
                output = (completed.stdout + completed.stderr).decode("utf-8")
                self.assertEqual(completed.returncode, 0, output)
                shown = history_address.shown(server)
                self.assertIn("History: run 1 added to %s" % shown, output)
                folder = results_folder(space.path("results"))
                status, said, _ = history_command("--history", space.database, "import", folder)
                self.assertEqual(status, 0, said)
                in_server, in_file = snapshot(server), snapshot(space.database)
                self.assertEqual(in_server, in_file)
                self.assertEqual([row[2] for row in in_server["runs"]], [kind])
                self.assertGreater(len(in_server["measurements"]), 0)
                # The page names the server, and its password nowhere.
                with open(os.path.join(folder, "report.html"), encoding="utf-8") as page:
                    self.assertIn("Run 1 of the history <code>%s</code>" % shown, page.read())
                for path, text in folder_texts(folder).items():
                    self.assertNotIn(PASSWORD, text, path)
                self.assertNotIn(PASSWORD, output)
                self.assertNotIn(PASSWORD, repr(in_server))
                # The history command reads the server through KURABE_HISTORY too.
                env = runner_env()
                env["KURABE_HISTORY"] = server
                status, listed, _ = history_command("list", env=env)
                self.assertEqual(status, 0)
                self.assertIn(os.path.abspath(folder), listed)

    def test_the_password_is_taken_as_libpq_takes_it(self):
        database = CLUSTER.new_database()
        bare = CLUSTER.address(database, password=None)
        space = Workspace(self)
        password_file = space.path("pgpass")
        with open(password_file, "w", encoding="utf-8") as out:
            out.write("127.0.0.1:%d:%s:kurabe:%s\n" % (CLUSTER.port, database, PASSWORD))
        os.chmod(password_file, 0o600)
        folder = write_folder(space.parent, "run", two_runs()[0], "2026-01-05T10:00:00+00:00")
        for source, address, extra in (
            ("address", CLUSTER.address(database), {}),
            ("PGPASSWORD", bare, {"PGPASSWORD": PASSWORD}),
            ("password file", bare, {"PGPASSFILE": password_file}),
            ("password= parameter", bare + "?password=" + PASSWORD, {}),
        ):
            with self.subTest(source=source):
                env = runner_env()
                env.pop("PGPASSWORD", None)
                env.update(extra)
                status, output, error = history_command(
                    "--history", address, "import", folder, env=env
                )
                self.assertEqual((status, error), (0, ""))
                self.assertRegex(output, r"^%s: run 1(\n| was already there)" % re.escape(folder))
        self.assertEqual(len(run_keys(CLUSTER.address(database))), 1)

    def test_safety_tables_give_the_rows_and_changes_an_sqlite_file_gets(self):
        space = Workspace(self)
        server = new_server_history()
        older, newer, _ = safety_tables(space)
        said = {}
        for address in (server, space.database):
            self.assertEqual(history_command("--history", address, "import", older)[0], 0)
            said[address] = history_changes.record(newer, address).lines()[1:]
        self.assertEqual(said[server], said[space.database])
        self.assertIn("1 of 2 outcomes changed", said[server][0])
        in_server = snapshot(server)
        self.assertEqual(in_server, snapshot(space.database))
        self.assertEqual(len(in_server["safety_outcomes"]), 9)
        self.assertEqual({row[2] for row in in_server["runs"]}, {"safety"})


@full_tier("a real PostgreSQL server")
class UnusableServerTest(unittest.TestCase):
    def test_each_gets_one_line_naming_it_and_status_2(self):
        space = Workspace(self)
        foreign = CLUSTER.new_database()
        with CLUSTER.connect(foreign) as connection:
            connection.execute("CREATE TABLE orders (id INTEGER PRIMARY KEY, item TEXT)")
            connection.execute("INSERT INTO orders VALUES (1, 'tea')")
        other = CLUSTER.new_database()
        with CLUSTER.connect(other) as connection:
            connection.execute("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT)")
            connection.execute("INSERT INTO meta VALUES ('schema', 'inventory')")
        newer = new_server_history()
        status, _, error = history_command(
            "--history",
            newer,
            "import",
            write_folder(space.parent, "first", two_runs()[0], "2026-01-05T10:00:00+00:00"),
        )
        self.assertEqual(status, 0, error)
        with psycopg.connect(newer, autocommit=True) as connection:
            connection.execute("UPDATE meta SET value = '99' WHERE key = 'version'")
        closed_port = CLUSTER.address("history_x", port=free_port())
        cases = [
            (
                "wrong password",
                CLUSTER.address(foreign, password="Wrong-" + PASSWORD),
                {},
                'password authentication failed for user "kurabe"',
            ),
            (
                "wrong PGPASSWORD",
                CLUSTER.address(foreign, password=None),
                {"PGPASSWORD": "Wrong-" + PASSWORD},
                "password authentication failed",
            ),
            ("nobody listening", closed_port, {}, "Connection refused"),
            # libpq quotes the piece of the address it cannot read.
            (
                "password libpq cannot read",
                CLUSTER.address(foreign, password=PASSWORD + "%zz"),
                {},
                "invalid percent-encoded token",
            ),
            (
                "tables of another application",
                CLUSTER.address(foreign),
                {},
                "holds the tables of something else, not a kurabe history",
            ),
            ("meta of another application", CLUSTER.address(other), {}, "is not a kurabe history"),
            ("newer schema", newer, {}, "has schema version 99, newer than this kurabe reads"),
        ]
        folder = write_folder(space.parent, "new", two_runs()[1], "2026-01-06T10:00:00+00:00")
        source = space.path("source.sqlite")
        self.assertEqual(history_command("--history", source, "import", folder)[0], 0)
        for case, address, extra, said in cases:
            env = runner_env()
            env.update(extra)
            for command in (["list"], ["import", folder], ["merge", source]):
                with self.subTest(case=case, command=command[0]):
                    status, output, error = history_command("--history", address, *command, env=env)
                    self.assertEqual((status, output), (2, ""))
                    self.assertEqual(error.count("\n"), 1, error)
                    self.assertIn(history_address.shown(address), error)
                    self.assertIn(said, error)
                    self.assertNotIn(PASSWORD, error)
        # Nothing was written to the databases refused.
        self.assertEqual(
            query(
                CLUSTER.address(foreign),
                "SELECT table_name FROM information_schema.tables WHERE table_schema = 'public'",
            ),
            [("orders",)],
        )
        self.assertEqual(query(newer, "SELECT COUNT(*) FROM runs"), [(1,)])

    def test_a_run_keeps_its_folder_and_is_imported_later(self):
        space = Workspace(self)
        refused = CLUSTER.address("postgres", password="Wrong-" + PASSWORD)
        completed = subprocess.run(
            bench_command(
                "--only",
                "kurabe-double-a",
                "--results",
                space.path("results"),
                "--history",
                refused,
                *SHORT_SCHEDULE,
            ),
            env=runner_env(),
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=300,
        )
        output = (completed.stdout + completed.stderr).decode("utf-8")
        self.assertEqual(completed.returncode, 2, output)
        folder = results_folder(space.path("results"))
        errors = [line for line in output.splitlines() if line.startswith("history error:")]
        self.assertEqual(len(errors), 1, output)
        self.assertIn(
            "not added to %s: cannot use %s: " % ((history_address.shown(refused),) * 2), errors[0]
        )
        self.assertIn("Report: %s" % os.path.join(folder, "report.html"), output)
        for path, text in folder_texts(folder).items():
            self.assertNotIn(PASSWORD, text, path)
        self.assertNotIn("Wrong-", output)
        server = new_server_history()
        status, said, _ = history_command("--history", server, "import", folder)
        self.assertEqual(status, 0)
        self.assertEqual(said, "%s: run 1\n" % folder)


@full_tier("a real PostgreSQL server")
class MergeTest(unittest.TestCase):
    def test_merge_goes_every_way_and_the_run_decides_what_is_there(self):
        space = Workspace(self)
        old, new = two_runs()
        first = write_folder(space.parent, "a", old, "2026-01-05T10:00:00+00:00")
        shared = write_folder(space.parent, "b", new, "2026-01-06T10:00:00+00:00")
        third = write_folder(
            space.parent,
            "c",
            [cell("kurabe-double-a", "std::sort", 100, AGAIN)],
            "2026-01-07T10:00:00+00:00",
            host="bench-2",
        )
        server = new_server_history()
        # The shared run is run 2 of the file and run 1 of the server.
        self.assertEqual(
            history_command("--history", space.database, "import", first, shared)[0], 0
        )
        self.assertEqual(history_command("--history", server, "import", shared, third)[0], 0)
        gathered = space.path("gathered.sqlite")
        steps = [
            (server, space.database, "1 run added, 1 already there"),
            (space.database, server, "1 run added, 2 already there"),
            (gathered, server, "3 runs added, 0 already there"),
            (server, gathered, "0 runs added, 3 already there"),
            (space.database, gathered, "0 runs added, 3 already there"),
        ]
        for target, source, said in steps:
            with self.subTest(target=target, source=source):
                status, output, error = history_command("--history", target, "merge", source)
                self.assertEqual(status, 0, error)
                self.assertEqual(output, "%s: %s\n" % (history_address.shown(source), said))
        keys = run_keys(space.database)
        self.assertEqual(len(keys), 3)
        for address in (server, gathered):
            self.assertEqual(run_keys(address), keys)
        # Each run arrives whole, with its own machine.
        statement = (
            "SELECT r.run_key, m.host, COUNT(*) FROM runs r "
            "JOIN machines m ON m.id = r.machine_id "
            "JOIN cells c ON c.run_id = r.id "
            "JOIN measurements x ON x.cell_id = c.id GROUP BY r.run_key, m.host "
            "ORDER BY r.run_key"
        )
        expected = query(space.database, statement)
        self.assertEqual(sorted(host for _, host, _ in expected), ["bench-1", "bench-1", "bench-2"])
        for address in (server, gathered):
            self.assertEqual(query(address, statement), expected)


@full_tier("a real PostgreSQL server")
class ConcurrentWritersTest(unittest.TestCase):
    def folders(self, space, count):
        """Runs of one machine, each its own folder."""
        return [
            write_folder(
                space.parent,
                "run%02d" % number,
                [cell("kurabe-double-a", "std::sort", size, STEADY) for size in (10, 100, 1000)],
                "2026-01-%02dT10:00:00+00:00" % number,
            )
            for number in range(1, count + 1)
        ]

    def test_ten_imports_at_once_all_arrive(self):
        for backend in ("sqlite", "server"):
            with self.subTest(backend=backend):
                space = Workspace(self)
                folders = self.folders(space, 10)
                address = new_server_history() if backend == "server" else space.database
                started = [
                    subprocess.Popen(
                        [
                            sys.executable,
                            "-m",
                            "kurabe.cli.history",
                            "--history",
                            address,
                            "import",
                            folder,
                        ],
                        env=runner_env(),
                        stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE,
                    )
                    for folder in folders
                ]
                for process in started:
                    output, error = process.communicate(timeout=300)
                    self.assertEqual(process.returncode, 0, error)
                self.assertEqual(
                    query(address, "SELECT folder FROM runs ORDER BY started_utc"),
                    [(os.path.abspath(folder),) for folder in folders],
                )
                self.assertEqual(query(address, "SELECT COUNT(*) FROM machines"), [(1,)])
                self.assertEqual(
                    query(address, "SELECT COUNT(*) FROM measurements"), [(10 * 3 * len(STEADY),)]
                )
                if backend == "sqlite":
                    self.assertEqual(query(address, "PRAGMA integrity_check"), [("ok",)])

    def test_a_file_locked_too_long_is_said_in_one_line(self):
        space = Workspace(self)
        first, second = self.folders(space, 2)
        self.assertEqual(history_command("--history", space.database, "import", first)[0], 0)
        before = snapshot(space.database)
        holder = sqlite3.connect(space.database, isolation_level=None)
        self.addCleanup(holder.close)
        holder.execute("BEGIN IMMEDIATE")
        with unittest.mock.patch.object(history_store, "BUSY_SECONDS", 1):
            status, output, error = run_history("--history", space.database, "import", second)
        self.assertEqual((status, output), (2, ""))
        self.assertEqual(
            error,
            "scripts/history: %s stayed locked by another writer for more "
            "than 1 s; try again when it is done\n" % space.database,
        )
        holder.execute("ROLLBACK")
        self.assertEqual(snapshot(space.database), before)
        self.assertEqual(
            run_history("--history", space.database, "import", second)[:2],
            (0, "%s: run 2\n" % second),
        )


# The cells table before version 4: a cell had no thread count in its key.
VERSION_3_CELLS = [
    statement.replace("threads INTEGER NOT NULL DEFAULT 1,", "").replace(", threads)", ")")
    for statement in history_store.CELLS_TABLE.split(";")
]


def to_version_3(backend):
    """The statements that take a history of this version's cells table
    back to version 3's."""
    if backend == "server":
        return [
            "ALTER TABLE cells DROP COLUMN threads",
            "ALTER TABLE cells ADD UNIQUE (run_id, program, element_type, algorithm, "
            "pattern, element_count)",
        ]
    columns = ", ".join(history_store.CELL_COLUMNS)
    return [
        VERSION_3_CELLS[0].replace("CREATE TABLE cells", "CREATE TABLE cells_3"),
        "INSERT INTO cells_3 (%s) SELECT %s FROM cells" % (columns, columns),
        "DROP TABLE cells",
        "ALTER TABLE cells_3 RENAME TO cells",
        VERSION_3_CELLS[1],
    ]


@full_tier("a real PostgreSQL server")
class SchemaUpgradeTest(unittest.TestCase):
    def test_a_version_1_history_is_converted_when_opened(self):
        # Version 1 knew a machine without its kernel: two runs of one host
        # under two kernels were one machine; before version 4, a cell's key
        # had no thread count.
        version_1 = [
            "UPDATE runs SET machine_id = (SELECT MIN(id) FROM machines)",
            "DELETE FROM machines WHERE id <> (SELECT MIN(id) FROM machines)",
            'UPDATE machines SET fingerprint = \'["bench-1", "Test CPU", "2", ' '"4.0 GiB"]\'',
            "ALTER TABLE machines DROP COLUMN kernel",
            "DROP TABLE calibration_cells",
            "DROP TABLE calibrations",
            "DROP TABLE safety_outcomes",
            "DROP TABLE power_points",
            "DROP TABLE power_curves",
            "DROP TABLE run_sort_files",
            "DROP TABLE run_toolchains",
            "DROP TABLE run_revisions",
            "UPDATE meta SET value = '1' WHERE key = 'version'",
        ]
        for backend in ("sqlite", "server"):
            with self.subTest(backend=backend):
                space = Workspace(self)
                address = new_server_history() if backend == "server" else space.database
                folders = []
                for day, kernel in ((1, "Linux 6.1.0"), (2, "Linux 6.5.0"), (3, "Linux 6.1.0")):
                    folders.append(
                        with_context(
                            write_folder(
                                space.parent,
                                "day%d" % day,
                                [cell("kurabe-double-a", "std::sort", 100, STEADY)],
                                "2026-01-%02dT10:00:00+00:00" % day,
                            ),
                            kernel=kernel,
                        )
                    )
                self.assertEqual(history_command("--history", address, "import", *folders)[0], 0)
                runs_before = query(address, "SELECT id, run_key FROM runs ORDER BY id")
                cells_before = snapshot(address)["measurements"]
                if backend == "server":
                    with psycopg.connect(address) as connection:
                        for statement in to_version_3(backend) + version_1:
                            connection.execute(statement)
                else:
                    connection = sqlite3.connect(address)
                    for statement in (
                        to_version_3(backend) + version_1 + ["PRAGMA user_version = 1"]
                    ):
                        connection.execute(statement)
                    connection.commit()
                    connection.close()
                self.assertEqual(query(address, "SELECT COUNT(*) FROM machines"), [(1,)])
                status, output, error = history_command("--history", address, "machines")
                self.assertEqual(status, 0, error)
                self.assertEqual(
                    [line for line in output.splitlines() if line.startswith("  kernel")],
                    [
                        "  kernel: Linux 6.1.0; Debian GNU/Linux 12 (bookworm)",
                        "  kernel: Linux 6.5.0; Debian GNU/Linux 12 (bookworm)",
                    ],
                )
                self.assertEqual(
                    query(address, "SELECT value FROM meta WHERE key = 'version'"),
                    [(str(history_store.SCHEMA_VERSION),)],
                )
                if backend == "sqlite":
                    self.assertEqual(
                        query(address, "PRAGMA user_version"), [(history_store.SCHEMA_VERSION,)]
                    )
                self.assertEqual(
                    query(address, "SELECT id, run_key FROM runs ORDER BY id"), runs_before
                )
                self.assertEqual(snapshot(address)["measurements"], cells_before)
                # Calibrations, new in version 3, and safety outcomes, new in
                # version 5, are kept from then on.
                self.assertEqual(query(address, "SELECT COUNT(*) FROM calibrations"), [(0,)])
                self.assertEqual(query(address, "SELECT COUNT(*) FROM safety_outcomes"), [(0,)])
                status, output, _ = history_command("--history", address, "changes", "3")
                self.assertIn("against run 1 ", output)
                # Every older cell ran on one thread; a parallel sort's cells
                # at two thread counts are two cells from now on.
                self.assertEqual(query(address, "SELECT DISTINCT threads FROM cells"), [(1,)])
                threaded = [
                    cell("kurabe-lab-a", "tbb parallel_sort", 1000, STEADY, "random")
                    for _ in range(2)
                ]
                threaded[1].threads = 2
                folder = with_context(
                    write_folder(space.parent, "day4", threaded, "2026-01-04T10:00:00+00:00"),
                    kernel="Linux 6.1.0",
                )
                self.assertEqual(history_command("--history", address, "import", folder)[0], 0)
                self.assertEqual(
                    query(
                        address,
                        "SELECT threads FROM cells WHERE algorithm = "
                        "'tbb parallel_sort' ORDER BY threads",
                    ),
                    [(1,), (2,)],
                )
                self.assertEqual(
                    query(
                        address,
                        "SELECT COUNT(*) FROM measurements m JOIN cells c ON c.id = m.cell_id",
                    ),
                    [(len(cells_before) + 2 * len(STEADY),)],
                )


# The child of the kill test: adds a run whose cells stall after the
# third, says so, and waits to be killed.
STALLING_ADD = """
import sys, time
from kurabe.data import history_postgres, runfolder

class Stalling(list):
    def __iter__(self):
        for number, item in enumerate(list.__iter__(self)):
            if number == 3:
                print("adding", flush=True)
                time.sleep(600)
            yield item

run = runfolder.read(sys.argv[2])
run.cells = Stalling(run.cells)
with history_postgres.open_history(sys.argv[1]) as history:
    with history.writing():
        history.add(run)
"""


@full_tier("a real PostgreSQL server")
class KilledWriterTest(unittest.TestCase):
    def test_a_writer_killed_midway_leaves_the_history_as_it_was(self):
        for backend in ("sqlite", "server"):
            with self.subTest(backend=backend):
                space = Workspace(self)
                address = new_server_history() if backend == "server" else space.database
                old, new = two_runs()
                first = write_folder(space.parent, "first", old, "2026-01-05T10:00:00+00:00")
                second = write_folder(
                    space.parent, "second", new, "2026-01-06T10:00:00+00:00", host="bench-2"
                )
                self.assertEqual(history_command("--history", address, "import", first)[0], 0)
                before = snapshot(address)
                child = subprocess.Popen(
                    [sys.executable, "-c", STALLING_ADD, address, second],
                    env=runner_env(),
                    stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE,
                )
                try:
                    self.assertEqual(
                        child.stdout.readline(),
                        b"adding\n",
                        child.stderr.read() if child.poll() is not None else "",
                    )
                finally:
                    child.send_signal(signal.SIGKILL)
                    child.communicate()
                if backend == "sqlite":
                    self.assertTrue(os.path.exists(address + "-journal"))
                # The history opens as ever, holds what it held, and takes
                # the run again.
                status, listed, error = history_command("--history", address, "list")
                self.assertEqual(status, 0, error)
                self.assertEqual(snapshot(address), before)
                status, said, error = history_command("--history", address, "import", second)
                self.assertEqual(status, 0, error)
                # A server's numbers are not taken back with the rows.
                self.assertRegex(said, r"^%s: run \d+\n$" % re.escape(second))
                self.assertEqual(len(run_keys(address)), 2)
                if backend == "sqlite":
                    self.assertEqual(query(address, "PRAGMA integrity_check"), [("ok",)])


if __name__ == "__main__":
    unittest.main()
