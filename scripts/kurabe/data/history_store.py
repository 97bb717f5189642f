"""The history database: every run of a results folder with its context,
and every cell with its statistics and its runs' times, in one SQLite file,
so that a run can be set against the runs before it (history_changes.py);
and the merge of other machines' files into one.

The schema is versioned (the `meta` table, and SQLite's application_id and
user_version) and described in the README. A file that is not such a
database, or is damaged, is refused with a HistoryError and never written
to. Adding a run that is already there adds nothing.

Each run is added in one write transaction, so that several runs ending at
once lose nothing and a writer killed midway leaves the history as it was.
The statements are plain SQL that PostgreSQL runs as well
(history_postgres.py).
"""

import contextlib
import datetime
import json
import os
import sqlite3
import urllib.parse
from collections import OrderedDict
from typing import Any, Optional, Sequence

from . import results as results_module
from . import revision as revision_module
from . import runfolder, safety

SCHEMA_NAME = "kurabe history"
SCHEMA_VERSION = 9
# SQLite's header field for the application that owns a file: "kurb".
APPLICATION_ID = 0x6B757262
SQLITE_HEADER = b"SQLite format 3\x00"
# How long a writer waits for another one to finish before it gives up.
BUSY_SECONDS = 60

# The cells table of the schema, apart so that an older history's can be
# rebuilt to it: its key takes in the thread count.
CELLS_TABLE = """
CREATE TABLE cells (
    id INTEGER PRIMARY KEY,
    run_id INTEGER NOT NULL REFERENCES runs (id),
    program TEXT NOT NULL,
    variant TEXT NOT NULL,
    element_type TEXT NOT NULL,
    element_size INTEGER NOT NULL,
    algorithm TEXT NOT NULL,
    algorithm_id TEXT NOT NULL,
    implementation TEXT NOT NULL,
    pattern TEXT NOT NULL,
    element_count INTEGER NOT NULL,
    threads INTEGER NOT NULL DEFAULT 1,
    iterations INTEGER NOT NULL,
    measured_runs INTEGER NOT NULL,
    us_median REAL,
    us_min REAL,
    us_max REAL,
    us_q1 REAL,
    us_q3 REAL,
    iqr_pct REAL,
    ns_per_element REAL,
    UNIQUE (run_id, program, element_type, algorithm, pattern, element_count, threads)
);
CREATE INDEX cells_by_unit ON cells (program, element_type, element_size)"""
MEASUREMENTS_TABLE = """
CREATE TABLE measurements (
    cell_id INTEGER NOT NULL REFERENCES cells (id),
    run INTEGER NOT NULL,
    us_per_sort REAL,
    PRIMARY KEY (cell_id, run)
)"""

# The cells' columns a history of every version has.
CELL_COLUMNS = (
    "id",
    "run_id",
    "program",
    "variant",
    "element_type",
    "element_size",
    "algorithm",
    "algorithm_id",
    "implementation",
    "pattern",
    "element_count",
    "iterations",
    "measured_runs",
    "us_median",
    "us_min",
    "us_max",
    "us_q1",
    "us_q3",
    "iqr_pct",
    "ns_per_element",
)

SCHEMA = (
    """
CREATE TABLE meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE machines (
    id INTEGER PRIMARY KEY,
    fingerprint TEXT NOT NULL UNIQUE,
    host TEXT NOT NULL,
    cpu TEXT NOT NULL,
    cpus TEXT NOT NULL,
    memory TEXT NOT NULL,
    os TEXT NOT NULL,
    kernel TEXT NOT NULL
);
CREATE TABLE runs (
    id INTEGER PRIMARY KEY,
    run_key TEXT NOT NULL UNIQUE,
    kind TEXT NOT NULL,
    machine_id INTEGER NOT NULL REFERENCES machines (id),
    started TEXT NOT NULL,
    started_utc TEXT NOT NULL,
    status TEXT NOT NULL,
    interrupted INTEGER NOT NULL,
    repeat_count INTEGER NOT NULL,
    runs_completed INTEGER,
    switches TEXT NOT NULL,
    command TEXT NOT NULL,
    folder TEXT NOT NULL,
    context TEXT NOT NULL,
    recorded TEXT NOT NULL
);
CREATE INDEX runs_by_machine ON runs (machine_id, kind, started_utc);
CREATE TABLE program_runs (
    run_id INTEGER NOT NULL REFERENCES runs (id),
    program TEXT NOT NULL,
    run INTEGER NOT NULL,
    ok INTEGER NOT NULL,
    seconds REAL,
    program_cpu REAL,
    other_cpu REAL,
    steal_cpu REAL,
    skewed INTEGER NOT NULL,
    PRIMARY KEY (run_id, program, run)
);
"""
    + CELLS_TABLE
    + ";"
    + MEASUREMENTS_TABLE
    + """;
"""
)

# An A/A experiment of a machine: the false-alarm rate of its settings, and
# per cell the smallest change they find four times in five. Version 3; the
# code layouts it ran in, and per cell what layout alone moved, since 9.
CALIBRATION_SCHEMA = """
CREATE TABLE calibrations (
    id INTEGER PRIMARY KEY,
    run_key TEXT NOT NULL UNIQUE,
    machine_id INTEGER NOT NULL REFERENCES machines (id),
    started TEXT NOT NULL,
    started_utc TEXT NOT NULL,
    runs_per_side INTEGER NOT NULL,
    rule TEXT NOT NULL,
    alpha REAL NOT NULL,
    threshold REAL NOT NULL,
    fdr REAL,
    power REAL NOT NULL,
    judged INTEGER NOT NULL,
    marked INTEGER NOT NULL,
    switches TEXT NOT NULL,
    folder TEXT NOT NULL,
    recorded TEXT NOT NULL,
    layouts INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX calibrations_by_machine ON calibrations (machine_id, started_utc);
CREATE TABLE calibration_cells (
    calibration_id INTEGER NOT NULL REFERENCES calibrations (id),
    program TEXT NOT NULL,
    algorithm TEXT NOT NULL,
    algorithm_id TEXT NOT NULL,
    element_count INTEGER NOT NULL,
    marked INTEGER NOT NULL,
    p_value REAL,
    minimum_detectable_change REAL,
    layout_variance REAL,
    PRIMARY KEY (calibration_id, program, algorithm, element_count)
);
"""
SCHEMA += CALIBRATION_SCHEMA

# The outcomes of a comparator safety table, one per case of an algorithm
# in one build of a variant and one seed: a safety run has these and no
# cells. "case" is a word of SQL, hence the column's name. Version 5; the
# seed, the access and the counts since version 8.
SAFETY_SCHEMA = """
CREATE TABLE safety_outcomes (
    run_id INTEGER NOT NULL REFERENCES runs (id),
    variant TEXT NOT NULL,
    build TEXT NOT NULL,
    algorithm_id TEXT NOT NULL,
    safety_case TEXT NOT NULL,
    element_count INTEGER NOT NULL,
    seed INTEGER NOT NULL DEFAULT 1,
    outcome TEXT NOT NULL,
    access TEXT NOT NULL DEFAULT '',
    missing INTEGER NOT NULL DEFAULT 0,
    extra INTEGER NOT NULL DEFAULT 0,
    comparisons BIGINT NOT NULL DEFAULT 0,
    detail TEXT NOT NULL,
    PRIMARY KEY (run_id, variant, build, algorithm_id, safety_case, element_count, seed)
);
"""
# The columns a version 5 table had, which the upgrade carries over.
SAFETY_COLUMNS_5 = (
    "run_id",
    "variant",
    "build",
    "algorithm_id",
    "safety_case",
    "element_count",
    "outcome",
    "detail",
)
SCHEMA += SAFETY_SCHEMA

# The power of --detect on a machine (scripts/calibrate --detect, with or
# without --plant): per run, what the paired run found. Version 6.
POWER_SCHEMA = """
CREATE TABLE power_curves (
    id INTEGER PRIMARY KEY,
    run_key TEXT NOT NULL UNIQUE,
    machine_id INTEGER NOT NULL REFERENCES machines (id),
    started TEXT NOT NULL,
    started_utc TEXT NOT NULL,
    algorithm TEXT,
    margin REAL NOT NULL,
    switches TEXT NOT NULL,
    folder TEXT NOT NULL,
    recorded TEXT NOT NULL
);
CREATE INDEX power_curves_by_machine ON power_curves (machine_id, started_utc);
CREATE TABLE power_points (
    power_id INTEGER NOT NULL REFERENCES power_curves (id),
    position INTEGER NOT NULL,
    planted REAL,
    rounds INTEGER NOT NULL,
    minutes REAL NOT NULL,
    stopped TEXT NOT NULL,
    planted_cells INTEGER NOT NULL,
    found_cells INTEGER NOT NULL,
    planted_large INTEGER NOT NULL,
    found_large INTEGER NOT NULL,
    planted_families INTEGER NOT NULL,
    found_families INTEGER NOT NULL,
    other_cells INTEGER NOT NULL,
    other_marked INTEGER NOT NULL,
    other_unchanged INTEGER NOT NULL,
    folder TEXT NOT NULL,
    PRIMARY KEY (power_id, position)
);
"""
SCHEMA += POWER_SCHEMA

# What each run was built from, as its context records it: the commit of
# kurabe (and whether its tree had changes not committed), each variant's
# compiler and library versions, the content of each sort file a user
# brought. Runs that recorded none of it have no rows. Version 7.
REVISION_SCHEMA = """
CREATE TABLE run_revisions (
    run_id INTEGER NOT NULL PRIMARY KEY REFERENCES runs (id),
    kurabe_commit TEXT,
    kurabe_dirty INTEGER
);
CREATE TABLE run_toolchains (
    run_id INTEGER NOT NULL REFERENCES runs (id),
    variant TEXT NOT NULL,
    compiler_id TEXT,
    compiler_version TEXT,
    library_name TEXT,
    library_version TEXT,
    library_package_version TEXT,
    PRIMARY KEY (run_id, variant)
);
CREATE TABLE run_sort_files (
    run_id INTEGER NOT NULL REFERENCES runs (id),
    name TEXT NOT NULL,
    file TEXT NOT NULL,
    sha256 TEXT NOT NULL,
    PRIMARY KEY (run_id, name)
);
"""
SCHEMA += REVISION_SCHEMA


# What a machine is known by: a renamed machine, or one with another CPU,
# memory or kernel, is another machine.
IDENTITY = ("host", "cpu", "cpus", "memory", "kernel")
MACHINE_COLUMNS = ("host", "cpu", "cpus", "memory", "os", "kernel")
CALIBRATION_COLUMNS = (
    "id",
    "run_key",
    "machine_id",
    "started",
    "started_utc",
    "runs_per_side",
    "rule",
    "alpha",
    "threshold",
    "fdr",
    "power",
    "judged",
    "marked",
    "switches",
    "folder",
    "recorded",
    "layouts",
)
CALIBRATION_CELL_COLUMNS = (
    "program",
    "algorithm",
    "algorithm_id",
    "element_count",
    "marked",
    "p_value",
    "minimum_detectable_change",
    "layout_variance",
)
POWER_COLUMNS = (
    "id",
    "run_key",
    "machine_id",
    "started",
    "started_utc",
    "algorithm",
    "margin",
    "switches",
    "folder",
    "recorded",
)
POWER_POINT_COLUMNS = (
    "position",
    "planted",
    "rounds",
    "minutes",
    "stopped",
    "planted_cells",
    "found_cells",
    "planted_large",
    "found_large",
    "planted_families",
    "found_families",
    "other_cells",
    "other_marked",
    "other_unchanged",
    "folder",
)
# A safety outcome's columns, as safety.Result names its fields.
OUTCOME_COLUMNS = (
    ("variant", "variant"),
    ("build", "build"),
    ("algorithm_id", "algorithm_id"),
    ("safety_case", "case"),
    ("element_count", "count"),
    ("seed", "seed"),
    ("outcome", "outcome"),
    ("access", "access"),
    ("missing", "missing"),
    ("extra", "extra"),
    ("comparisons", "comparisons"),
    ("detail", "detail"),
)
RUN_COLUMNS = (
    "id",
    "run_key",
    "kind",
    "machine_id",
    "started",
    "started_utc",
    "status",
    "interrupted",
    "repeat_count",
    "runs_completed",
    "switches",
    "command",
    "folder",
    "context",
    "recorded",
)


class HistoryError(Exception):
    """A database that cannot be used, or a question it cannot answer, in
    one line."""


class HistoryUnavailable(HistoryError):
    """A history that is no place for runs at all: a server that cannot be
    reached or refuses the login, a database of another application or of
    a newer schema. A run keeps its folder for a later import."""


def _read_only_uri(path: str) -> str:
    return "file:%s?mode=ro" % urllib.parse.quote(os.path.abspath(path))


def _locked(path: str) -> HistoryError:
    return HistoryError(
        "%s stayed locked by another writer for more than %d s; try again "
        "when it is done" % (path, BUSY_SECONDS)
    )


def _is_busy(error: sqlite3.Error) -> bool:
    return getattr(error, "sqlite_errorcode", 0) & 0xFF in (
        sqlite3.SQLITE_BUSY,
        sqlite3.SQLITE_LOCKED,
    )


def _roll_back_hot_journal(path: str) -> None:
    """A writer killed in the middle of a run leaves a journal beside the
    file; the first connection that may write rolls it back, which a
    read-only one cannot."""
    if not os.path.exists(path + "-journal"):
        return
    try:
        connection = sqlite3.connect(path, timeout=BUSY_SECONDS)
        try:
            connection.execute("SELECT COUNT(*) FROM sqlite_master").fetchone()
        finally:
            connection.close()
    except sqlite3.DatabaseError as error:
        if _is_busy(error):
            raise _locked(path) from None
        raise HistoryError("%s is damaged (%s); refusing to touch it" % (path, error)) from None


def _check(path: str) -> bool:
    """Whether the file at path is a history of ours that this version can
    write; False when there is no file yet (or an empty one). Reads only:
    a damaged or foreign file is left as it was."""
    try:
        with open(path, "rb") as source:
            header = source.read(len(SQLITE_HEADER))
    except FileNotFoundError:
        return False
    except IsADirectoryError:
        raise HistoryError("%s is a folder, not a history database" % path) from None
    except OSError as error:
        raise HistoryError("cannot read %s: %s" % (path, error.strerror)) from None
    if header == b"":
        return False
    if header != SQLITE_HEADER:
        raise HistoryError("%s is not an SQLite database; refusing to touch it" % path)
    _roll_back_hot_journal(path)
    try:
        connection = sqlite3.connect(_read_only_uri(path), uri=True, timeout=BUSY_SECONDS)
    except sqlite3.Error as error:
        raise HistoryError("cannot open %s: %s" % (path, error)) from None
    try:
        integrity = connection.execute("PRAGMA quick_check").fetchone()[0]
        if integrity != "ok":
            raise HistoryError("%s is damaged (%s); refusing to touch it" % (path, integrity))
        application = connection.execute("PRAGMA application_id").fetchone()[0]
        tables = {
            row[0]
            for row in connection.execute("SELECT name FROM sqlite_master WHERE type = 'table'")
        }
        if application == 0 and not tables:
            return False  # an empty database, ready to be made ours
        if application != APPLICATION_ID or "meta" not in tables:
            raise HistoryUnavailable(
                "%s is an SQLite database of something else, not a "
                "kurabe history; refusing to touch it" % path
            )
        meta = dict(connection.execute("SELECT key, value FROM meta").fetchall())
    except sqlite3.DatabaseError as error:
        if _is_busy(error):
            raise _locked(path) from None
        raise HistoryError("%s is damaged (%s); refusing to touch it" % (path, error)) from None
    finally:
        connection.close()
    check_meta(path, meta)
    return True


def check_meta(where: str, meta: dict[str, str]) -> None:
    """Refuses a database whose meta table is not that of a history this
    version reads."""
    if meta.get("schema") != SCHEMA_NAME:
        raise HistoryUnavailable("%s is not a kurabe history; refusing to touch it" % where)
    try:
        version = int(meta.get("version", ""))
    except ValueError:
        raise HistoryUnavailable(
            "%s has no readable schema version; refusing to touch it" % where
        ) from None
    if version > SCHEMA_VERSION:
        raise HistoryUnavailable(
            "%s has schema version %d, newer than this kurabe reads (%d)"
            % (where, version, SCHEMA_VERSION)
        )


class History:
    """An open history database. Use as a context manager; what a block
    wrote is committed at its end, or not at all."""

    def __init__(self, path: str, create: bool = True):
        self.path = path
        exists = _check(path)
        if not exists and not create:
            raise HistoryError("%s: no history database" % path)
        if not exists:
            folder = os.path.dirname(os.path.abspath(path))
            try:
                os.makedirs(folder, exist_ok=True)
            except OSError as error:
                raise HistoryError("cannot create %s: %s" % (folder, error.strerror)) from None
        try:
            self.connection = sqlite3.connect(path, timeout=BUSY_SECONDS)
            self.connection.execute("PRAGMA foreign_keys = ON")
            if not exists and not self._create():
                # Another writer made it between the check and the lock.
                _check(path)
            if self.version() < SCHEMA_VERSION:
                with self.writing():
                    self.upgrade_schema()
                    self.connection.execute("PRAGMA user_version = %d" % SCHEMA_VERSION)
        except sqlite3.Error as error:
            if _is_busy(error):
                raise _locked(path) from None
            raise HistoryError("cannot open %s: %s" % (path, error)) from None

    def _create(self) -> bool:
        """Makes the empty file a history in one transaction, so that no
        other writer ever sees it half made; False when another writer
        made it first."""
        self.connection.execute("BEGIN IMMEDIATE")
        if self.connection.execute("SELECT COUNT(*) FROM sqlite_master").fetchone()[0]:
            self.connection.rollback()
            return False
        self.create_tables(SCHEMA)
        self.connection.execute("PRAGMA application_id = %d" % APPLICATION_ID)
        self.connection.execute("PRAGMA user_version = %d" % SCHEMA_VERSION)
        self.connection.executemany(
            "INSERT INTO meta (key, value) VALUES (?, ?)",
            [("schema", SCHEMA_NAME), ("version", str(SCHEMA_VERSION))],
        )
        self.connection.commit()
        return True

    def version(self) -> int:
        return int(
            self.connection.execute("SELECT value FROM meta WHERE key = 'version'").fetchone()[0]
        )

    def upgrade_schema(self) -> None:
        """Converts a history of an older schema, inside the write
        transaction of the caller (who may have been beaten to it).
        Version 2 tells machines apart by their kernel too: the machine of
        each older run splits by the kernel its context names. Version 3
        keeps calibrations. Version 4 keys a cell by its thread count too:
        every older cell ran on one thread. Version 5 keeps the outcomes of
        safety tables. Version 6 keeps power curves. Version 7 keeps each
        run's revision, taken from the contexts of the runs already there.
        Version 8 keys the safety outcomes by seed too (every older one ran
        under seed 1). Version 9 keeps a calibration's code layouts and what
        layout alone moved in each cell (every older one ran in one)."""
        version = self.version()
        if version >= SCHEMA_VERSION:
            return
        if version < 2:
            self._split_machines_by_kernel()
        if version < 3:
            self.create_tables(CALIBRATION_SCHEMA)
        if version < 4:
            self._key_cells_by_threads()
        if version < 5:
            self.create_tables(SAFETY_SCHEMA)
        if version < 6:
            self.create_tables(POWER_SCHEMA)
        if version < 7:
            self.create_tables(REVISION_SCHEMA)
            for run_id, context in self.connection.execute(
                "SELECT id, context FROM runs"
            ).fetchall():
                self._insert_revision(run_id, json.loads(context))
        if 5 <= version < 8:
            self._key_outcomes_by_seed()
        if 3 <= version < 9:
            self.connection.execute(
                "ALTER TABLE calibrations ADD COLUMN layouts INTEGER NOT NULL DEFAULT 1"
            )
            self.connection.execute("ALTER TABLE calibration_cells ADD COLUMN layout_variance REAL")
        self.connection.execute(
            "UPDATE meta SET value = ? WHERE key = 'version'", (str(SCHEMA_VERSION),)
        )

    def dialect(self, statements: str) -> str:
        """Schema statements as this database's SQL takes them."""
        return statements

    def create_tables(self, statements: str) -> None:
        """Runs schema statements, in this database's SQL, one by one."""
        for statement in self.dialect(statements).split(";"):
            if statement.strip():
                self.connection.execute(statement)

    def _key_cells_by_threads(self) -> None:
        """SQLite cannot change a table's key in place: the cells move to a
        table of the new schema, keeping their ids, and the measurements to
        one that refers to it, before the old two go. Renaming the new cells
        table renames what the measurements refer to with it."""
        execute = self.connection.execute
        cells_table, index = CELLS_TABLE.split(";")
        execute(cells_table.replace("CREATE TABLE cells", "CREATE TABLE cells_keyed"))
        execute(
            "INSERT INTO cells_keyed ({0}) SELECT {0} FROM cells".format(", ".join(CELL_COLUMNS))
        )
        execute(
            MEASUREMENTS_TABLE.replace(
                "CREATE TABLE measurements", "CREATE TABLE measurements_keyed"
            ).replace("REFERENCES cells", "REFERENCES cells_keyed")
        )
        execute(
            "INSERT INTO measurements_keyed (cell_id, run, us_per_sort) "
            "SELECT cell_id, run, us_per_sort FROM measurements"
        )
        execute("DROP TABLE measurements")
        execute("DROP TABLE cells")
        execute("ALTER TABLE cells_keyed RENAME TO cells")
        execute("ALTER TABLE measurements_keyed RENAME TO measurements")
        execute(index)

    def _key_outcomes_by_seed(self) -> None:
        """The outcomes move to a table of the new schema, under the old
        name once the old table is gone."""
        execute = self.connection.execute
        self.create_tables(
            SAFETY_SCHEMA.replace(
                "CREATE TABLE safety_outcomes", "CREATE TABLE safety_outcomes_seeded"
            )
        )
        execute(
            "INSERT INTO safety_outcomes_seeded ({0}) SELECT {0} FROM safety_outcomes".format(
                ", ".join(SAFETY_COLUMNS_5)
            )
        )
        execute("DROP TABLE safety_outcomes")
        execute("ALTER TABLE safety_outcomes_seeded RENAME TO safety_outcomes")

    def _split_machines_by_kernel(self) -> None:
        self.connection.execute(
            "ALTER TABLE machines ADD COLUMN kernel TEXT NOT NULL DEFAULT 'unknown'"
        )
        machines = {
            row[0]: dict(zip(MACHINE_COLUMNS, row[1:]))
            for row in self.connection.execute(
                "SELECT id, %s FROM machines" % ", ".join(MACHINE_COLUMNS)
            ).fetchall()
        }
        for run_id, machine_id, context in self.connection.execute(
            "SELECT id, machine_id, context FROM runs"
        ).fetchall():
            machine = dict(
                machines[machine_id], kernel=str(json.loads(context).get("kernel") or "unknown")
            )
            self.connection.execute(
                "UPDATE runs SET machine_id = ? WHERE id = ?", (self._machine_id(machine), run_id)
            )
        self.connection.execute(
            "DELETE FROM machines WHERE id NOT IN (SELECT machine_id FROM runs)"
        )

    def __enter__(self) -> "History":
        return self

    def __exit__(self, kind, value, traceback) -> None:
        try:
            if kind is None:
                self.connection.commit()
            else:
                self.connection.rollback()
        finally:
            self.connection.close()

    @contextlib.contextmanager
    def writing(self):
        """One write transaction: what the block adds is in the history
        whole, or not at all. It takes the file's write lock at once, so
        that a run is never half-checked by one writer while another adds
        it, and waits up to BUSY_SECONDS for another writer to finish."""
        try:
            self.connection.execute("BEGIN IMMEDIATE")
            yield
            self.connection.commit()
        except sqlite3.Error as error:
            self.connection.rollback()
            if _is_busy(error):
                raise _locked(self.path) from None
            raise HistoryError("cannot write %s: %s" % (self.path, error)) from None
        except BaseException:
            self.connection.rollback()
            raise

    def _machine_id(self, machine: dict[str, str]) -> int:
        fingerprint = json.dumps([machine[key] for key in IDENTITY], ensure_ascii=False)
        # A machine that another writer adds at the same moment is kept once.
        self.connection.execute(
            "INSERT INTO machines (fingerprint, %s) VALUES (?, %s) "
            "ON CONFLICT (fingerprint) DO NOTHING"
            % (", ".join(MACHINE_COLUMNS), ", ".join("?" * len(MACHINE_COLUMNS))),
            (fingerprint,) + tuple(machine[key] for key in MACHINE_COLUMNS),
        )
        return self.connection.execute(
            "SELECT id FROM machines WHERE fingerprint = ?", (fingerprint,)
        ).fetchone()[0]

    def run_id(self, run_key: str) -> Optional[int]:
        row = self.connection.execute(
            "SELECT id FROM runs WHERE run_key = ?", (run_key,)
        ).fetchone()
        return row[0] if row else None

    def add(self, run: runfolder.RunFolder) -> tuple[int, bool]:
        """(the run's id, whether it was added): a run already there is
        left as it is."""
        existing = self.run_id(run.run_key)
        if existing is not None:
            return existing, False
        run_id = self._insert_run(
            {
                "run_key": run.run_key,
                "kind": run.kind,
                "machine_id": self._machine_id(machine_of(run)),
                "started": run.started or "unknown",
                "started_utc": run.started_utc or "unknown",
                "status": run.status,
                "interrupted": int(run.interrupted),
                "repeat_count": run.repeat,
                "runs_completed": run.runs_completed,
                "switches": run.switches,
                "command": run.command,
                "folder": os.path.abspath(run.folder),
                "context": json.dumps(run.context, ensure_ascii=False, sort_keys=True),
                "recorded": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
            }
        )
        if run_id is None:  # another writer added it meanwhile
            return self.run_id(run.run_key), False
        for entry in run.program_runs:
            self.connection.execute(
                "INSERT INTO program_runs (run_id, program, run, ok, seconds, "
                "program_cpu, other_cpu, steal_cpu, skewed) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
                "ON CONFLICT DO NOTHING",
                (
                    run_id,
                    str(entry.get("program")),
                    int(entry.get("run") or 1),
                    int(bool(entry.get("ok"))),
                    entry.get("seconds"),
                    entry.get("program_cpu"),
                    entry.get("other_cpu"),
                    entry.get("steal_cpu"),
                    int(bool(entry.get("skewed"))),
                ),
            )
        for cell in run.cells:
            self._insert_cell(run_id, cell)
        self._insert_outcomes(run_id, run.outcomes)
        self._insert_revision(run_id, run.context)
        return run_id, True

    def _insert_revision(self, run_id: int, context: dict[str, Any]) -> None:
        found = revision_module.of_context(context)
        if found.commit is not None:
            self.connection.execute(
                "INSERT INTO run_revisions (run_id, kurabe_commit, kurabe_dirty) "
                "VALUES (?, ?, ?)",
                (run_id, found.commit, None if found.dirty is None else int(found.dirty)),
            )
        self.connection.executemany(
            "INSERT INTO run_toolchains (run_id, variant, compiler_id, compiler_version, "
            "library_name, library_version, library_package_version) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            [
                (
                    run_id,
                    entry.variant,
                    entry.compiler_id,
                    entry.compiler_version,
                    entry.library_name,
                    entry.library_version,
                    entry.library_package_version,
                )
                for entry in found.toolchains
            ],
        )
        self.connection.executemany(
            "INSERT INTO run_sort_files (run_id, name, file, sha256) VALUES (?, ?, ?, ?)",
            [(run_id, entry.name, entry.file, entry.sha256) for entry in found.sort_files],
        )

    def revisions(self) -> dict[int, revision_module.Revision]:
        """Every run's revision as the history keeps it, by run; a run that
        recorded none has an empty one."""
        found: dict[int, dict[str, Any]] = {
            run_id: {"commit": None, "dirty": None, "toolchains": [], "sort_files": []}
            for (run_id,) in self.connection.execute("SELECT id FROM runs").fetchall()
        }
        for run_id, commit, dirty in self.connection.execute(
            "SELECT run_id, kurabe_commit, kurabe_dirty FROM run_revisions"
        ).fetchall():
            found[run_id].update(commit=commit, dirty=None if dirty is None else bool(dirty))
        for row in self.connection.execute(
            "SELECT run_id, variant, compiler_id, compiler_version, library_name, "
            "library_version, library_package_version FROM run_toolchains "
            "ORDER BY run_id, variant"
        ).fetchall():
            found[row[0]]["toolchains"].append(revision_module.Toolchain(*row[1:]))
        for row in self.connection.execute(
            "SELECT run_id, name, file, sha256 FROM run_sort_files ORDER BY run_id, name"
        ).fetchall():
            found[row[0]]["sort_files"].append(revision_module.SortFile(*row[1:]))
        return {
            run_id: revision_module.Revision(
                entry["commit"],
                entry["dirty"],
                tuple(entry["toolchains"]),
                tuple(entry["sort_files"]),
            )
            for run_id, entry in found.items()
        }

    def _insert_run(self, row: dict[str, Any]) -> Optional[int]:
        """The new run's id; None when a run of that key is there."""
        columns = [column for column in RUN_COLUMNS if column != "id"]
        added = self.connection.execute(
            "INSERT INTO runs (%s) VALUES (%s) ON CONFLICT (run_key) DO NOTHING RETURNING id"
            % (", ".join(columns), ", ".join("?" * len(columns))),
            tuple(row[column] for column in columns),
        ).fetchone()
        return added[0] if added else None

    def _insert_cell(self, run_id: int, cell: results_module.Cell) -> None:
        summary = cell.summary
        cell_id = self.connection.execute(
            "INSERT INTO cells (run_id, program, variant, element_type, element_size, "
            "algorithm, algorithm_id, implementation, pattern, element_count, threads, "
            "iterations, measured_runs, us_median, us_min, us_max, us_q1, us_q3, iqr_pct, "
            "ns_per_element) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id",
            (
                run_id,
                cell.program,
                cell.variant,
                cell.element_type,
                cell.element_size,
                cell.algorithm,
                cell.algorithm_id,
                cell.implementation,
                cell.pattern,
                cell.count,
                cell.threads,
                cell.iterations,
                summary.runs if summary else 0,
                summary.median if summary else None,
                summary.low if summary else None,
                summary.high if summary else None,
                summary.q1 if summary else None,
                summary.q3 if summary else None,
                summary.iqr_pct if summary else None,
                cell.ns_per_element,
            ),
        ).fetchone()[0]
        self.connection.executemany(
            "INSERT INTO measurements (cell_id, run, us_per_sort) VALUES (?, ?, ?)",
            [(cell_id, run, value) for run, value in cell.runs],
        )

    def _insert_outcomes(self, run_id: int, outcomes: list[safety.Result]) -> None:
        self.connection.executemany(
            "INSERT INTO safety_outcomes (run_id, %s) VALUES (?, %s)"
            % (
                ", ".join(column for column, _ in OUTCOME_COLUMNS),
                ", ".join("?" * len(OUTCOME_COLUMNS)),
            ),
            [
                (run_id,) + tuple(getattr(result, field) for _, field in OUTCOME_COLUMNS)
                for result in outcomes
            ],
        )

    def add_calibration(self, run: runfolder.RunFolder, result: dict[str, Any]) -> tuple[int, bool]:
        """(the calibration's id, whether it was added) for the A/A run in
        a results folder, with its result as calibration.json has it; one
        already there is left as it is."""
        row = {
            "run_key": run.run_key,
            "machine_id": self._machine_id(machine_of(run)),
            "started": run.started or "unknown",
            "started_utc": run.started_utc or "unknown",
            "switches": run.switches,
            "folder": os.path.abspath(run.folder),
            "recorded": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
        }
        row.update(
            (key, result[key])
            for key in (
                "runs_per_side",
                "rule",
                "alpha",
                "threshold",
                "fdr",
                "power",
                "judged",
                "marked",
            )
        )
        row["layouts"] = result.get("layouts", 1)
        return self._insert_calibration(
            row,
            [
                {
                    **cell,
                    "element_count": cell["count"],
                    "marked": int(bool(cell["marked"])),
                    "layout_variance": cell.get("layout_variance"),
                }
                for cell in result["cells"]
            ],
        )

    def _insert_calibration(
        self, row: dict[str, Any], cells: list[dict[str, Any]]
    ) -> tuple[int, bool]:
        return self._insert_with_rows(
            ("calibrations", CALIBRATION_COLUMNS, row),
            ("calibration_cells", "calibration_id", CALIBRATION_CELL_COLUMNS, cells),
        )

    def _insert_with_rows(
        self,
        parent: tuple[str, Sequence[str], dict[str, Any]],
        children: tuple[str, str, Sequence[str], list[dict[str, Any]]],
    ) -> tuple[int, bool]:
        """(its id, whether it was added) of a row known by its run_key, with
        the rows that belong to it; one already there is left as it is."""
        table, parent_columns, row = parent
        child_table, parent_id, child_columns, rows = children
        columns = [column for column in parent_columns if column != "id"]
        added = self.connection.execute(
            "INSERT INTO %s (%s) VALUES (%s) ON CONFLICT (run_key) DO NOTHING "
            "RETURNING id" % (table, ", ".join(columns), ", ".join("?" * len(columns))),
            tuple(row[column] for column in columns),
        ).fetchone()
        if not added:
            return (
                self.connection.execute(
                    "SELECT id FROM %s WHERE run_key = ?" % table, (row["run_key"],)
                ).fetchone()[0],
                False,
            )
        self.connection.executemany(
            "INSERT INTO %s (%s, %s) VALUES (?, %s)"
            % (
                child_table,
                parent_id,
                ", ".join(child_columns),
                ", ".join("?" * len(child_columns)),
            ),
            [(added[0],) + tuple(child[column] for column in child_columns) for child in rows],
        )
        return added[0], True

    def add_power(self, run: runfolder.RunFolder, result: dict[str, Any]) -> tuple[int, bool]:
        """(the power curve's id, whether it was added) measured by the runs
        whose first is the A/B run in a results folder, with its result as
        power.json has it; one already there is left as it is."""
        row = {
            "run_key": run.run_key,
            "machine_id": self._machine_id(machine_of(run)),
            "started": run.started or "unknown",
            "started_utc": run.started_utc or "unknown",
            "switches": run.switches,
            "folder": os.path.abspath(run.folder),
            "recorded": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
            "algorithm": result["algorithm"],
            "margin": result["margin"],
        }
        return self._insert_power(
            row,
            [
                dict(point, position=position)
                for position, point in enumerate(result["runs"], start=1)
            ],
        )

    def _insert_power(self, row: dict[str, Any], points: list[dict[str, Any]]) -> tuple[int, bool]:
        return self._insert_with_rows(
            ("power_curves", POWER_COLUMNS, row),
            ("power_points", "power_id", POWER_POINT_COLUMNS, points),
        )

    # Reading

    def _latest_of_machine(
        self, table: str, columns: Sequence[str], machine: dict[str, str]
    ) -> Optional[tuple]:
        """The columns of the latest row of a table of a machine's own runs
        (calibrations, power curves), the machine known by its identity as
        a run's context names it; None when it has none."""
        fingerprint = json.dumps(
            [machine.get(key) or "unknown" for key in IDENTITY], ensure_ascii=False
        )
        return self.connection.execute(
            "SELECT %s FROM %s t JOIN machines m ON m.id = t.machine_id "
            "WHERE m.fingerprint = ? ORDER BY t.started_utc DESC, t.id DESC LIMIT 1"
            % (", ".join("t." + column for column in columns), table),
            (fingerprint,),
        ).fetchone()

    def latest_power(self, machine: dict[str, str]) -> Optional[dict[str, Any]]:
        """The latest power curve of the machine, with its points; None
        when it has none."""
        row = self._latest_of_machine("power_curves", POWER_COLUMNS, machine)
        return self._power(row) if row else None

    def _power(self, row: tuple) -> dict[str, Any]:
        found = dict(zip(POWER_COLUMNS, row))
        found["runs"] = [
            dict(zip(POWER_POINT_COLUMNS, point))
            for point in self.connection.execute(
                "SELECT %s FROM power_points WHERE power_id = ? ORDER BY position"
                % ", ".join(POWER_POINT_COLUMNS),
                (found["id"],),
            ).fetchall()
        ]
        return found

    def latest_calibration(self, machine: dict[str, str]) -> Optional[dict[str, Any]]:
        """The latest calibration of the machine, with its cells; None when
        it has none."""
        row = self._latest_of_machine("calibrations", CALIBRATION_COLUMNS, machine)
        return self._calibration(row) if row else None

    def _calibration(self, row: tuple) -> dict[str, Any]:
        found = dict(zip(CALIBRATION_COLUMNS, row))
        found["cells"] = [
            dict(zip(CALIBRATION_CELL_COLUMNS, cell))
            for cell in self.connection.execute(
                "SELECT %s FROM calibration_cells WHERE calibration_id = ? "
                "ORDER BY program, algorithm, element_count" % ", ".join(CALIBRATION_CELL_COLUMNS),
                (found["id"],),
            ).fetchall()
        ]
        return found

    def runs(self, kind: Optional[str] = None) -> list[dict[str, Any]]:
        """Every run, oldest first, with its machine and its cell count."""
        query = (
            "SELECT r.id, r.kind, r.started, r.status, r.interrupted, r.repeat_count, "
            "r.switches, r.folder, m.host, m.cpu, "
            "(SELECT COUNT(*) FROM cells c WHERE c.run_id = r.id), "
            "(SELECT COUNT(*) FROM safety_outcomes o WHERE o.run_id = r.id) "
            "FROM runs r JOIN machines m ON m.id = r.machine_id"
        )
        parameters: tuple = ()
        if kind:
            query += " WHERE r.kind = ?"
            parameters = (kind,)
        query += " ORDER BY r.started_utc, r.id"
        names = (
            "id",
            "kind",
            "started",
            "status",
            "interrupted",
            "repeat",
            "switches",
            "folder",
            "host",
            "cpu",
            "cells",
            "outcomes",
        )
        return [dict(zip(names, row)) for row in self.connection.execute(query, parameters)]

    def series_runs(self) -> dict[int, dict[str, Any]]:
        """Every run by id, with its machine and its context, for the
        series of every cell."""
        names = (
            "id",
            "kind",
            "machine_id",
            "started",
            "started_utc",
            "status",
            "interrupted",
            "folder",
            "host",
            "context",
        )
        found = {}
        for row in self.connection.execute(
            "SELECT r.id, r.kind, r.machine_id, r.started, r.started_utc, r.status, "
            "r.interrupted, r.folder, m.host, r.context FROM runs r "
            "JOIN machines m ON m.id = r.machine_id ORDER BY r.started_utc, r.id"
        ):
            run = dict(zip(names, row))
            run["context"] = json.loads(run["context"])
            found[run["id"]] = run
        return found

    def series_cells(self) -> list[tuple]:
        """Every cell's median and quartiles, with what tells its series
        apart, in the order of the runs: (run id, program, variant, element
        type, element size, algorithm, algorithm id, pattern, count,
        threads, median, first quartile, third quartile, runs measured)."""
        return [
            tuple(row)
            for row in self.connection.execute(
                "SELECT c.run_id, c.program, c.variant, c.element_type, c.element_size, "
                "c.algorithm, c.algorithm_id, c.pattern, c.element_count, c.threads, c.us_median, "
                "c.us_q1, c.us_q3, c.measured_runs FROM cells c JOIN runs r ON r.id = c.run_id "
                "WHERE c.us_median IS NOT NULL ORDER BY r.started_utc, r.id, c.id"
            )
        ]

    def calibrated_changes(self) -> dict[int, dict[tuple[str, str, int], float]]:
        """Per machine, of its latest calibration, the smallest change each
        cell (program, algorithm id, count) would show four times in five."""
        found: dict[int, dict[tuple[str, str, int], float]] = {}
        for machine_id, program, algorithm_id, count, change in self.connection.execute(
            "SELECT c.machine_id, k.program, k.algorithm_id, k.element_count, "
            "k.minimum_detectable_change FROM calibrations c "
            "JOIN calibration_cells k ON k.calibration_id = c.id "
            "WHERE k.minimum_detectable_change IS NOT NULL AND c.id = ("
            "SELECT l.id FROM calibrations l WHERE l.machine_id = c.machine_id "
            "ORDER BY l.started_utc DESC, l.id DESC LIMIT 1)"
        ).fetchall():
            found.setdefault(machine_id, {})[(program, algorithm_id, count)] = change
        return found

    def latest_calibrations(self) -> list[dict[str, Any]]:
        """Every machine's latest calibration, with its cells."""
        return [
            self._calibration(row)
            for row in self.connection.execute(
                "SELECT %s FROM calibrations c WHERE c.id = (SELECT l.id FROM calibrations l "
                "WHERE l.machine_id = c.machine_id ORDER BY l.started_utc DESC, l.id DESC "
                "LIMIT 1) ORDER BY c.machine_id"
                % ", ".join("c." + column for column in CALIBRATION_COLUMNS)
            ).fetchall()
        ]

    def run(self, run_id: int) -> dict[str, Any]:
        row = self.connection.execute(
            "SELECT r.id, r.kind, r.started, r.started_utc, r.status, r.interrupted, "
            "r.switches, r.folder, r.machine_id, m.host FROM runs r "
            "JOIN machines m ON m.id = r.machine_id WHERE r.id = ?",
            (run_id,),
        ).fetchone()
        if row is None:
            raise HistoryError("%s has no run %d" % (self.path, run_id))
        return dict(
            zip(
                (
                    "id",
                    "kind",
                    "started",
                    "started_utc",
                    "status",
                    "interrupted",
                    "switches",
                    "folder",
                    "machine_id",
                    "host",
                ),
                row,
            )
        )

    def latest_run(self) -> int:
        row = self.connection.execute(
            "SELECT id FROM runs ORDER BY started_utc DESC, id DESC LIMIT 1"
        ).fetchone()
        if row is None:
            raise HistoryError("%s holds no runs yet" % self.path)
        return row[0]

    def cells(
        self, run_id: int, unit: Optional[runfolder.Unit] = None
    ) -> list[results_module.Cell]:
        """A run's cells (of one unit), each with its runs' times."""
        made: OrderedDict[int, results_module.Cell] = OrderedDict()
        # The unit is picked out here: asked for in the query, SQLite would
        # go through the unit's cells of every run in the history.
        for row in self.connection.execute(
            "SELECT id, program, variant, element_type, element_size, algorithm, "
            "element_count, iterations, algorithm_id, implementation, pattern, threads "
            "FROM cells WHERE run_id = ? ORDER BY id",
            (run_id,),
        ):
            if unit is not None and (row[1], row[3], row[4]) != tuple(unit):
                continue
            made[row[0]] = results_module.Cell(
                *row[1:8],
                algorithm_id=row[8],
                implementation=row[9],
                pattern=row[10],
                threads=row[11],
            )
        if made:
            marks = ",".join("?" * len(made))
            for cell_id, run, value in self.connection.execute(
                "SELECT cell_id, run, us_per_sort FROM measurements WHERE cell_id IN (%s) "
                "ORDER BY cell_id, run" % marks,
                tuple(made),
            ):
                made[cell_id].runs.append((run, value))
        return list(made.values())

    def outcomes(self, run_id: int) -> list[safety.Result]:
        """A safety run's outcomes, by variant, build, algorithm, case and
        count."""
        rows = self.connection.execute(
            "SELECT %s FROM safety_outcomes WHERE run_id = ? ORDER BY variant, build, "
            "algorithm_id, safety_case, element_count, seed"
            % ", ".join(column for column, _ in OUTCOME_COLUMNS),
            (run_id,),
        ).fetchall()
        return [
            safety.Result(**{field: value for (_, field), value in zip(OUTCOME_COLUMNS, row)})
            for row in rows
        ]

    def previous_safety_run(self, run_id: int) -> Optional[int]:
        """The latest earlier safety run on the same machine."""
        this = self.run(run_id)
        row = self.connection.execute(
            "SELECT id FROM runs WHERE machine_id = ? AND kind = ? AND id != ? "
            "AND (started_utc < ? OR (started_utc = ? AND id < ?)) "
            "ORDER BY started_utc DESC, id DESC LIMIT 1",
            (
                this["machine_id"],
                this["kind"],
                run_id,
                this["started_utc"],
                this["started_utc"],
                run_id,
            ),
        ).fetchone()
        return row[0] if row else None

    def units(self, run_id: int) -> list[runfolder.Unit]:
        return [
            tuple(row)
            for row in self.connection.execute(
                "SELECT program, element_type, element_size FROM cells WHERE run_id = ? "
                "GROUP BY program, element_type, element_size ORDER BY MIN(id)",
                (run_id,),
            )
        ]

    def context(self, run_id: int) -> dict[str, Any]:
        row = self.connection.execute("SELECT context FROM runs WHERE id = ?", (run_id,)).fetchone()
        return json.loads(row[0]) if row else {}

    def previous_comparable(self, run_id: int, unit: runfolder.Unit, variant: str) -> Optional[int]:
        """The latest earlier run of the same kind on the same machine that
        measured the same program and element type, built by the same
        compiler and library versions (those of the unit's variant)."""
        this = self.run(run_id)
        wanted = toolchain(self.context(run_id), variant)
        # The runs that measured the unit, found once rather than run by run,
        # so that a long history costs one pass over the unit's cells.
        for (candidate,) in self.connection.execute(
            "SELECT r.id FROM runs r WHERE r.machine_id = ? AND r.kind = ? "
            "AND r.id != ? AND (r.started_utc < ? OR (r.started_utc = ? AND r.id < ?)) "
            "AND r.id IN (SELECT c.run_id FROM cells c WHERE c.program = ? "
            "AND c.element_type = ? AND c.element_size = ?) "
            "ORDER BY r.started_utc DESC, r.id DESC",
            (
                this["machine_id"],
                this["kind"],
                run_id,
                this["started_utc"],
                this["started_utc"],
                run_id,
            )
            + tuple(unit),
        ).fetchall():
            if toolchain(self.context(candidate), variant) == wanted:
                return candidate
        return None

    def machines(self) -> list[dict[str, Any]]:
        """Every machine with its identity, its runs (how many, the first
        and the last start) and the toolchains its runs were built with:
        per variant, each compiler and library and how many runs used it."""
        found = []
        for row in self.connection.execute(
            "SELECT m.id, %s, COUNT(r.id), MIN(r.started), MAX(r.started) FROM machines m "
            "LEFT JOIN runs r ON r.machine_id = m.id GROUP BY m.id ORDER BY m.id"
            % ", ".join("m." + column for column in MACHINE_COLUMNS)
        ).fetchall():
            machine = dict(zip(("id",) + MACHINE_COLUMNS + ("runs", "first", "last"), row))
            toolchains: OrderedDict[tuple[str, str], int] = OrderedDict()
            for (context,) in self.connection.execute(
                "SELECT context FROM runs WHERE machine_id = ? ORDER BY started_utc, id",
                (machine["id"],),
            ).fetchall():
                context = json.loads(context)
                for variant in sorted(context.get("variants") or {}):
                    key = (variant, toolchain(context, variant))
                    toolchains[key] = toolchains.get(key, 0) + 1
            machine["toolchains"] = [
                (variant, name, count) for (variant, name), count in toolchains.items()
            ]
            found.append(machine)
        return found

    def trend(self, selection: dict[str, Any]) -> list[tuple[dict[str, Any], results_module.Cell]]:
        """Every run's cell that matches the selection (column: value), oldest
        run first."""
        columns = {
            "program": "c.program",
            "algorithm": "c.algorithm_id",
            "algorithm_label": "c.algorithm",
            "element_type": "c.element_type",
            "variant": "c.variant",
            "pattern": "c.pattern",
            "count": "c.element_count",
            "threads": "c.threads",
            "host": "m.host",
        }
        conditions, parameters = [], []
        for name, value in selection.items():
            if value is None:
                continue
            if name == "algorithm":
                conditions.append("(c.algorithm_id = ? OR c.algorithm = ?)")
                parameters += [value, value]
            else:
                conditions.append("%s = ?" % columns[name])
                parameters.append(value)
        rows = self.connection.execute(
            "SELECT c.run_id, c.id FROM cells c JOIN runs r ON r.id = c.run_id "
            "JOIN machines m ON m.id = r.machine_id%s ORDER BY r.started_utc, r.id, c.id"
            % (" WHERE " + " AND ".join(conditions) if conditions else ""),
            tuple(parameters),
        ).fetchall()
        return [(self.run(run_id), self._cell(cell_id)) for run_id, cell_id in rows]

    def _cell(self, cell_id: int) -> results_module.Cell:
        row = self.connection.execute(
            "SELECT program, variant, element_type, element_size, algorithm, element_count, "
            "iterations, algorithm_id, implementation, pattern, threads FROM cells WHERE id = ?",
            (cell_id,),
        ).fetchone()
        cell = results_module.Cell(
            *row[:7], algorithm_id=row[7], implementation=row[8], pattern=row[9], threads=row[10]
        )
        cell.runs = [
            tuple(entry)
            for entry in self.connection.execute(
                "SELECT run, us_per_sort FROM measurements WHERE cell_id = ? ORDER BY run",
                (cell_id,),
            )
        ]
        return cell

    def merge_from(self, source: "History") -> tuple[int, int]:
        """Adds the runs of another history that this one lacks, each with
        its own machine and in a transaction of its own: (runs added, runs
        already here). A run's key, not its number, says whether it is here."""
        added = present = 0
        machines = {
            row[0]: dict(zip(MACHINE_COLUMNS, row[1:]))
            for row in source.connection.execute(
                "SELECT id, %s FROM machines" % ", ".join(MACHINE_COLUMNS)
            ).fetchall()
        }
        for values in source.connection.execute(
            "SELECT %s FROM runs ORDER BY started_utc, id" % ", ".join(RUN_COLUMNS)
        ).fetchall():
            row = dict(zip(RUN_COLUMNS, values))
            with self.writing():
                run_id = None
                if self.run_id(row["run_key"]) is None:
                    run_id = self._insert_run(
                        dict(row, machine_id=self._machine_id(machines[row["machine_id"]]))
                    )
                if run_id is None:
                    present += 1
                    continue
                for entry in source.connection.execute(
                    "SELECT program, run, ok, seconds, program_cpu, other_cpu, steal_cpu, "
                    "skewed FROM program_runs WHERE run_id = ?",
                    (row["id"],),
                ).fetchall():
                    self.connection.execute(
                        "INSERT INTO program_runs (run_id, program, run, ok, seconds, "
                        "program_cpu, other_cpu, steal_cpu, skewed) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        (run_id,) + tuple(entry),
                    )
                for cell in source.cells(row["id"]):
                    self._insert_cell(run_id, cell)
                self._insert_outcomes(run_id, source.outcomes(row["id"]))
                self._insert_revision(run_id, json.loads(row["context"]))
            added += 1
        for values in source.connection.execute(
            "SELECT %s FROM calibrations ORDER BY started_utc, id" % ", ".join(CALIBRATION_COLUMNS)
        ).fetchall():
            calibration = source._calibration(values)
            with self.writing():
                self._insert_calibration(
                    dict(
                        calibration,
                        machine_id=self._machine_id(machines[calibration["machine_id"]]),
                    ),
                    calibration["cells"],
                )
        for values in source.connection.execute(
            "SELECT %s FROM power_curves ORDER BY started_utc, id" % ", ".join(POWER_COLUMNS)
        ).fetchall():
            curve = source._power(values)
            with self.writing():
                self._insert_power(
                    dict(curve, machine_id=self._machine_id(machines[curve["machine_id"]])),
                    curve["runs"],
                )
        return added, present


def machine_of(run: runfolder.RunFolder) -> dict[str, str]:
    return dict(run.machine, kernel=str(run.context.get("kernel") or "unknown"))


def toolchain(context: dict[str, Any], variant: str) -> str:
    """The compiler and library a run's context names for a variant: runs
    built by other versions of them are not comparable."""
    entry = (context.get("variants") or {}).get(variant)
    if not isinstance(entry, dict):
        return ""
    return ", ".join(str(entry[key]) for key in ("compiler", "library") if entry.get(key))


def read_run(folder: str) -> runfolder.RunFolder:
    """The run in a results folder, or a HistoryError that says why there
    is none."""
    try:
        return runfolder.read(folder)
    except runfolder.FolderError as error:
        raise HistoryError(str(error)) from None
