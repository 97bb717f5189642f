"""report.html of a safety table's results folder: one self-contained page,
from the folder's files alone, opening with the verdict on each sort per
variant, then the summary, the table (algorithms by cases, the variants
side by side, each case's outcome in its class's colour, with the share of
its seeds), every case that was not ok with its detail, and the
context."""

import html
import os
from collections import OrderedDict
from typing import Any, Sequence

from ..data import number_format, runfolder, safety, safety_verdicts
from .htmlreport import STYLE, context_rows

# Each class's colour, its short name in a table cell, and the colour its
# text needs on it.
CLASSES = OrderedDict(
    [
        (safety.OK, ("#cdebc9", "ok", "#222")),
        (safety.EXCEPTION, ("#cfe0f5", "exc", "#222")),
        (safety.LIBRARY_CHECK, ("#f3e27a", "check", "#222")),
        (safety.TERMINATED, ("#b99ad8", "term", "#222")),
        (safety.LOST, ("#f6c48a", "lost", "#222")),
        (safety.TIMED_OUT, ("#7d7d7d", "hang", "#fff")),
        (safety.CRASHED, ("#8e2c6c", "crash", "#fff")),
        (safety.OUT_OF_BOUNDS, ("#d83a3a", "oob", "#fff")),
    ]
)

# An exception that left elements lost or duplicated: half in each colour.
LOST_ON_EXCEPTION = (
    "linear-gradient(90deg, %s 50%%, %s 50%%)"
    % (CLASSES[safety.EXCEPTION][0], CLASSES[safety.LOST][0]),
    "exc+lost",
    "#222",
)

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
        colour,
        text,
        short,
        _escape(meaning),
    )


# A verdict's colour: that of the outcome it comes from.
VERDICT_LOOKS = {
    safety_verdicts.WRITES_OUT_OF_BOUNDS: CLASSES[safety.OUT_OF_BOUNDS],
    safety_verdicts.GOES_OUT_OF_BOUNDS: CLASSES[safety.OUT_OF_BOUNDS],
    safety_verdicts.READS_OUT_OF_BOUNDS: ("#ee8a8a", "", "#222"),
    safety_verdicts.MAY_CRASH: CLASSES[safety.CRASHED],
    safety_verdicts.MAY_LOOP: CLASSES[safety.TIMED_OUT],
    safety_verdicts.LOSES_ELEMENTS: CLASSES[safety.LOST],
    safety_verdicts.NOT_EXCEPTION_SAFE: LOST_ON_EXCEPTION,
    safety_verdicts.TERMINATES: CLASSES[safety.TERMINATED],
    safety_verdicts.LIBRARY_CHECK: CLASSES[safety.LIBRARY_CHECK],
    safety_verdicts.TOO_SLOW: ("#c4c4c4", "", "#222"),
    safety_verdicts.SAFE: CLASSES[safety.OK],
}


def _cell(results: Sequence[safety.Result]) -> str:
    """A case's cell: the worst of its outcomes over its seeds, and the
    share of the seeds that had it."""
    if not results:
        return '<td class="o none"></td>'
    rate = safety_verdicts.case_rates(results)[safety_verdicts.case_key(results[0])]
    worst_outcome = rate.outcomes[0][0]
    shown = next(result for result in results if result.outcome == worst_outcome)
    colour, short, text = (
        LOST_ON_EXCEPTION
        if shown.lost_on_exception
        else CLASSES.get(worst_outcome, ("#fff", "?", "#222"))
    )
    if rate.seeds > 1 and rate.mixed:
        short += " %d/%d" % (rate.outcomes[0][1], rate.seeds)
    title = rate.text() + (": " + shown.detail if shown.detail else "")
    return '<td class="o" style="background:%s;color:%s" title="%s">%s</td>' % (
        colour,
        text,
        _escape(title),
        short,
    )


def verdict_matrix(results: Sequence[safety.Result]) -> list[str]:
    """The verdict on each sort (rows) in each variant (columns): one
    verdict where the release and the checked build agree, each build's
    where they do not."""
    verdicts = safety_verdicts.sort_verdicts(results)
    if not verdicts:
        return ["<p>No case ran.</p>"]
    variants = list(OrderedDict.fromkeys(verdict.variant for verdict in verdicts))
    algorithms = list(OrderedDict.fromkeys(verdict.algorithm_id for verdict in verdicts))
    by_key = {(verdict.variant, verdict.algorithm_id): verdict for verdict in verdicts}
    lines = [
        "<p>The worst each sort did over every case, count and seed; where the release "
        "and the checked (sanitized) build disagree, each is named. Hover over a cell "
        "for the case that showed it.</p>",
        '<section class="unit"><table class="safety verdicts">',
        "<tr><th>algorithm</th>%s</tr>"
        % "".join('<th class="v">variant %s</th>' % _escape(variant) for variant in variants),
    ]
    for algorithm in algorithms:
        cells = []
        for variant in variants:
            verdict = by_key.get((variant, algorithm))
            if verdict is None:
                cells.append('<td class="o none"></td>')
                continue
            worst = safety_verdicts.worst([shown for _, shown in verdict.by_build])
            colour, _, text = VERDICT_LOOKS[worst]
            title = "; ".join(
                "%s: %s" % (safety_verdicts.build_name(build), shown)
                for build, shown in verdict.shown_by
            )
            cells.append(
                '<td class="o" style="background:%s;color:%s" title="%s">%s</td>'
                % (colour, text, _escape(title), _escape(verdict.text()))
            )
        lines.append("<tr><th>%s</th>%s</tr>" % (_escape(algorithm), "".join(cells)))
    lines.append("</table></section>")
    return lines


def tables(results: Sequence[safety.Result]) -> list[str]:
    """One table per element count: a row per algorithm, and per variant
    side by side a column per case and build."""
    if not results:
        return ["<p>No case ran.</p>"]
    variants = list(OrderedDict.fromkeys(result.variant for result in results))
    builds = [build for build in safety.BUILDS if any(result.build == build for result in results)]
    names = safety.case_names()
    cases = [name for name in names if any(result.case == name for result in results)]
    cases += list(
        OrderedDict.fromkeys(result.case for result in results if result.case not in names)
    )
    by_key: dict[safety_verdicts.CaseKey, list[safety.Result]] = {}
    for result in results:
        by_key.setdefault(safety_verdicts.case_key(result), []).append(result)
    swatches = [_swatch(look, outcome) for outcome, look in CLASSES.items()]
    swatches.insert(
        2, _swatch(LOST_ON_EXCEPTION, "%s, elements lost or duplicated" % safety.EXCEPTION)
    )
    lines = [
        "<p>%s</p>" % "".join(swatches),
        "<p>Each column pair is a case in the release (R) and the sanitized (S) build; "
        "a case run under several seeds shows its worst outcome and the share of the "
        "seeds that had it; hover over a cell for every outcome and the detail.</p>",
    ]
    for count in safety.counts_of(results):
        algorithms = list(
            OrderedDict.fromkeys(result.algorithm_id for result in results if result.count == count)
        )
        lines.append("<h3>%s elements</h3>" % number_format.count(count))
        lines.append('<section class="unit"><table class="safety">')
        span = len(cases) * len(builds)
        lines.append(
            "<tr><th></th>%s</tr>"
            % "".join(
                '<th class="v" colspan="%d">variant %s</th>' % (span, _escape(variant))
                for variant in variants
            )
        )
        lines.append(
            "<tr><th></th>%s</tr>"
            % "".join(
                '<th class="v" colspan="%d">%s</th>' % (len(builds), _escape(case))
                for _ in variants
                for case in cases
            )
        )
        lines.append(
            "<tr><th>algorithm</th>%s</tr>"
            % "".join(
                '<th class="v">%s</th>' % ("R" if build == safety.RELEASE else "S")
                for _ in variants
                for _ in cases
                for build in builds
            )
        )
        for algorithm in algorithms:
            lines.append(
                "<tr><th>%s</th>%s</tr>"
                % (
                    _escape(algorithm),
                    "".join(
                        _cell(by_key.get((variant, build, algorithm, case, count), []))
                        for variant in variants
                        for case in cases
                        for build in builds
                    ),
                )
            )
        lines.append("</table></section>")
    return lines


def details(results: Sequence[safety.Result]) -> list[str]:
    shown = [result for result in results if result.outcome != safety.OK]
    if not shown:
        return ["<p>Every case was ok.</p>"]
    lines = ["<table><tr>%s</tr>" % "".join("<th>%s</th>" % column for column in safety.COLUMNS)]
    for result in shown:
        lines.append(
            "<tr>%s</tr>"
            % "".join("<td>%s</td>" % _escape(getattr(result, column)) for column in safety.COLUMNS)
        )
    lines.append("</table>")
    return lines


def render(
    folder: str, context: dict[str, Any], results: Sequence[safety.Result], summary: str
) -> str:
    name = os.path.basename(os.path.abspath(folder))
    title = "kurabe safety run %s" % name
    status = str(context.get("status") or "unknown")
    out = [
        "<!DOCTYPE html>",
        '<html lang="en"><head><meta charset="utf-8">',
        '<meta name="viewport" content="width=device-width, initial-scale=1">',
        '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; '
        "style-src 'unsafe-inline'\">",
        "<title>%s</title>" % _escape(title),
        "<style>%s%s</style>" % (STYLE, SAFETY_STYLE),
        "</head><body>",
        "<h1>%s</h1>" % _escape(title),
        "<p>%s</p>"
        % _escape(", ".join(str(context.get(key) or "unknown") for key in ("date", "host", "cpu"))),
    ]
    if status != "complete":
        out.append('<p class="alert">Status: %s.</p>' % _escape(status))
    out.append(
        '<nav><a href="#verdicts">Verdicts</a><a href="#summary">Summary</a>'
        '<a href="#table">Table</a><a href="#details">Details</a>'
        '<a href="#context">Context</a></nav>'
    )
    out.append('<h2 id="verdicts">Verdicts</h2>')
    out += verdict_matrix(results)
    out.append('<h2 id="summary">Summary</h2>')
    out.append(
        "<pre>%s</pre>" % _escape(summary.rstrip("\n"))
        if summary
        else "<p>The run left no summary.</p>"
    )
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
