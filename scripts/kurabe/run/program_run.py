"""Running one program: its standard output goes byte for byte into a file,
each line of its standard error is handed on as it comes, and Ctrl-C stops
it and says where in its schedule it was."""

import os
import queue
import signal
import subprocess
import threading
from dataclasses import dataclass
from typing import Callable, Optional, Sequence

from ..data import number_format
from ..data import report as report_module
from ..data.machine import Usage, UsageMeter

# Seconds between redraws of the clock while a program prints nothing.
TICK_SECONDS = 1.0


class CannotStart(Exception):
    """A program that could not be started, said in one line."""


class Interrupted(KeyboardInterrupt):
    """Ctrl-C while a program ran; says where in its schedule it was."""

    def __init__(self, where):
        super().__init__(where)
        self.where = where


@dataclass
class Position:
    """Where in its schedule a program was when it last said so. A report
    program says so as a row starts, a lab program as a cell ends."""

    unit: str  # "row" or "cell"
    preposition: str  # "at" a row that started, "after" a cell that ended
    total: int = 0
    done: int = 0
    place: str = ""  # what the row or cell is: "10 elements x 10,000"
    algorithm: str = ""  # the algorithm running within a row, once it said so
    last_other: str = ""  # the last line that was none of these

    def describe(self) -> str:
        if self.done == 0:
            return "before its first %s" % self.unit
        text = "%s %s %s/%s (%s)" % (
            self.preposition,
            self.unit,
            number_format.count(self.done),
            number_format.count(self.total),
            self.place,
        )
        if self.algorithm:
            text += " in %s" % self.algorithm
        return text


def ending_problem(status: int, position: Position, fine: Sequence[int] = (0,)) -> Optional[str]:
    """What the exit status says went wrong, with where the program was;
    None for a status in fine."""
    if status < 0:
        return "killed by %s %s" % (signal_name(-status), position.describe())
    if status in fine:
        return None
    detail = ' ("%s")' % position.last_other if position.last_other else ""
    return "exited with status %d%s %s" % (status, detail, position.describe())


def _read_lines(stream, lines):
    for raw in iter(stream.readline, b""):
        lines.put(raw)
    lines.put(None)


def stop(process):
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


def missing_reason(path: str, build_command: str) -> Optional[str]:
    if not os.path.exists(path):
        return "program not found: %s (did %s build it?)" % (path, build_command)
    if not os.access(path, os.X_OK) or os.path.isdir(path):
        return "not an executable program: %s" % path
    return None


def watch(
    command: Sequence[str],
    stdout_path: str,
    stderr_path: str,
    on_line: Callable[[str], None],
    on_tick: Callable[[], None],
    where: Callable[[], str],
    decode: Callable[[bytes], str] = report_module.decode,
) -> tuple[int, Usage]:
    """Runs a program with its standard output going to a file and hands
    each line of its standard error, decoded, to on_line after logging it
    to another file; on_tick is called each second it says nothing.
    Returns the exit status and what the machine did meanwhile. Raises
    CannotStart when the program cannot start; Ctrl-C stops the program,
    closes its output files and raises Interrupted with where() it was."""
    meter = UsageMeter()
    status = follow(command, stdout_path, stderr_path, on_line, on_tick, where, decode)
    return status, meter.stop()


def pinned(command: Sequence[str], cpu: Optional[int]) -> list[str]:
    """The command kept on one CPU from its first instruction: taskset
    sets the affinity and then executes the program, which a
    sched_setaffinity after the start could only do late, and a
    preexec_fn only unsafely in a runner with threads."""
    return list(command) if cpu is None else ["taskset", "--cpu-list", str(cpu)] + list(command)


def follow(
    command: Sequence[str],
    stdout_path: str,
    stderr_path: str,
    on_line: Callable[[str], None],
    on_tick: Callable[[], None],
    where: Callable[[], str],
    decode: Callable[[bytes], str] = report_module.decode,
    started: Optional[Callable[[subprocess.Popen], None]] = None,
) -> int:
    """watch() without the measure of the machine, which a caller running
    two programs at once takes around both; started is handed the
    program's process as soon as it runs. The exit status."""
    with open(stdout_path, "wb") as stdout_file, open(
        stderr_path, "w", encoding="utf-8"
    ) as stderr_log:
        try:
            process = subprocess.Popen(
                list(command), stdin=subprocess.DEVNULL, stdout=stdout_file, stderr=subprocess.PIPE
            )
        except OSError as error:
            raise CannotStart("cannot start %s: %s" % (command[0], error.strerror)) from None
        if started is not None:
            started(process)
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
        except BaseException as error:
            stop(process)
            # The pipe ends with the program; the reader must be done with it
            # before it is closed.
            reader.join(timeout=5)
            if isinstance(error, KeyboardInterrupt):
                raise Interrupted(where()) from None
            raise
        finally:
            if not reader.is_alive():
                process.stderr.close()
    return status


def signal_name(number: int) -> str:
    try:
        return signal.Signals(number).name
    except ValueError:
        return "signal %d" % number
