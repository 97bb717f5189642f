"""The closing summary: per program, the fastest algorithm at each count,
and the algorithms too close to it to tell apart."""

from collections import OrderedDict
from dataclasses import dataclass, field

from ..data import labstatus
from ..data.results import Cell
from . import display


@dataclass
class Fastest:
    cell: Cell
    # Algorithms whose interquartile range reaches into the fastest one's:
    # the runs do not say which of them is faster.
    ties: list[Cell] = field(default_factory=list)


def _ties_with(best: Cell, other: Cell) -> bool:
    return other.summary.q1 <= best.summary.q3


def fastest(cells, group=lambda cell: cell.program):
    """{group: [(count, Fastest)]}, groups in the order first measured (by
    default a group is a program), counts in column order; a count where
    nothing was measured is left out. The first of equal medians wins, in
    report order."""
    measured = OrderedDict()
    for cell in cells:
        if cell.median is not None:
            measured.setdefault(group(cell), OrderedDict()).setdefault(cell.count, []).append(cell)
    table = OrderedDict()
    for key, counts in measured.items():
        rows = []
        for count, candidates in sorted(counts.items()):
            best = min(candidates, key=lambda cell: cell.median)
            rows.append(
                (
                    count,
                    Fastest(
                        best,
                        [
                            cell
                            for cell in candidates
                            if cell is not best and _ties_with(best, cell)
                        ],
                    ),
                )
            )
        table[key] = rows
    return table


# What sets the contenders apart from the report's algorithms.
CONTENDERS_HEADING = "contenders, not in the report:"

# A lab cell's outcomes, in the order the closing summary counts them.
LAB_OUTCOMES = (
    (labstatus.OK, "measured"),
    (labstatus.SKIPPED, "skipped over the time budget"),
    (labstatus.NOT_APPLICABLE, "not applicable"),
    (labstatus.FAILED, "failed their checks"),
    (labstatus.CRASHED, "crashed"),
    (labstatus.TIMED_OUT, "timed out"),
    (labstatus.NO_MEMORY, "without enough memory"),
)


def _unit(cell):
    return cell.program, cell.element_type, cell.element_size, cell.pattern


def lines(cells, repeat=1, is_contender=lambda cell: False):
    """The closing summary of a run: per program (and element type and
    pattern, where the cells have patterns) the fastest algorithm at each
    count, the fastest contender below it where contenders ran beside the
    report's algorithms; where the cells have patterns, also how many cells
    of each program ran, were skipped, did not apply or failed."""
    patterned = any(cell.pattern for cell in cells)
    tables = (
        fastest([cell for cell in cells if not is_contender(cell)], group=_unit),
        fastest([cell for cell in cells if is_contender(cell)], group=_unit),
    )
    if not any(tables):
        out = ["No algorithm was measured."]
    else:
        out = [
            _heading(
                repeat, "element type, pattern and element count" if patterned else "element count"
            )
        ]
        if tables[1]:
            out.append(
                "Contenders, not in the report, are set apart below the report's algorithms."
            )
        out.extend(_rows(cells, tables, patterned))
    if patterned:
        out.extend(_cell_counts(cells, is_contender))
    return out


def _heading(repeat, per):
    if repeat > 1:
        return (
            "Fastest algorithm per %s (medians of %d runs: microseconds per sort, "
            "nanoseconds per element). A tie is an algorithm whose interquartile range "
            "overlaps the fastest one's: the runs cannot tell them apart." % (per, repeat)
        )
    return (
        "Fastest algorithm per %s (one run: microseconds per sort, nanoseconds per "
        "element). One run measures no spread, so close times are not told from ties; "
        "run with --repeat 5 for that." % per
    )


def _rows(cells, tables, patterned):
    """The rows of the report's algorithms and, set apart below them, those
    of the contenders, under one heading per program and element type."""
    label_width = max(
        display.width(entry.cell.display_label)
        for table in tables
        for rows in table.values()
        for _, entry in rows
    )
    pattern_width = max(len(key[3]) for table in tables for key in table)
    out = []
    for program, element_type, element_size in OrderedDict.fromkeys(
        _unit(cell)[:3] for cell in cells
    ):
        groups = [
            [
                (key[3], rows)
                for key, rows in table.items()
                if key[:3] == (program, element_type, element_size)
            ]
            for table in tables
        ]
        if not any(groups):
            continue
        variant = next(rows for group in groups for _, rows in group)[0][1].cell.variant
        if patterned:
            out.append(
                "  %s, variant %s: %s (%d bytes)" % (program, variant, element_type, element_size)
            )
        else:
            out.append(
                "  %s: %s (%d bytes), variant %s" % (program, element_type, element_size, variant)
            )
        for number, group in enumerate(groups):
            if number and group:
                out.append("    %s" % CONTENDERS_HEADING)
            for pattern, rows in group:
                out.extend(_count_rows(pattern, rows, patterned, pattern_width, label_width))
    return out


def _count_rows(pattern, rows, patterned, pattern_width, label_width):
    out = []
    for number, (count, entry) in enumerate(rows):
        # The pattern is said once, on its first row.
        column = (pattern if number == 0 else "").ljust(pattern_width) + " " if patterned else ""
        line = "    %s%12s  %s  %14.3f us  %10.3f ns" % (
            column,
            "{:,}".format(count),
            display.ljust(entry.cell.display_label, label_width),
            entry.cell.median,
            entry.cell.ns_per_element,
        )
        if entry.ties:
            line += "  tie with %s" % ", ".join(cell.display_label for cell in entry.ties)
        out.append(line)
    return out


def _cell_counts(cells, is_contender):
    counted = OrderedDict()
    for cell in cells:
        by_status = counted.setdefault(cell.program, ({}, {}))[is_contender(cell)]
        by_status[cell.status] = by_status.get(cell.status, 0) + 1
    out = ["", "Cells per program:"]
    for program, (ours, theirs) in counted.items():
        if ours:
            out.append("  %s: %s" % (program, _counted(ours)))
        if theirs:
            out.append("  %s, %s %s" % (program, CONTENDERS_HEADING, _counted(theirs)))
    return out


def _counted(by_status):
    parts = [
        "%s %s" % ("{:,}".format(by_status[status]), words)
        for status, words in LAB_OUTCOMES
        if by_status.get(status)
    ]
    parts += [
        "%s %s" % ("{:,}".format(number), status or "without a status")
        for status, number in by_status.items()
        if status not in dict(LAB_OUTCOMES)
    ]
    return "%s cells: %s" % ("{:,}".format(sum(by_status.values())), ", ".join(parts))
