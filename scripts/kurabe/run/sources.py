"""The two sources of a run's cells: the report programs, whose Shift_JIS
reports are parsed, and the lab programs, whose JSON rows are read."""

import datetime
import os
import subprocess
from collections import OrderedDict
from typing import Any, Optional

from ..data import laboutput, labrounds, labstatus, number_format, revision, runinfo, sides
from ..data import report as report_module
from ..data import results as results_module
from ..data.variants import Variant
from . import program_run
from .pipeline import Ended, Plan, Reading, Source
from .progress import Progress

# What the harness prints on standard output when a test block cannot be had.
OUT_OF_MEMORY = "not enough memory."

# What the runner adds to the arguments of every lab program.
LAB_ARGUMENTS = ["--format", "json", "--progress"]

# How many cells one failure line names before it says how many more.
CELLS_NAMED = 5


class BenchSource(Source):
    """The report programs: each prints one report a run, so --repeat runs
    every program again; "-v" makes them say each row and algorithm on
    standard error."""

    kind = results_module.BENCH
    build_command = "scripts/bench"

    def __init__(self, plan: Plan):
        super().__init__(plan)
        built = {program.name: program for program in plan.build.programs}
        self.programs = {name: built[name] for name in plan.programs}
        algorithms = {
            variant.name: {algorithm.label: algorithm for algorithm in variant.algorithms}
            for variant in plan.build.variants
        }
        # What each program printed, in the order the programs run.
        self.runs = OrderedDict(
            (
                program.name,
                results_module.ProgramRuns(
                    program.name, program.variant, algorithms=algorithms.get(program.variant, {})
                ),
            )
            for program in self.programs.values()
        )

    @property
    def rounds(self) -> int:
        return self.plan.repeat

    def info(self, started: datetime.datetime) -> list[tuple[str, str]]:
        plan = self.plan
        return runinfo.collect(
            plan.build, started, plan.command, plan.programs, plan.switches, plan.repeat
        )

    def completed(self, rounds: int, programs: int) -> tuple[str, str]:
        return ("runs completed", "%d of %d" % (rounds, self.plan.repeat))

    def reading(self, program: str, run: int, stem: str) -> Reading:
        rows = self.programs[program].rows_for(self.plan.switches)
        return ReportReading(list(self.plan.switches) + ["-v"], stem, rows, self.runs[program], run)

    def cells(self) -> list[results_module.Cell]:
        return results_module.combine(list(self.runs.values()))


class ReportReading(Reading):
    """A report program's run: its report goes byte for byte into
    STEM.sjis.txt and, readable, into STEM.utf8.txt."""

    def __init__(
        self, arguments: list[str], stem: str, rows: int, runs: results_module.ProgramRuns, run: int
    ):
        super().__init__(
            arguments,
            stem + ".sjis.txt",
            program_run.Position("row", "at", total=rows),
            report_module.decode,
        )
        self.utf8_path = stem + ".utf8.txt"
        self.runs = runs
        self.run = run

    def line(self, text: str, progress: Progress) -> None:
        line = report_module.parse_progress_line(text)
        position = self.position
        if line.kind == "row":
            position.done += 1
            position.place = "%s elements x %s" % (
                number_format.count(line.count),
                number_format.count(line.iterations),
            )
            position.algorithm = ""
            progress.row(position.done, position.total, line.count, line.iterations)
        elif line.kind == "start":
            position.algorithm = line.label
            progress.algorithm_started(line.label)
        elif line.kind == "end":
            progress.algorithm_ended()
        elif line.kind == "other":
            position.last_other = line.text
            progress.say("%s: %s" % (progress.position, line.text))
        else:
            progress.tick()

    def _printed(self) -> Optional[str]:
        try:
            with open(self.stdout_path, "rb") as printed:
                return report_module.decode(printed.read())
        except OSError:
            return None

    def keep(self) -> str:
        text = self._printed()
        if text is None:
            return ""
        with open(self.utf8_path, "w", encoding="utf-8") as converted:
            converted.write(text)
        return text

    def ended(self, status: int) -> Ended:
        output = self._printed() or ""
        if status == 1 and OUT_OF_MEMORY in output.splitlines():
            problem = 'ran out of memory ("%s", exit status 1) %s' % (
                OUT_OF_MEMORY,
                self.position.describe(),
            )
        else:
            problem = program_run.ending_problem(status, self.position)
        if problem is None:
            try:
                self.runs.reports.append((self.run, report_module.parse_report(output)))
            except report_module.ReportError as error:
                problem = "printed no readable report: %s" % error
        if problem:
            return Ended(problem, False, problem)
        return Ended("done", True)


class LabSource(Source):
    """The lab programs: each runs once a round, writing a JSON row as each
    cell ends and a line about it on standard error. With --repeat N there
    are N rounds, each timing a cell's warm-up and one counted batch (see
    labrounds)."""

    kind = results_module.LAB
    build_command = "scripts/lab"

    def __init__(self, plan: Plan):
        super().__init__(plan)
        self.variants = {variant.lab_program: variant for variant in plan.build.variants}
        self.read: OrderedDict[str, list[results_module.Cell]] = OrderedDict()
        self.learnt: list[tuple[str, str]] = []
        self.orders: list[tuple[str, str]] = []  # the cell order seed of each round
        self.shuffles: dict[str, bool] = {}  # by program: whether it takes an order seed

    @property
    def shuffled(self) -> bool:
        return self.rounds > 1 and self.plan.shuffle_seed is not None

    def takes_order_seed(self, program: str) -> bool:
        """Whether a program shuffles its cells: the other side of an A/B
        run may be a revision from before it could."""
        if program not in self.shuffles:
            try:
                self.shuffles[program] = (
                    subprocess.run(
                        [
                            os.path.join(self.plan.build.bin_dir, program),
                            labrounds.ORDER_OPTION,
                            "0",
                            "--help",
                        ],
                        stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL,
                        timeout=60,
                    ).returncode
                    == 0
                )
            except (OSError, subprocess.SubprocessError):
                self.shuffles[program] = False
        return self.shuffles[program]

    def arguments_of(self, program: str, run: int) -> list[str]:
        """A program's arguments in round run: with rounds, the cells in an
        order shuffled by the round's seed."""
        if not self.shuffled or not self.takes_order_seed(program):
            return self.arguments
        seed = labrounds.order_seed(self.plan.shuffle_seed, run)
        entry = ("cell order seed of run %d" % run, str(seed))
        if entry not in self.orders:
            self.orders.append(entry)
        return self.arguments + [labrounds.ORDER_OPTION, str(seed)]

    @property
    def rounds(self) -> int:
        return self.plan.repeat

    @property
    def arguments(self) -> list[str]:
        passed = list(self.plan.switches)
        if self.rounds > 1:
            at = passed.index("--repeat") + 1
            passed[at] = str(labrounds.BATCHES_PER_ROUND)
        return passed + LAB_ARGUMENTS

    def info(self, started: datetime.datetime) -> list[tuple[str, str]]:
        plan = self.plan
        info = runinfo.collect(
            plan.build,
            started,
            plan.command,
            plan.programs,
            plan.switches,
            plan.repeat,
            self.arguments,
            lab=True,
        )
        info.insert(1, ("kind", self.kind))
        info.append((runinfo.FASTEST_AMONG, plan.fastest_among))
        info += revision.sort_entries(plan.user_sorts)
        if self.rounds > 1:
            info.append(
                ("batches", labrounds.SHUFFLED_NOTE if self.shuffled else labrounds.WARM_UP_NOTE)
            )
        return info

    def facts(self) -> dict[str, Any]:
        facts = runinfo.lab_facts(self.plan.build, self.arguments)
        facts["fastest_among"] = self.plan.fastest_among
        return facts

    def settings(self) -> list[tuple[str, str]]:
        fixed = sorted(program for program, shuffles in self.shuffles.items() if not shuffles)
        return (
            self.learnt
            + self.orders
            + (
                [
                    (
                        "cell order",
                        "as planned in each round for %s (no %s)"
                        % (", ".join(fixed), labrounds.ORDER_OPTION),
                    )
                ]
                if fixed
                else []
            )
        )

    def note_settings(self, context: dict) -> None:
        """What the first lab program says it ran with, for run-info.txt."""
        if self.learnt:
            return
        sizes = context.get("sizes") or []
        heat_map_size = self.plan.heat_map_size
        self.learnt = [
            ("sizes", ", ".join(str(size) for size in sizes)),
            ("seed", str(context.get("seed", "unknown"))),
            (
                "parallel threads",
                ", ".join(str(count) for count in context["threads"])
                if context.get("threads")
                else "unknown",
            ),
            (
                "max cell seconds",
                "%g" % context["max_cell_seconds"]
                if isinstance(context.get("max_cell_seconds"), (int, float))
                else "unknown",
            ),
            (
                "cell limit seconds",
                "%g" % context["cell_limit_seconds"]
                if isinstance(context.get("cell_limit_seconds"), (int, float))
                else "unknown",
            ),
            (
                "heat map size",
                number_format.count(heat_map_size)
                if heat_map_size
                else "the largest count at which most cells ran",
            ),
        ]

    def completed(self, rounds: int, programs: int) -> tuple[str, str]:
        if self.rounds > 1:
            return ("runs completed", "%d of %d" % (rounds, self.rounds))
        return ("programs completed", "%d of %d" % (programs, len(self.plan.programs)))

    def reading(self, program: str, run: int, stem: str) -> Reading:
        return LabReading(self, program, self.variants[sides.built_name(program)], stem, run)

    def cells(self) -> list[results_module.Cell]:
        return [cell for cells in self.read.values() for cell in cells]


def cell_place(cell: results_module.Cell) -> str:
    return "%s %s, %s elements%s" % (
        cell.element_type,
        cell.pattern,
        number_format.count(cell.count),
        ", %d threads" % cell.threads if cell.threads > 1 else "",
    )


def failed_place(cell: results_module.Cell) -> str:
    """Where a cell failed, with its note where that says how it ended."""
    place = cell_place(cell)
    if cell.status in labstatus.ENDED_EARLY and cell.note:
        place += " (%s)" % cell.note
    return place


def failure_lines(program: str, cells: list[results_module.Cell]) -> list[str]:
    """One line per algorithm and kind of failure, naming the first few
    cells: a broken algorithm fails in hundreds."""
    grouped: OrderedDict[tuple[str, str, str], list[results_module.Cell]] = OrderedDict()
    for cell in cells:
        if cell.status in labstatus.FAILURES:
            grouped.setdefault((cell.algorithm, cell.status, cell.check), []).append(cell)
    lines = []
    for (algorithm, status, check), failed in grouped.items():
        what = (
            "failed its checks (%s)" % check
            if status == labstatus.FAILED
            else status
            if status in labstatus.ENDED_EARLY
            else "ran out of memory"
        )
        named = "; ".join(failed_place(cell) for cell in failed[:CELLS_NAMED])
        if len(failed) > CELLS_NAMED:
            named += "; and %d more" % (len(failed) - CELLS_NAMED)
        lines.append(
            "%s: %s %s in %d cell%s: %s"
            % (program, algorithm, what, len(failed), "" if len(failed) == 1 else "s", named)
        )
    return lines


class LabReading(Reading):
    """A lab program's run: its JSON goes as printed into STEM.json, and
    its cells into the source as it ends, also when it was cut short."""

    def __init__(self, source: LabSource, program: str, variant: Variant, stem: str, run: int):
        super().__init__(
            source.arguments_of(program, run),
            stem + ".json",
            program_run.Position("cell", "after"),
            lambda raw: raw.decode("utf-8", errors="replace"),
        )
        self.source = source
        self.program = program
        self.variant = variant
        self.run = run
        self.printed: list[results_module.Cell] = []  # this run's cells
        self.problem: Optional[str] = None

    def line(self, text: str, progress: Progress) -> None:
        text = text.rstrip("\n")
        cell = laboutput.parse_cell_line(text)
        if cell is None:
            if text.strip():
                self.position.last_other = text.strip()
                progress.say("%s: %s" % (self.program, text.strip()))
            return
        self.position.done, self.position.total = cell.done, cell.total
        self.position.place = cell.place
        progress.cell(
            cell.done,
            cell.total,
            cell.element_type,
            cell.algorithm,
            cell.pattern,
            cell.count,
            cell.status,
        )
        if cell.status in labstatus.FAILURES:
            progress.say("%s: %s: %s" % (self.program, cell.place, cell.status))

    def keep(self) -> str:
        try:
            output = laboutput.read_output(self.stdout_path)
        except (OSError, laboutput.OutputError, KeyError, TypeError, ValueError) as error:
            self.problem = "printed no readable results: %s" % error
            return ""
        self.source.note_settings(output.context)
        # Cells run in a shuffled order go back to the planned one.
        rows = sorted(output.rows, key=lambda row: row.get(labrounds.POSITION, 0))
        try:
            self.printed = laboutput.cells_of(rows, self.variant)
            # A program names its cells with the name it was built with; the
            # other side of an A/B run is told apart by the name it ran under.
            for cell in self.printed:
                cell.program = self.program
        except (KeyError, TypeError, ValueError) as error:
            self.problem = "printed a row the runner cannot read: %r" % error
        if self.source.rounds > 1:
            self.source.read[self.program] = labrounds.merge_round(
                self.source.read.get(self.program, []), self.printed, self.run
            )
        else:
            self.source.read[self.program] = self.printed
        return ""

    def ended(self, status: int) -> Ended:
        cells = self.printed
        # Exit status 1 says a cell failed its checks, crashed, timed out or
        # ran out of memory.
        problem = program_run.ending_problem(status, self.position, fine=(0, 1))
        if problem is None:
            problem = self.problem
        if (
            problem is None
            and status == 1
            and not any(cell.status in labstatus.FAILURES for cell in cells)
        ):
            problem = "exited with status 1, but no cell says it failed"
        counts: OrderedDict[str, int] = OrderedDict()
        for cell in cells:
            counts[cell.status] = counts.get(cell.status, 0) + 1
        done = (
            "%s cells: %s"
            % (
                number_format.count(len(cells)),
                ", ".join(
                    "%s %s" % (number_format.count(number), status_word)
                    for status_word, number in counts.items()
                ),
            )
            if cells
            else "no cells"
        )
        message = ("%s (%s)" % (problem, done)) if problem else "done, %s" % done
        return Ended(message, status in (0, 1), problem, failure_lines(self.program, cells))
