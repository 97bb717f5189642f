"""Every chart of a run's cells, drawn the same way at the end of a run and
for its report.html: the grid of the fastest algorithm per program and
count and the line charts of the cells without an input pattern (a bench
run's), the lab's heat maps, fastest algorithms and pattern charts for
those with one; and which of them give the run at a glance."""

import os
from typing import Optional, Sequence

from ..data import runinfo
from ..data.results import Cell
from . import charts, fastestgrid, gnuplot, labcharts


def build(
    cells: Sequence[Cell],
    legend: charts.Legend,
    repeat: int,
    heat_map_size: Optional[int] = None,
    fastest_among: str = runinfo.DEFAULT_AMONG,
) -> list[gnuplot.Chart]:
    plain = [cell for cell in cells if not cell.pattern]
    patterned = [cell for cell in cells if cell.pattern]
    made: list[gnuplot.Chart] = []
    if plain:
        made += fastestgrid.build_program_grid(plain, legend, repeat)
        made += charts.build_charts(plain, legend)
    if patterned:
        made += labcharts.build(patterned, legend, repeat, heat_map_size, fastest_among)
    return made


def at_a_glance(made: Sequence[gnuplot.Chart]) -> list[gnuplot.Chart]:
    """The charts a run's page opens with: a lab run's heat maps, each
    algorithm against std::sort on every pattern; a bench run's grid of the
    fastest algorithm per program and count."""
    heat_maps = [chart for chart in made if isinstance(chart, labcharts.HeatMap)]
    return heat_maps or [chart for chart in made if isinstance(chart, fastestgrid.FastestChart)]


# Beside the PNG files, in a folder of their own: the same charts as SVG,
# which report.html takes in where they were drawn from the script it
# would write itself.
SVG_FOLDER = "svg"


def draw(
    cells: Sequence[Cell],
    charts_dir: str,
    repeat: int,
    legend: charts.Legend,
    heat_map_size: Optional[int] = None,
    fastest_among: str = runinfo.DEFAULT_AMONG,
) -> gnuplot.ChartResult:
    """Draws every chart the cells make into charts_dir as PNG files, and
    as SVG files for the page into its SVG_FOLDER."""
    made = build(cells, legend, repeat, heat_map_size, fastest_among)
    result = gnuplot.render(made, charts_dir, repeat > 1)
    drawn = gnuplot.render(made, os.path.join(charts_dir, SVG_FOLDER), repeat > 1, svg=True)
    result.errors += drawn.errors
    return result
