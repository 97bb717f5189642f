"""The compare command: two results folders of the bench command, old and
new, side by side as ratios new/old per (program, algorithm, count).

    python3 -m kurabe.compare OLD NEW

A ratio below 1 means the new run is faster. A cell is marked with "*" when
the change is larger than the min-max spread measured in the old run and
larger than the one measured in the new run; a run without --repeat has no
spread to speak of, so there every change counts as larger.
"""

import math
import os
import sys
from collections import OrderedDict
from dataclasses import dataclass
from typing import Optional

from . import display
from . import results as results_module
from . import runinfo

EXIT_USAGE = 2

USAGE = """\
usage: scripts/compare OLD NEW

OLD and NEW are results folders of scripts/bench (or their results.csv).
Prints, per program, the ratio new/old of the microseconds per sort for every
algorithm and element count; "*" marks a change larger than the min-max
spread measured in both runs (run scripts/bench with --repeat to measure one).
"""

MARK = "*"


@dataclass
class Comparison:
    program: str
    algorithm: str
    count: int
    old: Optional[results_module.Cell]
    new: Optional[results_module.Cell]

    @property
    def ratio(self) -> Optional[float]:
        if self.old is None or self.new is None:
            return None
        old, new = self.old.median, self.new.median
        if old is None or new is None or old <= 0:
            return None
        return new / old

    @property
    def marked(self) -> bool:
        if self.ratio is None:
            return False
        change = abs(self.new.median - self.old.median)
        return (change > self.old.high - self.old.low
                and change > self.new.high - self.new.low)


def compare(old_cells, new_cells):
    """Every (program, algorithm, count) of either run: the new run's order
    first, then what only the old run has."""
    old_by_key = OrderedDict(((cell.program, cell.algorithm, cell.count), cell)
                             for cell in old_cells)
    new_by_key = OrderedDict(((cell.program, cell.algorithm, cell.count), cell)
                             for cell in new_cells)
    keys = list(new_by_key) + [key for key in old_by_key if key not in new_by_key]
    return [Comparison(key[0], key[1], key[2], old_by_key.get(key), new_by_key.get(key))
            for key in keys]


def csv_path(folder):
    if folder.endswith(".csv") and not os.path.isdir(folder):
        return folder
    return os.path.join(folder, "results.csv")


def _is_repeated(cells):
    return any(len(cell.runs) > 1 for cell in cells)


def _cell_text(comparison):
    ratio = comparison.ratio
    if ratio is not None:
        return "%.3f%s" % (ratio, MARK if comparison.marked else " ")
    old_measured = comparison.old is not None and comparison.old.median is not None
    new_measured = comparison.new is not None and comparison.new.median is not None
    if old_measured and not new_measured:
        return "old only "
    if new_measured and not old_measured:
        return "new only "
    return "--- "


def format_table(comparisons):
    """Per program, one line per algorithm and one column per count."""
    lines = []
    programs = OrderedDict()
    for comparison in comparisons:
        programs.setdefault(comparison.program, []).append(comparison)
    for program, entries in programs.items():
        counts = sorted({entry.count for entry in entries})
        algorithms = OrderedDict()
        for entry in entries:
            algorithms.setdefault(entry.algorithm, {})[entry.count] = entry
        label_width = max(display.width(name) for name in algorithms)
        sample = next(entry.new or entry.old for entry in entries)
        lines.append("%s: %s (%d bytes), variant %s" % (program, sample.element_type,
                                                       sample.element_size, sample.variant))
        lines.append(" " * (label_width + 1) + "".join("%11s" % "{:,}".format(count)
                                                       for count in counts))
        for algorithm, by_count in algorithms.items():
            cells = "".join("%11s" % (_cell_text(by_count[count]) if count in by_count else "")
                            for count in counts)
            lines.append(display.ljust(algorithm, label_width) + " " + cells)
        ratios = [entry.ratio for entry in entries if entry.ratio is not None]
        if ratios:
            mean = math.exp(sum(math.log(ratio) for ratio in ratios) / len(ratios))
            lines.append("geometric mean of the ratios: %.3f" % mean)
        lines.append("")
    return lines


def _describe(name, folder):
    info = runinfo.read(os.path.join(folder, "run-info.txt")) if os.path.isdir(folder) else {}
    details = [info[key] for key in ("date", "cpu", "switches") if key in info]
    if "repeat" in info:
        details.append("repeat %s" % info["repeat"])
    return "%s: %s%s" % (name, folder, " (%s)" % ", ".join(details) if details else "")


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if hasattr(sys.stdout, "reconfigure"):
        sys.stdout.reconfigure(encoding="utf-8", errors="replace")
    if "--help" in argv or "-h" in argv:
        sys.stdout.write(USAGE)
        return 0
    if len(argv) != 2:
        sys.stderr.write(USAGE)
        return EXIT_USAGE
    old_folder, new_folder = argv
    try:
        old_cells = results_module.read_csv(csv_path(old_folder))
        new_cells = results_module.read_csv(csv_path(new_folder))
    except results_module.CsvError as error:
        sys.stderr.write("scripts/compare: %s\n" % error)
        return EXIT_USAGE

    comparisons = compare(old_cells, new_cells)
    out = [_describe("old", old_folder), _describe("new", new_folder),
           "ratio new/old of microseconds per sort (below 1: new is faster); "
           "%s: change larger than the spread of both runs" % MARK]
    for name, cells in (("old", old_cells), ("new", new_cells)):
        if not _is_repeated(cells):
            out.append("note: the %s run was not repeated, so its spread is 0 and every "
                       "change counts as larger" % name)
    out.append("")
    out.extend(format_table(comparisons))
    compared = [entry for entry in comparisons if entry.ratio is not None]
    marked = [entry for entry in compared if entry.marked]
    faster = sum(1 for entry in marked if entry.ratio < 1)
    out.append("%d cells compared, %d marked: %d faster, %d slower"
               % (len(compared), len(marked), faster, len(marked) - faster))
    sys.stdout.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
