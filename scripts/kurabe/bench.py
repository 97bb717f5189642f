"""The bench command: runs the benchmark programs one after the other and
keeps everything they printed in a timestamped results folder.

    python3 -m kurabe.bench [--only NAME[,NAME...]] [--repeat N] [--results DIR]
                            [SWITCH...]

Every argument that is not one of these options is passed unchanged to
every program. Exit status: 0 when every program printed its report, 1 when
one was missing or failed or a chart could not be drawn, 2 for a usage
error, 130 after Ctrl-C.
"""

import datetime
import os
import sys
from dataclasses import dataclass, field

from . import charts as charts_module
from . import programs as programs_module
from . import report as report_module
from . import results as results_module
from . import runinfo, suite, summary
from .progress import Progress

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_INTERRUPTED = 130

USAGE = """\
usage: scripts/bench [--only NAME[,NAME...]] [--repeat N] [--results DIR] [SWITCH...]

Builds the programs, runs them one after the other and keeps their results in
a new timestamped folder under DIR (default: results/ in the repository).

  --only NAME[,NAME...]  run only these programs (default: all nine, in order)
  --repeat N             run every program N times; the results keep the
                         median and the min-max spread of every cell
  --results DIR          parent folder of the results folders
  --                     pass every argument after it to the programs
  SWITCH                 anything else, such as -low, -high, -fast or -m5,
                         is passed unchanged to every program

Programs: {programs}
Environment: KURABE_BIN_DIR, the folder of the programs (default build/bin).
"""


class UsageError(Exception):
    pass


@dataclass
class Options:
    programs: list
    repeat: int = 1
    results: str = ""
    switches: list = field(default_factory=list)
    help: bool = False


def parse_arguments(argv):
    """Our options are long ones only: the programs' switches begin with a
    single "-", and "-high" must never be read as "-h" plus letters."""
    options = Options(list(programs_module.PROGRAMS),
                      results=os.path.join(REPO_ROOT, "results"))
    index = 0
    while index < len(argv):
        argument = argv[index]
        index += 1
        if argument == "--":
            options.switches.extend(argv[index:])
            break
        if argument == "--help":
            options.help = True
            continue
        if not argument.startswith("--"):
            options.switches.append(argument)
            continue
        name, has_value, value = argument.partition("=")
        if name not in ("--only", "--repeat", "--results"):
            raise UsageError("unknown option %s (the programs' switches start with a single "
                             "'-'; put arguments after -- to pass them anyway)" % argument)
        if not has_value:
            if index >= len(argv):
                raise UsageError("%s needs a value" % name)
            value = argv[index]
            index += 1
        if name == "--only":
            try:
                options.programs = programs_module.parse_program_list(value)
            except ValueError as error:
                raise UsageError(str(error)) from None
        elif name == "--repeat":
            try:
                options.repeat = int(value)
            except ValueError:
                options.repeat = 0
            if options.repeat < 1:
                raise UsageError("--repeat needs a whole number of at least 1, not %r" % value)
        else:
            if not value:
                raise UsageError("--results needs a folder")
            options.results = value
    return options


def create_results_folder(parent, started):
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
    def __init__(self, options, bin_dir, command, out=None, progress=None):
        self.options = options
        self.bin_dir = bin_dir
        self.command = command
        self.out = out if out is not None else sys.stdout
        self.progress = progress if progress is not None else Progress()
        self.started = datetime.datetime.now().astimezone()
        self.folder = create_results_folder(options.results, self.started)
        self.reports_dir = os.path.join(self.folder, "reports")
        self.charts_dir = os.path.join(self.folder, "charts")
        os.makedirs(self.reports_dir)
        self.csv_path = os.path.join(self.folder, "results.csv")
        self.info_path = os.path.join(self.folder, "run-info.txt")
        self.runs = [results_module.ProgramRuns(program.name, program.variant)
                     for program in options.programs]
        self.failures = []
        self.missing = {}
        self.interrupted = None
        self.chart_result = charts_module.ChartResult()
        self.info = runinfo.collect(REPO_ROOT, self.started, command,
                                    [program.name for program in options.programs],
                                    options.switches, options.repeat, bin_dir)

    @property
    def repeated(self):
        return self.options.repeat > 1

    def _write_info(self, status):
        entries = list(self.info)
        entries.append(("status", status))
        if status != "running":
            entries.append(("finished", datetime.datetime.now().astimezone()
                            .isoformat(timespec="seconds")))
        for failure in self.failures:
            entries.append(("failure", failure))
        runinfo.write(self.info_path, entries)

    def _cells(self):
        return results_module.combine(self.runs)

    def _write_csv(self):
        results_module.write_csv(self.csv_path, self._cells(), self.repeated)

    def _file_stem(self, program, run):
        if self.repeated:
            return os.path.join(self.reports_dir, "%s.run%d" % (program.name, run))
        return os.path.join(self.reports_dir, program.name)

    def _show(self, text):
        self.progress.clear()
        self.out.write(text)
        self.out.flush()

    def _program_path(self, program):
        return os.path.join(self.bin_dir, program.name)

    def _run_one(self, program, program_runs, run, position):
        path = self._program_path(program)
        if program.name in self.missing:
            self.progress.say("%s: skipped, %s" % (position, self.missing[program.name]))
            return
        stem = self._file_stem(program, run)
        rows = program.rows_for(self.options.switches)
        self.progress.program_started(position, rows)
        try:
            outcome = suite.run(path, self.options.switches, rows, stem + ".sjis.txt",
                                stem + ".stderr.txt", self.progress)
        except KeyboardInterrupt:
            self.progress.program_finished("interrupted")
            raise
        finally:
            # Also after Ctrl-C: whatever the program printed is kept readable.
            self._convert(stem)
        self.progress.program_finished(outcome.message)
        if outcome.ok:
            program_runs.reports.append((run, outcome.report))
            self._write_csv()
        else:
            self.failures.append("%s%s: %s" % (
                program.name, " (run %d)" % run if self.repeated else "", outcome.message))

    def _convert(self, stem):
        try:
            with open(stem + ".sjis.txt", "rb") as printed:
                text = report_module.decode(printed.read())
        except OSError:
            return
        with open(stem + ".utf8.txt", "w", encoding="utf-8") as converted:
            converted.write(text)
        if text.strip():
            self._show(text if text.endswith("\n") else text + "\n")

    def execute(self):
        self.progress.start_suite()
        self._write_info("running")
        self._write_csv()
        self.progress.say("results folder: %s" % self.folder)
        # Said before the first program runs rather than minutes later.
        for program in self.options.programs:
            reason = suite.missing_reason(self._program_path(program))
            if reason:
                self.missing[program.name] = reason
                self.failures.append("%s: %s" % (program.name, reason))
                self.progress.say("%s: %s" % (program.name, reason))
        total = len(self.options.programs)
        current = None
        try:
            for run in range(1, self.options.repeat + 1):
                for number, (program, program_runs) in enumerate(
                        zip(self.options.programs, self.runs), start=1):
                    current = program.name
                    position = "[%d/%d] %s" % (number, total, program.name)
                    if self.repeated:
                        position = "[run %d/%d, %d/%d] %s" % (run, self.options.repeat,
                                                              number, total, program.name)
                    self._run_one(program, program_runs, run, position)
            current = None
        except KeyboardInterrupt as error:
            self.interrupted = "interrupted (Ctrl-C)"
            if current:
                self.interrupted += " while %s was running" % current
            if getattr(error, "where", ""):
                self.interrupted += " " + error.where
        return self._finish()

    def _finish(self):
        try:
            self._write_csv()
            cells = self._cells()
            if not self.interrupted:
                self.chart_result = charts_module.draw(cells, self.charts_dir, self.repeated)
            status = self.interrupted or ("failed" if self.failures or
                                          self.chart_result.errors else "complete")
            self._write_info(status)
            closing = self._closing_lines(cells)
            with open(os.path.join(self.folder, "summary.txt"), "w",
                      encoding="utf-8") as out:
                out.write("\n".join(closing) + "\n")
            self._show("\n" + "\n".join(closing) + "\n")
        except KeyboardInterrupt:
            self.interrupted = self.interrupted or "interrupted (Ctrl-C)"
            self.progress.say("interrupted while finishing; results so far are in %s"
                              % self.folder)
        if self.interrupted:
            return EXIT_INTERRUPTED
        if self.failures or self.chart_result.errors:
            return EXIT_FAILED
        return 0

    def _closing_lines(self, cells):
        lines = summary.lines(cells)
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


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(encoding="utf-8", errors="replace")
    # scripts/bench checks the arguments before its minute-long build.
    check_only = argv[:1] == ["--check-arguments"]
    if check_only:
        argv = argv[1:]
    try:
        options = parse_arguments(argv)
    except UsageError as error:
        sys.stderr.write("scripts/bench: %s\n" % error)
        sys.stderr.write("run scripts/bench --help for the options\n")
        return EXIT_USAGE
    if check_only:
        return 0
    if options.help:
        sys.stdout.write(USAGE.format(programs=", ".join(
            program.name for program in programs_module.PROGRAMS)))
        return 0
    bin_dir = os.environ.get("KURABE_BIN_DIR") or os.path.join(REPO_ROOT, "build", "bin")
    command = " ".join(["scripts/bench"] + argv)
    try:
        run = SuiteRun(options, os.path.abspath(bin_dir), command)
    except OSError as error:
        sys.stderr.write("scripts/bench: cannot create the results folder: %s\n" % error)
        return EXIT_FAILED
    except KeyboardInterrupt:
        sys.stderr.write("scripts/bench: interrupted (Ctrl-C) before any program ran\n")
        return EXIT_INTERRUPTED
    return run.execute()


if __name__ == "__main__":
    sys.exit(main())
