"""A run: the chosen programs one after the other, each run kept in a
timestamped results folder with the combined CSV and JSON, the run-info
file, the charts, the closing summary and report.html, and added to the
history database.

A run is a plan (which programs, with what arguments, how many times)
and a source of cells, which knows how its programs are started, what
their standard error says while they run and how their output becomes
cells. Everything else (the progress display, what a failure says, Ctrl-C,
the results files, the summary, the charts, the history entry and the
page) is the same whatever the source.
"""

import datetime
import io
import os
import random
import sys
import threading
from abc import ABC, abstractmethod
from dataclasses import dataclass, field
from typing import Any, Callable, Optional, TextIO, Union

from ..data import machine, precision, runfolder, runinfo, sides
from ..data import results as results_module
from ..data.variants import Build, Unbuilt, UserSort
from ..present import runcharts, summary
from ..present.charts import Legend
from ..present.gnuplot import ChartResult
from . import program_run, publish
from .progress import Progress

EXIT_FAILED = 1
EXIT_HISTORY_UNAVAILABLE = 2
EXIT_INTERRUPTED = 130
# After each program run the results and run info are written again, so
# that a run stopped in the middle keeps what it measured. A long run's
# files grow with its rounds, and writing them after every program would
# take longer each round: they are written again once the time since the
# last writing is at least the writing's own time over this share.
WRITING_SHARE = 0.05


@dataclass(frozen=True)
class Plan:
    build: Build
    programs: list[str]  # by name, in the order run
    results: str  # parent folder of the results folders
    command: str
    repeat: int = 1
    switches: list[str] = field(default_factory=list)  # given to every program
    # Variants the run meant to include but could not: in a default run,
    # every preset without a manifest.
    unbuilt: tuple[Unbuilt, ...] = ()
    history: Optional[str] = None  # the history database the run is added to
    # The element count of a lab run's heat maps; None for the default.
    heat_map_size: Optional[int] = None
    # The one CPU the runner and so its programs are kept on; None: any.
    cpu: Optional[int] = None
    # With --repeat auto, the reach of each cell's median interval to stop
    # at, as a fraction of the median; repeat is then the cap on runs, and
    # no round starts after max_seconds.
    precision: Optional[float] = None
    max_seconds: Optional[float] = None
    # With a seed, each round runs the programs in an order shuffled by it.
    shuffle_seed: Optional[int] = None
    # Which algorithms a lab run's grids of the fastest consider.
    fastest_among: str = runinfo.DEFAULT_AMONG
    # An A/B run's: how each side is named (by side), its programs running
    # under the names sides.ran_name gives them, and the code layouts each
    # side was built in.
    revisions: Optional[dict[str, str]] = None
    layouts: int = 1
    # The flags of each layout, by number, and the seed that drew them.
    layout_flags: tuple[str, ...] = ("",)
    layout_seed: Optional[int] = None
    # Where a program is when not in the build's bin folder under its name:
    # a lab program built with the library contenders or a user's sorts.
    paths: dict[str, str] = field(default_factory=dict)
    # An A/B run's rounds run the two sides of each program and layout next
    # to each other, in an order drawn per pair.
    paired: bool = False
    # A paired run's pairs run their two sides at the same time, each kept
    # on a CPU of its own (the first two the runner may use).
    duet: bool = False
    # Asked after each round with the cells so far and the round's number:
    # whether the run has what it needs; repeat is then the cap on rounds,
    # and no round starts after max_seconds.
    enough: Optional[Callable[[list[results_module.Cell], int], bool]] = None
    # The sorts a user brought to a lab run, recorded by their files' content.
    user_sorts: tuple[UserSort, ...] = ()


@dataclass(frozen=True)
class ProgramRun:
    """One program run that went to its end, with what the machine did
    meanwhile."""

    program: str
    run: int
    name: str  # as the terminal and run-info.txt say it: "kurabe-double-a run 2"
    ok: bool
    usage: machine.Usage

    @property
    def warnings(self) -> list[str]:
        return self.usage.warnings()

    @property
    def sentence(self) -> str:
        return machine.skewed(self.name, self.warnings)

    def info_text(self) -> str:
        used = self.usage
        if used.other_cpu is None:
            text = "other processes not measured (%s unreadable)" % machine.PROC_STAT
        else:
            text = "other processes %.2f CPU, steal %.2f CPU" % (used.other_cpu, used.steal_cpu)
        text += "; the program %.2f CPU over %.2f s" % (used.program_cpu, used.seconds)
        return text + ("; its figures may be skewed" if self.warnings else "")

    def as_json(self) -> dict[str, Any]:
        used = self.usage

        def rounded(value: Optional[float]) -> Optional[float]:
            return None if value is None else round(value, 3)

        return {
            "program": self.program,
            "run": self.run,
            "ok": self.ok,
            "seconds": rounded(used.seconds),
            "program_cpu": rounded(used.program_cpu),
            "other_cpu": rounded(used.other_cpu),
            "steal_cpu": rounded(used.steal_cpu),
            "skewed": bool(self.warnings),
            "warnings": self.warnings,
        }


@dataclass
class Ended:
    """What a program's end says: the words after its position on the
    terminal, and what goes to the failures."""

    message: str
    ok: bool  # whether its output counts; its cells are kept either way
    failure: Optional[str] = None  # what went wrong with the program, if anything
    cell_failures: list[str] = field(default_factory=list)  # lines naming failed cells


class Reading(ABC):
    """One program run as its source reads it: the program's arguments,
    where its standard output goes, and what its lines and its end mean."""

    def __init__(
        self,
        arguments: list[str],
        stdout_path: str,
        position: program_run.Position,
        decode: Callable[[bytes], str],
    ):
        self.arguments = arguments
        self.stdout_path = stdout_path
        self.position = position
        self.decode = decode

    @abstractmethod
    def line(self, text: str, progress: Progress) -> None:
        """One decoded line of the program's standard error."""

    @abstractmethod
    def keep(self) -> str:
        """Keeps what the program printed, also after Ctrl-C; returns what
        of it the terminal shows."""

    @abstractmethod
    def ended(self, status: int) -> Ended:
        """What the program's exit status and output say, after keep()."""


class Source(ABC):
    """Where a run's cells come from: its programs, how they are read, and
    what run-info.txt says about them."""

    kind: str  # results.BENCH or results.LAB
    build_command: str  # what builds the programs, for the note on a missing one

    def __init__(self, plan: Plan):
        self.plan = plan

    @property
    def rounds(self) -> int:
        """How often the pipeline runs every program: a report program times
        each cell once a run, so --repeat runs it again."""
        return 1

    @abstractmethod
    def info(self, started: datetime.datetime) -> list[tuple[str, str]]:
        """The run-info entries written before the run's status."""

    def settings(self) -> list[tuple[str, str]]:
        """Entries learnt from the programs as they ran, written before the
        run's status."""
        return []

    def facts(self) -> dict[str, Any]:
        """What the source knows of its run as results.json's typed facts
        keep it, beside the pipeline's own."""
        return {}

    @abstractmethod
    def completed(self, rounds: int, programs: int) -> tuple[str, str]:
        """The run-info entry on how much of the run was done, given the
        rounds completed and the programs that ran to their end."""

    @abstractmethod
    def reading(self, program: str, run: int, stem: str) -> Reading:
        """How the program's run number run is started and read; its
        files are named stem with a suffix."""

    @abstractmethod
    def cells(self) -> list[results_module.Cell]:
        """The cells read so far, in run order."""


def create_results_folder(parent: str, started: datetime.datetime) -> str:
    """A new folder named after the start time; a second run within the same
    second gets a suffix instead of sharing the folder."""
    os.makedirs(parent, exist_ok=True)
    stamp = started.strftime("%Y%m%d-%H%M%S")
    suffix = 1
    while True:
        path = os.path.join(parent, stamp if suffix == 1 else "%s-%d" % (stamp, suffix))
        try:
            os.mkdir(path)
            return path
        except FileExistsError:
            suffix += 1


def begin(prog: str, plan: Plan, source: Callable[[Plan], Source]) -> Union["Run", int]:
    """The run of a plan for a command named prog, or the exit status when
    it could not begin."""
    try:
        return Run(plan, source)
    except OSError as error:
        sys.stderr.write("%s: cannot create the results folder: %s\n" % (prog, error))
        return EXIT_FAILED
    except KeyboardInterrupt:
        sys.stderr.write("%s: interrupted (Ctrl-C) before any program ran\n" % prog)
        return EXIT_INTERRUPTED


def start(prog: str, plan: Plan, source: Callable[[Plan], Source]) -> int:
    """Runs a plan for a command named prog; its exit status."""
    run = begin(prog, plan, source)
    return run if isinstance(run, int) else run.execute()


class Run:
    def __init__(
        self,
        plan: Plan,
        source: Callable[[Plan], Source],
        out: Optional[TextIO] = None,
        progress: Optional[Progress] = None,
    ):
        self.plan = plan
        self.source = source(plan)
        self.out = out if out is not None else sys.stdout
        self.progress = progress if progress is not None else Progress()
        self.started = datetime.datetime.now().astimezone()
        self.folder = create_results_folder(plan.results, self.started)
        self.reports_dir = os.path.join(self.folder, runfolder.REPORTS)
        self.charts_dir = os.path.join(self.folder, runfolder.CHARTS)
        os.makedirs(self.reports_dir)
        self.csv_path = os.path.join(self.folder, runfolder.RESULTS_CSV)
        self.json_path = os.path.join(self.folder, runfolder.RESULTS_JSON)
        self.info_path = os.path.join(self.folder, runfolder.RUN_INFO)
        self.program_runs: list[ProgramRun] = []  # in the order run
        self.usage: dict[tuple[str, int], machine.Usage] = {}  # by (program, run)
        # A paired run's: the number of each program's pair in its round and
        # the pair's order, by (program, run).
        self.pairs: dict[tuple[str, int], results_module.Pair] = {}
        self.rounds_completed = 0
        self.programs_ended = 0
        # When the files were last written after a program run, and how long
        # that took.
        self.written_at = 0.0
        self.writing_took = 0.0
        self.status = "running"
        self.ending: list[tuple[str, str]] = []
        self.failures: list[str] = []
        self.missing: dict[str, str] = {}
        self.interrupted: Optional[str] = None
        self.running: Optional[str] = None  # the program running now
        self.chart_result = ChartResult()
        self.publish_errors: list[str] = []
        self.history_unavailable = False
        self.info = self.source.info(self.started)
        self.tracker: Optional[precision.Tracker] = None
        if plan.precision is not None:
            self.tracker = precision.Tracker(plan.precision)
            self.info.append(
                (
                    "precision",
                    "auto: runs until the %d%% confidence interval of "
                    "each cell's median is within %g%% of it, %d runs at most%s"
                    % (
                        round(self.tracker.confidence * 100),
                        plan.precision * 100,
                        plan.repeat,
                        ""
                        if plan.max_seconds is None
                        else ", none started after %g minutes" % (plan.max_seconds / 60),
                    ),
                )
            )
        # One generator for the run, so that the seed gives every round's order.
        self.shuffler = random.Random(plan.shuffle_seed)
        if plan.shuffle_seed is not None:
            self.info.append(("shuffle seed", str(plan.shuffle_seed)))
        if plan.revisions:
            self.info.extend(
                ("side %s" % side, revision) for side, revision in plan.revisions.items()
            )
            if plan.layouts > 1:
                self.info.append(
                    (
                        "layouts",
                        "%d builds of each side, interleaved, each of its own "
                        "layout; the spread the layouts add to a change goes "
                        "into its interval" % plan.layouts,
                    )
                )
                self.info.extend(sides.layout_entries(plan.layout_flags, plan.layout_seed))
        # The CPUs a duet keeps its two sides on.
        self.duet_cpus = sorted(os.sched_getaffinity(0))[:2]
        if plan.duet:
            self.info.append(
                (
                    "duet",
                    "the two sides of each pair at the same time, on CPUs %s "
                    "(taskset), which side on which drawn per pair"
                    % " and ".join(str(cpu) for cpu in self.duet_cpus),
                )
            )
        if plan.cpu is not None:
            self.info.append(
                (
                    "pinned to cpu",
                    "%d (sched_setaffinity, of %s available)"
                    % (plan.cpu, ",".join(str(cpu) for cpu in sorted(os.sched_getaffinity(0)))),
                )
            )

    @property
    def rounds(self) -> int:
        return self.source.rounds

    @property
    def repeated(self) -> bool:
        return self.plan.repeat > 1

    def _info_entries(self, status: str) -> list[tuple[str, str]]:
        entries = list(self.info) + self.source.settings()
        entries.append(("status", status))
        entries.append(self.source.completed(self.rounds_completed, self.programs_ended))
        entries.extend(self.ending)
        for failure in self.failures:
            entries.append(("failure", failure))
        return entries

    def _write_info(self, status: str) -> None:
        self.status = status
        if status != "running" and not self.ending:
            self.ending = [
                ("finished", datetime.datetime.now().astimezone().isoformat(timespec="seconds")),
                ("load average at end", machine.load_averages()),
            ]
        entries = self._info_entries(status)
        for record in self.program_runs:
            entries.append(("machine during %s" % record.name, record.info_text()))
        runinfo.write(self.info_path, entries)

    def counted_cells(self) -> list[results_module.Cell]:
        """The source's cells, in an A/B run each with its side and layout;
        with --repeat auto, each without the runs after it was precise
        enough."""
        cells = self.source.cells()
        cells = self.tracker.counted(cells) if self.tracker else cells
        return sides.mark(cells) if self.plan.revisions else cells

    def _write_results(self) -> None:
        """The CSV and the JSON, rewritten after every program run so that
        an interrupted run keeps what it measured."""
        cells = self.counted_cells()
        results_module.write_csv(
            self.csv_path, cells, self.repeated, self.usage, self.source.kind, self.pairs
        )
        results_module.write_json(
            self.json_path,
            self._context(),
            [record.as_json() for record in self.program_runs],
            cells,
            self.source.kind,
            self.pairs,
        )

    def _context(self) -> dict[str, Any]:
        """run-info.txt's entries as JSON fields, and beside them the facts
        a program reads back, typed as they were known rather than as the
        text people read."""
        context = runinfo.context(self._info_entries(self.status))
        if self.source.kind == results_module.LAB:
            context["heat_map_size"] = self.plan.heat_map_size
        context[runinfo.FACTS] = self._facts()
        return context

    def _facts(self) -> dict[str, Any]:
        plan = self.plan
        facts: dict[str, Any] = {
            "status": self.status,
            "rounds": self.rounds,
            "rounds_completed": self.rounds_completed,
            "programs": list(plan.programs),
            "programs_completed": self.programs_ended,
            "shuffle_seed": plan.shuffle_seed,
            "cpu": plan.cpu,
        }
        if plan.revisions:
            facts["sides"] = dict(plan.revisions)
            facts["paired"] = plan.paired
            facts["duet"] = plan.duet
            facts["duet_cpus"] = self.duet_cpus if plan.duet else []
            facts["layouts"] = list(plan.layout_flags[: plan.layouts])
            facts["layout_seed"] = plan.layout_seed
        facts.update(self.source.facts())
        return facts

    def _run_name(self, program: str, run: int) -> str:
        return "%s run %d" % (program, run) if self.rounds > 1 else program

    def _record_usage(self, program: str, run: int, ok: bool, usage: machine.Usage) -> None:
        """Keeps what else the machine did while the program ran, and says
        at once when that may have skewed its figures."""
        record = ProgramRun(program, run, self._run_name(program, run), ok, usage)
        self.program_runs.append(record)
        self.usage[(program, run)] = usage
        if record.warnings:
            self.progress.say(record.sentence)

    def _file_stem(self, program: str, run: int) -> str:
        if self.rounds > 1:
            return os.path.join(self.reports_dir, "%s.run%d" % (program, run))
        return os.path.join(self.reports_dir, program)

    def _show(self, text: str) -> None:
        self.progress.clear()
        self.out.write(text)
        self.out.flush()

    def _program_path(self, program: str) -> str:
        return self.plan.paths.get(program) or os.path.join(self.plan.build.bin_dir, program)

    def _run_one(self, program: str, run: int, position: str) -> None:
        if program in self.missing:
            self.progress.say("%s: skipped, %s" % (position, self.missing[program]))
            return
        stem = self._file_stem(program, run)
        reading = self.source.reading(program, run, stem)
        self.progress.program_started(position)
        usage = None
        try:
            status, usage = program_run.watch(
                [self._program_path(program)] + reading.arguments,
                reading.stdout_path,
                stem + ".stderr.txt",
                lambda text: reading.line(text, self.progress),
                self.progress.tick,
                reading.position.describe,
                reading.decode,
            )
        except program_run.CannotStart as error:
            ended = Ended(str(error), False, str(error))
        except KeyboardInterrupt:
            self.progress.program_finished("interrupted")
            raise
        finally:
            # Also after Ctrl-C: whatever the program printed is kept.
            self._show_kept(reading)
        if usage is not None:
            ended = reading.ended(status)
        self.progress.program_finished(ended.message)
        self._ended(program, run, ended, usage)

    def _show_kept(self, reading: Reading) -> None:
        shown = reading.keep()
        if shown.strip():
            self._show(shown if shown.endswith("\n") else shown + "\n")

    def _ended(
        self, program: str, run: int, ended: "Ended", usage: Optional[machine.Usage]
    ) -> None:
        """Keeps what a program run that is over left: its usage, its
        failures, and the results and run info so far."""
        if usage is not None:
            self._record_usage(program, run, ended.ok, usage)
            self.programs_ended += 1
        if ended.failure:
            self.failures.append(
                "%s%s: %s" % (program, " (run %d)" % run if self.rounds > 1 else "", ended.failure)
            )
        self.failures.extend(ended.cell_failures)
        now = self.progress.clock()
        if now - self.written_at >= self.writing_took / WRITING_SHARE:
            self._write_results()
            self._write_info("running")
            self.written_at = self.progress.clock()
            self.writing_took = self.written_at - now

    def _run_duet(self, pair: list[str], run: int, position: str) -> None:
        """Runs the two sides of a pair at the same time, each kept on a CPU
        of its own, which side on which drawn per pair. The machine is
        measured around both: each program's usage is the pair's, the other
        processes' CPU the rest of the machine's."""
        cpus = list(self.duet_cpus)
        self.shuffler.shuffle(cpus)
        readings = []
        for program, cpu in zip(pair, cpus):
            stem = self._file_stem(program, run)
            readings.append((program, cpu, stem, self.source.reading(program, run, stem)))
            self.pairs[(program, run)] = results_module.Pair(
                self.pairs[(program, run)].number, sides.DUET, cpu
            )
        self.progress.program_started(position)
        # One progress line for the pair: the first side's; the other
        # side's goes nowhere.
        quiet = Progress(io.StringIO(), interactive=False)
        statuses: dict[str, Any] = {}
        processes: list[Any] = []

        def follow(program: str, cpu: int, stem: str, reading: Reading, shown: Progress) -> None:
            try:
                statuses[program] = program_run.follow(
                    program_run.pinned([self._program_path(program)] + reading.arguments, cpu),
                    reading.stdout_path,
                    stem + ".stderr.txt",
                    lambda text: reading.line(text, shown),
                    shown.tick,
                    reading.position.describe,
                    reading.decode,
                    processes.append,
                )
            except BaseException as error:  # handed to the runner's thread
                statuses[program] = error

        meter = machine.UsageMeter()
        threads = [
            threading.Thread(target=follow, args=entry + (self.progress if number == 0 else quiet,))
            for number, entry in enumerate(readings)
        ]
        for thread in threads:
            thread.start()
        try:
            for thread in threads:
                while thread.is_alive():
                    thread.join(timeout=program_run.TICK_SECONDS)
        except KeyboardInterrupt:
            for process in processes:
                program_run.stop(process)
            for thread in threads:
                thread.join()
            for entry in readings:
                self._show_kept(entry[3])
            self.progress.program_finished("interrupted")
            raise program_run.Interrupted(
                "; ".join(
                    "%s %s" % (program, reading.position.describe())
                    for program, _, _, reading in readings
                )
            ) from None
        usage = meter.stop()
        self.progress.program_finished("pair ended")
        for program, _, _, reading in readings:
            self._show_kept(reading)
            status = statuses[program]
            if isinstance(status, program_run.CannotStart):
                ended, used = Ended(str(status), False, str(status)), None
            elif isinstance(status, BaseException):
                raise status
            else:
                ended, used = reading.ended(status), usage
            self.progress.say("%s: %s" % (program, ended.message))
            self._ended(program, run, ended, used)

    def _note_failure(self, failure: str) -> None:
        self.failures.append(failure)
        self.progress.say(failure)

    def execute(self) -> int:
        if self.plan.cpu is not None:
            # Set on the runner, the affinity goes to every program it starts.
            os.sched_setaffinity(0, {self.plan.cpu})
        self.progress.start_suite()
        self._write_info("running")
        self._write_results()
        self.progress.say("results folder: %s" % self.folder)
        # Said before the first program runs rather than minutes later.
        for entry in self.plan.unbuilt:
            self._note_failure("preset %s: %s" % (entry.preset.name, entry.reason))
        for program in self.plan.programs:
            reason = program_run.missing_reason(
                self._program_path(program), self.source.build_command
            )
            if reason:
                self.missing[program] = reason
                self._note_failure("%s: %s" % (program, reason))
        try:
            self._run_programs()
            self.running = None
        except KeyboardInterrupt as error:
            self.interrupted = "interrupted (Ctrl-C)"
            if self.running:
                self.interrupted += " while %s was running" % self.running
            if isinstance(error, program_run.Interrupted):
                self.interrupted += " " + error.where
        return self._finish()

    def _run_programs(self) -> None:
        """Runs the plan's programs, every round of it; the one running is
        in self.running, for an interruption to name."""
        total = len(self.plan.programs)
        for run in range(1, self.rounds + 1):
            programs = self._round_order(run)
            if self.plan.shuffle_seed is not None:
                self.info.append(("order of run %d" % run, " ".join(programs)))
            number = 0
            while number < len(programs):
                program = programs[number]
                partner = self._duet_partner(programs, number, run)
                names = program + ("" if partner is None else " and " + partner)
                self.running = names
                position = "[%d/%d] %s" % (number + 1, total, names)
                if self.rounds > 1:
                    position = "[run %d/%d, %d/%d] %s" % (
                        run,
                        self.rounds,
                        number + 1,
                        total,
                        names,
                    )
                if partner is None:
                    self._run_one(program, run, position)
                    number += 1
                else:
                    self._run_duet([program, partner], run, position + " at once")
                    number += 2
            self.rounds_completed = run
            if self.tracker:
                cells = self.source.cells()
                self.tracker.update(cells, run)
                if self.tracker.all_met(cells) or self._out_of_time():
                    break
            if self.plan.enough and (
                self.plan.enough(self.counted_cells(), run) or self._out_of_time()
            ):
                break

    def _round_order(self, run: int) -> list[str]:
        """The programs in the order round run runs them: shuffled with a
        seed; in a paired run the pairs shuffled, and each pair's two sides
        in an order of their own."""
        if self.plan.shuffle_seed is None:
            return list(self.plan.programs)
        if not self.plan.paired:
            programs = list(self.plan.programs)
            self.shuffler.shuffle(programs)
            return programs
        groups = sides.pair_up(self.plan.programs)
        self.shuffler.shuffle(groups)
        programs = []
        for number, group in enumerate(groups, start=1):
            self.shuffler.shuffle(group)
            if len(group) == 2:
                for name in group:
                    self.pairs[(name, run)] = results_module.Pair(number, sides.pair_order(group))
            programs.extend(group)
        return programs

    def _duet_partner(self, programs: list[str], number: int, run: int) -> Optional[str]:
        """In a duet, the program that runs at the same time as programs[number]:
        the other side of its pair, where both are there to run."""
        if not self.plan.duet or number + 1 >= len(programs):
            return None
        program, partner = programs[number], programs[number + 1]
        mine, theirs = self.pairs.get((program, run)), self.pairs.get((partner, run))
        if mine is None or theirs is None or mine.number != theirs.number:
            return None
        if program in self.missing or partner in self.missing:
            return None
        return partner

    def _out_of_time(self) -> bool:
        limit = self.plan.max_seconds
        return limit is not None and self.progress.clock() - self.progress.suite_start >= limit

    def _finish(self) -> int:
        try:
            self._write_results()
            cells = self.counted_cells()
            if self.tracker:
                self.tracker.write_csv(os.path.join(self.folder, precision.PRECISION_CSV), cells)
            # An A/B run's sides, each named after its revision.
            shown = sides.pooled(cells, self.plan.revisions) if self.plan.revisions else cells
            if not self.interrupted:
                self.chart_result = runcharts.draw(
                    shown,
                    self.charts_dir,
                    self.plan.repeat,
                    self._legend(),
                    self.plan.heat_map_size,
                    self.plan.fastest_among,
                )
            status = self.interrupted or (
                "failed" if self.failures or self.chart_result.errors else "complete"
            )
            self._write_info(status)
            self._write_results()
            closing = self._closing_lines(cells, shown)
            with open(os.path.join(self.folder, runfolder.SUMMARY), "w", encoding="utf-8") as out:
                out.write("\n".join(closing) + "\n")
            self._show("\n" + "\n".join(closing) + "\n")
        except KeyboardInterrupt:
            self.interrupted = self.interrupted or "interrupted (Ctrl-C)"
            self.progress.say("interrupted while finishing; results so far are in %s" % self.folder)
        self._publish()
        if self.interrupted:
            return EXIT_INTERRUPTED
        if self.history_unavailable:
            return EXIT_HISTORY_UNAVAILABLE
        if self.failures or self.chart_result.errors or self.publish_errors:
            return EXIT_FAILED
        return 0

    def _legend(self) -> Legend:
        build = self.plan.build
        return Legend(
            build.algorithms,
            build.variant_names,
            {variant.name: variant.toolchain for variant in build.variants},
            runinfo.report_algorithms({runinfo.FACTS: self.source.facts()}),
        )

    def _publish(self) -> None:
        """The history entry and report.html; a failure of either is said,
        and the exit status is as for a chart failure."""
        done = publish.publish(self.folder, self.source.kind, self.plan.history)
        self.history_unavailable = done.history_unavailable
        self.publish_errors.extend(done.errors)
        if done.interrupted:
            self.interrupted = self.interrupted or "interrupted (Ctrl-C)"
        lines = done.lines + done.errors
        if lines:
            self._show("\n".join(lines) + "\n")

    def _closing_lines(
        self, cells: list[results_module.Cell], shown: list[results_module.Cell]
    ) -> list[str]:
        lines = summary.lines(shown, self.plan.repeat, self._legend().is_contender)
        if self.tracker:
            measured = [cell for cell in cells if cell.measured]
            met = sum(1 for cell in measured if self.tracker.of(cell).met)
            capped = (
                "; the others stopped at the cap on runs or time" if met < len(measured) else ""
            )
            lines.append("")
            lines.append(
                "Precision: %d of %d cells have the %d%% confidence interval of their "
                "median within %g%% of it, after %d run%s at most%s (per cell: %s)"
                % (
                    met,
                    len(measured),
                    round(self.tracker.confidence * 100),
                    self.plan.precision * 100,
                    self.rounds_completed,
                    "" if self.rounds_completed == 1 else "s",
                    capped,
                    precision.PRECISION_CSV,
                )
            )
        busy = [record.sentence for record in self.program_runs if record.warnings]
        if busy:
            lines.append("")
            lines.append(
                "Busy machine (more than %.2g CPU elsewhere while a program ran):"
                % machine.BUSY_LIMIT
            )
            lines.extend("  " + sentence for sentence in busy)
        lines.append("")
        if self.chart_result.files:
            lines.append(
                "Charts (%d PNG files): %s" % (len(self.chart_result.files), self.charts_dir)
            )
        elif self.interrupted:
            lines.append("Charts: none drawn after the interruption (the CSV has the data).")
        else:
            lines.append("Charts: none drawn.")
        for warning in self.chart_result.warnings:
            lines.append("warning: " + warning)
        for error in self.chart_result.errors:
            lines.append("chart error: " + error)
        lines.append("Results: %s" % self.folder)
        if self.failures:
            lines.append("")
            lines.append("Failures:")
            lines.extend("  " + failure for failure in self.failures)
        if self.interrupted:
            lines.append("")
            lines.append(
                "%s; the results gathered so far are in %s" % (self.interrupted, self.folder)
            )
        elif self.failures:
            lines.append(
                "%d failure%s; the results gathered are in %s"
                % (len(self.failures), "" if len(self.failures) == 1 else "s", self.folder)
            )
        return lines
