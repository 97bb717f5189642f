"""The grid of the fastest algorithms, drawn by gnuplot: rows (a lab
program's element types and patterns, or a bench run's programs) against
element counts, each cell naming the fastest algorithm and those the runs
cannot tell from it, filled in its line colour where it stands alone.

A lab run that measured contenders beside the report's algorithms draws
its grids among the report's algorithms, among the contenders or among
all of them, as asked.
"""

from collections import OrderedDict
from dataclasses import dataclass, field
from typing import Callable, Hashable, Optional, Sequence

from ..data import number_format, runinfo
from ..data.results import Cell
from . import charts, gnuplot, summary

# What a grid's title says it considered.
_AMONG_WORDS = {
    runinfo.AMONG_REPORT: "the fastest of the report's algorithms",
    runinfo.AMONG_CONTENDERS: "the fastest contender",
    runinfo.AMONG_ALL: "the fastest algorithm",
}


def among_words(among: str, contenders_ran: bool) -> str:
    """The title's words for the choice; a run without contenders says
    "the fastest algorithm" whatever was asked, which is what it shows."""
    return _AMONG_WORDS[among] if contenders_ran else _AMONG_WORDS[runinfo.AMONG_ALL]


def considered(cells: Sequence[Cell], among: str, legend: charts.Legend) -> list[Cell]:
    """The cells a grid picks its fastest algorithms from."""
    if among == runinfo.AMONG_ALL:
        return list(cells)
    wanted = among == runinfo.AMONG_CONTENDERS
    return [cell for cell in cells if legend.is_contender(cell) == wanted]


def grid_size(columns: int, rows: int, title: str) -> tuple[int, int]:
    """Room for the cells, and at least for the longest line of the title
    at about 8 pixels a character, which a grid of few counts would cut."""
    longest = max(len(line) for line in title.splitlines())
    return max(260 + 200 * columns, 200 + 8 * longest), 170 + 24 * rows


@dataclass
class FastestChart(gnuplot.Chart):
    """A grid of the fastest algorithm per row and column: a lab program's
    element types and patterns against element counts, or element counts
    against a bench run's programs."""

    name: str
    title: str
    subtitle: str
    columns: list[str]
    rows: list[str]
    column_title: str = "element count"
    row_title: str = ""
    # (column, row, text, fill colour); a tie is drawn on white
    cells: list[tuple[int, int, str, str]] = field(default_factory=list)
    # Lines between groups of rows and of columns.
    row_separators: list[float] = field(default_factory=list)
    column_separators: list[float] = field(default_factory=list)

    def script(self, output_path: Optional[str], repeated: bool, kind: str) -> str:
        title = self.title + "\n" + self.subtitle
        lines = gnuplot.grid_opening(
            output_path,
            kind,
            grid_size(len(self.columns), len(self.rows), title),
            title,
            len(self.columns),
            len(self.rows),
        )
        lines += [
            "set x2tics (%s) scale 0" % gnuplot.tics(self.columns),
            "unset xtics",
            "set x2label %s" % gnuplot.quote(self.column_title),
            "set ytics (%s) scale 0 font ',9'" % gnuplot.tics(self.rows),
            "set ylabel %s" % gnuplot.quote(self.row_title),
            "unset key",
            "set border 0",
        ]
        ends = [
            ((-0.5, position), (len(self.columns) - 0.5, position))
            for position in self.row_separators
        ]
        ends += [
            ((position, -0.5), (position, len(self.rows) - 0.5))
            for position in self.column_separators
        ]
        for number, (start, end) in enumerate(ends, start=1):
            lines.append(
                "set arrow %d from %r, %r to %r, %r nohead front lc rgb '#404040' "
                "lw 2" % ((number,) + start + end)
            )
        lines.append("$cells << EOD")
        for column, row, text, fill in self.cells:
            lines.append("%d %d %d %s" % (column, row, int(fill[1:], 16), gnuplot.quote(text)))
        lines.append("EOD")
        lines.append(
            "plot $cells using 1:2:(0.5):(0.5):3 with boxxyerror fs solid 1.0 border "
            "lc rgb '#ffffff' lc rgb variable, \\\n"
            "     $cells using 1:2:4 with labels font ',9'"
        )
        lines.extend(["unset output", "reset"])
        return "\n".join(lines) + "\n"


def pale(colour: str, share: float = 0.35) -> str:
    """The colour mixed into white, so that black text on it stays legible."""
    red, green, blue = (int(colour[index : index + 2], 16) for index in (1, 3, 5))
    return "#%02x%02x%02x" % tuple(
        round(255 - (255 - value) * share) for value in (red, green, blue)
    )


def fastest_text(entry: summary.Fastest) -> str:
    text = entry.cell.display_label
    if entry.ties:
        text += " = " + entry.ties[0].display_label
        if len(entry.ties) > 1:
            text += " +%d" % (len(entry.ties) - 1)
    return text


def colour_positions(cells: Sequence[Cell], legend: charts.Legend) -> dict[str, int]:
    """The line colour position of every algorithm label: its place in the
    legend, and for one the legend does not list (a contender) a place after
    the listed ones, in the order first measured, so that two contenders
    never share a colour."""
    positions = {algorithm.label: number for number, algorithm in enumerate(legend.algorithms)}
    for cell in cells:
        positions.setdefault(cell.algorithm, len(positions))
    return positions


def spread_note(repeat: int) -> str:
    if repeat > 1:
        return (
            "A = B: B's middle half of %d runs overlaps A's, so the runs cannot tell\n"
            "them apart (+N: N more such); a coloured cell has one fastest algorithm" % repeat
        )
    return (
        "one run per cell measures no spread: only equal times are shown as ties\n"
        "(A = B); run with --repeat 5 to tell real differences from noise"
    )


def fill_grid(
    chart: FastestChart,
    cells: Sequence[Cell],
    group: Callable[[Cell], Hashable],
    place: Callable[[Hashable, int], tuple[int, int]],
    colours: dict[str, int],
) -> None:
    """Fills the chart's cells, row by row: the fastest of the cells of
    each group and count at the (column, row) place gives it, "-" where
    none was measured."""
    found = {}
    for key, rows in summary.fastest(cells, group=group).items():
        for count, entry in rows:
            found[place(key, count)] = entry
    for row in range(len(chart.rows)):
        for column in range(len(chart.columns)):
            entry = found.get((column, row))
            if entry is None:
                chart.cells.append((column, row, "-", "#ffffff"))
                continue
            fill = (
                "#ffffff"
                if entry.ties
                else pale(charts.line_colour(colours.get(entry.cell.algorithm, len(colours))))
            )
            chart.cells.append((column, row, fastest_text(entry), fill))


def build_program_grid(
    cells: Sequence[Cell], legend: charts.Legend, repeat: int
) -> list[FastestChart]:
    """A bench run's grid: one column per program, in the order run, a line
    between the variants; one row per element count any program ran, the
    smallest on top. Nine programs side by side fit a page; sixteen counts
    would not."""
    measured = [cell for cell in cells if cell.median is not None]
    if not measured:
        return []
    programs = list(OrderedDict.fromkeys(cell.program for cell in cells))
    variants = {cell.program: cell.variant for cell in cells}
    counts = sorted({cell.count for cell in measured})
    chart = FastestChart(
        "fastest",
        "The fastest algorithm per program and element count",
        spread_note(repeat),
        programs,
        [number_format.count(count) for count in counts],
        column_title="",
        row_title="element count",
    )
    chart.column_separators = [
        number - 0.5
        for number in range(1, len(programs))
        if variants[programs[number]] != variants[programs[number - 1]]
    ]
    fill_grid(
        chart,
        cells,
        lambda cell: cell.program,
        lambda program, count: (programs.index(program), counts.index(count)),
        colour_positions(cells, legend),
    )
    return [chart]
