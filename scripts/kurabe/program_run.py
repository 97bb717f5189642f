"""Running one program: its report goes byte for byte into a file, its
"-v" lines on standard error drive the progress display."""

import os
import queue
import signal
import subprocess
import threading
from dataclasses import dataclass
from typing import Callable, Optional, Sequence

from . import report as report_module
from .machine import Usage, UsageMeter
from .progress import Progress

# Seconds between redraws of the clock while a program prints nothing.
TICK_SECONDS = 1.0

# What the harness prints on standard output when a test block cannot be had.
OUT_OF_MEMORY = "not enough memory."


@dataclass
class Outcome:
    ok: bool
    message: str
    report: Optional[report_module.Report] = None  # when ok
    usage: Optional[Usage] = None  # when the program ran to its end


class CannotStart(Exception):
    """A program that could not be started, said in one line."""


class Interrupted(KeyboardInterrupt):
    """Ctrl-C while a program ran; says where in its schedule it was."""

    def __init__(self, where):
        super().__init__(where)
        self.where = where


@dataclass
class _Position:
    """Where in its schedule the program was when it last said so."""
    row: int = 0
    rows: int = 0
    count: int = 0
    iterations: int = 0
    algorithm: str = ""
    last_other: str = ""

    def describe(self) -> str:
        if self.row == 0:
            return "before its first row"
        text = "at row %d/%d (%s elements x %s)" % (
            self.row, self.rows, "{:,}".format(self.count), "{:,}".format(self.iterations))
        if self.algorithm:
            text += " in %s" % self.algorithm
        return text


def _read_lines(stream, lines):
    for raw in iter(stream.readline, b""):
        lines.put(raw)
    lines.put(None)


def _stop(process):
    """Ends a program that is still running after the runner was
    interrupted; at a terminal Ctrl-C has usually ended it already."""
    if process.poll() is not None:
        return
    process.send_signal(signal.SIGINT)
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def missing_reason(path: str, build_command: str = "scripts/bench") -> Optional[str]:
    if not os.path.exists(path):
        return "program not found: %s (did %s build it?)" % (path, build_command)
    if not os.access(path, os.X_OK) or os.path.isdir(path):
        return "not an executable program: %s" % path
    return None


def watch(command: Sequence[str], stdout_path: str, stderr_path: str,
          on_line: Callable[[str], None], on_tick: Callable[[], None],
          where: Callable[[], str],
          decode: Callable[[bytes], str] = report_module.decode) -> tuple[int, Usage]:
    """Runs a program with its standard output going to a file and hands
    each line of its standard error, decoded, to on_line after logging it
    to another file; on_tick is called each second it says nothing.
    Returns the exit status and what the machine did meanwhile. Raises
    CannotStart when the program cannot start; Ctrl-C stops the program,
    closes its output files and raises Interrupted with where() it was."""
    with open(stdout_path, "wb") as stdout_file, \
            open(stderr_path, "w", encoding="utf-8") as stderr_log:
        meter = UsageMeter()
        try:
            process = subprocess.Popen(list(command), stdin=subprocess.DEVNULL,
                                       stdout=stdout_file, stderr=subprocess.PIPE)
        except OSError as error:
            raise CannotStart("cannot start %s: %s" % (command[0], error.strerror)) from None
        lines = queue.Queue()
        reader = threading.Thread(target=_read_lines, args=(process.stderr, lines), daemon=True)
        reader.start()
        try:
            while True:
                try:
                    raw = lines.get(timeout=TICK_SECONDS)
                except queue.Empty:
                    on_tick()
                    continue
                if raw is None:
                    break
                text = decode(raw)
                stderr_log.write(text)
                stderr_log.flush()
                on_line(text)
            status = process.wait()
            usage = meter.stop()
        except BaseException as error:
            _stop(process)
            # The pipe ends with the program; the reader must be done with it
            # before it is closed.
            reader.join(timeout=5)
            if isinstance(error, KeyboardInterrupt):
                raise Interrupted(where()) from None
            raise
        finally:
            if not reader.is_alive():
                process.stderr.close()
    return status, usage


def run(path: str, switches: Sequence[str], rows: int, stdout_path: str, stderr_path: str,
        progress: Progress) -> Outcome:
    """Runs the program with "-v" added to the switches. Returns an Outcome;
    Ctrl-C stops the program, closes its output files and raises
    Interrupted."""
    position = _Position(rows=rows)

    def on_line(text: str) -> None:
        line = report_module.parse_progress_line(text)
        if line.kind == "row":
            position.row += 1
            position.count, position.iterations = line.count, line.iterations
            position.algorithm = ""
        elif line.kind == "start":
            position.algorithm = line.label
        elif line.kind == "other":
            position.last_other = line.text
        progress.line(line)

    try:
        status, usage = watch([path] + list(switches) + ["-v"], stdout_path, stderr_path,
                              on_line, progress.tick, position.describe)
    except CannotStart as error:
        return Outcome(False, str(error))

    with open(stdout_path, "rb") as printed:
        output = report_module.decode(printed.read())
    outcome = _judge(status, output, position)
    outcome.usage = usage
    return outcome


def signal_name(number: int) -> str:
    try:
        return signal.Signals(number).name
    except ValueError:
        return "signal %d" % number


def _judge(status: int, output: str, position: _Position) -> Outcome:
    if status < 0:
        return Outcome(False, "killed by %s %s" % (signal_name(-status), position.describe()))
    if status == 1 and OUT_OF_MEMORY in output.splitlines():
        return Outcome(False, 'ran out of memory ("%s", exit status 1) %s'
                       % (OUT_OF_MEMORY, position.describe()))
    if status != 0:
        detail = ' ("%s")' % position.last_other if position.last_other else ""
        return Outcome(False, "exited with status %d%s %s" % (status, detail,
                                                               position.describe()))
    try:
        parsed = report_module.parse_report(output)
    except report_module.ReportError as error:
        return Outcome(False, "printed no readable report: %s" % error)
    return Outcome(True, "done", parsed)
