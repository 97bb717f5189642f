"""Progress of a run on standard error.

On a terminal one status line is redrawn in place, also between the
programs' own lines so that the clock keeps moving during a long test;
elsewhere (a log file, CI) plain lines are written: one per schedule row of
a report program, one per element type and count of a lab program, which
has a few thousand cells.
"""

import shutil
import sys
import time

from ..data import number_format
from ..present import display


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
        # Where the running program is: "row 3/12: 1,000 elements x 100" or
        # "cell 12/5,292: double std_sort sorted, 1,000 elements: ok".
        self.place = ""
        self.algorithm = ""
        self.stage = None  # the element type and count of the lab cell last done
        self.status_shown = False

    def start_suite(self):
        self.suite_start = self.clock()

    def _elapsed(self):
        now = self.clock()
        return "%s, suite %s" % (
            display.duration(now - self.program_start),
            display.duration(now - self.suite_start),
        )

    def _status(self):
        parts = [self.position]
        if self.place:
            parts.append(self.place)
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

    def _write(self, text):
        self.stream.write(text + "\n")
        self.stream.flush()

    def clear(self):
        """Removes the status line before other text goes to the terminal."""
        if self.interactive and self.status_shown:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self.status_shown = False

    def say(self, text):
        self.clear()
        self._write(text)
        if self.position:
            self._draw()

    def program_started(self, position):
        self.position = position
        self.place = self.algorithm = ""
        self.stage = None
        self.program_start = self.clock()
        self.clear()
        self._write("%s: started" % position)
        self._draw()

    def row(self, row, rows, count, iterations):
        """A report program started a row of its schedule."""
        self.place = "row %d/%d: %s elements x %s" % (
            row,
            rows,
            number_format.count(count),
            number_format.count(iterations),
        )
        self.algorithm = ""
        if not self.interactive:
            self._write(self._status())
        self._draw()

    def algorithm_started(self, label):
        self.algorithm = label
        self._draw()

    def algorithm_ended(self):
        self.algorithm = ""
        self._draw()

    def cell(self, done, total, element_type, algorithm, pattern, count, status):
        """A lab program ended a cell."""
        self.place = "cell %s/%s: %s %s %s, %s elements: %s" % (
            number_format.count(done),
            number_format.count(total),
            element_type,
            algorithm,
            pattern,
            number_format.count(count),
            status,
        )
        stage = (element_type, count)
        if not self.interactive and stage != self.stage:
            self._write(
                "%s  cell %s/%s: %s, %s elements  %s"
                % (
                    self.position,
                    number_format.count(done),
                    number_format.count(total),
                    element_type,
                    number_format.count(count),
                    self._elapsed(),
                )
            )
        self.stage = stage
        self._draw()

    def tick(self):
        self._draw()

    def program_finished(self, message):
        elapsed = display.duration(self.clock() - self.program_start)
        position = self.position
        self.position = ""
        self.clear()
        self._write("%s: %s after %s" % (position, message, elapsed))
