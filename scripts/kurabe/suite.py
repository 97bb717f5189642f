"""A whole suite run: the chosen programs one after the other, each run
kept in a timestamped results folder with the combined CSV, the run-info
file, the charts, the closing summary and report.html, and added to the
history database."""

import datetime
import os
import sys
from dataclasses import dataclass, field
from typing import Any, Optional, TextIO

from . import charts as charts_module
from . import history as history_module
from . import history_address, history_store, htmlreport, machine, program_run
from . import report as report_module
from . import results as results_module
from . import runinfo, summary
from .progress import Progress
from .variants import Build, Program, Unbuilt

EXIT_FAILED = 1
EXIT_HISTORY_UNAVAILABLE = 2
EXIT_INTERRUPTED = 130


@dataclass(frozen=True)
class Plan:
    build: Build
    programs: list[Program]
    results: str  # parent folder of the results folders
    command: str
    repeat: int = 1
    switches: list[str] = field(default_factory=list)
    # Variants the run meant to include but could not: in a default run,
    # every preset without a manifest.
    unbuilt: tuple[Unbuilt, ...] = ()
    history: Optional[str] = None  # the history database the run is added to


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
        return "%s: %s; its figures may be skewed" % (self.name, " and ".join(self.warnings))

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

        return {"program": self.program, "run": self.run, "ok": self.ok,
                "seconds": rounded(used.seconds), "program_cpu": rounded(used.program_cpu),
                "other_cpu": rounded(used.other_cpu), "steal_cpu": rounded(used.steal_cpu),
                "skewed": bool(self.warnings), "warnings": self.warnings}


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


class SuiteRun:
    # What builds the programs, for the note on one that is missing.
    build_command = "scripts/bench"

    def __init__(self, plan: Plan, out: Optional[TextIO] = None,
                 progress: Optional[Progress] = None):
        self.plan = plan
        self.out = out if out is not None else sys.stdout
        self.progress = progress if progress is not None else Progress()
        self.started = datetime.datetime.now().astimezone()
        self.folder = create_results_folder(plan.results, self.started)
        self.reports_dir = os.path.join(self.folder, "reports")
        self.charts_dir = os.path.join(self.folder, "charts")
        os.makedirs(self.reports_dir)
        self.csv_path = os.path.join(self.folder, "results.csv")
        self.json_path = os.path.join(self.folder, "results.json")
        self.info_path = os.path.join(self.folder, "run-info.txt")
        algorithms = {variant.name: {algorithm.label: algorithm
                                     for algorithm in variant.algorithms}
                      for variant in plan.build.variants}
        self.runs = [results_module.ProgramRuns(program.name, program.variant,
                                                algorithms=algorithms.get(program.variant, {}))
                     for program in plan.programs]
        self.program_runs: list[ProgramRun] = []  # in the order run
        self.rounds_completed = 0
        self.status = "running"
        self.ending: list[tuple[str, str]] = []
        self.failures: list[str] = []
        self.missing: dict[str, str] = {}
        self.interrupted: Optional[str] = None
        self._running: Optional[str] = None  # the program running now
        self.chart_result = charts_module.ChartResult()
        self.publish_errors: list[str] = []
        self.history_unavailable = False
        self.info = self._collect_info()

    def _collect_info(self) -> list[tuple[str, str]]:
        plan = self.plan
        return runinfo.collect(plan.build, self.started, plan.command,
                               [program.name for program in plan.programs], plan.switches,
                               plan.repeat)

    @property
    def repeated(self) -> bool:
        return self.plan.repeat > 1

    def _info_entries(self, status: str) -> list[tuple[str, str]]:
        entries = list(self.info)
        entries.append(("status", status))
        entries.append(self._completed_entry())
        entries.extend(self.ending)
        for failure in self.failures:
            entries.append(("failure", failure))
        return entries

    def _completed_entry(self) -> tuple[str, str]:
        return ("runs completed", "%d of %d" % (self.rounds_completed, self.plan.repeat))

    def _write_info(self, status: str) -> None:
        self.status = status
        if status != "running" and not self.ending:
            self.ending = [("finished", datetime.datetime.now().astimezone()
                            .isoformat(timespec="seconds")),
                           ("load average at end", machine.load_averages())]
        entries = self._info_entries(status)
        for record in self.program_runs:
            entries.append(("machine during %s" % record.name, record.info_text()))
        runinfo.write(self.info_path, entries)

    def _cells(self) -> list[results_module.Cell]:
        return results_module.combine(self.runs)

    def _write_results(self) -> None:
        """The CSV and the JSON, rewritten after every program run so that
        an interrupted run keeps what it measured."""
        cells = self._cells()
        usage = {(runs.name, run): used for runs in self.runs for run, used in runs.usage.items()}
        results_module.write_csv(self.csv_path, cells, self.repeated, usage)
        results_module.write_json(self.json_path,
                                  runinfo.context(self._info_entries(self.status)),
                                  [record.as_json() for record in self.program_runs], cells)

    def _run_name(self, program: Program, run: int) -> str:
        return "%s run %d" % (program.name, run) if self.repeated else program.name

    def _record_usage(self, program: Program, program_runs: results_module.ProgramRuns,
                      run: int, outcome: program_run.Outcome) -> None:
        """Keeps what else the machine did while the program ran, and says
        at once when that may have skewed its figures."""
        if outcome.usage is None:
            return
        record = ProgramRun(program.name, run, self._run_name(program, run), outcome.ok,
                            outcome.usage)
        self.program_runs.append(record)
        if outcome.ok:
            program_runs.usage[run] = outcome.usage
        if record.warnings:
            self.progress.say(record.sentence)

    def _file_stem(self, program: Program, run: int) -> str:
        if self.repeated:
            return os.path.join(self.reports_dir, "%s.run%d" % (program.name, run))
        return os.path.join(self.reports_dir, program.name)

    def _show(self, text: str) -> None:
        self.progress.clear()
        self.out.write(text)
        self.out.flush()

    def _program_path(self, program: Program) -> str:
        return os.path.join(self.plan.build.bin_dir, program.name)

    def _run_one(self, program: Program, program_runs: results_module.ProgramRuns, run: int,
                 position: str) -> None:
        path = self._program_path(program)
        if program.name in self.missing:
            self.progress.say("%s: skipped, %s" % (position, self.missing[program.name]))
            return
        stem = self._file_stem(program, run)
        rows = program.rows_for(self.plan.switches)
        self.progress.program_started(position, rows)
        try:
            outcome = program_run.run(path, self.plan.switches, rows, stem + ".sjis.txt",
                                      stem + ".stderr.txt", self.progress)
        except KeyboardInterrupt:
            self.progress.program_finished("interrupted")
            raise
        finally:
            # Also after Ctrl-C: whatever the program printed is kept readable.
            self._convert(stem)
        self.progress.program_finished(outcome.message)
        self._record_usage(program, program_runs, run, outcome)
        if outcome.ok:
            program_runs.reports.append((run, outcome.report))
        else:
            self.failures.append("%s%s: %s" % (
                program.name, " (run %d)" % run if self.repeated else "", outcome.message))
        self._write_results()
        self._write_info("running")

    def _convert(self, stem: str) -> None:
        try:
            with open(stem + ".sjis.txt", "rb") as printed:
                text = report_module.decode(printed.read())
        except OSError:
            return
        with open(stem + ".utf8.txt", "w", encoding="utf-8") as converted:
            converted.write(text)
        if text.strip():
            self._show(text if text.endswith("\n") else text + "\n")

    def _note_failure(self, failure: str) -> None:
        self.failures.append(failure)
        self.progress.say(failure)

    def execute(self) -> int:
        self.progress.start_suite()
        self._write_info("running")
        self._write_results()
        self.progress.say("results folder: %s" % self.folder)
        # Said before the first program runs rather than minutes later.
        for entry in self.plan.unbuilt:
            self._note_failure("preset %s: %s" % (entry.preset.name, entry.reason))
        for name, path in self._program_paths():
            reason = program_run.missing_reason(path, self.build_command)
            if reason:
                self.missing[name] = reason
                self._note_failure("%s: %s" % (name, reason))
        try:
            self._run_programs()
            self._running = None
        except KeyboardInterrupt as error:
            self.interrupted = "interrupted (Ctrl-C)"
            if self._running:
                self.interrupted += " while %s was running" % self._running
            if isinstance(error, program_run.Interrupted):
                self.interrupted += " " + error.where
        return self._finish()

    def _program_paths(self) -> list[tuple[str, str]]:
        """Each program the run runs, by name, and where it should be."""
        return [(program.name, self._program_path(program)) for program in self.plan.programs]

    def _run_programs(self) -> None:
        """Runs the plan's programs, every round of it; the one running is
        in self._running, for an interruption to name."""
        total = len(self.plan.programs)
        for run in range(1, self.plan.repeat + 1):
            for number, (program, program_runs) in enumerate(
                    zip(self.plan.programs, self.runs), start=1):
                self._running = program.name
                position = "[%d/%d] %s" % (number, total, program.name)
                if self.repeated:
                    position = "[run %d/%d, %d/%d] %s" % (run, self.plan.repeat,
                                                          number, total, program.name)
                self._run_one(program, program_runs, run, position)
            self.rounds_completed = run

    def _finish(self) -> int:
        try:
            self._write_results()
            cells = self._cells()
            if not self.interrupted:
                self.chart_result = self._draw_charts(cells)
            status = self.interrupted or ("failed" if self.failures or
                                          self.chart_result.errors else "complete")
            self._write_info(status)
            self._write_results()
            closing = self._closing_lines(cells)
            with open(os.path.join(self.folder, "summary.txt"), "w",
                      encoding="utf-8") as out:
                out.write("\n".join(closing) + "\n")
            self._show("\n" + "\n".join(closing) + "\n")
        except KeyboardInterrupt:
            self.interrupted = self.interrupted or "interrupted (Ctrl-C)"
            self.progress.say("interrupted while finishing; results so far are in %s"
                              % self.folder)
        self._publish()
        if self.interrupted:
            return EXIT_INTERRUPTED
        if self.history_unavailable:
            return EXIT_HISTORY_UNAVAILABLE
        if self.failures or self.chart_result.errors or self.publish_errors:
            return EXIT_FAILED
        return 0

    def _legend(self) -> charts_module.Legend:
        build = self.plan.build
        return charts_module.Legend(build.algorithms, build.variant_names,
                                    {variant.name: variant.toolchain
                                     for variant in build.variants})

    def _draw_charts(self, cells: list[results_module.Cell]) -> charts_module.ChartResult:
        return charts_module.draw(cells, self.charts_dir, self.repeated, self._legend())

    def _publish(self) -> None:
        """Adds the run to the history and writes report.html, also after
        an interruption. Both only read what the folder already holds, so
        that a failure here costs the page or the history entry, never the
        run: it is said, and the exit status is as for a chart failure."""
        lines = []
        recorded = None
        try:
            if self.plan.history:
                try:
                    recorded = history_module.record(self.folder, self.plan.history)
                    lines.extend(recorded.lines())
                except Exception as error:  # noqa: BLE001 (the run is kept whatever failed)
                    self.history_unavailable = isinstance(error,
                                                          history_store.HistoryUnavailable)
                    self.publish_errors.append("history error: %s not added to %s: %s" % (
                        self.folder, history_address.shown(self.plan.history), error))
            try:
                lines.append("Report: %s" % htmlreport.write(
                    self.folder, self.plan.history if recorded else None))
            except Exception as error:  # noqa: BLE001
                self.publish_errors.append("report error: report.html not written: %s"
                                           % error)
        except KeyboardInterrupt:
            self.interrupted = self.interrupted or "interrupted (Ctrl-C)"
            self.publish_errors.append("interrupted while writing the report and the history")
        lines.extend(self.publish_errors)
        if lines:
            self._show("\n".join(lines) + "\n")

    def _summary_lines(self, cells: list[results_module.Cell]) -> list[str]:
        return summary.lines(cells, self.plan.repeat)

    def _closing_lines(self, cells: list[results_module.Cell]) -> list[str]:
        lines = self._summary_lines(cells)
        busy = [record.sentence for record in self.program_runs if record.warnings]
        if busy:
            lines.append("")
            lines.append("Busy machine (more than %.2g CPU elsewhere while a program ran):"
                         % machine.BUSY_LIMIT)
            lines.extend("  " + sentence for sentence in busy)
        lines.append("")
        if self.chart_result.files:
            lines.append("Charts (%d PNG files): %s" % (len(self.chart_result.files),
                                                        self.charts_dir))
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
            lines.append("%s; the results gathered so far are in %s"
                         % (self.interrupted, self.folder))
        elif self.failures:
            lines.append("%d failure%s; the results gathered are in %s"
                         % (len(self.failures), "" if len(self.failures) == 1 else "s",
                            self.folder))
        return lines
