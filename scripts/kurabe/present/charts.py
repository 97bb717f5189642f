"""The line charts of a run, drawn by gnuplot: PNG files for the results
folder, and SVG with mouse support for the HTML report, where a line can be
hidden and a point's value read by hovering over it; and the colours every
chart gives the algorithms and variants.

Every chart shows nanoseconds per element against element count on log-log
axes, so that an n log n sort is a gently rising line and a quadratic one a
steep one. With repeated runs each point is the median and carries the
interquartile range as an error bar, which one stray run cannot stretch.
Each chart's gnuplot script, data included, is kept beside its PNG
so that it can be redrawn or restyled by hand.
"""

import colorsys
import math
import re
from collections import OrderedDict
from dataclasses import dataclass, field
from typing import AbstractSet, Callable, Hashable, Mapping, Optional, Sequence

from ..data import number_format
from ..data.results import Cell
from ..data.variants import Algorithm
from . import gnuplot

# The tests that time the variant's own standard library, drawn variant
# beside variant.
LIBRARY_ALGORITHM_IDS = ("std_sort", "stable_sort", "multiset_insert", "vector_insert")

# Distinct colours for the first fourteen lines of a chart; line_colour
# makes those after them.
COLOURS = (
    "#1f77b4",
    "#d62728",
    "#2ca02c",
    "#ff7f0e",
    "#9467bd",
    "#8c564b",
    "#e377c2",
    "#17becf",
    "#7f7f7f",
    "#bcbd22",
    "#000080",
    "#800000",
    "#008080",
    "#000000",
)
# Hues of the colours beyond them step by the golden ratio of a turn,
# which spreads any number of them around the wheel without two meeting;
# three depths keep neighbouring hues apart.
_GOLDEN = (math.sqrt(5) - 1) / 2
_DEPTHS = ((0.85, 0.75), (0.55, 0.55), (0.95, 0.45))  # (saturation, value)

# Up to fourteen algorithms need the room beside the plot; the few variants of
# a library panel fit in its top left corner, which rising lines leave free.
KEY_OUTSIDE = "outside right top vertical Left reverse noautotitle box"
KEY_INSIDE = "inside left top vertical Left reverse noautotitle box opaque"

# Filled circle, square, triangles, diamond, pentagon: told apart where
# two colours are close.
POINT_TYPES = (7, 5, 9, 11, 13, 15)

X_LABEL = "element count (log scale)"
Y_LABEL = "nanoseconds per element (log scale)"


# (element count, ns per element, lowest, highest)
Point = tuple[int, float, float, float]


@dataclass
class Series:
    title: str
    points: list[Point]
    colour: int = 0
    dash: int = 1


@dataclass
class Panel:
    title: str
    series: list[Series] = field(default_factory=list)


@dataclass
class LineChart(gnuplot.Chart):
    """Lines of nanoseconds per element against element count, in one
    panel or in a grid of them; or against what x_label names, a point's x
    being so many of x_unit."""

    name: str
    title: str
    panels: list[Panel]
    layout: tuple[int, int] = (1, 1)
    x_label: str = X_LABEL
    x_unit: str = "elements"

    def script(self, output_path: Optional[str], repeated: bool, kind: str) -> str:
        return _script(self, output_path, repeated, kind)


@dataclass(frozen=True)
class Legend:
    """What the charts take from the build: the algorithms in report order,
    whose ids name the chart files and whose positions pick the colours, and
    the variant names in preset order, whose positions pick colours and
    dashes, and each variant's toolchain, which the legends name. A new
    algorithm or variant keeps the colours of the others. A lab run also
    knows the ids of the report's algorithms (report_ids): every other
    algorithm it measured is a contender, shown apart from them."""

    algorithms: Sequence[Algorithm]
    variants: Sequence[str]
    toolchains: Optional[Mapping[str, str]] = None
    report_ids: Optional[AbstractSet[str]] = None  # None: every algorithm is the report's

    def is_contender(self, cell: Cell) -> bool:
        return self.report_ids is not None and cell.algorithm_id not in self.report_ids

    def variant_position(self, variant: str) -> int:
        return self.variants.index(variant) if variant in self.variants else len(self.variants)

    def variant_title(self, cell: Cell) -> str:
        """ "A: GCC 12 / libstdc++ (kurabe-double-a)", and what the line
        really times where that is not what its label says."""
        toolchain = (self.toolchains or {}).get(cell.variant)
        title = (
            "%s: %s (%s)" % (cell.variant, toolchain, cell.program)
            if toolchain
            else "variant %s (%s)" % (cell.variant, cell.program)
        )
        if cell.substituted:
            title += " [%s]" % cell.implementation
        return title


def line_colour(position: int) -> str:
    """The colour of the algorithm, variant or element type at a position
    of its list; the same whatever else a chart shows, and a different one
    for every position."""
    if position < len(COLOURS):
        return COLOURS[position]
    beyond = position - len(COLOURS)
    saturation, value = _DEPTHS[beyond % len(_DEPTHS)]
    rgb = colorsys.hsv_to_rgb((beyond * _GOLDEN) % 1.0, saturation, value)
    return "#%02x%02x%02x" % tuple(round(channel * 255) for channel in rgb)


def line_points(cells: Sequence[Cell]) -> list[Point]:
    points = []
    for cell in cells:
        value = cell.ns_per_element
        if value is None or value <= 0:
            continue
        low, high = cell.ns_per_element_range
        points.append((cell.count, value, low, high))
    return sorted(points)


def type_key(cell: Cell) -> tuple[str, int]:
    return (cell.element_type, cell.element_size)


def type_title(key: tuple[str, int]) -> str:
    return "%s (%d bytes)" % key


def type_file_name(key: tuple[str, int]) -> str:
    name = key[0].replace("*", "-pointer")
    return "%s-%dbytes" % (re.sub(r"[^A-Za-z0-9-]+", "-", name), key[1])


def grouped(cells: Sequence[Cell], key: Callable[[Cell], Hashable]) -> dict[Hashable, list[Cell]]:
    """The cells by key, keys in the order first met."""
    groups: dict[Hashable, list[Cell]] = OrderedDict()
    for cell in cells:
        groups.setdefault(key(cell), []).append(cell)
    return groups


def build_charts(cells: Sequence[Cell], legend: Legend) -> list[LineChart]:
    """The charts a run's cells make, in the order they are drawn."""
    charts = []
    by_label = {
        algorithm.label: (position, algorithm.slug)
        for position, algorithm in enumerate(legend.algorithms)
    }
    by_id = {algorithm.id: algorithm for algorithm in legend.algorithms}

    def algorithm_key(label: str, place: int) -> tuple[int, str]:
        """Colour position and file name slug of an algorithm. A label no
        manifest lists (a program newer than its manifest) still gets a
        colour after the listed ones and a chart named after its place."""
        return by_label.get(label, (len(by_label) + place, str(place + 1)))

    for program, program_cells in grouped(cells, lambda cell: cell.program).items():
        first = program_cells[0]
        panel = Panel("")
        for index, (label, line) in enumerate(
            grouped(program_cells, lambda cell: cell.algorithm).items()
        ):
            points = line_points(line)
            if points:
                panel.series.append(
                    Series(line[0].display_label, points, colour=algorithm_key(label, index)[0])
                )
        if panel.series:
            toolchain = (legend.toolchains or {}).get(first.variant)
            charts.append(
                LineChart(
                    "program-%s" % program,
                    "%s: %s, variant %s%s"
                    % (
                        program,
                        type_title(type_key(first)),
                        first.variant,
                        " (%s)" % toolchain if toolchain else "",
                    ),
                    [panel],
                )
            )

    library = [by_id[name] for name in LIBRARY_ALGORITHM_IDS if name in by_id]
    for key, type_cells in grouped(cells, type_key).items():
        panels = []
        for algorithm in library:
            panel = Panel(algorithm.label)
            lines = grouped(
                [cell for cell in type_cells if cell.algorithm == algorithm.label],
                lambda cell: cell.program,
            )
            for line in lines.values():
                points = line_points(line)
                if points:
                    panel.series.append(
                        Series(
                            legend.variant_title(line[0]),
                            points,
                            colour=legend.variant_position(line[0].variant),
                        )
                    )
            panels.append(panel)
        if any(panel.series for panel in panels):
            charts.append(
                LineChart(
                    "library-%s" % type_file_name(key),
                    "Standard library tests on %s, variants side by side" % type_title(key),
                    panels,
                    layout=(2, 2),
                )
            )

    type_colours = {key: index for index, key in enumerate(grouped(cells, type_key))}
    for index, (algorithm, algorithm_cells) in enumerate(
        grouped(cells, lambda cell: cell.algorithm).items()
    ):
        panel = Panel("")
        for line in grouped(algorithm_cells, lambda cell: cell.program).values():
            points = line_points(line)
            if points:
                variant = line[0].variant
                panel.series.append(
                    Series(
                        "%s, %s" % (type_title(type_key(line[0])), legend.variant_title(line[0])),
                        points,
                        colour=type_colours[type_key(line[0])],
                        dash=legend.variant_position(variant) + 1,
                    )
                )
        if panel.series:
            charts.append(
                LineChart(
                    "algorithm-%s" % algorithm_key(algorithm, index)[1],
                    "%s: element types side by side" % algorithm,
                    [panel],
                )
            )
    return charts


def _log_tics(low, high, steps):
    """Tic positions at steps × 10^k between low and high, so that even a
    narrow range gets a few labelled tics."""
    tics = []
    for exponent in range(math.floor(math.log10(low)) - 1, math.ceil(math.log10(high)) + 1):
        for step in steps:
            value = step * 10.0**exponent
            if low <= value <= high:
                tics.append(value)
    return tics


def _tic_label(value):
    if value >= 1:
        return "{:,.0f}".format(value)
    return "%g" % value


def _tics_command(axis, tics):
    if not tics:
        return "set %stics" % axis
    return "set %stics (%s)" % (
        axis,
        ", ".join("%s %r" % (gnuplot.quote(_tic_label(value)), value) for value in tics),
    )


def _y_steps(low, high):
    """Finer steps for narrow ranges, where decades alone would leave one
    labelled tic or none."""
    if high / low < 30:
        return (1, 1.5, 2, 3, 5, 7)
    if high / low < 1e4:
        return (1, 2, 5)
    return (1,)


def _hypertext(title, point, repeated, x_unit="elements"):
    """What hovering over a point shows, in lines. Quotes, backslashes and
    markup are left out: the text ends up in a JavaScript string inside an
    SVG attribute."""
    count, value, low, high = point
    figure = number_format.significant
    if x_unit == "elements":
        lines = [
            title,
            "%s elements: %s ns per element, %s us per sort"
            % (number_format.count(count), figure(value), figure(value * count / 1000.0)),
        ]
    else:
        lines = [
            title,
            "%s %s: %s ns per element" % (number_format.count(count), x_unit, figure(value)),
        ]
    if repeated:
        lines.append(
            "middle half of the runs: %s to %s ns per element" % (figure(low), figure(high))
        )
    return "\n".join(re.sub(r"[\\'\"<>&]", "", line) for line in lines)


def _panel_script(title, panel, repeated, name, key, hypertext=False, x_unit="elements"):
    lines = []
    xs = sorted({point[0] for series in panel.series for point in series.points})
    ys = [
        value
        for series in panel.series
        for point in series.points
        for value in (point[2:] if repeated else point[1:2])
    ]
    x_low, x_high = xs[0] / 1.4, xs[-1] * 1.4
    y_low, y_high = min(ys) / 1.4, max(ys) * 1.4
    lines.append("set xrange [%r:%r]" % (x_low, x_high))
    lines.append("set yrange [%r:%r]" % (y_low, y_high))
    # A short schedule gets its own counts as tics, a long one the decades.
    lines.append(_tics_command("x", xs if len(xs) <= 8 else _log_tics(x_low, x_high, (1,))))
    lines.append(_tics_command("y", _log_tics(y_low, y_high, _y_steps(y_low, y_high))))
    lines.append("set key %s" % key)
    lines.append("set title %s" % gnuplot.quote(title))
    plots = []
    for number, series in enumerate(panel.series):
        block = "$%s_%d" % (name, number)
        lines.append("%s << EOD" % block)
        for point in series.points:
            lines.append(
                "%d %r %r %r" % point
                + (
                    " " + gnuplot.quote(_hypertext(series.title, point, repeated, x_unit))
                    if hypertext
                    else ""
                )
            )
        lines.append("EOD")
        style = "yerrorlines" if repeated else "linespoints"
        columns = "1:2:3:4" if repeated else "1:2"
        point_type = POINT_TYPES[number % len(POINT_TYPES)]
        colour = gnuplot.quote(line_colour(series.colour))
        plots.append(
            "%s using %s with %s lw 2 pt %d ps 0.9 lc rgb %s dt %d title %s"
            % (block, columns, style, point_type, colour, series.dash, gnuplot.quote(series.title))
        )
        if hypertext:
            # Drawn right after its line and without a key entry of its own:
            # hiding the line hides these points too.
            plots.append(
                "%s using 1:2:5 with labels hypertext point pt %d ps 0.9 lc rgb %s "
                "notitle" % (block, point_type, colour)
            )
    lines.append("plot " + ", \\\n     ".join(plots))
    return lines


def _script(chart, output_path, repeated, kind):
    """The gnuplot script of one chart: a PNG, or an SVG whose points tell
    their values."""
    rows, columns = chart.layout
    size = (1600, 1100) if chart.layout != (1, 1) else (1280, 760)
    svg = kind == gnuplot.SVG
    lines = gnuplot.opening(kind, size, output_path, mouse=svg) + [
        "set logscale xy",
        "set xlabel %s" % gnuplot.quote(chart.x_label),
        "set ylabel %s" % gnuplot.quote(Y_LABEL),
        "set grid xtics ytics",
        "set bars small",
    ]
    if chart.layout == (1, 1):
        lines.extend(
            _panel_script(
                chart.title, chart.panels[0], repeated, "p0", KEY_OUTSIDE, svg, chart.x_unit
            )
        )
    else:
        lines.append(
            "set multiplot layout %d,%d title %s font ',14'"
            % (rows, columns, gnuplot.quote(chart.title))
        )
        for number, panel in enumerate(chart.panels):
            if panel.series:
                lines.extend(
                    _panel_script(
                        panel.title, panel, repeated, "p%d" % number, KEY_INSIDE, svg, chart.x_unit
                    )
                )
            else:
                lines.append("set title %s" % gnuplot.quote(panel.title + ": not measured"))
                lines.extend(
                    [
                        "unset key",
                        "unset xtics",
                        "unset ytics",
                        "set xrange [1:10]",
                        "set yrange [1:10]",
                        "plot NaN notitle",
                    ]
                )
        lines.append("unset multiplot")
    lines.append("unset output")
    return "\n".join(lines) + "\n"
