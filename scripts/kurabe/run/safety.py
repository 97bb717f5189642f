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
from typing import Callable, Optional, Sequence, TextIO

from ..data import (
    history_address,
    machine,
    number_format,
    runfolder,
    runinfo,
    safety,
    safety_verdicts,
)
from ..data.variants import Build
from ..present import display
from . import publish
from .pipeline import EXIT_FAILED, EXIT_HISTORY_UNAVAILABLE, EXIT_INTERRUPTED, create_results_folder

DEFAULT_TIME_LIMIT = 10.0
# Seeds of the random comparator's cases in a default run.
DEFAULT_SEEDS = 3
# Seconds a program's --list may take.
LIST_SECONDS = 60.0
# LeakSanitizer would report what a sort that threw left allocated, which
# is neither of the faults the table looks for.
SANITIZER_OPTIONS = "detect_leaks=0"
# The comparator's call counter a case shares with the runner: one 64-bit
# word in the machine's byte order.
CALLS_BYTES = 8
# How often the runner looks at a case's comparator calls.
STOP_POLL_SECONDS = 0.05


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
    seed: int = 1  # the first seed
    seeds: int = 1  # how many, from seed on, a seeded case runs under
    history: Optional[str] = None  # the history database the run is added to


def plan_seeds(plan: Plan) -> list[int]:
    """The seeds a seeded case runs under."""
    return [(plan.seed + number) & 0xFFFFFFFF for number in range(plan.seeds)]


class CannotList(Exception):
    """A safety program that did not say its algorithms, in one line."""


def _environment() -> dict[str, str]:
    environment = dict(os.environ)
    given = environment.get("ASAN_OPTIONS")
    environment["ASAN_OPTIONS"] = SANITIZER_OPTIONS + (":" + given if given else "")
    return environment


def execute(
    command: Sequence[str],
    time_limit: float,
    pass_fds: Sequence[int] = (),
    stop: Optional[Callable[[], bool]] = None,
) -> tuple[Optional[int], str, str]:
    """Runs a program in a process group of its own; its exit status (None
    when it was stopped at the time limit, or once stop() said so, with
    everything it started), standard output and standard error. Ctrl-C
    stops it as well."""
    process = subprocess.Popen(
        list(command),
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        start_new_session=True,
        env=_environment(),
        pass_fds=tuple(pass_fds),
    )
    deadline = time.monotonic() + time_limit
    try:
        while True:
            wait = deadline - time.monotonic()
            if stop is not None:
                wait = min(wait, STOP_POLL_SECONDS)
            try:
                stdout, stderr = process.communicate(timeout=max(0.0, wait))
                break
            except subprocess.TimeoutExpired:
                if time.monotonic() >= deadline or (stop is not None and stop()):
                    raise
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
    return (
        status,
        stdout.decode("utf-8", errors="replace"),
        stderr.decode("utf-8", errors="replace"),
    )


def list_algorithms(program: str) -> list[safety.Algorithm]:
    """The comparison sorts a safety program runs; raises CannotList."""
    try:
        status, stdout, stderr = execute([program, "--list"], LIST_SECONDS)
    except OSError as error:
        raise CannotList("cannot start %s: %s" % (program, error.strerror)) from None
    if status != 0:
        raise CannotList(
            "%s --list %s: %s"
            % (
                program,
                "did not end" if status is None else "exited with status %d" % status,
                stderr.strip().splitlines()[-1] if stderr.strip() else "no message",
            )
        )
    try:
        return safety.parse_list(stdout)
    except (ValueError, KeyError, TypeError) as error:
        raise CannotList("%s --list printed what is not a list: %s" % (program, error)) from None


def library_checks(program: str) -> str:
    """What a safety program says of the standard library's checks built
    into it, for the run's information; raises CannotList."""
    try:
        status, stdout, stderr = execute([program, "--checks"], LIST_SECONDS)
        said = safety.parse_checks(stdout) if status == 0 else None
    except OSError as error:
        raise CannotList("cannot start %s: %s" % (program, error.strerror)) from None
    except (ValueError, KeyError, TypeError):
        said = None
    if said is None:
        raise CannotList(
            "%s --checks did not say its library checks: %s" % (program, _last_stderr_line(stderr))
        )
    return said.text()


def _last_stderr_line(stderr: str) -> str:
    return stderr.strip().splitlines()[-1] if stderr.strip() else "no message"


def run_case(
    subject: Subject, algorithm: str, case: safety.Case, seed: int, time_limit: float
) -> tuple[safety.Result, str]:
    """One case of one algorithm, classified; and the program's standard
    error. The comparator counts its calls in memory shared with the case,
    which outlives the case's end: the runner stops a case whose sort is
    past any number of comparisons a sort that ends needs, without waiting
    for the time limit, and tells a loop from a slow sort by them."""
    calls_fd = os.memfd_create("kurabe-safety-calls")
    try:
        os.ftruncate(calls_fd, CALLS_BYTES)
        command = (
            [subject.program, "--algorithm", algorithm]
            + case.arguments()
            + ["--seed", str(seed), "--calls-fd", str(calls_fd)]
        )

        def looping() -> bool:
            return read_calls() > safety.loop_budget(case.count)

        def read_calls() -> int:
            return int.from_bytes(os.pread(calls_fd, CALLS_BYTES, 0), sys.byteorder)

        try:
            status, stdout, stderr = execute(command, time_limit, (calls_fd,), looping)
        except OSError as error:
            status, stdout, stderr = (
                127,
                "",
                "cannot start %s: %s" % (subject.program, error.strerror),
            )
        calls = read_calls()
    finally:
        os.close(calls_fd)
    found = safety.classify(status, stdout, stderr, time_limit, case.count, calls)
    return safety.result_of(subject.variant, subject.build, algorithm, case, seed, found), stderr


class Table:
    """A run of the safety table into a new results folder."""

    def __init__(self, plan: Plan, out: Optional[TextIO] = None, progress: Optional[TextIO] = None):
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
            plan.build,
            self.started,
            plan.command,
            [os.path.basename(subject.program) for subject in plan.subjects],
            [],
            1,
            ["--algorithm ID --case CASE --count N --seed S"],
            flagged=lambda variant: [
                os.path.basename(subject.program)
                for subject in plan.subjects
                if subject.variant == variant.name
            ],
        )
        self.info.insert(1, ("kind", safety.KIND))
        self.info += [
            ("counts", ", ".join(number_format.count(count) for count in plan.counts)),
            ("cases", ", ".join(safety.case_names())),
            ("throw points", safety.throw_points_text()),
            (
                "seeds",
                "%s (%s); the other cases %d"
                % (
                    ", ".join(str(seed) for seed in plan_seeds(plan)),
                    ", ".join(safety.SEEDED_CASES),
                    plan.seed,
                ),
            ),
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
        safety.write_json(
            os.path.join(self.folder, runfolder.RESULTS_JSON),
            runinfo.context(entries),
            self.results,
        )

    def _keep_stderr(self, result: safety.Result, stderr: str) -> None:
        if not stderr.strip():
            return
        name = "%s-%s-%s-%s-%d-seed%d.stderr.txt" % (
            result.variant.lower(),
            result.build,
            result.algorithm_id,
            result.case,
            result.count,
            result.seed,
        )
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
            self.failures.append(
                "%s: no comparison sort %s"
                % (os.path.basename(subject.program), ", ".join(missing))
            )
        return [by_id[name] for name in wanted if name in by_id]

    def _run_subject(self, subject: Subject) -> None:
        name = "variant %s %s" % (subject.variant, subject.build)
        if not os.access(subject.program, os.X_OK):
            self.failures.append("%s: program not found: %s" % (name, subject.program))
            self._say(self.failures[-1])
            return
        try:
            algorithms = self._algorithms(subject)
            self.notes.append(("%s library checks" % name, library_checks(subject.program)))
        except CannotList as error:
            self.failures.append("%s: %s" % (name, error))
            self._say(self.failures[-1])
            return
        left_out = [algorithm.id for algorithm in algorithms if algorithm.quadratic]
        if left_out and max(self.plan.counts) > safety.QUADRATIC_LIMIT:
            self.notes.append(
                (
                    "%s left out above %s elements"
                    % (name, number_format.count(safety.QUADRATIC_LIMIT)),
                    "%s (quadratic)" % ", ".join(left_out),
                )
            )
        for number, algorithm in enumerate(algorithms, start=1):
            outcomes: OrderedDict[str, int] = OrderedDict()
            for count in self.plan.counts:
                if algorithm.quadratic and count > safety.QUADRATIC_LIMIT:
                    continue
                for case in safety.cases(count):
                    for seed in plan_seeds(self.plan) if case.seeded else [self.plan.seed]:
                        result, stderr = run_case(
                            subject, algorithm.id, case, seed, self.plan.time_limit
                        )
                        self.results.append(result)
                        self._keep_stderr(result, stderr)
                        outcomes[result.outcome] = outcomes.get(result.outcome, 0) + 1
            self._say(
                "[%s %d/%d] %s: %s  (%s)"
                % (
                    name,
                    number,
                    len(algorithms),
                    algorithm.id,
                    ", ".join("%d %s" % (times, outcome) for outcome, times in outcomes.items()),
                    display.duration(time.monotonic() - self.clock),
                )
            )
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
        self.notes += [
            ("finished", datetime.datetime.now().astimezone().isoformat(timespec="seconds")),
            ("load average at end", machine.load_averages()),
        ]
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
    """The verdict on each sort, how many cases of each build of each
    variant ended in each outcome, which sorts did what, and the cases
    whose seeds did not agree, with the share of each outcome."""
    rates = safety_verdicts.case_rates(results)
    lines = ["Comparator safety table: %s cases" % number_format.count(len(results))]
    verdicts = safety_verdicts.sort_verdicts(results)
    if verdicts:
        lines.append("Verdicts (the worst over cases, counts and seeds):")
        for verdict in verdicts:
            lines.append(
                "  variant %s, %s: %s%s"
                % (
                    verdict.variant,
                    verdict.algorithm_id,
                    verdict.text(),
                    "".join(
                        " [%s: %s]" % (safety_verdicts.build_name(build), shown)
                        for build, shown in verdict.shown_by
                    ),
                )
            )
    for subject in subjects:
        mine = [
            result
            for result in results
            if (result.variant, result.build) == (subject.variant, subject.build)
        ]
        counted = [
            (outcome, sum(1 for result in mine if result.outcome == outcome))
            for outcome in safety.OUTCOMES
        ]
        lines.append(
            "  variant %s %s: %s"
            % (
                subject.variant,
                subject.build,
                ", ".join("%d %s" % (times, outcome) for outcome, times in counted if times)
                or "no cases",
            )
        )
        for outcome in safety.OUTCOMES:
            if outcome in (safety.OK, safety.EXCEPTION):
                continue
            algorithms = list(
                OrderedDict.fromkeys(
                    result.algorithm_id for result in mine if result.outcome == outcome
                )
            )
            if algorithms:
                lines.append("    %s: %s" % (outcome, ", ".join(algorithms)))
        lost = list(
            OrderedDict.fromkeys(result.algorithm_id for result in mine if result.lost_on_exception)
        )
        if lost:
            lines.append(
                "    %s, elements lost or duplicated: %s" % (safety.EXCEPTION, ", ".join(lost))
            )
        for key, rate in rates.items():
            if key[:2] == (subject.variant, subject.build) and rate.mixed:
                lines.append(
                    "    %s, %s, %s elements: %s"
                    % (key[2], key[3], number_format.count(key[4]), rate.text())
                )
    return lines


def start(plan: Plan) -> int:
    """Runs the table; the exit status."""
    try:
        table = Table(plan)
    except OSError as error:
        sys.stderr.write("scripts/safety: cannot create the results folder: %s\n" % error)
        return EXIT_FAILED
    return table.execute()
