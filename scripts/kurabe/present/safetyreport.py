"""report.html of a safety table's results folder: one self-contained page,
from the folder's files alone, with the summary, the table (algorithms by
cases, the variants side by side, each case's outcome in its class's
colour), every case that was not ok with its detail, and the context."""

import html
import os
from collections import OrderedDict
from typing import Any, Sequence

from ..data import number_format, runfolder, safety
from .htmlreport import STYLE, context_rows

# Each class's colour, its short name in a table cell, and the colour its
# text needs on it.
CLASSES = OrderedDict([
    (safety.OK, ("#cdebc9", "ok", "#222")),
    (safety.EXCEPTION, ("#cfe0f5", "exc", "#222")),
    (safety.LOST, ("#f6c48a", "lost", "#222")),
    (safety.TIMED_OUT, ("#7d7d7d", "hang", "#fff")),
    (safety.CRASHED, ("#8e2c6c", "crash", "#fff")),
    (safety.OUT_OF_BOUNDS, ("#d83a3a", "oob", "#fff")),
])

# An exception that left elements lost or duplicated: half in each colour.
LOST_ON_EXCEPTION = ("linear-gradient(90deg, %s 50%%, %s 50%%)"
                     % (CLASSES[safety.EXCEPTION][0], CLASSES[safety.LOST][0]), "exc+lost", "#222")

SAFETY_STYLE = """
table.safety td.o { text-align: center; font-size: 0.8em; padding: 0.1em 0.3em; }
table.safety th.v { text-align: center; }
table.safety td.none { background: #fafafa; }
span.swatch { display: inline-block; padding: 0.1em 0.5em; margin-right: 0.6em; }
"""


def _escape(text: Any) -> str:
    return html.escape(str(text), quote=True)


def _swatch(look: tuple[str, str, str], meaning: str) -> str:
    colour, short, text = look
    return '<span class="swatch" style="background:%s;color:%s">%s: %s</span>' % (
        colour, text, short, _escape(meaning))


def _cell(result: Any) -> str:
    if result is None:
        return '<td class="o none"></td>'
    colour, short, text = (LOST_ON_EXCEPTION if result.lost_on_exception
                           else CLASSES.get(result.outcome, ("#fff", "?", "#222")))
    title = result.outcome + (": " + result.detail if result.detail else "")
    return '<td class="o" style="background:%s;color:%s" title="%s">%s</td>' % (
        colour, text, _escape(title), short)


def tables(results: Sequence[safety.Result]) -> list[str]:
    """One table per element count: a row per algorithm, and per variant
    side by side a column per case and build."""
    if not results:
        return ["<p>No case ran.</p>"]
    variants = list(OrderedDict.fromkeys(result.variant for result in results))
    builds = [build for build in safety.BUILDS if any(result.build == build
                                                      for result in results)]
    names = safety.case_names()
    cases = [name for name in names if any(result.case == name for result in results)]
    cases += list(OrderedDict.fromkeys(result.case for result in results
                                       if result.case not in names))
    by_key = {(result.variant, result.build, result.algorithm_id, result.case, result.count):
              result for result in results}
    swatches = [_swatch(look, outcome) for outcome, look in CLASSES.items()]
    swatches.insert(2, _swatch(LOST_ON_EXCEPTION, "%s, elements lost or duplicated"
                               % safety.EXCEPTION))
    lines = ["<p>%s</p>" % "".join(swatches),
             "<p>Each column pair is a case in the release (R) and the sanitized (S) build; "
             "hover over a cell for its detail.</p>"]
    for count in safety.counts_of(results):
        algorithms = list(OrderedDict.fromkeys(result.algorithm_id for result in results
                                               if result.count == count))
        lines.append("<h3>%s elements</h3>" % number_format.count(count))
        lines.append('<section class="unit"><table class="safety">')
        span = len(cases) * len(builds)
        lines.append("<tr><th></th>%s</tr>" % "".join(
            '<th class="v" colspan="%d">variant %s</th>' % (span, _escape(variant))
            for variant in variants))
        lines.append("<tr><th></th>%s</tr>" % "".join(
            '<th class="v" colspan="%d">%s</th>' % (len(builds), _escape(case))
            for _ in variants for case in cases))
        lines.append("<tr><th>algorithm</th>%s</tr>" % "".join(
            '<th class="v">%s</th>' % ("R" if build == safety.RELEASE else "S")
            for _ in variants for _ in cases for build in builds))
        for algorithm in algorithms:
            lines.append("<tr><th>%s</th>%s</tr>" % (_escape(algorithm), "".join(
                _cell(by_key.get((variant, build, algorithm, case, count)))
                for variant in variants for case in cases for build in builds)))
        lines.append("</table></section>")
    return lines


def details(results: Sequence[safety.Result]) -> list[str]:
    shown = [result for result in results if result.outcome != safety.OK]
    if not shown:
        return ["<p>Every case was ok.</p>"]
    lines = ["<table><tr>%s</tr>" % "".join("<th>%s</th>" % column
                                            for column in safety.COLUMNS)]
    for result in shown:
        lines.append("<tr>%s</tr>" % "".join(
            "<td>%s</td>" % _escape(getattr(result, column)) for column in safety.COLUMNS))
    lines.append("</table>")
    return lines


def render(folder: str, context: dict[str, Any], results: Sequence[safety.Result],
           summary: str) -> str:
    name = os.path.basename(os.path.abspath(folder))
    title = "kurabe safety run %s" % name
    status = str(context.get("status") or "unknown")
    out = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
           '<meta name="viewport" content="width=device-width, initial-scale=1">',
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "style-src 'unsafe-inline'\">",
           "<title>%s</title>" % _escape(title), "<style>%s%s</style>" % (STYLE, SAFETY_STYLE),
           "</head><body>", "<h1>%s</h1>" % _escape(title),
           "<p>%s</p>" % _escape(", ".join(str(context.get(key) or "unknown")
                                           for key in ("date", "host", "cpu")))]
    if status != "complete":
        out.append('<p class="alert">Status: %s.</p>' % _escape(status))
    out.append('<nav><a href="#summary">Summary</a><a href="#table">Table</a>'
               '<a href="#details">Details</a><a href="#context">Context</a></nav>')
    out.append('<h2 id="summary">Summary</h2>')
    out.append("<pre>%s</pre>" % _escape(summary.rstrip("\n")) if summary
               else "<p>The run left no summary.</p>")
    out.append('<h2 id="table">Outcomes</h2>')
    out += tables(results)
    out.append('<h2 id="details">Cases that were not ok</h2>')
    out += details(results)
    out.append('<h2 id="context">Context</h2>')
    out += context_rows(context)
    out.append("</body></html>")
    return "\n".join(out) + "\n"


def write(folder: str) -> str:
    """Builds report.html in a safety table's results folder from its
    results.json and summary.txt, and returns its path."""
    run = runfolder.read(folder)
    if run.kind != safety.KIND:
        raise runfolder.FolderError("%s is not a safety table's results" % folder)
    path = os.path.join(folder, runfolder.REPORT_HTML)
    partial = path + ".part"
    with open(partial, "w", encoding="utf-8") as out:
        out.write(render(folder, run.context, run.outcomes, run.summary or ""))
    os.replace(partial, path)
    return path
