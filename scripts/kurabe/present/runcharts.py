"""Every chart of a run's cells, drawn the same way at the end of a run and
for its report.html: the line charts of the cells without an input
pattern (a bench run's), the lab's heat maps, fastest algorithms and
pattern charts for those with one."""

from typing import Optional, Sequence

from ..data.results import Cell
from . import charts, gnuplot, labcharts


def build(cells: Sequence[Cell], legend: charts.Legend, repeat: int,
          heat_map_size: Optional[int] = None) -> list[gnuplot.Chart]:
    plain = [cell for cell in cells if not cell.pattern]
    patterned = [cell for cell in cells if cell.pattern]
    made = charts.build_charts(plain, legend) if plain else []
    if patterned:
        made += labcharts.build(patterned, legend, repeat, heat_map_size)
    return made


def draw(cells: Sequence[Cell], charts_dir: str, repeat: int, legend: charts.Legend,
         heat_map_size: Optional[int] = None) -> gnuplot.ChartResult:
    """Draws every chart the cells make into charts_dir as PNG files."""
    return gnuplot.render(build(cells, legend, repeat, heat_map_size), charts_dir, repeat > 1)
