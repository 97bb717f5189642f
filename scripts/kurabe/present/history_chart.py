"""The chart of one cell across the runs of the history: the median of each
run with its interquartile range, as text for the terminal or as a file."""

from dataclasses import dataclass
from typing import Any, Optional

from ..data.results import Cell
from . import gnuplot

# (the point's place on the x axis, the run as the history lists it, its cell)
TrendPoint = tuple[int, dict[str, Any], Cell]

SIZES = {gnuplot.TEXT: (100, 24), gnuplot.SVG: (1000, 500), gnuplot.PNG: (1000, 500)}


@dataclass
class TrendChart(gnuplot.Chart):
    name: str
    title: str
    points: list[TrendPoint]

    def script(self, output_path: Optional[str], repeated: bool, kind: str) -> str:
        """Error bars wherever a run measured the cell more than once,
        whatever repeated says: the runs of the history differ in that."""
        lines = gnuplot.opening(kind, SIZES[kind], output_path) + [
            "set title %s" % gnuplot.quote(self.title),
            "set ylabel 'microseconds per sort'",
            "set xlabel 'run'",
            "set key off",
            "set offsets 0.5, 0.5, 0, 0",
            "set xtics (%s)"
            % ", ".join(
                "%s %d" % (gnuplot.quote(str(run["id"])), number) for number, run, _ in self.points
            ),
        ]
        lines.append("$trend << EOD")
        for number, _, cell in self.points:
            summary = cell.summary
            lines.append("%d %r %r %r" % (number, summary.median, summary.q1, summary.q3))
        lines.append("EOD")
        spread = any(cell.summary.runs > 1 for _, _, cell in self.points)
        lines.append(
            "plot $trend using 1:2%s with %s lw 2 pt 7 lc rgb '#1f77b4'"
            % ((":3:4", "yerrorlines") if spread else ("", "linespoints"))
        )
        return "\n".join(lines) + "\n"
