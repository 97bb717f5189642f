"""The closing summary: per program, the fastest algorithm at each count."""

from collections import OrderedDict

from . import display


def fastest(cells):
    """{program: [(count, fastest cell)]}, counts in column order; a count
    where nothing was measured is left out. The first of equal times wins,
    in report order."""
    best = OrderedDict()
    for cell in cells:
        value = cell.median
        if value is None:
            continue
        counts = best.setdefault(cell.program, OrderedDict())
        current = counts.get(cell.count)
        if current is None or value < current.median:
            counts[cell.count] = cell
    return OrderedDict((program, sorted(counts.items()))
                       for program, counts in best.items())


def lines(cells):
    table = fastest(cells)
    if not table:
        return ["No algorithm was measured."]
    label_width = max(display.width(cell.algorithm)
                      for rows in table.values() for _, cell in rows)
    out = ["Fastest algorithm per element count (microseconds per sort, "
           "nanoseconds per element):"]
    for program, rows in table.items():
        first = rows[0][1]
        out.append("  %s: %s (%d bytes), variant %s" % (program, first.element_type,
                                                       first.element_size, first.variant))
        for count, cell in rows:
            out.append("    %12s  %s  %14.3f us  %10.3f ns" % (
                "{:,}".format(count), display.ljust(cell.algorithm, label_width),
                cell.median, cell.ns_per_element))
    return out
