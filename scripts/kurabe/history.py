"""The history database: every run of a results folder with its context,
and every cell with its statistics and its runs' times, in one SQLite file
(results/history.sqlite unless told otherwise), so that a run can be set
against the runs before it.

The schema is versioned (the `meta` table, and SQLite's application_id and
user_version) and described in the README. A file that is not such a
database, or is damaged, is refused with a HistoryError and never written
to. Adding a run that is already there adds nothing.
"""

import argparse
import datetime
import json
import os
import sqlite3
import urllib.parse
from collections import OrderedDict
from dataclasses import dataclass, field
from typing import Any, NoReturn, Optional, Sequence

from . import compare as compare_module
from . import results as results_module
from . import display, runfolder, stats

SCHEMA_NAME = "kurabe history"
SCHEMA_VERSION = 1
# SQLite's header field for the application that owns a file: "kurb".
APPLICATION_ID = 0x6B757262
SQLITE_HEADER = b"SQLite format 3\x00"

SCHEMA = """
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
    os TEXT NOT NULL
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
    iterations INTEGER NOT NULL,
    measured_runs INTEGER NOT NULL,
    us_median REAL,
    us_min REAL,
    us_max REAL,
    us_q1 REAL,
    us_q3 REAL,
    iqr_pct REAL,
    ns_per_element REAL,
    UNIQUE (run_id, program, element_type, algorithm, pattern, element_count)
);
CREATE INDEX cells_by_unit ON cells (program, element_type, element_size);
CREATE TABLE measurements (
    cell_id INTEGER NOT NULL REFERENCES cells (id),
    run INTEGER NOT NULL,
    us_per_sort REAL,
    PRIMARY KEY (cell_id, run)
);
"""


RUN_COLUMNS = ("id", "run_key", "kind", "machine_id", "started", "started_utc", "status",
               "interrupted", "repeat_count", "runs_completed", "switches", "command", "folder",
               "context", "recorded")


class HistoryError(Exception):
    """A database that cannot be used, or a question it cannot answer, in
    one line."""


def default_path() -> str:
    from . import variants
    return os.path.join(variants.REPO_ROOT, "results", "history.sqlite")


def _read_only_uri(path: str) -> str:
    return "file:%s?mode=ro" % urllib.parse.quote(os.path.abspath(path))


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
    try:
        connection = sqlite3.connect(_read_only_uri(path), uri=True)
    except sqlite3.Error as error:
        raise HistoryError("cannot open %s: %s" % (path, error)) from None
    try:
        integrity = connection.execute("PRAGMA quick_check").fetchone()[0]
        if integrity != "ok":
            raise HistoryError("%s is damaged (%s); refusing to touch it" % (path, integrity))
        application = connection.execute("PRAGMA application_id").fetchone()[0]
        tables = {row[0] for row in connection.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table'")}
        if application == 0 and not tables:
            return False  # an empty database, ready to be made ours
        if application != APPLICATION_ID or "meta" not in tables:
            raise HistoryError("%s is an SQLite database of something else, not a kurabe "
                               "history; refusing to touch it" % path)
        meta = dict(connection.execute("SELECT key, value FROM meta").fetchall())
    except sqlite3.DatabaseError as error:
        raise HistoryError("%s is damaged (%s); refusing to touch it" % (path, error)) from None
    finally:
        connection.close()
    if meta.get("schema") != SCHEMA_NAME:
        raise HistoryError("%s is not a kurabe history; refusing to touch it" % path)
    try:
        version = int(meta.get("version", ""))
    except ValueError:
        raise HistoryError("%s has no readable schema version; refusing to touch it"
                           % path) from None
    if version > SCHEMA_VERSION:
        raise HistoryError("%s has schema version %d, newer than this kurabe reads (%d)"
                           % (path, version, SCHEMA_VERSION))
    return True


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
            self.connection = sqlite3.connect(path, timeout=30)
            self.connection.execute("PRAGMA foreign_keys = ON")
            if not exists:
                with self.connection:
                    self.connection.executescript(SCHEMA)
                    self.connection.execute("PRAGMA application_id = %d" % APPLICATION_ID)
                    self.connection.execute("PRAGMA user_version = %d" % SCHEMA_VERSION)
                    self.connection.executemany(
                        "INSERT INTO meta (key, value) VALUES (?, ?)",
                        [("schema", SCHEMA_NAME), ("version", str(SCHEMA_VERSION))])
        except sqlite3.Error as error:
            raise HistoryError("cannot open %s: %s" % (path, error)) from None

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

    def _machine_id(self, machine: dict[str, str]) -> int:
        fingerprint = json.dumps([machine[key] for key in ("host", "cpu", "cpus", "memory")],
                                 ensure_ascii=False)
        row = self.connection.execute("SELECT id FROM machines WHERE fingerprint = ?",
                                      (fingerprint,)).fetchone()
        if row:
            return row[0]
        return self.connection.execute(
            "INSERT INTO machines (fingerprint, host, cpu, cpus, memory, os) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            (fingerprint, machine["host"], machine["cpu"], machine["cpus"], machine["memory"],
             machine["os"])).lastrowid

    def run_id(self, run_key: str) -> Optional[int]:
        row = self.connection.execute("SELECT id FROM runs WHERE run_key = ?",
                                      (run_key,)).fetchone()
        return row[0] if row else None

    def add(self, run: runfolder.RunFolder) -> tuple[int, bool]:
        """(the run's id, whether it was added): a run already there is
        left as it is."""
        existing = self.run_id(run.run_key)
        if existing is not None:
            return existing, False
        run_id = self._insert_run({
            "run_key": run.run_key, "kind": run.kind,
            "machine_id": self._machine_id(run.machine), "started": run.started or "unknown",
            "started_utc": run.started_utc or "unknown", "status": run.status,
            "interrupted": int(run.interrupted), "repeat_count": run.repeat,
            "runs_completed": run.runs_completed, "switches": run.switches,
            "command": run.command, "folder": os.path.abspath(run.folder),
            "context": json.dumps(run.context, ensure_ascii=False, sort_keys=True),
            "recorded": datetime.datetime.now().astimezone().isoformat(timespec="seconds")})
        for entry in run.program_runs:
            self.connection.execute(
                "INSERT OR IGNORE INTO program_runs (run_id, program, run, ok, seconds, "
                "program_cpu, other_cpu, steal_cpu, skewed) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                (run_id, str(entry.get("program")), int(entry.get("run") or 1),
                 int(bool(entry.get("ok"))), entry.get("seconds"), entry.get("program_cpu"),
                 entry.get("other_cpu"), entry.get("steal_cpu"), int(bool(entry.get("skewed")))))
        for cell in run.cells:
            self._insert_cell(run_id, cell)
        return run_id, True

    def _insert_run(self, row: dict[str, Any]) -> int:
        columns = [column for column in RUN_COLUMNS if column != "id"]
        return self.connection.execute(
            "INSERT INTO runs (%s) VALUES (%s)" % (", ".join(columns),
                                                   ", ".join("?" * len(columns))),
            tuple(row[column] for column in columns)).lastrowid

    def _insert_cell(self, run_id: int, cell: results_module.Cell) -> None:
        summary = cell.summary
        cell_id = self.connection.execute(
            "INSERT INTO cells (run_id, program, variant, element_type, element_size, "
            "algorithm, algorithm_id, implementation, pattern, element_count, iterations, "
            "measured_runs, us_median, us_min, us_max, us_q1, us_q3, iqr_pct, ns_per_element) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            (run_id, cell.program, cell.variant, cell.element_type, cell.element_size,
             cell.algorithm, cell.algorithm_id, cell.implementation, cell.pattern, cell.count,
             cell.iterations, summary.runs if summary else 0,
             summary.median if summary else None, summary.low if summary else None,
             summary.high if summary else None, summary.q1 if summary else None,
             summary.q3 if summary else None, summary.iqr_pct if summary else None,
             cell.ns_per_element)).lastrowid
        self.connection.executemany(
            "INSERT INTO measurements (cell_id, run, us_per_sort) VALUES (?, ?, ?)",
            [(cell_id, run, value) for run, value in cell.runs])

    # Reading

    def runs(self, kind: Optional[str] = None) -> list[dict[str, Any]]:
        """Every run, oldest first, with its machine and its cell count."""
        query = ("SELECT r.id, r.kind, r.started, r.status, r.interrupted, r.repeat_count, "
                 "r.switches, r.folder, m.host, m.cpu, "
                 "(SELECT COUNT(*) FROM cells c WHERE c.run_id = r.id) "
                 "FROM runs r JOIN machines m ON m.id = r.machine_id")
        parameters: tuple = ()
        if kind:
            query += " WHERE r.kind = ?"
            parameters = (kind,)
        query += " ORDER BY r.started_utc, r.id"
        names = ("id", "kind", "started", "status", "interrupted", "repeat", "switches",
                 "folder", "host", "cpu", "cells")
        return [dict(zip(names, row)) for row in self.connection.execute(query, parameters)]

    def run(self, run_id: int) -> dict[str, Any]:
        row = self.connection.execute(
            "SELECT r.id, r.kind, r.started, r.started_utc, r.status, r.interrupted, "
            "r.switches, r.folder, r.machine_id, m.host FROM runs r "
            "JOIN machines m ON m.id = r.machine_id WHERE r.id = ?", (run_id,)).fetchone()
        if row is None:
            raise HistoryError("%s has no run %d" % (self.path, run_id))
        return dict(zip(("id", "kind", "started", "started_utc", "status", "interrupted",
                         "switches", "folder", "machine_id", "host"), row))

    def latest_run(self) -> int:
        row = self.connection.execute(
            "SELECT id FROM runs ORDER BY started_utc DESC, id DESC LIMIT 1").fetchone()
        if row is None:
            raise HistoryError("%s holds no runs yet" % self.path)
        return row[0]

    def cells(self, run_id: int, unit: Optional[runfolder.Unit] = None) \
            -> list[results_module.Cell]:
        """A run's cells (of one unit), each with its runs' times."""
        query = ("SELECT id, program, variant, element_type, element_size, algorithm, "
                 "element_count, iterations, algorithm_id, implementation, pattern "
                 "FROM cells WHERE run_id = ?")
        parameters: tuple = (run_id,)
        if unit is not None:
            query += " AND program = ? AND element_type = ? AND element_size = ?"
            parameters += tuple(unit)
        query += " ORDER BY id"
        made: OrderedDict[int, results_module.Cell] = OrderedDict()
        for row in self.connection.execute(query, parameters):
            made[row[0]] = results_module.Cell(*row[1:8], algorithm_id=row[8],
                                               implementation=row[9], pattern=row[10])
        if made:
            marks = ",".join("?" * len(made))
            for cell_id, run, value in self.connection.execute(
                    "SELECT cell_id, run, us_per_sort FROM measurements WHERE cell_id IN (%s) "
                    "ORDER BY cell_id, run" % marks, tuple(made)):
                made[cell_id].runs.append((run, value))
        return list(made.values())

    def units(self, run_id: int) -> list[runfolder.Unit]:
        return [tuple(row) for row in self.connection.execute(
            "SELECT program, element_type, element_size FROM cells WHERE run_id = ? "
            "GROUP BY program, element_type, element_size ORDER BY MIN(id)", (run_id,))]

    def previous_comparable(self, run_id: int, unit: runfolder.Unit) -> Optional[int]:
        """The latest earlier run of the same kind on the same machine that
        measured the same program and element type."""
        this = self.run(run_id)
        row = self.connection.execute(
            "SELECT r.id FROM runs r WHERE r.machine_id = ? AND r.kind = ? AND r.id != ? "
            "AND (r.started_utc < ? OR (r.started_utc = ? AND r.id < ?)) "
            "AND EXISTS (SELECT 1 FROM cells c WHERE c.run_id = r.id AND c.program = ? "
            "AND c.element_type = ? AND c.element_size = ?) "
            "ORDER BY r.started_utc DESC, r.id DESC LIMIT 1",
            (this["machine_id"], this["kind"], run_id, this["started_utc"],
             this["started_utc"], run_id) + tuple(unit)).fetchone()
        return row[0] if row else None

    def trend(self, selection: dict[str, Any]) -> list[tuple[dict[str, Any],
                                                             results_module.Cell]]:
        """Every run's cell that matches the selection (column: value), oldest
        run first."""
        columns = {"program": "c.program", "algorithm": "c.algorithm_id",
                   "algorithm_label": "c.algorithm", "element_type": "c.element_type",
                   "variant": "c.variant", "pattern": "c.pattern", "count": "c.element_count",
                   "host": "m.host"}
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
            tuple(parameters)).fetchall()
        return [(self.run(run_id), self._cell(cell_id)) for run_id, cell_id in rows]

    def _cell(self, cell_id: int) -> results_module.Cell:
        row = self.connection.execute(
            "SELECT program, variant, element_type, element_size, algorithm, element_count, "
            "iterations, algorithm_id, implementation, pattern FROM cells WHERE id = ?",
            (cell_id,)).fetchone()
        cell = results_module.Cell(*row[:7], algorithm_id=row[7], implementation=row[8],
                                   pattern=row[9])
        cell.runs = [tuple(entry) for entry in self.connection.execute(
            "SELECT run, us_per_sort FROM measurements WHERE cell_id = ? ORDER BY run",
            (cell_id,))]
        return cell

    def merge_from(self, source: "History") -> tuple[int, int]:
        """Adds the runs of another history that this one lacks, each with
        its own machine: (runs added, runs already here)."""
        added = present = 0
        machines = {}
        for row in source.connection.execute(
                "SELECT id, host, cpu, cpus, memory, os FROM machines"):
            machines[row[0]] = self._machine_id(dict(zip(("host", "cpu", "cpus", "memory",
                                                          "os"), row[1:])))
        for values in source.connection.execute(
                "SELECT %s FROM runs ORDER BY started_utc, id"
                % ", ".join(RUN_COLUMNS)).fetchall():
            row = dict(zip(RUN_COLUMNS, values))
            if self.run_id(row["run_key"]) is not None:
                present += 1
                continue
            row["machine_id"] = machines[row["machine_id"]]
            run_id = self._insert_run(row)
            for entry in source.connection.execute(
                    "SELECT program, run, ok, seconds, program_cpu, other_cpu, steal_cpu, skewed "
                    "FROM program_runs WHERE run_id = ?", (row["id"],)).fetchall():
                self.connection.execute(
                    "INSERT INTO program_runs (run_id, program, run, ok, seconds, program_cpu, "
                    "other_cpu, steal_cpu, skewed) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    (run_id,) + tuple(entry))
            for cell in source.cells(row["id"]):
                self._insert_cell(run_id, cell)
            added += 1
        return added, present


def open_history(path: str, create: bool = True) -> History:
    return History(path, create)


@dataclass
class UnitChanges:
    """One program (or lab matrix) of a run against its previous comparable
    run."""
    unit: runfolder.Unit
    variant: str
    previous: Optional[dict[str, Any]]  # the earlier run, None when there is none
    comparisons: list[compare_module.Comparison] = field(default_factory=list)
    notes: list[str] = field(default_factory=list)

    @property
    def title(self) -> str:
        return runfolder.unit_title(self.unit, self.variant)

    @property
    def marked(self) -> list[compare_module.Comparison]:
        return [entry for entry in self.comparisons if entry.marked]


def unit_changes(history: History, run_id: int, alpha: float = stats.DEFAULT_ALPHA,
                 threshold: float = stats.DEFAULT_THRESHOLD) -> list[UnitChanges]:
    """Per unit of the run, the cells that changed against the previous
    comparable run, judged as scripts/compare judges them."""
    found = []
    for unit in history.units(run_id):
        new = history.cells(run_id, unit)
        previous_id = history.previous_comparable(run_id, unit)
        entry = UnitChanges(unit, new[0].variant if new else "",
                            history.run(previous_id) if previous_id is not None else None)
        if previous_id is not None:
            old = history.cells(previous_id, unit)
            # The comparison keys cells by program, algorithm and count; a
            # lab unit repeats those once per pattern.
            for pattern in OrderedDict.fromkeys(cell.pattern for cell in new + old):
                entry.comparisons += compare_module.compare(
                    [cell for cell in old if cell.pattern == pattern],
                    [cell for cell in new if cell.pattern == pattern], alpha, threshold)
            entry.notes = compare_module.judgement_notes(
                [("previous run", old), ("this run", new)], entry.comparisons)
        found.append(entry)
    return found


@dataclass
class Recorded:
    path: str
    run_id: int
    added: bool
    changes: list[UnitChanges]

    def lines(self) -> list[str]:
        """What the end of a run says about it."""
        said = ["History: run %d %s %s" % (self.run_id, "added to" if self.added
                                           else "was already in", self.path)]
        for entry in self.changes:
            if entry.previous is None:
                continue
            said.append("  %s: against run %d: %s" % (entry.title, entry.previous["id"],
                                                       count_sentence(entry)))
        return said


def count_sentence(entry: UnitChanges) -> str:
    """"4 of 42 cells changed (1 faster, 3 slower)"."""
    compared = [item for item in entry.comparisons if item.ratio is not None]
    marked = entry.marked
    slower = sum(1 for item in marked if item.marked == "slower")
    text = "%d of %d cells changed (%d faster, %d slower)" % (
        len(marked), len(compared), len(marked) - slower, slower)
    if not any(item.judged for item in entry.comparisons):
        text += "; not judged, too few runs"
    return text


def _read_run(folder: str) -> runfolder.RunFolder:
    try:
        return runfolder.read(folder)
    except runfolder.FolderError as error:
        raise HistoryError(str(error)) from None


def record(folder: str, db_path: str, alpha: float = stats.DEFAULT_ALPHA,
           threshold: float = stats.DEFAULT_THRESHOLD) -> Recorded:
    """Adds the run in a results folder to the history (nothing when it is
    there already) and says what changed against the previous comparable
    run of each of its programs or lab matrices."""
    run = _read_run(folder)
    with History(db_path) as history:
        run_id, added = history.add(run)
        changes = unit_changes(history, run_id, alpha, threshold)
    return Recorded(db_path, run_id, added, changes)


def changes_of_folder(folder: str, db_path: str, alpha: float = stats.DEFAULT_ALPHA,
                      threshold: float = stats.DEFAULT_THRESHOLD) \
        -> Optional[tuple[int, list[UnitChanges]]]:
    """The run of a folder as the history knows it, and its changes; None
    when the history does not hold it."""
    run = _read_run(folder)
    with History(db_path, create=False) as history:
        run_id = history.run_id(run.run_key)
        if run_id is None:
            return None
        return run_id, unit_changes(history, run_id, alpha, threshold)


# The command

DESCRIPTION = """\
The history of benchmark runs: scripts/bench adds every run to it when the
run ends; import adds results folders made before, merge the runs of other
machines' history files. "changes" names the cells of a run that changed
against the previous comparable run (same machine, same program or lab
matrix), with the test and threshold of scripts/compare."""

EPILOG = """\
Exit status: 0; 1 when a folder could not be imported or reported, or a
chart not drawn;
2 for a usage error or a database that cannot be used."""

EXIT_FAILED = 1
EXIT_USAGE = 2


class UsageError(Exception):
    pass


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise UsageError(message)


def make_parser() -> argparse.ArgumentParser:
    common = _Parser(add_help=False)
    common.add_argument("--history", metavar="PATH", default=argparse.SUPPRESS,
                        help="the history database (default: results/history.sqlite)")
    parser = _Parser(prog="scripts/history", allow_abbrev=False, description=DESCRIPTION,
                     epilog=EPILOG, parents=[common],
                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True,
                                     parser_class=_Parser)
    listing = commands.add_parser("list", parents=[common], help="list the runs, oldest first")
    listing.add_argument("--kind", help="only runs of this kind (bench, lab)")
    adding = commands.add_parser("import", parents=[common], help="add results folders")
    adding.add_argument("folders", nargs="+", metavar="DIR")
    changes = commands.add_parser(
        "changes", parents=[common],
        help="the cells of a run (the latest by default) that changed against the previous "
             "comparable run")
    changes.add_argument("run", nargs="?", type=int, metavar="RUN",
                         help="the run's number in the list")
    changes.add_argument("--threshold", metavar="PCT", type=compare_module._percentage,
                         default=stats.DEFAULT_THRESHOLD,
                         help="smallest change of the median that counts (default 5)")
    changes.add_argument("--alpha", metavar="P", type=compare_module._probability,
                         default=stats.DEFAULT_ALPHA,
                         help="significance level of the rank test (default 0.05)")
    changes.add_argument("--all", action="store_true",
                         help="list every compared cell, not only the changed ones")
    trend = commands.add_parser("trend", parents=[common],
                                help="one cell across the runs, as a table and a chart")
    trend.add_argument("--program", help="program name, e.g. kurabe-double-a")
    trend.add_argument("--algorithm", required=True,
                       help="algorithm id (std_sort) or label as the report has it")
    trend.add_argument("--count", required=True, type=int, help="element count")
    trend.add_argument("--element-type", help="element type, for a lab program")
    trend.add_argument("--pattern", help="input pattern, for a lab cell")
    trend.add_argument("--variant", help="toolchain variant letter")
    trend.add_argument("--host", help="only runs of this machine")
    trend.add_argument("--chart", metavar="FILE",
                       help="also draw the chart into FILE (.svg or .png)")
    report = commands.add_parser("report", parents=[common],
                                 help="write report.html again in results folders, with the "
                                      "changes this history knows")
    report.add_argument("folders", nargs="+", metavar="DIR")
    merge = commands.add_parser("merge", parents=[common],
                                help="add the runs of other history files, each with its "
                                     "machine")
    merge.add_argument("sources", nargs="+", metavar="SOURCE")
    return parser


def _list(history: History, options) -> list[str]:
    runs = history.runs(options.kind)
    if not runs:
        return ["%s holds no runs." % history.path]
    lines = ["%4s  %-25s  %-5s  %-12s  %-20s  %6s  %5s  %s" % (
        "run", "started", "kind", "machine", "status", "repeat", "cells", "folder")]
    for run in runs:
        status = run["status"] + (" (interrupted)" if run["interrupted"]
                                  and not run["status"].startswith("interrupted") else "")
        lines.append("%4d  %-25s  %-5s  %-12s  %-20s  %6d  %5d  %s" % (
            run["id"], run["started"], run["kind"], run["host"],
            status if len(status) <= 20 else status[:17] + "...", run["repeat"], run["cells"],
            run["folder"]))
    return lines


def _import(path: str, folders: Sequence[str]) -> tuple[list[str], bool]:
    lines, ok = [], True
    for folder in folders:
        try:
            run = _read_run(folder)
        except HistoryError as error:
            lines.append("not imported: %s" % error)
            ok = False
            continue
        with History(path) as history:
            run_id, added = history.add(run)
        lines.append("%s: run %d%s" % (folder, run_id, "" if added
                                      else " was already there; nothing added"))
    return lines, ok


def _figure(value: Optional[float], digits: int = 3) -> str:
    return "---" if value is None else "%.*f" % (digits, value)


def changes_lines(history: History, run_id: int, found: Sequence[UnitChanges],
                  every: bool = False) -> list[str]:
    run = history.run(run_id)
    lines = ["run %d (%s, %s, machine %s, %s)" % (run["id"], run["started"], run["kind"],
                                                  run["host"], run["status"])]
    for entry in found:
        if entry.previous is None:
            lines.append("%s: no earlier comparable run on this machine" % entry.title)
            continue
        previous = entry.previous
        lines.append("%s: against run %d (started %s%s): %s" % (
            entry.title, previous["id"], previous["started"],
            ", switches %s" % previous["switches"] if previous["switches"] != run["switches"]
            else "", count_sentence(entry)))
        lines.extend("  " + note for note in entry.notes)
        shown = entry.comparisons if every else entry.marked
        shown = [item for item in shown if item.ratio is not None]
        if shown:
            width = max(display.width(item.sample.display_label) for item in shown)
            patterns = any(item.sample.pattern for item in shown)
            for item in shown:
                lines.append("  %s%s %12s  %12s -> %12s us  %.3f%s%s" % (
                    display.ljust(item.sample.display_label, width),
                    "  %-12s" % item.sample.pattern if patterns else "",
                    "{:,}".format(item.count), _figure(item.old.median),
                    _figure(item.new.median), item.ratio, compare_module.MARKS[item.marked],
                    "  p=%.3g" % item.p_value if item.p_value is not None else ""))
    return lines


def _trend(history: History, options) -> tuple[list[str], bool]:
    selection = {"program": options.program, "algorithm": options.algorithm,
                 "count": options.count, "element_type": options.element_type,
                 "pattern": options.pattern, "variant": options.variant, "host": options.host}
    found = history.trend(selection)
    if not found:
        raise HistoryError("no run measured such a cell")
    places = OrderedDict.fromkeys((cell.program, cell.element_type, cell.pattern)
                                  for _, cell in found)
    if len(places) > 1 or len({run["id"] for run, _ in found}) != len(found):
        raise HistoryError(
            "the cell is measured in several places: %s; name one with --program, "
            "--element-type or --pattern" % ", ".join(
                "%s %s%s" % (program, element, " %s" % pattern if pattern else "")
                for program, element, pattern in places))
    first = next((cell.median for _, cell in found if cell.median), None)
    sample = found[-1][1]
    title = "%s, %s elements: %s%s" % (sample.display_label, "{:,}".format(sample.count),
                                       runfolder.unit_title(runfolder.unit_of(sample)),
                                       ", %s input" % sample.pattern if sample.pattern else "")
    lines = [title, "%4s  %-25s  %-12s  %4s  %14s  %8s  %12s  %8s" % (
        "run", "started", "machine", "runs", "us per sort", "IQR %", "ns per elem",
        "vs first")]
    for run, cell in found:
        summary = cell.summary
        lines.append("%4d  %-25s  %-12s  %4d  %14s  %8s  %12s  %8s%s" % (
            run["id"], run["started"], run["host"], summary.runs if summary else 0,
            _figure(cell.median), _figure(cell.iqr_pct, 1) if summary and summary.runs > 1
            else "", _figure(cell.ns_per_element), "%.3f" % (cell.median / first)
            if cell.median and first else "", "  interrupted run" if run["interrupted"] else ""))
    points = [(number, run, cell) for number, (run, cell) in enumerate(found, start=1)
              if cell.median is not None]
    ok = True
    if points:
        text, error = trend_chart(title, points, "dumb")
        lines.append("")
        lines.extend(text.rstrip("\n").split("\n") if text else ["(no chart: %s)" % error])
        if options.chart:
            drawn, error = trend_chart(title, points, "svg" if options.chart.endswith(".svg")
                                       else "png", options.chart)
            if error:
                lines.append("chart not drawn: %s" % error)
                ok = False
            else:
                lines.append("chart: %s" % options.chart)
    return lines, ok


def trend_chart(title: str, points, terminal: str, output: Optional[str] = None) \
        -> tuple[Optional[str], Optional[str]]:
    """The median of each run with its interquartile range, drawn by
    gnuplot: as text (terminal "dumb", returned) or into a file. Returns
    (text, error)."""
    import subprocess
    from . import charts
    terminals = {"dumb": "dumb size 100,24 noenhanced",
                 "svg": charts.SVG_TERMINAL.replace(" mouse", "") % (1000, 500),
                 "png": charts.PNG_TERMINAL % (1000, 500)}
    lines = ["set encoding utf8", "set terminal %s" % terminals[terminal],
             "set output %s" % (charts._quote(output) if output else ""),
             "set title %s" % charts._quote(title), "set ylabel 'microseconds per sort'",
             "set xlabel 'run'", "set key off", "set offsets 0.5, 0.5, 0, 0",
             "set xtics (%s)" % ", ".join("%s %d" % (charts._quote(str(run["id"])), number)
                                          for number, run, _ in points)]
    lines.append("$trend << EOD")
    for number, _, cell in points:
        summary = cell.summary
        lines.append("%d %r %r %r" % (number, summary.median, summary.q1, summary.q3))
    lines.append("EOD")
    style = "yerrorlines" if any(cell.summary.runs > 1 for _, _, cell in points) else "linespoints"
    lines.append("plot $trend using 1:2%s with %s lw 2 pt 7 lc rgb '#1f77b4'"
                 % (":3:4" if style == "yerrorlines" else "", style))
    try:
        completed = subprocess.run(["gnuplot"], input="\n".join(lines) + "\n",
                                   capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.SubprocessError) as error:
        return None, "gnuplot did not run: %s" % error
    if completed.returncode != 0:
        return None, "gnuplot failed: %s" % (completed.stderr.strip().splitlines()[-1:]
                                             or ["exit status %d" % completed.returncode])[0]
    return completed.stdout, None


def _report(path: str, folders: Sequence[str]) -> tuple[list[str], bool]:
    from . import htmlreport
    lines, ok = [], True
    for folder in folders:
        try:
            lines.append(htmlreport.write(folder, path if os.path.exists(path) else None))
        except htmlreport.ReportError as error:
            lines.append("no report: %s" % error)
            ok = False
    return lines, ok


def _merge(path: str, sources: Sequence[str]) -> list[str]:
    lines = []
    target = os.path.abspath(path)
    for source_path in sources:
        if os.path.abspath(source_path) == target:
            raise HistoryError("%s is the database merged into" % source_path)
        with History(source_path, create=False) as source:
            with History(path) as history:
                added, present = history.merge_from(source)
        lines.append("%s: %d run%s added, %d already there" % (
            source_path, added, "" if added == 1 else "s", present))
    return lines


def main(argv: Optional[Sequence[str]] = None) -> int:
    import sys
    argv = list(sys.argv[1:] if argv is None else argv)
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(encoding="utf-8", errors="replace")
    try:
        options = make_parser().parse_args(argv)
    except UsageError as error:
        sys.stderr.write("scripts/history: %s (scripts/history --help for the usage)\n" % error)
        return EXIT_USAGE
    path = getattr(options, "history", None) or default_path()
    ok = True
    try:
        if options.command == "import":
            lines, ok = _import(path, options.folders)
        elif options.command == "report":
            lines, ok = _report(path, options.folders)
        elif options.command == "merge":
            lines = _merge(path, options.sources)
        else:
            with History(path, create=False) as history:
                if options.command == "list":
                    lines = _list(history, options)
                elif options.command == "changes":
                    run_id = options.run if options.run is not None else history.latest_run()
                    found = unit_changes(history, run_id, options.alpha, options.threshold)
                    lines = changes_lines(history, run_id, found, options.all)
                else:
                    lines, ok = _trend(history, options)
    except HistoryError as error:
        sys.stderr.write("scripts/history: %s\n" % error)
        return EXIT_USAGE
    sys.stdout.write("\n".join(lines) + "\n")
    return 0 if ok else EXIT_FAILED


if __name__ == "__main__":
    import sys
    sys.exit(main())
