"""report.html: one self-contained page per results folder, built from the
folder's files alone, that opens offline in any browser: the run at a
glance (a lab run's heat maps, a bench run's grid of the fastest
algorithms as a table of text), the text summary folded below it, the busy-machine warnings,
what changed since the previous comparable run, the context, every other
chart and the tables of one program or lab matrix at a time.

The charts are gnuplot's SVG with mouse support, drawn inline. The page
supplies the few handlers the terminal's SVG calls (hide or show a line by
its legend entry, a point's value on hovering over it) instead of gnuplot's
own mousing script, which would also take over the mouse wheel and the
arrow keys of the whole page. Nothing is fetched when the page opens.
"""

import dataclasses
import html
import os
import re
import tempfile
import urllib.parse
from collections import OrderedDict
from typing import Any, Optional, Sequence

from ..data import (
    calibration,
    dataanswers,
    history_address,
    history_changes,
    history_store,
    number_format,
    power,
    runfolder,
    runinfo,
    sides,
    stats,
)
from ..data import results as results_module
from ..data.variants import Algorithm
from . import charts as charts_module
from . import fastestgrid, gnuplot, labcharts, runcharts


class ReportError(Exception):
    """Why report.html could not be written, in one line."""


def _escape(text: Any) -> str:
    return html.escape(str(text), quote=True)


def legend(run: runfolder.RunFolder) -> charts_module.Legend:
    """What the charts take from the build, taken from the run's cells
    instead: the algorithms in report order, the variants in preset order
    and their toolchains."""
    algorithms: OrderedDict[str, Algorithm] = OrderedDict()
    for cell in run.cells:
        if cell.algorithm_id and cell.algorithm_id not in algorithms:
            algorithms[cell.algorithm_id] = Algorithm(
                len(algorithms), cell.algorithm_id, cell.algorithm, "", False, cell.algorithm_id
            )
    return charts_module.Legend(
        list(algorithms.values()),
        run.variant_order,
        run.toolchains,
        runinfo.report_algorithms(run.context),
    )


def build_charts(run: runfolder.RunFolder) -> list[gnuplot.Chart]:
    return runcharts.build(
        run.cells, legend(run), run.repeat, _heat_map_size(run), runinfo.fastest_among(run.context)
    ) + _answer_heat_maps(run)


# The names of the heat maps of the answers, by the answer's place.
_ANSWER_CHART = "answer-heatmap-%d"


def _answers(run: runfolder.RunFolder) -> list[dataanswers.Answer]:
    return dataanswers.answers(run.cells, runinfo.stable_algorithms(run.context))


def _answer_heat_maps(run: runfolder.RunFolder) -> list[gnuplot.Chart]:
    """Each data set's heat map of every algorithm at its full length."""
    shown = legend(run)
    order = [algorithm.label for algorithm in shown.algorithms]
    made = []
    for number, answer in enumerate(_answers(run)):
        cells = [
            cell
            for cell in run.cells
            if cell.pattern == answer.pattern
            and cell.element_type == answer.element_type
            and cell.variant == answer.variant
        ]
        title = "%s, %s keys (%s): time relative to std::sort" % (
            answer.pattern,
            number_format.count(answer.count),
            answer.element_type,
        )
        made.append(
            labcharts.heat_map(
                _ANSWER_CHART % number,
                title,
                "variant %s; below 1 faster than std::sort, above 1 slower" % answer.variant,
                cells,
                answer.count,
                order,
                shown.is_contender,
            )
        )
    return made


def _pick_text(pick: Optional[dataanswers.Pick]) -> str:
    if pick is None:
        return "none timed at this length"
    cell = pick.cell
    text = "%s, %s &micro;s per sort" % (
        _escape(cell.display_label),
        _escape(number_format.significant(cell.median)),
    )
    margin = pick.margin
    if cell.algorithm_id == dataanswers.REFERENCE:
        return text
    if margin is None:
        return text + " (no std::sort time to compare with)"
    text += ", %.3g&times; the speed of std::sort" % margin.ratio
    if margin.low is None:
        return text + (
            " (too few runs a cell for its %d%% interval: --repeat 5 or more "
            "gives one)" % round(margin.confidence * 100)
        )
    return text + " (%d%% interval %.3g&times; to %.3g&times;)" % (
        round(margin.confidence * 100),
        margin.low,
        margin.high,
    )


def _answer(run: runfolder.RunFolder, svgs: Sequence[tuple[gnuplot.Chart, str]]) -> list[str]:
    """For each data set: the fastest algorithm and the fastest stable one at
    its full length, and its heat map."""
    by_name = {chart.name: (chart, svg) for chart, svg in svgs}
    lines = []
    for number, answer in enumerate(_answers(run)):
        lines.append(
            "<h3>%s: %s keys of %s, variant %s</h3>"
            % (
                _escape(answer.pattern),
                _escape(number_format.count(answer.count)),
                _escape(answer.element_type),
                _escape(answer.variant),
            )
        )
        lines.append(
            "<p>Fastest: %s.<br>Fastest stable: %s.</p>"
            % (_pick_text(answer.fastest), _pick_text(answer.fastest_stable))
        )
        drawn = by_name.get(_ANSWER_CHART % number)
        if drawn:
            lines.append(_figure(*drawn))
    return lines


def _heat_map_size(run: runfolder.RunFolder) -> Optional[int]:
    """The element count the lab run was asked to show its heat maps at,
    or None for the default."""
    size = run.context.get("heat_map_size")
    return size if isinstance(size, int) else None


# The terminal's scripts, and its button that shows a grid, which needs
# gnuplot's own script.
_SCRIPT = re.compile(r"<script\b[^>]*/>|<script\b.*?</script>|<image\b[^>]*toggleGrid[^>]*/>", re.S)
# gnuplot opens a group for every change of line style, also where nothing
# is drawn in it: a fifth of a page's bytes.
_EMPTY_GROUP = re.compile(r"<g (?![^>]*\bid=)[^>]*>\s*</g>\n?")
_SHARED_ID = re.compile(r"""((?:id=|href=)['"]#?)(gp\w+)""")


def inline_svg(text: str, number: int) -> str:
    """An SVG file of gnuplot's as an element of the page: without its
    prolog, its scripts (the page has the handlers) and its empty groups,
    and with the point shapes it defines named its own, since every chart
    defines the same."""
    text = text[text.index("<svg") :]
    text = _SCRIPT.sub("", text)
    text = _EMPTY_GROUP.sub("", text)
    return _SHARED_ID.sub(lambda match: "%sc%d-%s" % (match.group(1), number, match.group(2)), text)


def draw_svgs(
    charts: Sequence[gnuplot.Chart], repeated: bool, drawn_folder: Optional[str] = None
) -> tuple[list[tuple[gnuplot.Chart, str]], list[str]]:
    """(chart, inline SVG) for every chart gnuplot drew, and the errors.
    A chart the run drew already into drawn_folder, from the same script,
    is taken from there; the others are drawn now."""
    found = {
        chart.name: gnuplot.drawn_before(chart, drawn_folder, repeated, gnuplot.SVG)
        for chart in charts
        if drawn_folder
    }
    missing = [chart for chart in charts if not found.get(chart.name)]
    with tempfile.TemporaryDirectory(prefix="kurabe-svg-") as folder:
        result = gnuplot.render(missing, folder, repeated, svg=True)
        for path in result.files:
            found[os.path.splitext(os.path.basename(path))[0]] = path
        drawn = []
        for number, chart in enumerate(charts, start=1):
            path = found.get(chart.name)
            if path:
                with open(path, encoding="utf-8", errors="replace") as source:
                    drawn.append((chart, inline_svg(source.read(), number)))
    return drawn, result.errors + result.warnings


STYLE = """
body { font-family: "IPAPGothic", "IPAGothic", "Noto Sans CJK JP", "Hiragino Sans",
       "Yu Gothic", Meiryo, sans-serif; margin: 0 2em 4em; color: #222; }
svg text { font-family: "IPAPGothic", "IPAGothic", "Noto Sans CJK JP", "Hiragino Sans",
           "Yu Gothic", Meiryo, sans-serif; }
h1 { font-size: 1.5em; } h2 { margin-top: 2em; border-bottom: 1px solid #ccc; }
nav a { margin-right: 1em; }
pre { background: #f6f6f6; padding: 0.8em; white-space: pre-wrap; }
.alert { background: #fff3cd; border: 1px solid #e0c060; padding: 0.5em 1em; }
table { border-collapse: collapse; margin: 0.5em 0 1.5em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; vertical-align: top; }
th { background: #f0f0f0; text-align: left; }
section.unit { overflow-x: auto; }
th.n { text-align: right; }
td.n { text-align: right; white-space: nowrap; font-variant-numeric: tabular-nums; }
td.n small { color: #666; display: block; }
.slower { background: #fde0e0; } .faster { background: #dff5df; }
table.grid td { font-size: 0.9em; text-align: center; white-space: nowrap; }
table.grid .group { border-left: 3px solid #404040; }
figure { margin: 1em 0 2em; } figure svg { max-width: 100%; height: auto; }
/* Only the legend entries and the points that tell their values take the
   mouse: a line drawn later must not keep the pointer from a point. */
figure.chart svg * { pointer-events: none; }
figure.chart g[id$="_keyentry"], figure.chart g[id$="_keyentry"] *,
figure.chart g[onmousemove] use { pointer-events: auto; }
g[id$="_keyentry"] { cursor: pointer; }
pre { font-family: "IPAGothic", "Noto Sans Mono CJK JP", "MS Gothic", "Osaka-Mono", monospace; }
#tip { position: fixed; display: none; background: #fffff0; border: 1px solid #888;
       padding: 0.3em 0.5em; font-size: 0.85em; pointer-events: none; white-space: pre; }
"""

# The handlers gnuplot's SVG terminal names in the charts' attributes
# (onclick="gnuplot_svg.toggleVisibility(evt,'gnuplot_plot_3')" and so on),
# and the switch between the tables.
SCRIPT = r"""
var gnuplot_svg = {
  Init: function () {},
  toggleCoordBox: function () {},
  moveCoordBox: function () {},
  toggleGrid: function () {},
  toggleVisibility: function (evt, id) {
    var svg = evt.currentTarget.ownerSVGElement;
    var ids = [id];
    // The points that tell their values are a plot of their own without a
    // key entry, right after their line: they go with it.
    var match = /^(gnuplot_plot_)(\d+)([a-z]*)$/.exec(id);
    for (var n = match ? Number(match[2]) + 1 : 0; match; n++) {
      var next = match[1] + n + match[3];
      if (!svg.querySelector('g[id="' + next + '"]') ||
          svg.querySelector('g[id="' + next + '_keyentry"]')) break;
      ids.push(next);
    }
    var first = svg.querySelector('g[id="' + id + '"]');
    var hide = first && first.getAttribute('visibility') !== 'hidden';
    ids.forEach(function (each) {
      svg.querySelectorAll('g[id="' + each + '"]').forEach(function (group) {
        group.setAttribute('visibility', hide ? 'hidden' : 'visible');
      });
    });
    svg.querySelectorAll('g[id="' + id + '_keyentry"]').forEach(function (entry) {
      entry.style.opacity = hide ? '0.35' : '';
    });
    evt.stopPropagation();
  },
  showHypertext: function (evt, text) {
    var tip = document.getElementById('tip');
    tip.textContent = text;
    tip.style.display = 'block';
    // Beside the pointer, on whichever side leaves it inside the window.
    var x = evt.clientX + 14, y = evt.clientY + 14;
    if (x + tip.offsetWidth > window.innerWidth) x = evt.clientX - 14 - tip.offsetWidth;
    if (y + tip.offsetHeight > window.innerHeight) y = evt.clientY - 14 - tip.offsetHeight;
    tip.style.left = Math.max(x, 0) + 'px';
    tip.style.top = Math.max(y, 0) + 'px';
  },
  hideHypertext: function () {
    document.getElementById('tip').style.display = 'none';
  }
};

function showTable(id) {
  document.querySelectorAll('section.unit').forEach(function (section) {
    section.style.display = section.id === id ? '' : 'none';
  });
}

document.addEventListener('DOMContentLoaded', function () {
  var choice = document.getElementById('unit-choice');
  if (choice) {
    choice.addEventListener('change', function () { showTable(choice.value); });
    showTable(choice.value);
  }
});
"""


def _section(anchor: str, title: str, body: list[str]) -> list[str]:
    return ['<h2 id="%s">%s</h2>' % (anchor, _escape(title))] + body


def context_rows(context: dict[str, Any]) -> list[str]:
    """The context as a table: plain fields one per row, grouped ones (the
    variants, the compile flags) as a table inside the row."""
    rows = []
    for key, value in context.items():
        name = key.replace("_", " ")
        if isinstance(value, dict):
            if not value:
                continue
            inner = []
            for sub_key, sub_value in value.items():
                if isinstance(sub_value, dict):
                    cell = "<br>".join(
                        "<b>%s</b>: %s" % (_escape(k.replace("_", " ")), _escape(v))
                        for k, v in sub_value.items()
                    )
                else:
                    cell = _escape(sub_value)
                inner.append("<tr><th>%s</th><td>%s</td></tr>" % (_escape(sub_key), cell))
            rows.append(
                "<tr><th>%s</th><td><table>%s</table></td></tr>" % (_escape(name), "".join(inner))
            )
        elif isinstance(value, list):
            if value:
                rows.append(
                    "<tr><th>%s</th><td>%s</td></tr>"
                    % (_escape(name), "<br>".join(_escape(item) for item in value))
                )
        else:
            rows.append("<tr><th>%s</th><td>%s</td></tr>" % (_escape(name), _escape(value)))
    return ["<table>"] + rows + ["</table>"]


def _program_runs(run: runfolder.RunFolder) -> list[str]:
    if not run.program_runs:
        return []
    lines = [
        "<table><tr><th>program</th><th>run</th><th>seconds</th><th>program CPU</th>"
        "<th>other processes' CPU</th><th>steal CPU</th><th>flagged</th></tr>"
    ]
    for entry in run.program_runs:
        lines.append(
            "<tr%s><td>%s</td>%s<td>%s</td></tr>"
            % (
                ' class="slower"' if entry.get("skewed") else "",
                _escape(entry.get("program")),
                "".join(
                    '<td class="n">%s</td>'
                    % _escape("" if entry.get(key) is None else entry.get(key))
                    for key in ("run", "seconds", "program_cpu", "other_cpu", "steal_cpu")
                ),
                "may be skewed" if entry.get("skewed") else "",
            )
        )
    lines.append("</table>")
    return lines


def _cell_html(cell: results_module.Cell) -> str:
    summary = cell.summary
    if summary is None:
        return '<td class="n">%s</td>' % number_format.MISSING
    median = number_format.fixed(summary.median)
    per_element = number_format.significant(cell.ns_per_element)
    if summary.runs == 1:
        # The table says once that a single run has no spread.
        return '<td class="n">%s<small>%s ns/elem</small></td>' % (median, per_element)
    title = "%d runs; median %s, middle half %s to %s, min %s, max %s us per sort" % (
        (summary.runs, median)
        + tuple(
            number_format.fixed(value)
            for value in (summary.q1, summary.q3, summary.low, summary.high)
        )
    )
    return '<td class="n" title="%s">%s<small>%s ns/elem</small><small>IQR %.1f%%</small></td>' % (
        _escape(title),
        median,
        per_element,
        summary.iqr_pct,
    )


def _unit_tables(run: runfolder.RunFolder) -> list[str]:
    units = run.units()
    if not units:
        return ["<p>No cell was measured.</p>"]
    lines = ['<p><label>Table: <select id="unit-choice">']
    for number, unit in enumerate(units, start=1):
        lines.append(
            '<option value="unit-%d">%s</option>'
            % (number, _escape(runfolder.unit_title(unit, units[unit][0].variant)))
        )
    lines.append(
        "</select></label> Each cell: the median microseconds per sort, "
        "nanoseconds per element, and the spread of the runs (the interquartile "
        "range as a percentage of the median); hover for the figures.</p>"
    )
    for number, (unit, cells) in enumerate(units.items(), start=1):
        counts = sorted({cell.count for cell in cells})
        patterned = any(cell.pattern for cell in cells)
        rows: OrderedDict[tuple[str, str], dict[int, results_module.Cell]] = OrderedDict()
        for cell in cells:
            rows.setdefault((cell.pattern, cell.display_label), {})[cell.count] = cell
        lines.append(
            '<section class="unit" id="unit-%d"><h3>%s</h3>'
            % (number, _escape(runfolder.unit_title(unit, cells[0].variant)))
        )
        if max(len(cell.measured) for cell in cells) <= 1:
            lines.append(
                "<p>One run: no spread measured (scripts/bench --repeat 5 measures it).</p>"
            )
        lines.append("<table>")
        lines.append(
            "<tr>%s<th>algorithm</th>%s</tr>"
            % (
                "<th>pattern</th>" if patterned else "",
                "".join('<th class="n">%s</th>' % number_format.count(count) for count in counts),
            )
        )
        for (pattern, label), by_count in rows.items():
            lines.append(
                "<tr>%s<th>%s</th>%s</tr>"
                % (
                    "<th>%s</th>" % _escape(pattern) if patterned else "",
                    _escape(label),
                    "".join(
                        _cell_html(by_count[count]) if count in by_count else "<td></td>"
                        for count in counts
                    ),
                )
            )
        lines.append("</table></section>")
    return lines


def _report_link(folder: str, other: str) -> Optional[str]:
    """A link from this folder's report to another folder's, where that
    one is on this machine."""
    target = os.path.join(other, runfolder.REPORT_HTML)
    if not os.path.isfile(target):
        return None
    relative = os.path.relpath(target, os.path.abspath(folder))
    return urllib.parse.quote(relative.replace(os.sep, "/"))


def _changes(folder: str, history: Optional[str]) -> list[str]:
    if history is None:
        return ["<p>No history database was given for this report.</p>"]
    try:
        found = history_changes.changes_of_folder(folder, history)
    except history_store.HistoryError as error:
        return ['<p class="alert">The history could not be read: %s</p>' % _escape(error)]
    if found is None:
        return [
            "<p>This run is not in the history %s.</p>" % _escape(history_address.shown(history))
        ]
    run_id, units = found
    lines = [
        "<p>Run %d of the history <code>%s</code>. Each program (or lab matrix) is set "
        "against the latest earlier run of it on this machine built by the same compiler "
        "and library versions; a cell counts as changed "
        "when both sides have at least %d runs, the Mann-Whitney U test gives p &lt; %g "
        "and the medians are %g%% or more apart, as in scripts/compare.</p>"
        % (
            run_id,
            _escape(history_address.shown(history)),
            stats.MIN_RUNS,
            stats.DEFAULT_ALPHA,
            stats.DEFAULT_THRESHOLD * 100,
        )
    ]
    for entry in units:
        if entry.previous is None:
            lines.append(
                "<h3>%s</h3><p>No earlier comparable run on this machine.</p>"
                % _escape(entry.title)
            )
            continue
        previous = entry.previous
        link = _report_link(folder, previous["folder"])
        name = "run %d (%s)" % (previous["id"], previous["started"])
        lines.append(
            "<h3>%s</h3><p>Against %s%s: %s.</p>"
            % (
                _escape(entry.title),
                '<a href="%s">%s</a>' % (_escape(link), _escape(name)) if link else _escape(name),
                "" if not previous["interrupted"] else " (an interrupted run)",
                _escape(history_changes.count_sentence(entry)),
            )
        )
        for note in entry.notes:
            lines.append("<p>%s</p>" % _escape(note))
        if entry.marked:
            lines.append(
                "<table><tr><th>algorithm</th>%s<th>count</th><th>before, us</th>"
                "<th>now, us</th><th>ratio</th><th>p</th></tr>"
                % ("<th>pattern</th>" if any(item.sample.pattern for item in entry.marked) else "")
            )
            for item in entry.marked:
                lines.append(
                    '<tr class="%s"><td>%s</td>%s<td class="n">%s</td>'
                    '<td class="n">%s</td><td class="n">%s</td><td class="n">%.3f %s'
                    '</td><td class="n">%.3g</td></tr>'
                    % (
                        item.marked,
                        _escape(item.sample.display_label),
                        "<td>%s</td>" % _escape(item.sample.pattern)
                        if any(other.sample.pattern for other in entry.marked)
                        else "",
                        number_format.count(item.count),
                        number_format.fixed(item.old.median),
                        number_format.fixed(item.new.median),
                        item.ratio,
                        item.marked,
                        item.p_value,
                    )
                )
            lines.append("</table>")
    return lines


def _calibration(run: runfolder.RunFolder, history: Optional[str]) -> list[str]:
    """The latest A/A calibration of the machine the run came from, with
    the smallest change it finds at each of this run's cells."""
    if history is None:
        return ["<p>No history database was given for this report.</p>"]
    try:
        found = calibration.of_machine(history, history_store.machine_of(run))
    except history_store.HistoryError as error:
        return ['<p class="alert">The history could not be read: %s</p>' % _escape(error)]
    if found is None:
        return [
            "<p>The history %s holds no calibration of this machine (scripts/calibrate "
            "makes one).</p>" % _escape(history_address.shown(history))
        ] + _power(run, history)
    lines = [
        "<p>%s (%s).</p>" % (_escape(calibration.summary_line(found)), _escape(found["folder"]))
    ]
    measured = {(cell.program, cell.algorithm, cell.count) for cell in run.cells}
    rows = [
        cell
        for cell in found["cells"]
        if cell["minimum_detectable_change"] is not None
        and (cell["program"], cell["algorithm"], cell["element_count"]) in measured
    ]
    if rows:
        lines.append(
            "<table><tr><th>program</th><th>algorithm</th><th>count</th>"
            "<th>smallest change found, %</th></tr>"
        )
        for cell in rows:
            lines.append(
                '<tr><td>%s</td><td>%s</td><td class="n">%s</td><td class="n">%.1f'
                "</td></tr>"
                % (
                    _escape(cell["program"]),
                    _escape(cell["algorithm"]),
                    number_format.count(cell["element_count"]),
                    100 * cell["minimum_detectable_change"],
                )
            )
        lines.append("</table>")
    return lines + _power(run, history)


def _power(run: runfolder.RunFolder, history: str) -> list[str]:
    """The latest power curve of the machine the run came from, if the
    history has one: what scripts/calibrate --detect found, per planted
    slowdown."""
    try:
        found = power.of_machine(history, history_store.machine_of(run))
    except history_store.HistoryError:
        return []
    if found is None:
        return []
    lines = [
        "<p>Power of --detect %g%% on this machine, measured on %s%s (%s):</p>"
        % (
            found["margin"] * 100,
            _escape(found["started"]),
            ", a slowdown planted in %s" % _escape(found["algorithm"])
            if found["algorithm"]
            else "",
            _escape(found["folder"]),
        ),
        "<table><tr>%s</tr>" % "".join("<th>%s</th>" % _escape(name) for name in power.HTML_HEADER),
    ]
    lines += [
        "<tr>%s</tr>" % "".join("<td>%s</td>" % _escape(value) for value in row)
        for row in power.html_rows(found)
    ]
    return lines + ["</table>"]


def _figure(chart: gnuplot.Chart, svg: str) -> str:
    return '<figure class="chart" id="chart-%s" aria-label="%s">%s</figure>' % (
        _escape(chart.name),
        _escape(chart.title),
        svg,
    )


def grid_table(chart: fastestgrid.FastestChart) -> str:
    """A grid of the fastest algorithms as a table of text in the page's
    own font: drawn, a grid of nine programs scales its labels down to a
    few pixels at a page's width; as text it stays legible at any width.
    Each cell is filled as the drawn grid fills it, a line between groups
    of columns (the variants)."""
    filled = {(column, row): (text, fill) for column, row, text, fill in chart.cells}
    first_of_group = {int(position + 0.5) for position in chart.column_separators}
    out = [
        '<table class="grid" id="grid-%s" aria-label="%s">'
        % (_escape(chart.name), _escape(chart.title)),
        "<tr><th>%s</th>%s</tr>"
        % (
            _escape(chart.row_title),
            "".join(
                "<th%s>%s</th>"
                % (' class="group"' if column in first_of_group else "", _escape(name))
                for column, name in enumerate(chart.columns)
            ),
        ),
    ]
    for row, name in enumerate(chart.rows):
        cells = []
        for column in range(len(chart.columns)):
            text, fill = filled.get((column, row), ("-", "#ffffff"))
            cells.append(
                '<td class="%s" style="background: %s">%s</td>'
                % ("group" if column in first_of_group else "", fill, _escape(text))
            )
        out.append('<tr><th class="n">%s</th>%s</tr>' % (_escape(name), "".join(cells)))
    out.append("</table>")
    return "\n".join(out)


def _glance(
    run: runfolder.RunFolder,
    svgs: Sequence[tuple[gnuplot.Chart, str]],
    grids: Sequence[fastestgrid.FastestChart],
) -> list[str]:
    """What tells the run at a glance, with a line on how to read it: a
    lab run's heat maps, a bench run's grids of the fastest algorithms as
    tables."""
    if not svgs and not grids:
        return [
            "<p>No chart to show: nothing was measured, or gnuplot drew nothing (see "
            "Charts).</p>"
        ]
    if run.kind == results_module.LAB:
        intro = (
            "Each algorithm's time relative to std::sort on the same input pattern: "
            "blue is faster, red slower; the fastest algorithm per pattern and count, "
            "and every line chart, are under Charts."
        )
    else:
        intro = (
            "The fastest algorithm of each program at each element count, filled in "
            "its line colour; A = B: the runs cannot tell B from A. The same grid drawn, "
            "and every line chart, are under Charts."
        )
    out = ["<p>%s</p>" % _escape(intro)]
    for grid in grids:
        out += [
            "<p><small>%s</small></p>" % _escape(grid.subtitle.replace("\n", " ")),
            grid_table(grid),
        ]
    return out + [_figure(chart, svg) for chart, svg in svgs]


def render(
    run: runfolder.RunFolder,
    svgs: Sequence[tuple[gnuplot.Chart, str]],
    chart_notes: Sequence[str],
    changes: Sequence[str],
    calibrated: Sequence[str] = (),
) -> str:
    name = os.path.basename(os.path.abspath(run.folder))
    title = "kurabe %s run %s" % (run.kind, name)
    out = [
        "<!DOCTYPE html>",
        '<html lang="en"><head><meta charset="utf-8">',
        '<meta name="viewport" content="width=device-width, initial-scale=1">',
        # Everything the page needs is in it; it may fetch nothing.
        '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; '
        "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">",
        "<title>%s</title>" % _escape(title),
        "<style>%s</style>" % STYLE,
        "<script>%s</script>" % SCRIPT,
        "</head><body>",
        '<div id="tip"></div>',
        "<h1>%s</h1>" % _escape(title),
    ]
    facts = [
        run.started,
        "host %s" % run.machine["host"],
        run.machine["cpu"],
        "repeat %d" % run.repeat,
        "switches %s" % (run.switches or "(none)"),
    ]
    out.append("<p>%s</p>" % _escape(", ".join(facts)))
    if run.status != "complete":
        out.append(
            '<p class="alert">Status: %s%s.</p>'
            % (
                _escape(run.status),
                "; runs completed %s" % _escape(run.context["runs_completed"])
                if run.context.get("runs_completed")
                else "",
            )
        )
    out.append(
        '<nav><a href="#glance">At a glance</a><a href="#summary">Summary</a>'
        '<a href="#busy">Busy machine</a>'
        '<a href="#changes">Changes</a><a href="#calibration">Calibration</a>'
        '<a href="#context">Context</a>'
        '<a href="#charts">Charts</a><a href="#tables">Tables</a></nav>'
    )
    answered = [
        answer_svg
        for answer_svg in svgs
        if answer_svg[0].name.startswith(_ANSWER_CHART.split("%")[0])
    ]
    svgs = [item for item in svgs if not any(item is shown for shown in answered)]
    if _answers(run):
        out += _section("answer", "Which sort for this data", _answer(run, answered))
    glance = runcharts.at_a_glance([chart for chart, _ in svgs])
    grids = [chart for chart in glance if isinstance(chart, fastestgrid.FastestChart)]
    # A grid at a glance is a table there, and drawn with the other charts.
    glance = [chart for chart in glance if not any(chart is grid for grid in grids)]
    out += _section(
        "glance",
        "At a glance",
        _glance(
            run,
            [(chart, svg) for chart, svg in svgs if any(chart is shown for shown in glance)],
            grids,
        ),
    )
    out += _section(
        "summary",
        "Summary",
        [
            "<details><summary>The summary as the terminal showed it (%d lines)</summary>"
            "<pre>%s</pre></details>"
            % (len(run.summary.rstrip("\n").splitlines()), _escape(run.summary.rstrip("\n")))
            if run.summary
            else "<p>The run left no summary.</p>"
        ],
    )
    busy = run.busy_sentences()
    out += _section(
        "busy",
        "Busy machine",
        (
            [
                "<p>While these program runs went on, other processes or the hypervisor took more "
                "than a quarter of a CPU; their figures may be skewed:</p><ul>"
            ]
            + ["<li>%s</li>" % _escape(sentence) for sentence in busy]
            + ["</ul>"]
            if busy
            else ["<p>No program run was flagged.</p>"]
        )
        + _program_runs(run),
    )
    out += _section("changes", "Changes since the previous comparable run", list(changes))
    out += _section("calibration", "Calibration of this machine", list(calibrated))
    out += _section("context", "Context", context_rows(run.context))
    chart_body = [
        "<p>Click a legend entry to hide or show its line; hover over a point to "
        "read its value. Nanoseconds per element against element count, both on "
        "log scales%s.</p>"
        % ("; the bars span the middle half of the runs" if run.repeat > 1 else "")
    ]
    chart_body += ['<p class="alert">%s</p>' % _escape(note) for note in chart_notes]
    chart_body += [
        _figure(chart, svg) for chart, svg in svgs if not any(chart is shown for shown in glance)
    ]
    if not svgs and not chart_notes:
        chart_body.append("<p>No chart: nothing was measured.</p>")
    out += _section("charts", "Charts", chart_body)
    out += _section("tables", "Tables", _unit_tables(run))
    out.append("</body></html>")
    return "\n".join(out) + "\n"


def write(folder: str, history: Optional[str] = None, calibrations: Optional[str] = None) -> str:
    """Builds report.html in a results folder from the folder's files, and
    returns its path. With the path of a history database that holds the
    run, the page also lists what changed against the previous comparable
    run and links to that run's report; with that of one that holds a
    calibration of the run's machine (calibrations), what it found. Raises
    ReportError."""
    try:
        run = runfolder.read(folder)
    except runfolder.FolderError as error:
        raise ReportError(str(error)) from None
    if any(cell.side for cell in run.cells):
        # An A/B run: each side, its layouts together, named after its revision.
        run = dataclasses.replace(run, cells=sides.pooled(run.cells, sides.revisions(run.context)))
    svgs, notes = draw_svgs(
        build_charts(run),
        run.repeat > 1,
        os.path.join(folder, runfolder.CHARTS, runcharts.SVG_FOLDER),
    )
    page = render(run, svgs, notes, _changes(folder, history), _calibration(run, calibrations))
    path = os.path.join(folder, runfolder.REPORT_HTML)
    partial = path + ".part"
    try:
        with open(partial, "w", encoding="utf-8") as out:
            out.write(page)
        os.replace(partial, path)
    except OSError as error:
        raise ReportError("cannot write %s: %s" % (path, error.strerror)) from None
    return path
