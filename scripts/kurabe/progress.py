"""Progress of a suite run on standard error.

On a terminal one status line is redrawn in place, also between the
programs' own lines so that the clock keeps moving during a long test;
elsewhere (a log file, CI) one plain line per schedule row is written.
"""

import shutil
import sys
import time

from . import display


class Progress:
    def __init__(self, stream=None, interactive=None, clock=time.monotonic):
        self.stream = stream if stream is not None else sys.stderr
        if interactive is None:
            interactive = hasattr(self.stream, "isatty") and self.stream.isatty()
        self.interactive = interactive
        self.clock = clock
        self.suite_start = clock()
        self.program_start = self.suite_start
        self.position = ""
        self.rows = 0
        self.row = 0
        self.count = None
        self.iterations = None
        self.algorithm = ""
        self.status_shown = False

    def start_suite(self):
        self.suite_start = self.clock()

    def _elapsed(self):
        now = self.clock()
        return "%s, suite %s" % (display.duration(now - self.program_start),
                                 display.duration(now - self.suite_start))

    def _status(self):
        parts = [self.position]
        if self.count is not None:
            parts.append("row %d/%d: %s elements x %s" % (
                self.row, self.rows, "{:,}".format(self.count), "{:,}".format(self.iterations)))
        if self.algorithm:
            parts.append(self.algorithm)
        parts.append(self._elapsed())
        return "  ".join(parts)

    def _draw(self):
        if self.interactive:
            # A status line wider than the terminal would wrap, and only its
            # last part could be redrawn in place.
            columns = shutil.get_terminal_size().columns - 1
            self.stream.write("\r\x1b[K" + display.truncate(self._status(), columns))
            self.stream.flush()
            self.status_shown = True

    def clear(self):
        """Removes the status line before other text goes to the terminal."""
        if self.interactive and self.status_shown:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self.status_shown = False

    def say(self, text):
        self.clear()
        self.stream.write(text + "\n")
        self.stream.flush()
        self._draw_if_running()

    def _draw_if_running(self):
        if self.position:
            self._draw()

    def program_started(self, position, rows):
        self.position = position
        self.rows = rows
        self.row = 0
        self.count = self.iterations = None
        self.algorithm = ""
        self.program_start = self.clock()
        self.clear()
        self.stream.write("%s: started\n" % position)
        self.stream.flush()
        self._draw()

    def line(self, progress_line):
        """One parsed line of the running program's standard error."""
        if progress_line.kind == "row":
            self.row += 1
            self.count = progress_line.count
            self.iterations = progress_line.iterations
            self.algorithm = ""
            if not self.interactive:
                self.stream.write("%s\n" % self._status())
                self.stream.flush()
        elif progress_line.kind == "start":
            self.algorithm = progress_line.label
        elif progress_line.kind == "end":
            self.algorithm = ""
        elif progress_line.kind == "other":
            self.say("%s: %s" % (self.position, progress_line.text))
            return
        self._draw()

    def tick(self):
        self._draw()

    def program_finished(self, message):
        elapsed = display.duration(self.clock() - self.program_start)
        position = self.position
        self.position = ""
        self.clear()
        self.stream.write("%s: %s after %s\n" % (position, message, elapsed))
        self.stream.flush()


class LabProgress(Progress):
    """Progress of a lab run, from the lines a lab program writes as each
    cell ends ("[12/5292] double std_sort sorted 1000: ok"). On a terminal
    the status line shows the cell last done; elsewhere one plain line is
    written per element type and count, as a lab program has a few thousand
    cells."""

    def __init__(self, stream=None, interactive=None, clock=time.monotonic):
        super().__init__(stream, interactive, clock)
        self.done = 0
        self.total = 0
        self.cell_text = ""
        self.stage = None

    def program_started(self, position, rows=0):
        self.done = self.total = 0
        self.cell_text = ""
        self.stage = None
        super().program_started(position, rows)

    def _status(self):
        parts = [self.position]
        if self.total:
            parts.append("cell %s/%s: %s" % ("{:,}".format(self.done), "{:,}".format(self.total),
                                             self.cell_text))
        parts.append(self._elapsed())
        return "  ".join(parts)

    def cell(self, done, total, element_type, algorithm, pattern, count, status):
        self.done, self.total = done, total
        self.cell_text = "%s %s %s, %s elements: %s" % (element_type, algorithm, pattern,
                                                        "{:,}".format(count), status)
        stage = (element_type, count)
        if not self.interactive and stage != self.stage:
            self.stream.write("%s  cell %s/%s: %s, %s elements  %s\n" % (
                self.position, "{:,}".format(done), "{:,}".format(total), element_type,
                "{:,}".format(count), self._elapsed()))
            self.stream.flush()
        self.stage = stage
        self._draw()
