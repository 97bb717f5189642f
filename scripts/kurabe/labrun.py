"""A lab run: the lab program of each chosen toolchain variant, one after
the other, kept in a timestamped results folder with the conventions of a
bench run (the CSV, the JSON with "kind": "lab", the run-info file with
what the machine did during each program run, the charts, the closing
summary, report.html and the history entry).

A lab program writes one JSON row per cell as the cell ends, and a line
per cell on standard error; the runner keeps the first as printed in
reports/NAME.json and draws its progress from the second. Each cell's runs
are the batches its program timed (--repeat), so the statistics of a cell
are those of a bench cell over as many program runs.
"""

import json
import os
import re
from collections import OrderedDict
from dataclasses import dataclass
from typing import Any, Optional

from . import labcharts, program_run
from . import results as results_module
from . import runinfo, suite, summary
from .machine import Usage
from .progress import LabProgress
from .variants import Variant

KIND = "lab"

# What the runner adds to the arguments of every lab program.
PROGRAM_ARGUMENTS = ["--format", "json", "--progress"]

# A lab program's line on standard error as a cell ends.
_CELL_LINE = re.compile(r"^\[(\d+)/(\d+)\] (\S+) (\S+) (\S+) (\d+): (.+)$")
_CONTEXT_START = '{"context": '

# Outcomes of a cell that make the run a failure: its result was wrong, or
# it could not be measured for want of memory. A skipped cell and one that
# does not apply are the plan, and are counted, not failed.
FAILED_STATUSES = ("failed", "not enough memory")

# How many cells one failure line names before it says how many more.
CELLS_NAMED = 5


class OutputError(ValueError):
    pass


@dataclass
class LabOutput:
    context: dict[str, Any]
    rows: list[dict[str, Any]]


def read_output(path: str) -> LabOutput:
    """The context and the rows of what a lab program printed with
    --format json, also when it was cut short: it writes the context on the
    first line and then one row a line, each as its cell ends."""
    context: Optional[dict[str, Any]] = None
    rows = []
    with open(path, encoding="utf-8", errors="replace") as printed:
        for number, line in enumerate(printed, start=1):
            text = line.strip().rstrip(",")
            try:
                if text.startswith(_CONTEXT_START):
                    context = json.loads(text[len(_CONTEXT_START):])
                elif text.startswith("{") and text.endswith("}"):
                    rows.append(json.loads(text))
            except ValueError as error:
                raise OutputError("line %d is not JSON: %s" % (number, error)) from None
    if context is None:
        raise OutputError("no context line")
    return LabOutput(context, rows)


def cells_of(rows: list[dict[str, Any]], variant: Variant) -> list[results_module.Cell]:
    """The rows as the runner's cells, with the routine each one times as
    the variant's manifest says. A cell without a time keeps one empty run,
    as a "---" cell of a bench run does, so that it has its row in the CSV."""
    algorithms = {algorithm.id: algorithm for algorithm in variant.algorithms}
    cells = []
    for row in rows:
        algorithm = algorithms.get(row["algorithm_id"])
        cell = results_module.Cell(
            row["program"], row["variant"], row["element_type"], int(row["element_size"]),
            row["algorithm"], int(row["count"]), int(row["iterations"]),
            algorithm_id=row["algorithm_id"],
            implementation=results_module.describe_implementation(
                algorithm.implementation, row["variant"]) if algorithm else "",
            pattern=row["pattern"], status=row["status"], check=row.get("check") or "",
            note=row.get("note") or "")
        times = row.get("us_per_sort_runs") or [] if cell.status == "ok" else []
        cell.runs = list(enumerate((float(value) for value in times), start=1)) or [(1, None)]
        cells.append(cell)
    return cells


def cell_place(cell: results_module.Cell) -> str:
    return "%s %s, %s elements" % (cell.element_type, cell.pattern, "{:,}".format(cell.count))


def failure_lines(program: str, cells: list[results_module.Cell]) -> list[str]:
    """One line per algorithm and kind of failure, naming the first few
    cells: a broken algorithm fails in hundreds."""
    grouped: OrderedDict[tuple[str, str, str], list[results_module.Cell]] = OrderedDict()
    for cell in cells:
        if cell.status in FAILED_STATUSES:
            grouped.setdefault((cell.algorithm, cell.status, cell.check), []).append(cell)
    lines = []
    for (algorithm, status, check), failed in grouped.items():
        what = ("failed its checks (%s)" % check if status == "failed"
                else "ran out of memory")
        named = "; ".join(cell_place(cell) for cell in failed[:CELLS_NAMED])
        if len(failed) > CELLS_NAMED:
            named += "; and %d more" % (len(failed) - CELLS_NAMED)
        lines.append("%s: %s %s in %d cell%s: %s" % (program, algorithm, what, len(failed),
                                                     "" if len(failed) == 1 else "s", named))
    return lines


@dataclass
class _Where:
    """Where in its cells a lab program was when it last said so."""
    done: int = 0
    total: int = 0
    cell: str = ""
    last_other: str = ""

    def describe(self) -> str:
        if not self.done:
            return "before its first cell"
        return "after cell %s/%s (%s)" % ("{:,}".format(self.done), "{:,}".format(self.total),
                                          self.cell)


@dataclass(frozen=True)
class LabPlan(suite.Plan):
    # The variants to run, in preset order; each names its lab program.
    variants: tuple[Variant, ...] = ()
    heat_map_size: Optional[int] = None


class LabRun(suite.SuiteRun):
    """A suite run whose programs are the lab programs: each runs once,
    and times every cell as often as --repeat asks."""

    build_command = "scripts/lab"

    def __init__(self, plan: LabPlan, out=None, progress: Optional[LabProgress] = None):
        self.lab_cells: OrderedDict[str, list[results_module.Cell]] = OrderedDict()
        self.lab_usage: dict[str, Usage] = {}
        self.lab_settings: list[tuple[str, str]] = []
        self.programs_completed = 0
        super().__init__(plan, out, progress if progress is not None else LabProgress())

    @property
    def arguments(self) -> list[str]:
        return list(self.plan.switches) + PROGRAM_ARGUMENTS

    def _collect_info(self) -> list[tuple[str, str]]:
        plan = self.plan
        info = runinfo.collect(plan.build, self.started, plan.command,
                               [variant.lab_program for variant in plan.variants],
                               plan.switches, plan.repeat, self.arguments, lab=True)
        info.insert(1, ("kind", KIND))
        return info

    def _completed_entry(self) -> tuple[str, str]:
        return ("programs completed", "%d of %d" % (self.programs_completed,
                                                    len(self.plan.variants)))

    def _info_entries(self, status: str) -> list[tuple[str, str]]:
        entries = super()._info_entries(status)
        position = next(index for index, (key, _) in enumerate(entries) if key == "status")
        return entries[:position] + self.lab_settings + entries[position:]

    def _cells(self) -> list[results_module.Cell]:
        return [cell for cells in self.lab_cells.values() for cell in cells]

    def _write_results(self) -> None:
        cells = self._cells()
        usage = {(name, 1): used for name, used in self.lab_usage.items()}
        results_module.write_csv(self.csv_path, cells, self.repeated, usage, lab=True)
        results_module.write_json(self.json_path,
                                  runinfo.context(self._info_entries(self.status)),
                                  [record.as_json() for record in self.program_runs], cells,
                                  kind=KIND)

    def _draw_charts(self, cells):
        return labcharts.draw(cells, self.charts_dir, self.plan.repeat, self._legend(),
                              self.plan.heat_map_size)

    def _summary_lines(self, cells):
        return summary.lab_lines(cells, self.plan.repeat)

    def _note_settings(self, context: dict[str, Any]) -> None:
        """What the first lab program says it ran with, for run-info.txt."""
        if self.lab_settings:
            return
        sizes = context.get("sizes") or []
        self.lab_settings = [
            ("sizes", ", ".join(str(size) for size in sizes)),
            ("seed", str(context.get("seed", "unknown"))),
            ("max cell seconds", "%g" % context["max_cell_seconds"]
             if isinstance(context.get("max_cell_seconds"), (int, float)) else "unknown"),
            ("heat map size", "{:,}".format(self.plan.heat_map_size)
             if self.plan.heat_map_size else "the largest count at which most cells ran"),
        ]

    def _gather(self, variant: Variant, path: str) -> Optional[str]:
        """Reads what the program printed into its cells; returns what is
        wrong with it, if anything."""
        try:
            output = read_output(path)
        except (OSError, OutputError, KeyError, TypeError, ValueError) as error:
            return "printed no readable results: %s" % error
        self._note_settings(output.context)
        try:
            self.lab_cells[variant.lab_program] = cells_of(output.rows, variant)
        except (KeyError, TypeError, ValueError) as error:
            return "printed a row the runner cannot read: %r" % error
        return None

    def _run_lab(self, variant: Variant, position: str) -> None:
        name = variant.lab_program
        if name in self.missing:
            self.progress.say("%s: skipped, %s" % (position, self.missing[name]))
            return
        path = os.path.join(self.plan.build.bin_dir, name)
        stem = os.path.join(self.reports_dir, name)
        where = _Where()

        def on_line(text: str) -> None:
            text = text.rstrip("\n")
            match = _CELL_LINE.match(text)
            if match is None:
                if text.strip():
                    where.last_other = text.strip()
                    self.progress.say("%s: %s" % (name, text.strip()))
                return
            done, total, element_type, algorithm, pattern, count, status = match.groups()
            where.done, where.total = int(done), int(total)
            where.cell = "%s %s %s, %s elements" % (element_type, algorithm, pattern,
                                                    "{:,}".format(int(count)))
            self.progress.cell(where.done, where.total, element_type, algorithm, pattern,
                               int(count), status)
            if status in FAILED_STATUSES:
                self.progress.say("%s: %s: %s" % (name, where.cell, status))

        self.progress.program_started(position)
        try:
            status, usage = program_run.watch(
                [path] + self.arguments, stem + ".json", stem + ".stderr.txt", on_line,
                self.progress.tick, where.describe,
                decode=lambda raw: raw.decode("utf-8", errors="replace"))
        except program_run.CannotStart as error:
            self.progress.program_finished(str(error))
            self.failures.append("%s: %s" % (name, error))
            return
        except KeyboardInterrupt:
            self.progress.program_finished("interrupted")
            # What the program printed before is kept, its cells included.
            self._gather(variant, stem + ".json")
            raise
        problem = self._gather(variant, stem + ".json")
        cells = self.lab_cells.get(name, [])
        message = self._judge(name, status, problem, cells, where)
        self.progress.program_finished(message)
        record = suite.ProgramRun(name, 1, name, status == 0 or status == 1, usage)
        self.program_runs.append(record)
        self.lab_usage[name] = usage
        if record.warnings:
            self.progress.say(record.sentence)
        self.programs_completed += 1
        self._write_results()
        self._write_info("running")

    def _judge(self, name: str, status: int, problem: Optional[str],
               cells: list[results_module.Cell], where: _Where) -> str:
        """What the program's end says, as the progress shows it; adds what
        went wrong to the failures."""
        if status < 0:
            message = "killed by %s %s" % (program_run.signal_name(-status), where.describe())
        elif status not in (0, 1):
            message = "exited with status %d%s %s" % (
                status, ' ("%s")' % where.last_other if where.last_other else "",
                where.describe())
        elif problem:
            message = problem
        elif status == 1 and not any(cell.status == "failed" for cell in cells):
            message = "exited with status 1, but no cell says it failed"
        else:
            message = None
        counts: OrderedDict[str, int] = OrderedDict()
        for cell in cells:
            counts[cell.status] = counts.get(cell.status, 0) + 1
        done = "%s cells: %s" % ("{:,}".format(len(cells)), ", ".join(
            "%s %s" % ("{:,}".format(number), status_word) for status_word, number in
            counts.items())) if cells else "no cells"
        if message:
            self.failures.append("%s: %s" % (name, message))
        self.failures.extend(failure_lines(name, cells))
        return ("%s (%s)" % (message, done)) if message else "done, %s" % done

    def _program_paths(self) -> list[tuple[str, str]]:
        bin_dir = self.plan.build.bin_dir
        return [(variant.lab_program, os.path.join(bin_dir, variant.lab_program))
                for variant in self.plan.variants]

    def _run_programs(self) -> None:
        total = len(self.plan.variants)
        for number, variant in enumerate(self.plan.variants, start=1):
            self._running = variant.lab_program
            self._run_lab(variant, "[%d/%d] %s" % (number, total, variant.lab_program))
        self.rounds_completed = 1
