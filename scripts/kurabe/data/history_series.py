"""Every cell of the history as a series over the runs, one per machine and
toolchain (the compiler and library that built the cell's variant), and
the change points of each (changepoints.py). A cell's floor, the smallest
step reported, is what the machine's latest calibration says one run of
it can tell from another; without a calibration, changepoints.MIN_STEP.

Finding change points costs permutations; a series that is as it was
gets its change points from what the last search found (a dictionary by
the series' content that the caller keeps)."""

import hashlib
import json
from dataclasses import asdict, dataclass, field
from typing import Any, Optional

from . import changepoints, number_format
from .history_store import History, toolchain
from .revision import Revision


@dataclass(frozen=True, order=True)
class SeriesKey:
    machine_id: int
    toolchain: str
    program: str
    element_type: str
    element_size: int
    pattern: str
    algorithm_id: str
    count: int
    threads: int

    @property
    def name(self) -> str:
        return json.dumps(asdict(self), sort_keys=True, ensure_ascii=False)

    @property
    def unit(self) -> tuple[str, str, int]:
        return (self.program, self.element_type, self.element_size)


@dataclass(frozen=True)
class Point:
    run_id: int
    median: float
    q1: Optional[float]
    q3: Optional[float]
    runs: int


@dataclass
class Series:
    key: SeriesKey
    algorithm: str  # the label, as the latest run has it
    variant: str
    host: str
    points: list[Point] = field(default_factory=list)

    @property
    def medians(self) -> list[float]:
        return [point.median for point in self.points]

    @property
    def title(self) -> str:
        """ "kurabe-lab-a: double, random input, std::sort, 1,000 elements"."""
        key = self.key
        return "%s: %s%s, %s, %s elements%s" % (
            key.program,
            key.element_type,
            ", %s input" % key.pattern if key.pattern else "",
            self.algorithm,
            number_format.count(key.count),
            ", %d threads" % key.threads if key.threads > 1 else "",
        )


@dataclass(frozen=True)
class Change:
    """A change point of a series, between two of its runs."""

    series: Series
    point: changepoints.ChangePoint
    floor: float

    @property
    def before(self) -> Point:
        return self.series.points[self.point.index - 1]

    @property
    def after(self) -> Point:
        return self.series.points[self.point.index]


@dataclass
class Found:
    runs: dict[int, dict[str, Any]]
    revisions: dict[int, Revision]
    series: list[Series]
    changes: list[Change]  # newest first
    # What the search found of each series, by its content, for the next one.
    known: dict[str, list[dict[str, Any]]]

    def changes_of(self, key: SeriesKey) -> list[Change]:
        return [change for change in self.changes if change.series.key == key]


def collect(history: History) -> tuple[dict[int, dict[str, Any]], list[Series]]:
    """The runs by id, and every series with a point per run that measured
    its cell."""
    runs = history.series_runs()
    made: dict[SeriesKey, Series] = {}
    toolchains: dict[tuple[int, str], str] = {}
    for (
        run_id,
        program,
        variant,
        element_type,
        element_size,
        algorithm,
        algorithm_id,
        pattern,
        count,
        threads,
        median,
        q1,
        q3,
        measured,
    ) in history.series_cells():
        run = runs[run_id]
        if median is None or median <= 0:
            continue
        if (run_id, variant) not in toolchains:
            toolchains[(run_id, variant)] = toolchain(run["context"], variant)
        key = SeriesKey(
            run["machine_id"],
            toolchains[(run_id, variant)],
            program,
            element_type,
            element_size,
            pattern,
            algorithm_id or algorithm,
            count,
            threads,
        )
        series = made.get(key)
        if series is None:
            series = made[key] = Series(key, algorithm, variant, run["host"])
        series.algorithm = algorithm
        series.points.append(Point(run_id, median, q1, q3, measured))
    return runs, [made[key] for key in sorted(made)]


def _content(series: Series, floor: float, alpha: float) -> str:
    digest = hashlib.sha256(
        json.dumps(
            [
                series.key.name,
                floor,
                alpha,
                changepoints.PERMUTATIONS,
                changepoints.WINDOW,
                [(point.run_id, point.median) for point in series.points],
            ]
        ).encode("utf-8")
    )
    return digest.hexdigest()


def find(
    history: History,
    alpha: float = changepoints.ALPHA,
    known: Optional[dict[str, list[dict[str, Any]]]] = None,
) -> Found:
    """Every series' change points, newest first; known holds what an
    earlier search found, by the series' content."""
    known = known or {}
    runs, every = collect(history)
    floors = history.calibrated_changes()
    kept: dict[str, list[dict[str, Any]]] = {}
    changes = []
    for series in every:
        floor = floors.get(series.key.machine_id, {}).get(
            (series.key.program, series.key.algorithm_id, series.key.count), changepoints.MIN_STEP
        )
        content = _content(series, floor, alpha)
        if content in known:
            points = [changepoints.ChangePoint(**entry) for entry in known[content]]
        else:
            points = changepoints.change_points(
                series.medians, floor, alpha, changepoints.seed_of(series.key.name)
            )
        kept[content] = [asdict(point) for point in points]
        changes += [Change(series, point, floor) for point in points]
    changes.sort(
        key=lambda change: (
            runs[change.after.run_id]["started_utc"],
            change.after.run_id,
            change.series.key,
        ),
        reverse=True,
    )
    return Found(runs, history.revisions(), every, changes, kept)
