"""The history as a static site, to open from file:// or put on any web
server: an index of the machines, the latest run of each kind on each, and
the change points newest first; a page per program or lab matrix with
every cell's series as a chart; the outcomes of the safety tables over
time; the machines' calibrations.

Nothing is fetched from the network: the charts are Chart.js from Debian's
libjs-chart.js, copied into the site, and each page's data is a script
beside it (a browser refuses to read JSON files from file://). A page is
written only where its content changed, so publishing after one more run
rewrites the index and the pages of what the run measured; what the
change-point search found is kept in the site, by series, and searched
again only where a series changed. Every page's size grows with the
runs times the cells it shows."""

import datetime
import html
import json
import os
import re
from collections import OrderedDict
from dataclasses import dataclass, field
from typing import Any, Iterable, Optional

from ..data import changepoints, history_series, number_format, runfolder, safety
from ..data.history_store import History, toolchain

CHART_JS = "/usr/share/javascript/chart.js/chart.min.js"
CHART_JS_PACKAGE = "libjs-chart.js"
ASSETS = "assets"
KNOWN = os.path.join(ASSETS, "change-points.json")
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "history_site.js")

STYLE = """
body { font-family: sans-serif; margin: 1.5em; color: #222; }
table { border-collapse: collapse; margin: 0.5em 0 1.5em; }
th, td { border: 1px solid #ccc; padding: 0.25em 0.5em; text-align: left; vertical-align: top; }
th { background: #f3f3f3; }
td.number { text-align: right; }
.slower { color: #b22222; } .faster { color: #1f7a1f; }
small { color: #666; }
nav a { margin-right: 1em; }
.filters label { margin-right: 1em; }
figure.cell { display: inline-block; width: 46em; max-width: 100%; margin: 0 1em 1.5em 0;
              vertical-align: top; }
figure.cell[hidden] { display: none; }
figure.cell .chart { position: relative; height: 18em; }
figure.cell figcaption { font-weight: bold; }
ul.changes { margin: 0.25em 0; padding-left: 1.2em; font-size: 90%; }
"""


class SiteError(Exception):
    """Why the site could not be written, in one line."""


@dataclass
class Published:
    folder: str
    written: list[str] = field(default_factory=list)  # relative paths, in the order written
    unchanged: int = 0
    found: Optional[history_series.Found] = None

    def lines(self) -> list[str]:
        changes = len(self.found.changes) if self.found else 0
        return [
            "%s: %d file%s written, %d unchanged; %d change point%s in %d series"
            % (
                self.folder,
                len(self.written),
                "" if len(self.written) == 1 else "s",
                self.unchanged,
                changes,
                "" if changes == 1 else "s",
                len(self.found.series) if self.found else 0,
            )
        ]


def _escape(text: Any) -> str:
    return html.escape(str(text), quote=True)


def _slug(text: str) -> str:
    return re.sub(r"[^A-Za-z0-9]+", "-", text).strip("-").lower()


def unit_page(unit: runfolder.Unit) -> str:
    program, element_type, size = unit
    return "unit-%s.html" % _slug("%s-%s-%d" % (program, element_type, size))


def _percent(value: float) -> str:
    return "%s%%" % number_format.fixed(value * 100, 1)


def _figure(value: float) -> float:
    """A time as the charts need it: five significant digits."""
    return float("%.5g" % value)


class _Writer:
    def __init__(self, folder: str):
        self.folder = folder
        self.published = Published(folder)

    def write(self, relative: str, content: bytes) -> None:
        path = os.path.join(self.folder, relative)
        try:
            with open(path, "rb") as source:
                if source.read() == content:
                    self.published.unchanged += 1
                    return
        except FileNotFoundError:
            pass
        os.makedirs(os.path.dirname(path), exist_ok=True)
        temporary = path + ".tmp"
        with open(temporary, "wb") as out:
            out.write(content)
        os.replace(temporary, path)
        self.published.written.append(relative)

    def page(
        self, relative: str, title: str, body: Iterable[str], scripts: Iterable[str] = ()
    ) -> None:
        depth = "../" * relative.count("/")
        lines = [
            "<!DOCTYPE html>",
            '<html lang="en"><head><meta charset="utf-8">',
            '<meta name="viewport" content="width=device-width, initial-scale=1">',
            '<link rel="icon" href="data:,">',
            "<title>%s</title>" % _escape(title),
            '<link rel="stylesheet" href="%s%s/site.css">' % (depth, ASSETS),
            "</head><body>",
        ]
        lines += list(body)
        lines += ['<script src="%s"></script>' % _escape(script) for script in scripts]
        lines.append("</body></html>")
        self.write(relative, ("\n".join(lines) + "\n").encode("utf-8"))


def _revision_text(found: history_series.Found, run_id: int, variant: str = "") -> str:
    """A run as the index names it: its number, start, commit, the sorts'
    files and the toolchain of the variant."""
    run = found.runs[run_id]
    revision = found.revisions.get(run_id)
    parts = ["run %d" % run_id, run["started"]]
    if revision is not None:
        if revision.label:
            parts.append("kurabe %s" % revision.label)
        parts += ["%s %s" % (entry.name, entry.sha256[:10]) for entry in revision.sort_files]
        parts += [entry.label for entry in revision.toolchains if entry.variant == variant]
    return ", ".join(parts)


def _machines(history: History) -> list[str]:
    body = [
        "<h2>Machines</h2>",
        "<table><tr><th>machine</th><th>CPU</th><th>memory</th>"
        "<th>kernel</th><th>runs</th><th>toolchains</th></tr>",
    ]
    for machine in history.machines():
        toolchains = "<br>".join(
            "variant %s: %s (%d run%s)"
            % (_escape(variant), _escape(name or "not recorded"), count, "" if count == 1 else "s")
            for variant, name, count in machine["toolchains"]
        )
        body.append(
            "<tr><td>%s</td><td>%s<br><small>%s CPUs</small></td><td>%s</td>"
            "<td>%s<br><small>%s</small></td><td>%d<br><small>%s to %s</small></td>"
            "<td>%s</td></tr>"
            % (
                tuple(
                    _escape(value)
                    for value in (
                        machine["host"],
                        machine["cpu"],
                        machine["cpus"],
                        machine["memory"],
                        machine["kernel"],
                        machine["os"],
                    )
                )
                + (machine["runs"], _escape(machine["first"]), _escape(machine["last"]), toolchains)
            )
        )
    return body + ["</table>"]


def _latest(found: history_series.Found) -> list[str]:
    latest: OrderedDict[tuple[str, str], dict[str, Any]] = OrderedDict()
    for run in found.runs.values():  # oldest first
        latest[(run["host"], run["kind"])] = run
    body = [
        "<h2>Latest runs</h2>",
        "<table><tr><th>machine</th><th>kind</th><th>run</th>"
        "<th>status</th><th>folder</th></tr>",
    ]
    for (host, kind), run in sorted(latest.items()):
        body.append(
            "<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td><small>%s</small>"
            "</td></tr>"
            % (
                _escape(host),
                _escape(kind),
                _escape(_revision_text(found, run["id"])),
                _escape(run["status"]),
                _escape(run["folder"]),
            )
        )
    return body + ["</table>"]


def _change_rows(found: history_series.Found) -> list[str]:
    """The change points newest first, those of one machine and toolchain
    between the same two runs together."""
    groups: OrderedDict[tuple, list[history_series.Change]] = OrderedDict()
    for change in found.changes:
        key = (
            change.series.key.machine_id,
            change.series.key.toolchain,
            change.before.run_id,
            change.after.run_id,
        )
        groups.setdefault(key, []).append(change)
    body = [
        "<h2>Change points</h2>",
        "<p>Found over each cell's series per machine and toolchain by E-divisive means "
        "(at most %g of series without a change show one), each judged as a step by the "
        "Hodges-Lehmann shift of up to %d runs after against %d before, with its 95%% "
        "interval.</p>" % (changepoints.ALPHA, changepoints.WINDOW, changepoints.WINDOW),
    ]
    if not groups:
        return body + ["<p>None.</p>"]
    body.append(
        "<table><tr><th>machine, toolchain</th><th>before</th><th>after</th><th>cells</th></tr>"
    )
    for changes in groups.values():
        first = changes[0]
        cells = "<br>".join(
            '<a href="%s#%s">%s</a>: <span class="%s">%s %s</span> <small>(%s to %s)</small>'
            % (
                unit_page(change.series.key.unit),
                _cell_anchor(change.series.key),
                _escape(change.series.title),
                change.point.direction,
                _percent(abs(change.point.change)),
                change.point.direction,
                _percent(change.point.low),
                _percent(change.point.high),
            )
            for change in changes
        )
        body.append(
            "<tr><td>%s<br><small>%s</small></td><td>%s</td><td>%s</td><td>%s</td></tr>"
            % (
                _escape(first.series.host),
                _escape(first.series.key.toolchain or "toolchain not recorded"),
                _escape(_revision_text(found, first.before.run_id, first.series.variant)),
                _escape(_revision_text(found, first.after.run_id, first.series.variant)),
                cells,
            )
        )
    return body + ["</table>"]


def _cell_anchor(key: history_series.SeriesKey) -> str:
    return "cell-" + _slug(
        "%s-%s-%d-%d" % (key.pattern or "none", key.algorithm_id, key.count, key.threads)
    )


def _units(found: history_series.Found) -> OrderedDict:
    units: OrderedDict[runfolder.Unit, list[history_series.Series]] = OrderedDict()
    for series in sorted(found.series, key=lambda entry: (entry.key.unit, entry.key)):
        units.setdefault(series.key.unit, []).append(series)
    return units


def _unit_page(
    writer: _Writer,
    unit: runfolder.Unit,
    every: list[history_series.Series],
    found: history_series.Found,
    runs: dict[int, dict[str, Any]],
) -> None:
    """The page of one program or lab matrix and the script of its data,
    which names the runs its cells have a point of (runs: each run as the
    charts name it)."""
    cells: OrderedDict[tuple, list[history_series.Series]] = OrderedDict()
    for series in every:
        key = series.key
        cells.setdefault((key.pattern, key.algorithm_id, key.count, key.threads), []).append(series)
    data: dict[str, Any] = {"runs": {}, "cells": []}
    figures = []
    choices: dict[str, OrderedDict] = {
        name: OrderedDict() for name in ("algorithm", "type", "pattern", "count", "threads")
    }
    for number, lines in enumerate(cells.values()):
        first = lines[0]
        values = {
            "algorithm": first.algorithm,
            "type": first.key.element_type,
            "pattern": first.key.pattern or "-",
            "count": str(first.key.count),
            "threads": str(first.key.threads),
        }
        for name, value in values.items():
            choices[name][value] = True
        entry = {"lines": []}
        notes = []
        for series in lines:
            changes = found.changes_of(series.key)
            for point in series.points:
                data["runs"][point.run_id] = runs[point.run_id]
            label = "%s, %s" % (series.host, series.key.toolchain or "variant %s" % series.variant)
            entry["lines"].append(
                {
                    "label": label,
                    "points": [
                        [
                            point.run_id,
                            _figure(point.median),
                            None if point.q1 is None else _figure(point.q1),
                            None if point.q3 is None else _figure(point.q3),
                        ]
                        for point in series.points
                    ],
                    "changes": [
                        {
                            "run": change.after.run_id,
                            "median": _figure(change.after.median),
                            "text": "%s: %s %s (%s to %s) from run %d to run %d"
                            % (
                                label,
                                _percent(abs(change.point.change)),
                                change.point.direction,
                                _percent(change.point.low),
                                _percent(change.point.high),
                                change.before.run_id,
                                change.after.run_id,
                            ),
                        }
                        for change in changes
                    ],
                }
            )
            notes += [
                '<li class="%s">%s: %s %s <small>(%s to %s)</small>, run %d to run %d</li>'
                % (
                    change.point.direction,
                    _escape(label),
                    _percent(abs(change.point.change)),
                    change.point.direction,
                    _percent(change.point.low),
                    _percent(change.point.high),
                    change.before.run_id,
                    change.after.run_id,
                )
                for change in changes
            ]
        data["cells"].append(entry)
        title = "%s%s, %s elements%s" % (
            "%s input, " % first.key.pattern if first.key.pattern else "",
            first.algorithm,
            number_format.count(first.key.count),
            ", %d threads" % first.key.threads if first.key.threads > 1 else "",
        )
        figures.append(
            '<figure class="cell" id="%s" data-cell="%d" %s><figcaption>%s</figcaption>'
            '<div class="chart"><canvas></canvas></div>%s</figure>'
            % (
                _cell_anchor(first.key),
                number,
                " ".join('data-%s="%s"' % (name, _escape(value)) for name, value in values.items()),
                _escape(title),
                '<ul class="changes">%s</ul>' % "".join(notes) if notes else "",
            )
        )
    page = unit_page(unit)
    script = page[: -len(".html")] + ".data.js"
    writer.write(
        script,
        (
            "window.KURABE_PAGE = %s;\n" % json.dumps(data, separators=(",", ":"), sort_keys=True)
        ).encode("utf-8"),
    )
    filters = [
        '<label>%s <select class="filter" name="%s"><option value="">all</option>%s'
        "</select></label>"
        % (
            name,
            name,
            "".join(
                '<option value="%s">%s</option>' % (_escape(value), _escape(value))
                for value in values
            ),
        )
        for name, values in choices.items()
    ]
    title = runfolder.unit_title(unit)
    writer.page(
        page,
        "kurabe history: %s" % title,
        [
            '<nav><a href="index.html">index</a></nav>',
            "<h1>%s</h1>" % _escape(title),
            '<p class="filters">%s <span id="shown"></span></p>' % " ".join(filters),
            '<p>x axis: <label><input type="radio" name="axis" value="time" checked> time</label> '
            '<label><input type="radio" name="axis" value="commit"> runs in order, by commit'
            "</label></p>",
        ]
        + figures,
        ["%s/chart.min.js" % ASSETS, script, "%s/site.js" % ASSETS],
    )


def _epoch_ms(moment: str) -> Optional[int]:
    try:
        parsed = datetime.datetime.fromisoformat(moment)
    except ValueError:
        return None
    if parsed.tzinfo is None:
        parsed = parsed.replace(tzinfo=datetime.timezone.utc)
    return int(parsed.timestamp() * 1000)


def _safety_page(writer: _Writer, history: History, found: history_series.Found) -> None:
    """Per machine, the cases whose outcome changed between its safety runs,
    run by run, and how many kept theirs."""
    body = ['<nav><a href="index.html">index</a></nav>', "<h1>Safety tables over time</h1>"]
    by_machine: OrderedDict[str, list[dict[str, Any]]] = OrderedDict()
    for run in found.runs.values():
        if run["kind"] == safety.KIND:
            by_machine.setdefault(run["host"], []).append(run)
    if not by_machine:
        body.append("<p>The history holds no safety runs.</p>")
    for host, runs in by_machine.items():
        table: OrderedDict[tuple, dict[int, str]] = OrderedDict()
        for run in runs:
            for result in history.outcomes(run["id"]):
                key = (result.variant, result.build, result.algorithm_id, result.case, result.count)
                table.setdefault(key, {})[run["id"]] = result.outcome
        changed = {
            key: outcomes for key, outcomes in table.items() if len(set(outcomes.values())) > 1
        }
        steady: dict[str, int] = {}
        for key, outcomes in table.items():
            if key not in changed:
                outcome = next(iter(outcomes.values()))
                steady[outcome] = steady.get(outcome, 0) + 1
        body.append(
            "<h2>%s: %d safety run%s</h2>"
            % (_escape(host), len(runs), "" if len(runs) == 1 else "s")
        )
        body.append(
            "<p>%s</p>"
            % _escape(
                "Cases whose outcome did not change: %s."
                % (
                    ", ".join(
                        "%d %s" % (count, outcome) for outcome, count in sorted(steady.items())
                    )
                    or "none"
                )
            )
        )
        if changed:
            body.append(
                "<table><tr><th>variant</th><th>build</th><th>algorithm</th>"
                "<th>case</th><th>count</th>%s</tr>"
                % "".join(
                    "<th>%s<br><small>%s</small></th>"
                    % (
                        _escape(_revision_text(found, run["id"])),
                        _escape(
                            "; ".join(
                                "%s: %s" % (variant, toolchain(run["context"], variant))
                                for variant in sorted(run["context"].get("variants") or {})
                            )
                        ),
                    )
                    for run in runs
                )
            )
            for (variant, build, algorithm, case, count), outcomes in changed.items():
                body.append(
                    "<tr>%s%s</tr>"
                    % (
                        "".join(
                            "<td>%s</td>" % _escape(value)
                            for value in (
                                variant,
                                build,
                                algorithm,
                                case,
                                number_format.count(count),
                            )
                        ),
                        "".join(
                            "<td>%s</td>" % _escape(outcomes.get(run["id"], "")) for run in runs
                        ),
                    )
                )
            body.append("</table>")
    writer.page("safety.html", "kurabe history: safety tables", body)


def _calibrations_page(writer: _Writer, history: History) -> None:
    hosts = {machine["id"]: machine["host"] for machine in history.machines()}
    body = [
        '<nav><a href="index.html">index</a></nav>',
        "<h1>Calibrations</h1>",
        "<p>Each machine's latest A/A run: how often its settings mark a cell with "
        "nothing changed, and per cell the smallest change they find four times in "
        "five, the floor of the cell's change points on that machine.</p>",
    ]
    calibrations = history.latest_calibrations()
    if not calibrations:
        body.append("<p>The history holds no calibrations.</p>")
    for found in calibrations:
        body.append(
            "<h2>%s, %s</h2>"
            % (_escape(hosts.get(found["machine_id"], "?")), _escape(found["started"]))
        )
        body.append(
            "<p>%s</p>"
            % _escape(
                "%d runs a side, %s, alpha %g, threshold %s: %d of %d cells marked"
                % (
                    found["runs_per_side"],
                    found["rule"],
                    found["alpha"],
                    _percent(found["threshold"]),
                    found["marked"],
                    found["judged"],
                )
            )
        )
        body.append(
            "<table><tr><th>program</th><th>algorithm</th><th>count</th>"
            "<th>marked</th><th>smallest change found</th></tr>"
        )
        for cell in found["cells"]:
            change = cell["minimum_detectable_change"]
            body.append(
                '<tr><td>%s</td><td>%s</td><td class="number">%s</td><td>%s</td>'
                '<td class="number">%s</td></tr>'
                % (
                    _escape(cell["program"]),
                    _escape(cell["algorithm"]),
                    number_format.count(cell["element_count"]),
                    "yes" if cell["marked"] else "",
                    "" if change is None else _percent(change),
                )
            )
        body.append("</table>")
    writer.page("calibrations.html", "kurabe history: calibrations", body)


def _known(folder: str) -> dict[str, list[dict[str, Any]]]:
    try:
        with open(os.path.join(folder, KNOWN), encoding="utf-8") as source:
            found = json.load(source)
        return found if isinstance(found, dict) else {}
    except (OSError, ValueError):
        return {}


def publish(history: History, folder: str, shown: str) -> Published:
    """Writes the site of the history (shown as the address it is known by)
    into folder, each file only where it changed."""
    if not os.path.exists(CHART_JS):
        raise SiteError(
            "the charts need Chart.js: install Debian's %s (scripts/setup does)" % CHART_JS_PACKAGE
        )
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        raise SiteError("cannot create %s: %s" % (folder, error.strerror)) from None
    found = history_series.find(history, known=_known(folder))
    writer = _Writer(folder)
    writer.published.found = found
    with open(CHART_JS, "rb") as source:
        writer.write(os.path.join(ASSETS, "chart.min.js"), source.read())
    with open(SCRIPT, "rb") as source:
        writer.write(os.path.join(ASSETS, "site.js"), source.read())
    writer.write(os.path.join(ASSETS, "site.css"), STYLE.lstrip().encode("utf-8"))
    runs = {}
    for number, (run_id, run) in enumerate(found.runs.items()):
        revision = found.revisions.get(run_id)
        runs[run_id] = {
            "id": run_id,
            "started": run["started"],
            "order": number,
            "time": _epoch_ms(run["started_utc"]),
            "commit": revision.label if revision is not None else "",
        }
    units = _units(found)
    for unit, every in units.items():
        _unit_page(writer, unit, every, found, runs)
    _safety_page(writer, history, found)
    _calibrations_page(writer, history)
    pages = [
        '<li><a href="%s">%s</a> <small>%d cells</small></li>'
        % (
            unit_page(unit),
            _escape(runfolder.unit_title(unit)),
            len(
                {
                    (entry.key.pattern, entry.key.algorithm_id, entry.key.count, entry.key.threads)
                    for entry in every
                }
            ),
        )
        for unit, every in units.items()
    ]
    machines = len({run["machine_id"] for run in found.runs.values()})
    body = [
        "<h1>kurabe history</h1>",
        "<p>%s: %d runs on %d machine%s.</p>"
        % (_escape(shown), len(found.runs), machines, "" if machines == 1 else "s"),
        '<nav><a href="safety.html">safety tables</a>'
        '<a href="calibrations.html">calibrations</a></nav>',
    ]
    body += _machines(history) + _latest(found) + _change_rows(found)
    body += ["<h2>Programs and lab matrices</h2>", "<ul>%s</ul>" % "".join(pages)]
    writer.page("index.html", "kurabe history", body)
    writer.write(KNOWN, json.dumps(found.known, sort_keys=True).encode("utf-8"))
    return writer.published
