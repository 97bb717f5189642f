"""The lab's charts, drawn by gnuplot like the bench's:

- per variant and element type, a heat map of algorithm × input pattern at
  one element count, each cell the time relative to std::sort on the same
  pattern, its number printed in it, on a diverging colour scale centred on
  1 (blue faster, red slower, on a log scale so that twice as fast and
  twice as slow are as far from white); cells that hold no time say why; a
  parallel sort has a row per thread count (tbb parallel_sort ×2); the
  contenders a run measured beside the report's algorithms come below them,
  past a gap that names them;
- per variant, element type and pattern, nanoseconds per element against
  element count, one line per algorithm (charts.py's line charts);
- per variant, the fastest algorithm for each element type, pattern and
  element count, with the algorithms it cannot be told from (fastestgrid.py),
  among the report's algorithms, the contenders or all, as asked;
- per variant and element type, where the parallel sorts ran at more than
  one thread count, nanoseconds per element against threads at the largest
  count they were timed at, a panel per pattern.
"""

import math
import re
from collections import OrderedDict
from dataclasses import dataclass, field
from typing import Callable, Optional, Sequence

from ..data import labstatus, number_format, runinfo
from ..data.results import Cell
from . import charts, fastestgrid, gnuplot, summary

# The algorithm every heat map cell is measured against: the one every
# toolchain ships and that every user would otherwise reach for.
REFERENCE_ID = "std_sort"

# The colour scale runs from a tenth of std::sort's time to ten times it:
# the same colour means the same ratio in every heat map. A ratio beyond
# takes the colour at the end, its printed number tells how far it goes.
SCALE = 10.0
# Blue to red through white, ColorBrewer's RdBu, which reads in grey and
# to the common colour blindnesses.
PALETTE = ("#2166ac", "#67a9cf", "#d1e5f0", "#f7f7f7", "#fddbc7", "#ef8a62", "#b2182b")

# Outcomes of a cell that holds no time: (text in the cell, fill colour,
# text colour).
NO_TIME = OrderedDict(
    [
        (labstatus.NOT_APPLICABLE, ("n/a", "#e8e8e8", "#606060")),
        (labstatus.SKIPPED, ("skipped", "#c8c8c8", "#303030")),
        (labstatus.FAILED, ("failed", "#303030", "#ffd700")),
        (labstatus.NO_MEMORY, ("no memory", "#303030", "#ffffff")),
        (labstatus.CRASHED, ("crashed", "#67001f", "#ffffff")),
        (labstatus.TIMED_OUT, ("timed out", "#3f007d", "#ffffff")),
    ]
)
NOT_MEASURED = ("-", "#ffffff", "#606060")

STATUS_KEY = (
    "n/a: the algorithm cannot sort this type.   skipped: projected over the "
    "time budget of a cell.   crashed: a signal ended the sort.\n"
    "failed: the result failed its checks.   no memory: the cell's memory could "
    "not be had.   timed out: past the wall-clock limit of a cell."
)


def ratio_text(ratio: float) -> str:
    if ratio < 10:
        return "%.2f" % ratio
    if ratio < 100:
        return "%.1f" % ratio
    if ratio < 100000:
        return "%.0f" % ratio
    return "%.1e" % ratio


def heat_map_count(cells: Sequence[Cell], asked: Optional[int] = None) -> int:
    """The element count a heat map shows: the measured count nearest to
    the one asked for (on a log scale), or else the largest count at which
    most of the cells that apply ran, since above it the map would be mostly
    skipped cells."""
    counts = sorted({cell.count for cell in cells})
    if asked is not None:
        return min(counts, key=lambda count: (abs(math.log(count / asked)), -count))
    chosen = None
    for count in counts:
        applying = [
            cell
            for cell in cells
            if cell.count == count and cell.status != labstatus.NOT_APPLICABLE
        ]
        ran = sum(1 for cell in applying if cell.status in labstatus.RAN)
        if applying and ran * 2 > len(applying):
            chosen = count
    if chosen is None:
        ran_at = [cell.count for cell in cells if cell.status in labstatus.RAN]
        chosen = max(ran_at) if ran_at else counts[-1]
    return chosen


@dataclass
class HeatCell:
    column: int
    row: int
    ratio: Optional[float]  # None: the cell shows a word on a fixed fill
    text: str
    fill: str = ""
    text_colour: str = ""


@dataclass
class HeatMap(gnuplot.Chart):
    name: str
    title: str
    subtitle: str
    count: int
    rows: list[str]  # algorithm labels, top to bottom
    columns: list[str]  # pattern names, with std::sort's time per element
    cells: list[HeatCell] = field(default_factory=list)
    # The first row of the contenders, below the report's algorithms and a
    # gap that names them; None when the map shows one kind only.
    contenders_from: Optional[int] = None

    def position(self, row: int) -> int:
        """Where a row is drawn: the contenders one row further down, below
        the gap."""
        return row + 1 if self.contenders_from is not None and row >= self.contenders_from else row

    def script(self, output_path: Optional[str], repeated: bool, kind: str) -> str:
        height = len(self.rows) + (self.contenders_from is not None)
        lines = gnuplot.grid_opening(
            output_path,
            kind,
            (300 + 118 * len(self.columns), 190 + 34 * height),
            self.title + "\n" + self.subtitle,
            len(self.columns),
            height,
        )
        lines += [
            "set xtics (%s) scale 0 offset 0,-0.3" % gnuplot.tics(self.columns),
            "set ytics (%s) scale 0"
            % gnuplot.tics(self.rows, [self.position(row) for row in range(len(self.rows))]),
            "set xlabel %s offset 0,-0.8"
            % gnuplot.quote("input pattern (below it: std::sort's nanoseconds per element)"),
            "unset key",
            "set border 0",
            "set bmargin 7",
            "set logscale cb",
            "set cbrange [%r:%r]" % (1 / SCALE, SCALE),
            "set cbtics (%s)"
            % ", ".join(
                "%s %r" % (gnuplot.quote("%g" % value), value)
                for value in (0.1, 0.2, 0.5, 1, 2, 5, 10)
            ),
            "set cblabel %s" % gnuplot.quote("time relative to std::sort (log scale)"),
            "set palette defined (%s)"
            % ", ".join(
                "%d %s" % (number, gnuplot.quote(colour)) for number, colour in enumerate(PALETTE)
            ),
            "set label 1 %s at character 1, character 1.6 left font ',9'"
            % gnuplot.quote(STATUS_KEY),
        ]
        if self.contenders_from is not None:
            gap = self.contenders_from
            lines += [
                "set arrow 1 from graph 0, first %r to graph 1, first %r nohead front "
                "lc rgb '#404040' lw 2" % (gap + 0.25, gap + 0.25),
                "set label 2 %s at first -0.45, first %r left front font ',10'"
                % (gnuplot.quote(summary.CONTENDERS_HEADING), gap - 0.1),
            ]
        timed = [cell for cell in self.cells if cell.ratio is not None]
        worded = [cell for cell in self.cells if cell.ratio is None]
        lines.append("$timed << EOD")
        for cell in timed:
            # Clamped to the scale, so that gnuplot draws a ratio beyond it
            # in the colour at its end.
            shown = min(max(cell.ratio, 1 / SCALE), SCALE)
            lines.append("%d %d %r" % (cell.column, self.position(cell.row), shown))
        lines.append("EOD")
        lines.append("$worded << EOD")
        for cell in worded:
            lines.append(
                "%d %d %d" % (cell.column, self.position(cell.row), int(cell.fill[1:], 16))
            )
        lines.append("EOD")
        lines.append("$texts << EOD")
        for cell in self.cells:
            lines.append(
                "%d %d %s %d"
                % (
                    cell.column,
                    self.position(cell.row),
                    gnuplot.quote(cell.text),
                    int(cell.text_colour[1:], 16),
                )
            )
        lines.append("EOD")
        plots = []
        border = "fs solid 1.0 border lc rgb '#ffffff' lw 2"
        if timed:
            plots.append("$timed using 1:2:(0.5):(0.5):3 with boxxyerror %s lc palette" % border)
        if worded:
            plots.append(
                "$worded using 1:2:(0.5):(0.5):3 with boxxyerror %s lc rgb variable" % border
            )
        plots.append("$texts using 1:2:3:4 with labels tc rgb variable font ',10'")
        lines.append("plot " + ", \\\n     ".join(plots))
        lines.extend(["unset output", "reset"])
        return "\n".join(lines) + "\n"


def _text_colour(ratio: float) -> str:
    """Dark text on the pale middle of the scale, white on its dark ends."""
    return "#ffffff" if abs(math.log10(min(max(ratio, 1 / SCALE), SCALE))) > 0.6 else "#202020"


def heat_map(
    name: str,
    title: str,
    subtitle: str,
    cells: Sequence[Cell],
    count: int,
    order: Sequence[str],
    is_contender: Callable[[Cell], bool] = lambda cell: False,
) -> HeatMap:
    """The heat map of one program and element type at count; order is the
    algorithm labels in report order. The contenders come below the
    report's algorithms, in the order measured."""
    at = [cell for cell in cells if cell.count == count]
    patterns = list(OrderedDict.fromkeys(cell.pattern for cell in cells))
    # A row per algorithm and thread count: the threaded label tells them
    # apart, the plain one places them in the order.
    present = {cell.threaded_label for cell in cells}
    labels = [label for label in order if label in present] + [
        label
        for label in OrderedDict.fromkeys(cell.threaded_label for cell in cells)
        if label not in order
    ]
    contenders = {cell.threaded_label for cell in cells if is_contender(cell)}
    ours = [label for label in labels if label not in contenders]
    labels = ours + [label for label in labels if label in contenders]
    display = OrderedDict()
    for cell in cells:
        display.setdefault(cell.threaded_label, cell.display_label)
    reference = {
        cell.pattern: cell.median
        for cell in at
        if cell.algorithm_id == REFERENCE_ID and cell.threads == 1
    }
    columns = []
    for pattern in patterns:
        median = reference.get(pattern)
        columns.append(
            "%s\n%s"
            % (pattern, "%.3g ns" % (median * 1000.0 / count) if median else "no std::sort time")
        )
    made = HeatMap(
        name,
        title,
        subtitle,
        count,
        [display[label] for label in labels],
        columns,
        contenders_from=len(ours) if ours and contenders else None,
    )
    by_key = {(cell.threaded_label, cell.pattern): cell for cell in at}
    for row, label in enumerate(labels):
        for column, pattern in enumerate(patterns):
            cell = by_key.get((label, pattern))
            if cell is None:
                text, fill, colour = NOT_MEASURED
                made.cells.append(HeatCell(column, row, None, text, fill, colour))
            elif cell.median is not None and reference.get(pattern):
                ratio = cell.median / reference[pattern]
                made.cells.append(
                    HeatCell(column, row, ratio, ratio_text(ratio), "", _text_colour(ratio))
                )
            else:
                text, fill, colour = NO_TIME.get(
                    cell.status, (cell.status or "?", "#ffffff", "#202020")
                )
                if cell.median is not None:
                    text = "no ref."  # timed, but std::sort was not
                made.cells.append(HeatCell(column, row, None, text, fill, colour))
    return made


def build_heat_maps(
    cells: Sequence[Cell], legend: charts.Legend, asked: Optional[int] = None
) -> list[HeatMap]:
    order = [algorithm.label for algorithm in legend.algorithms]
    made = []
    for (program, key), group in charts.grouped(
        cells, lambda cell: (cell.program, charts.type_key(cell))
    ).items():
        count = heat_map_count(group, asked)
        variant = group[0].variant
        toolchain = (legend.toolchains or {}).get(variant)
        title = "%s: %s, %s elements: time relative to std::sort on the same pattern" % (
            program,
            charts.type_title(key),
            number_format.count(count),
        )
        subtitle = "variant %s%s; below 1 faster than std::sort, above 1 slower" % (
            variant,
            " (%s)" % toolchain if toolchain else "",
        )
        made.append(
            heat_map(
                "heatmap-%s-%s" % (program, charts.type_file_name(key)),
                title,
                subtitle,
                group,
                count,
                order,
                legend.is_contender,
            )
        )
    return made


def build_fastest_charts(
    cells: Sequence[Cell], legend: charts.Legend, repeat: int, among: str = runinfo.DEFAULT_AMONG
) -> list[fastestgrid.FastestChart]:
    """Per program, the grid of the fastest algorithms among those asked
    for; a program where none of them was measured has none."""
    colours = fastestgrid.colour_positions(cells, legend)
    made = []
    for program, program_cells in charts.grouped(cells, lambda cell: cell.program).items():
        chosen = fastestgrid.considered(program_cells, among, legend)
        if not any(cell.median is not None for cell in chosen):
            continue
        counts = sorted({cell.count for cell in program_cells})
        rows = list(
            OrderedDict.fromkeys((charts.type_key(cell), cell.pattern) for cell in program_cells)
        )
        variant = program_cells[0].variant
        toolchain = (legend.toolchains or {}).get(variant)
        chart = fastestgrid.FastestChart(
            "fastest-%s" % program,
            "%s, variant %s%s:\n%s per element type, pattern and count"
            % (
                program,
                variant,
                " (%s)" % toolchain if toolchain else "",
                fastestgrid.among_words(
                    among, any(legend.is_contender(cell) for cell in program_cells)
                ),
            ),
            fastestgrid.spread_note(repeat),
            [number_format.count(count) for count in counts],
            ["%s: %s" % (key[0], pattern) for key, pattern in rows],
        )
        chart.row_separators = [
            number - 0.5 for number in range(1, len(rows)) if rows[number - 1][0] != rows[number][0]
        ]
        fastestgrid.fill_grid(
            chart,
            chosen,
            lambda cell: (charts.type_key(cell), cell.pattern),
            lambda row, count: (counts.index(count), rows.index(row)),
            colours,
        )
        made.append(chart)
    return made


def build_pattern_charts(cells: Sequence[Cell], legend: charts.Legend) -> list[charts.LineChart]:
    """The charts of cells that carry an input pattern, as a lab run's do:
    one per program, element type and pattern, one line per algorithm,
    coloured as in the bench charts."""
    positions = {algorithm.label: position for position, algorithm in enumerate(legend.algorithms)}
    made = []
    for (program, key, pattern), group in charts.grouped(
        cells, lambda cell: (cell.program, charts.type_key(cell), cell.pattern)
    ).items():
        panel = charts.Panel("")
        for index, (label, line) in enumerate(
            charts.grouped(group, lambda cell: cell.threaded_label).items()
        ):
            points = charts.line_points(line)
            if points:
                panel.series.append(
                    charts.Series(
                        line[0].display_label,
                        points,
                        colour=positions.get(label, len(positions) + index),
                    )
                )
        if panel.series:
            slug = re.sub(r"[^A-Za-z0-9-]+", "-", pattern) or "random"
            made.append(
                charts.LineChart(
                    "pattern-%s-%s-%s" % (program, charts.type_file_name(key), slug),
                    "%s: %s, variant %s, %s input"
                    % (program, charts.type_title(key), group[0].variant, pattern or "random"),
                    [panel],
                )
            )
    return made


def scaling_count(cells: Sequence[Cell]) -> Optional[int]:
    """The largest count at which a parallel sort was timed at more than one
    thread count, or None."""
    timed: dict[tuple[str, int], set[int]] = {}
    for cell in cells:
        if cell.median is not None:
            timed.setdefault((cell.key_id, cell.count), set()).add(cell.threads)
    return max((count for (_, count), threads in timed.items() if len(threads) > 1), default=None)


def build_scaling_charts(cells: Sequence[Cell], legend: charts.Legend) -> list[charts.LineChart]:
    """Per program and element type, the parallel sorts' nanoseconds per
    element against their thread count at scaling_count, a panel per
    pattern and a line per sort. A parallel sort is one that ran on more
    than one thread; its cells at one thread are its first points."""
    positions = {algorithm.label: position for position, algorithm in enumerate(legend.algorithms)}
    made = []
    for (program, key), group in charts.grouped(
        cells, lambda cell: (cell.program, charts.type_key(cell))
    ).items():
        parallel = {cell.key_id for cell in group if cell.threads > 1}
        count = scaling_count([cell for cell in group if cell.key_id in parallel])
        if count is None:
            continue
        at = [cell for cell in group if cell.key_id in parallel and cell.count == count]
        panels = []
        for pattern, pattern_cells in charts.grouped(at, lambda cell: cell.pattern).items():
            panel = charts.Panel(pattern or "random")
            for index, (label, line) in enumerate(
                charts.grouped(pattern_cells, lambda cell: cell.algorithm).items()
            ):
                points = sorted(
                    (cell.threads, cell.ns_per_element) + cell.ns_per_element_range
                    for cell in line
                    if cell.ns_per_element
                )
                if points:
                    panel.series.append(
                        charts.Series(
                            label, points, colour=positions.get(label, len(positions) + index)
                        )
                    )
            panels.append(panel)
        columns = min(len(panels), 3)
        made.append(
            charts.LineChart(
                "scaling-%s-%s" % (program, charts.type_file_name(key)),
                "%s: %s, variant %s, %s elements%s: the parallel sorts against their threads"
                % (
                    program,
                    charts.type_title(key),
                    group[0].variant,
                    number_format.count(count),
                    ", %s input" % panels[0].title if len(panels) == 1 else "",
                ),
                panels,
                layout=(1, 1) if len(panels) == 1 else (-(-len(panels) // columns), columns),
                x_label="threads (log scale)",
                x_unit="threads",
            )
        )
    return made


def build(
    cells: Sequence[Cell],
    legend: charts.Legend,
    repeat: int,
    heat_map_size: Optional[int] = None,
    fastest_among: str = runinfo.DEFAULT_AMONG,
) -> list[gnuplot.Chart]:
    """Every chart of a lab run, in the order drawn: the heat maps, the
    fastest algorithms, the line chart of every pattern, then the parallel
    sorts' scaling."""
    return (
        build_heat_maps(cells, legend, heat_map_size)
        + build_fastest_charts(cells, legend, repeat, fastest_among)
        + build_pattern_charts(cells, legend)
        + build_scaling_charts(cells, legend)
    )
