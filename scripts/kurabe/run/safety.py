"""The safety table's run: every case of every chosen comparison sort, each
in a child process of its own with a wall-clock limit, once in each build
of each variant's safety program. A case that crashes or hangs costs that
case alone. The results folder has the files of a bench or lab run's:
results.csv, results.json, run-info.txt, summary.txt and report.html,
and the standard error of every case that said something, under reports/;
and the run is added to the history, which says what changed since the
previous table on the machine.
"""

import datetime
import os
import signal
import subprocess
import sys
import time
from collections import OrderedDict
from dataclasses import dataclass
from typing import Optional, Sequence, TextIO

from ..data import history_address, machine, number_format, runfolder, runinfo, safety
from ..data.variants import Build
from ..present import display
from . import publish
from .pipeline import (EXIT_FAILED, EXIT_HISTORY_UNAVAILABLE, EXIT_INTERRUPTED,
                       create_results_folder)

DEFAULT_TIME_LIMIT = 10.0
# Seconds a program's --list may take.
LIST_SECONDS = 60.0
# LeakSanitizer would report what a sort that threw left allocated, which
# is neither of the faults the table looks for.
SANITIZER_OPTIONS = "detect_leaks=0"


@dataclass(frozen=True)
class Subject:
    """One build of one variant's safety program."""
    variant: str
    build: str  # safety.RELEASE or safety.SANITIZED
    program: str  # its path


@dataclass(frozen=True)
class Plan:
    build: Build  # the variants the subjects come from, for run-info.txt
    subjects: tuple[Subject, ...]
    results: str  # parent folder of the results folders
    command: str
    algorithms: Optional[tuple[str, ...]] = None  # ids; None: every comparison sort
    counts: tuple[int, ...] = safety.DEFAULT_COUNTS
    time_limit: float = DEFAULT_TIME_LIMIT
    seed: int = 1
    history: Optional[str] = None  # the history database the run is added to


class CannotList(Exception):
    """A safety program that did not say its algorithms, in one line."""


def _environment() -> dict[str, str]:
    environment = dict(os.environ)
    given = environment.get("ASAN_OPTIONS")
    environment["ASAN_OPTIONS"] = SANITIZER_OPTIONS + (":" + given if given else "")
    return environment


def execute(command: Sequence[str], time_limit: float) -> tuple[Optional[int], str, str]:
    """Runs a program in a process group of its own; its exit status (None
    when it was stopped at the time limit, with everything it started),
    standard output and standard error. Ctrl-C stops it as well."""
    process = subprocess.Popen(list(command), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True,
                               env=_environment())
    try:
        stdout, stderr = process.communicate(timeout=time_limit)
        status: Optional[int] = process.returncode
    except BaseException as error:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        stdout, stderr = process.communicate()
        if not isinstance(error, subprocess.TimeoutExpired):
            raise
        status = None
    return (status, stdout.decode("utf-8", errors="replace"),
            stderr.decode("utf-8", errors="replace"))


def list_algorithms(program: str) -> list[safety.Algorithm]:
    """The comparison sorts a safety program runs; raises CannotList."""
    try:
        status, stdout, stderr = execute([program, "--list"], LIST_SECONDS)
    except OSError as error:
        raise CannotList("cannot start %s: %s" % (program, error.strerror)) from None
    if status != 0:
        raise CannotList("%s --list %s: %s" % (
            program, "did not end" if status is None else "exited with status %d" % status,
            stderr.strip().splitlines()[-1] if stderr.strip() else "no message"))
    try:
        return safety.parse_list(stdout)
    except (ValueError, KeyError, TypeError) as error:
        raise CannotList("%s --list printed what is not a list: %s" % (program, error)) \
            from None


def run_case(subject: Subject, algorithm: str, case: safety.Case, seed: int,
             time_limit: float) -> tuple[safety.Result, str]:
    """One case of one algorithm, classified; and the program's standard
    error."""
    command = [subject.program, "--algorithm", algorithm] + case.arguments() + [
        "--seed", str(seed)]
    try:
        status, stdout, stderr = execute(command, time_limit)
    except OSError as error:
        status, stdout, stderr = 127, "", "cannot start %s: %s" % (subject.program,
                                                                   error.strerror)
    outcome, detail = safety.classify(status, stdout, stderr, time_limit)
    return (safety.Result(subject.variant, subject.build, algorithm, case.name, case.count,
                          outcome, detail), stderr)


class Table:
    """A run of the safety table into a new results folder."""

    def __init__(self, plan: Plan, out: Optional[TextIO] = None,
                 progress: Optional[TextIO] = None):
        self.plan = plan
        self.out = out if out is not None else sys.stdout
        self.progress = progress if progress is not None else sys.stderr
        self.started = datetime.datetime.now().astimezone()
        self.clock = time.monotonic()
        self.folder = create_results_folder(plan.results, self.started)
        self.reports_dir = os.path.join(self.folder, runfolder.REPORTS)
        os.makedirs(self.reports_dir)
        self.results: list[safety.Result] = []
        self.failures: list[str] = []
        self.notes: list[tuple[str, str]] = []
        self.status = "running"
        self.info = runinfo.collect(
            plan.build, self.started, plan.command,
            [os.path.basename(subject.program) for subject in plan.subjects], [], 1,
            ["--algorithm ID --case CASE --count N --seed %d" % plan.seed],
            flagged=lambda variant: [os.path.basename(subject.program)
                                     for subject in plan.subjects
                                     if subject.variant == variant.name])
        self.info.insert(1, ("kind", safety.KIND))
        self.info += [
            ("counts", ", ".join(number_format.count(count) for count in plan.counts)),
            ("cases", ", ".join(safety.case_names())),
            ("throw points", safety.throw_points_text()),
            ("seed", str(plan.seed)),
            ("time limit", "%g s a case" % plan.time_limit),
            ("sanitizer options", SANITIZER_OPTIONS),
            ("history", history_address.shown(plan.history) if plan.history else "none"),
        ]

    def _say(self, text: str) -> None:
        self.progress.write(text + "\n")
        self.progress.flush()

    def _write(self) -> None:
        entries = list(self.info) + self.notes + [("status", self.status)]
        entries += [("cases completed", str(len(self.results)))]
        entries += [("failure", failure) for failure in self.failures]
        runinfo.write(os.path.join(self.folder, runfolder.RUN_INFO), entries)
        safety.write_csv(os.path.join(self.folder, runfolder.RESULTS_CSV), self.results)
        safety.write_json(os.path.join(self.folder, runfolder.RESULTS_JSON),
                          runinfo.context(entries), self.results)

    def _keep_stderr(self, result: safety.Result, stderr: str) -> None:
        if not stderr.strip():
            return
        name = "%s-%s-%s-%s-%d.stderr.txt" % (result.variant.lower(), result.build,
                                              result.algorithm_id, result.case, result.count)
        with open(os.path.join(self.reports_dir, name), "w", encoding="utf-8") as kept:
            kept.write(stderr)

    def _algorithms(self, subject: Subject) -> list[safety.Algorithm]:
        listed = list_algorithms(subject.program)
        wanted = self.plan.algorithms
        if wanted is None:
            return listed
        by_id = {algorithm.id: algorithm for algorithm in listed}
        missing = [name for name in wanted if name not in by_id]
        if missing:
            self.failures.append("%s: no comparison sort %s" % (
                os.path.basename(subject.program), ", ".join(missing)))
        return [by_id[name] for name in wanted if name in by_id]

    def _run_subject(self, subject: Subject) -> None:
        name = "variant %s %s" % (subject.variant, subject.build)
        if not os.access(subject.program, os.X_OK):
            self.failures.append("%s: program not found: %s" % (name, subject.program))
            self._say(self.failures[-1])
            return
        try:
            algorithms = self._algorithms(subject)
        except CannotList as error:
            self.failures.append("%s: %s" % (name, error))
            self._say(self.failures[-1])
            return
        left_out = [algorithm.id for algorithm in algorithms if algorithm.quadratic]
        if left_out and max(self.plan.counts) > safety.QUADRATIC_LIMIT:
            self.notes.append(("%s left out above %s elements" % (
                name, number_format.count(safety.QUADRATIC_LIMIT)),
                "%s (quadratic)" % ", ".join(left_out)))
        for number, algorithm in enumerate(algorithms, start=1):
            outcomes: OrderedDict[str, int] = OrderedDict()
            for count in self.plan.counts:
                if algorithm.quadratic and count > safety.QUADRATIC_LIMIT:
                    continue
                for case in safety.cases(count):
                    result, stderr = run_case(subject, algorithm.id, case, self.plan.seed,
                                              self.plan.time_limit)
                    self.results.append(result)
                    self._keep_stderr(result, stderr)
                    outcomes[result.outcome] = outcomes.get(result.outcome, 0) + 1
            self._say("[%s %d/%d] %s: %s  (%s)" % (
                name, number, len(algorithms), algorithm.id,
                ", ".join("%d %s" % (times, outcome) for outcome, times in outcomes.items()),
                display.duration(time.monotonic() - self.clock)))
            self._write()

    def execute(self) -> int:
        self._say("results folder: %s" % self.folder)
        self._write()
        interrupted = False
        try:
            for subject in self.plan.subjects:
                self._run_subject(subject)
            self.status = "failed" if self.failures else "complete"
        except KeyboardInterrupt:
            interrupted = True
            self.status = "interrupted (Ctrl-C)"
        self.notes += [("finished", datetime.datetime.now().astimezone()
                        .isoformat(timespec="seconds")),
                       ("load average at end", machine.load_averages())]
        self._write()
        closing = summary_lines(self.results, self.plan.subjects)
        closing.append("Results: %s" % self.folder)
        if self.failures:
            closing += ["", "Failures:"] + ["  " + failure for failure in self.failures]
        with open(os.path.join(self.folder, runfolder.SUMMARY), "w", encoding="utf-8") as out:
            out.write("\n".join(closing) + "\n")
        done = publish.publish(self.folder, safety.KIND, self.plan.history)
        self.failures += done.errors
        closing += done.lines + done.errors
        self.out.write("\n".join(closing) + "\n")
        self.out.flush()
        if interrupted or done.interrupted:
            return EXIT_INTERRUPTED
        if done.history_unavailable:
            return EXIT_HISTORY_UNAVAILABLE
        return EXIT_FAILED if self.failures else 0


def summary_lines(results: Sequence[safety.Result], subjects: Sequence[Subject]) -> list[str]:
    """How many cases of each build of each variant ended in each outcome,
    and which algorithms left their array or lost elements."""
    lines = ["Comparator safety table: %s cases" % number_format.count(len(results))]
    for subject in subjects:
        mine = [result for result in results
                if (result.variant, result.build) == (subject.variant, subject.build)]
        counted = [(outcome, sum(1 for result in mine if result.outcome == outcome))
                   for outcome in safety.OUTCOMES]
        lines.append("  variant %s %s: %s" % (subject.variant, subject.build, ", ".join(
            "%d %s" % (times, outcome) for outcome, times in counted if times) or "no cases"))
        for outcome in (safety.OUT_OF_BOUNDS, safety.CRASHED, safety.TIMED_OUT, safety.LOST):
            algorithms = list(OrderedDict.fromkeys(result.algorithm_id for result in mine
                                                   if result.outcome == outcome))
            if algorithms:
                lines.append("    %s: %s" % (outcome, ", ".join(algorithms)))
    return lines


def start(plan: Plan) -> int:
    """Runs the table; the exit status."""
    try:
        table = Table(plan)
    except OSError as error:
        sys.stderr.write("scripts/safety: cannot create the results folder: %s\n" % error)
        return EXIT_FAILED
    return table.execute()
