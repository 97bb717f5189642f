"""A finished (or interrupted) run as its results folder holds it: the
cells with their runs, the context, the program runs and the summary. The
HTML report and the history read runs through this one reader, whichever
runner wrote the folder: `results.json` first, `results.csv` and
`run-info.txt` where a folder has no JSON.

A folder's `kind` says which runner made it: "bench" (the default, for
folders written before runs carried a kind) or "lab", whose cells also
carry an input `pattern`.
"""

import datetime
import hashlib
import json
import os
from collections import OrderedDict
from dataclasses import dataclass, field
from typing import Any, Optional

from . import machine, number_format, runinfo, safety
from . import results as results_module

# The files of a results folder, as a run writes them.
REPORTS = "reports"
RESULTS_JSON = "results.json"
RESULTS_CSV = "results.csv"
RUN_INFO = "run-info.txt"
SUMMARY = "summary.txt"
CHARTS = "charts"
REPORT_HTML = "report.html"

# A unit is what one table of a run shows and what is compared across runs:
# the cells of one program and element type. A bench program sorts one
# element type; a lab program sorts several, each its own matrix of
# patterns, algorithms and sizes.
Unit = tuple[str, str, int]  # (program, element type, element size)


class FolderError(ValueError):
    """A folder that holds no readable run, said in a few words."""


def unit_of(cell: results_module.Cell) -> Unit:
    return (cell.program, cell.element_type, cell.element_size)


def unit_title(unit: Unit, variant: str = "") -> str:
    program, element_type, size = unit
    return "%s: %s (%d bytes)%s" % (
        program,
        element_type,
        size,
        ", variant %s" % variant if variant else "",
    )


@dataclass
class RunFolder:
    folder: str
    kind: str
    context: dict[str, Any]
    cells: list[results_module.Cell]
    program_runs: list[dict[str, Any]] = field(default_factory=list)
    # run-info.txt as written, for what the JSON context leaves out (what the
    # machine did during each program run)
    info: list[tuple[str, str]] = field(default_factory=list)
    summary: Optional[str] = None
    # The files the identity of a run without a start date is taken from.
    fingerprint_source: bytes = b""
    # A comparator safety table's outcomes; it has no timed cells.
    outcomes: list[safety.Result] = field(default_factory=list)

    @property
    def status(self) -> str:
        return str(self.context.get("status") or "unknown")

    @property
    def interrupted(self) -> bool:
        """Whether the run stopped before its end: Ctrl-C, or a runner that
        was killed and left "running" behind."""
        return self.status.startswith("interrupted") or self.status == "running"

    @property
    def started(self) -> str:
        return str(self.context.get("date") or "")

    @property
    def started_utc(self) -> str:
        """The start as UTC, so that runs of machines in other time zones
        sort by when they happened."""
        try:
            moment = datetime.datetime.fromisoformat(self.started)
        except ValueError:
            return self.started
        if moment.tzinfo is None:
            return moment.isoformat(timespec="seconds")
        return moment.astimezone(datetime.timezone.utc).isoformat(timespec="seconds")

    @property
    def repeat(self) -> int:
        try:
            return int(self.context.get("repeat") or 1)
        except ValueError:
            return 1

    @property
    def facts(self) -> dict[str, Any]:
        """The typed facts of the run; empty for a folder from before they
        were kept."""
        return self.context.get(runinfo.FACTS) or {}

    @property
    def runs_completed(self) -> Optional[int]:
        """The rounds run to their end: of a bench run always, of a lab run
        where it has rounds."""
        facts = self.facts
        if "rounds_completed" in facts:
            if self.kind == results_module.BENCH or facts.get("rounds", 1) > 1:
                return int(facts["rounds_completed"])
            return None
        # A folder from before the facts were kept says it in words.
        text = str(self.context.get("runs_completed") or "")
        try:
            return int(text.split(" of ")[0])
        except ValueError:
            return None

    @property
    def switches(self) -> str:
        return str(self.context.get("switches") or "")

    @property
    def command(self) -> str:
        return str(self.context.get("command") or "")

    @property
    def machine(self) -> dict[str, str]:
        return {
            key: str(self.context.get(key) or "unknown")
            for key in ("host", "cpu", "cpus", "memory", "os")
        }

    @property
    def run_key(self) -> str:
        """What tells this run from every other: the machine, the start and
        the command. Two imports of one folder, or a folder moved or renamed,
        give the same key; a folder without a start date is known by its
        files' content."""
        if self.started:
            identity = [
                self.kind,
                self.machine["host"],
                self.started,
                self.command,
                str(self.context.get("programs") or ""),
            ]
            source = json.dumps(identity, ensure_ascii=False).encode("utf-8")
        else:
            source = self.fingerprint_source
        return hashlib.sha256(source).hexdigest()

    @property
    def variant_order(self) -> list[str]:
        """The variants in preset order, as the context lists them; those it
        does not list after, in the order measured."""
        order = list((self.context.get("variants") or {}).keys())
        for cell in self.cells:
            if cell.variant not in order:
                order.append(cell.variant)
        return order

    @property
    def toolchains(self) -> dict[str, str]:
        return {
            name: entry.get("toolchain", "")
            for name, entry in (self.context.get("variants") or {}).items()
            if isinstance(entry, dict)
        }

    def units(self) -> "OrderedDict[Unit, list[results_module.Cell]]":
        grouped: OrderedDict[Unit, list[results_module.Cell]] = OrderedDict()
        for cell in self.cells:
            grouped.setdefault(unit_of(cell), []).append(cell)
        return grouped

    def _run_name(self, entry: dict[str, Any]) -> str:
        name = str(entry.get("program", "?"))
        # A bench run repeats its programs; a lab program repeats its
        # batches within one run.
        if self.repeat > 1 and self.kind != results_module.LAB:
            name = "%s run %s" % (name, entry.get("run"))
        return name

    def skewed_runs(self) -> list[str]:
        """The program runs a busy machine may have skewed, by name
        ("kurabe-double-a run 2")."""
        return [self._run_name(entry) for entry in self.program_runs if entry.get("skewed")]

    def busy_sentences(self) -> list[str]:
        """The program runs a busy machine may have skewed, said as the
        terminal said them."""
        return [
            machine.skewed(self._run_name(entry), entry.get("warnings") or [])
            for entry in self.program_runs
            if entry.get("skewed")
        ]


def _cell_from_json(entry: dict[str, Any]) -> results_module.Cell:
    cell = results_module.Cell(
        str(entry["program"]),
        str(entry.get("variant") or ""),
        str(entry["element_type"]),
        int(entry["element_size"]),
        str(entry["algorithm"]),
        int(entry["count"]),
        int(entry.get("iterations") or 0),
        algorithm_id=str(entry.get("algorithm_id") or ""),
        implementation=str(entry.get("implementation") or ""),
        pattern=str(entry.get("pattern") or ""),
        status=str(entry.get("status") or ""),
        check=str(entry.get("check") or ""),
        note=str(entry.get("note") or ""),
        side=str(entry.get("side") or ""),
        layout=int(entry.get("layout") or 0),
        threads=int(entry.get("threads") or 1),
    )
    runs = entry.get("runs")
    if isinstance(runs, list):
        cell.runs = [
            (int(run.get("run", number)), number_format.parse(run.get("us_per_sort")))
            for number, run in enumerate(runs, start=1)
        ]
    elif isinstance(entry.get("us_per_sort_runs"), list):
        # A lab row lists its runs' times alone.
        cell.runs = [
            (number, number_format.parse(value))
            for number, value in enumerate(entry["us_per_sort_runs"], start=1)
        ]
    else:
        value = entry.get("median", entry.get("us_per_sort"))
        cell.runs = [(1, number_format.parse(value))]
    return cell


def _read_bytes(path: str) -> Optional[bytes]:
    try:
        with open(path, "rb") as source:
            return source.read()
    except FileNotFoundError:
        return None
    except OSError as error:
        raise FolderError("cannot read %s: %s" % (os.path.basename(path), error.strerror)) from None


def read(folder: str) -> RunFolder:
    """The run in a results folder, or the cells of a results.csv named
    alone (with its folder's run info); raises FolderError when it holds
    none."""
    if folder.endswith(".csv") and os.path.isfile(folder):
        return _read_csv(
            os.path.dirname(folder) or os.curdir,
            folder,
            runinfo.read_entries(os.path.join(os.path.dirname(folder), RUN_INFO)),
            None,
            folder,
        )
    if not os.path.isdir(folder):
        raise FolderError("%s: no such folder" % folder)
    info = runinfo.read_entries(os.path.join(folder, RUN_INFO))
    summary_bytes = _read_bytes(os.path.join(folder, SUMMARY))
    summary = summary_bytes.decode("utf-8", "replace") if summary_bytes is not None else None
    raw = _read_bytes(os.path.join(folder, RESULTS_JSON))
    if raw is not None:
        try:
            document = json.loads(raw.decode("utf-8"))
            context = dict(document.get("context") or {})
            cells = [_cell_from_json(entry) for entry in document.get("cells") or []]
            program_runs = [
                entry for entry in document.get("program_runs") or [] if isinstance(entry, dict)
            ]
            kind = str(document.get("kind") or context.get("kind") or results_module.BENCH)
            outcomes = [safety.result_from_json(entry) for entry in document.get("outcomes") or []]
        except (UnicodeDecodeError, ValueError, TypeError, KeyError, AttributeError) as error:
            raise FolderError(
                "%s: %s is not a kurabe results file (%s)" % (folder, RESULTS_JSON, error)
            ) from None
        return RunFolder(folder, kind, context, cells, program_runs, info, summary, raw, outcomes)
    return _read_csv(folder, os.path.join(folder, RESULTS_CSV), info, summary, folder)


def _read_csv(
    folder: str, path: str, info: list[tuple[str, str]], summary: Optional[str], shown: str
) -> RunFolder:
    """A run from its CSV and run info, for a folder without the JSON: the
    cells and the context, with no program runs. shown is the folder or
    file as the user named it."""
    try:
        cells = results_module.read_csv(path)
    except results_module.CsvError as error:
        raise FolderError("%s: %s" % (shown, error)) from None
    context = runinfo.context(info)
    kind = str(
        context.get("kind")
        or (results_module.LAB if any(cell.pattern for cell in cells) else results_module.BENCH)
    )
    source = (_read_bytes(path) or b"") + (_read_bytes(os.path.join(folder, RUN_INFO)) or b"")
    return RunFolder(folder, kind, context, cells, [], info, summary, source)
