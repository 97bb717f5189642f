"""The power of --detect on this machine, measured rather than modelled:
A/B runs of the working tree against itself with a slowdown of known size
planted in one algorithm (scripts/calibrate --plant), and one without (an
A/A run). Per planted size: the share of that algorithm's cells and
families the run found slower, the false alarms among the other cells, and
the minutes it took."""

import os
from dataclasses import asdict, dataclass
from typing import Any, Optional, Sequence

from . import history_address, history_postgres, history_store, paired

POWER_TXT = "power.txt"
POWER_JSON = "power.json"
# Cells this large and up: where a slowdown of a sort's own time is not
# lost in the fixed cost of timing a call.
LARGE_COUNT = 1000


@dataclass
class Row:
    planted: Optional[float]  # the slowdown as a fraction; None for the A/A run
    folder: str
    rounds: int
    minutes: float
    stopped: str
    planted_cells: int  # the planted algorithm's cells
    found_cells: int  # of them, those found slower
    planted_large: int  # of them, of LARGE_COUNT elements or more
    found_large: int
    planted_families: int
    found_families: int
    other_cells: int  # every other cell
    other_marked: int  # of them, those marked slower or faster
    other_unchanged: int


def row(
    planted: Optional[float],
    algorithm: Optional[str],
    folder: str,
    minutes: float,
    compared: dict[str, Any],
    detected: dict[str, Any],
) -> Row:
    """The counts of one run from its comparison.json and detection.json."""
    cells = [entry for entry in compared["cells"] if entry.get("verdict")]
    mine = [entry for entry in cells if entry["algorithm_id"] == algorithm]
    others = [entry for entry in cells if entry["algorithm_id"] != algorithm]
    large = [entry for entry in mine if entry["count"] >= LARGE_COUNT]
    families = [family for family in compared["families"] if family["algorithm_id"] == algorithm]

    def slower(entries: Sequence[dict[str, Any]]) -> int:
        return sum(1 for entry in entries if entry["verdict"] == paired.SLOWER)

    return Row(
        planted,
        folder,
        detected["rounds"],
        minutes,
        detected["stopped"],
        len(mine),
        slower(mine),
        len(large),
        slower(large),
        len(families),
        slower(families),
        len(others),
        sum(1 for entry in others if entry["verdict"] in (paired.SLOWER, paired.FASTER)),
        sum(1 for entry in others if entry["verdict"] == paired.UNCHANGED),
    )


def _share(part: int, whole: int) -> str:
    return "%d of %d (%.0f%%)" % (part, whole, 100.0 * part / whole) if whole else "none"


def lines(algorithm: Optional[str], margin: float, rows: Sequence[Row]) -> list[str]:
    out = [
        "Power of --detect %g%% on this machine%s:"
        % (margin * 100, ", a slowdown planted in %s" % algorithm if algorithm else "")
    ]
    for entry in rows:
        what = (
            "planted %g%%" % (entry.planted * 100)
            if entry.planted is not None
            else "nothing planted (A/A)"
        )
        out.append(
            "%s: %d rounds, %.1f minutes (stopped: %s)"
            % (what, entry.rounds, entry.minutes, entry.stopped)
        )
        if entry.planted is not None:
            out.append(
                "  %s cells found slower: %s; of %s elements or more: %s; families: %s"
                % (
                    algorithm,
                    _share(entry.found_cells, entry.planted_cells),
                    "{:,}".format(LARGE_COUNT),
                    _share(entry.found_large, entry.planted_large),
                    _share(entry.found_families, entry.planted_families),
                )
            )
        out.append(
            "  other cells marked (false alarms): %s; unchanged: %s"
            % (
                _share(entry.other_marked, entry.other_cells),
                _share(entry.other_unchanged, entry.other_cells),
            )
        )
        out.append("  %s" % entry.folder)
    return out


def as_json(algorithm: Optional[str], margin: float, rows: Sequence[Row]) -> dict[str, Any]:
    return {
        "algorithm": algorithm,
        "margin": margin,
        "large_count": LARGE_COUNT,
        "runs": [asdict(entry) for entry in rows],
    }


def record(folder: str, address: str, result: dict[str, Any]) -> str:
    """Adds a power curve to the history, known by the first of its runs'
    results folder, with its result as as_json() gives it; the line that
    says so."""
    run = history_store.read_run(folder)
    with history_postgres.open_history(address) as history:
        with history.writing():
            number, added = history.add_power(run, result)
    return "History: power curve %d %s %s" % (
        number,
        "added to" if added else "was already in",
        history_address.shown(address),
    )


def of_machine(address: str, machine: dict[str, str]) -> Optional[dict[str, Any]]:
    """The latest power curve the history holds of a machine; None without
    a history or one. Raises HistoryError for a history that cannot be
    read."""
    if not history_address.is_server(address) and not os.path.isfile(address):
        return None
    with history_postgres.open_history(address, create=False) as history:
        return history.latest_power(machine)


def html_rows(found: dict[str, Any]) -> list[tuple[str, ...]]:
    """A power curve as the rows of a table: what was planted, rounds,
    minutes, the shares found, the false alarms and the unchanged cells
    elsewhere."""
    rows = []
    for point in found["runs"]:
        rows.append(
            (
                "%g%%" % (point["planted"] * 100)
                if point["planted"] is not None
                else "nothing (A/A)",
                str(point["rounds"]),
                "%.1f" % point["minutes"],
                _share(point["found_cells"], point["planted_cells"]),
                _share(point["found_large"], point["planted_large"]),
                _share(point["found_families"], point["planted_families"]),
                _share(point["other_marked"], point["other_cells"]),
                _share(point["other_unchanged"], point["other_cells"]),
            )
        )
    return rows


HTML_HEADER = (
    "planted",
    "rounds",
    "minutes",
    "cells found",
    "cells of %s elements or more found" % "{:,}".format(LARGE_COUNT),
    "families found",
    "false alarms elsewhere",
    "unchanged elsewhere",
)
