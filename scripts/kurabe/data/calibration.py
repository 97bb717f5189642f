"""An A/A experiment: one run of the same programs whose odd runs are one
side and even runs the other, so that the two sides are interleaved, A B A
B, in one sitting. Compared as two runs are compared, the share of cells
marked is the false-alarm rate of the settings; the spread of each cell
gives the smallest change they would find four times in five. Run with
several code layouts, each cell also says how much layout alone moves its
time: the prior that A/B runs of the machine take into their judgement."""

import copy
import math
import os
from dataclasses import dataclass
from typing import Any, Optional, Sequence

from . import comparison, history_address, history_postgres, history_store, paired
from . import results as results_module
from . import stats

# The stats module has already said how to install SciPy when it is missing.
import numpy

CALIBRATION_TXT = "calibration.txt"
CALIBRATION_JSON = "calibration.json"


def split(
    cells: Sequence[results_module.Cell],
) -> tuple[list[results_module.Cell], list[results_module.Cell]]:
    """Each cell as two: its odd runs, and its even runs."""
    sides: tuple[list[results_module.Cell], list[results_module.Cell]] = ([], [])
    for cell in cells:
        for parity, side in enumerate(sides):
            half = copy.copy(cell)
            half.runs = [entry for entry in cell.runs if entry[0] % 2 != parity]
            side.append(half)
    return sides


@dataclass
class Calibration:
    comparisons: list[comparison.Comparison]
    rule: str
    alpha: float
    threshold: float
    fdr: Optional[float]
    layouts: int = 1

    @property
    def judged(self) -> list[comparison.Comparison]:
        return [entry for entry in self.comparisons if entry.judged]

    @property
    def marked(self) -> list[comparison.Comparison]:
        return [entry for entry in self.judged if entry.marked]

    def detectable(self, entry: comparison.Comparison) -> Optional[float]:
        """The smallest change the settings find four times in five: what
        the spread allows, and never below the threshold a mark needs."""
        change = stats.minimum_detectable_change(entry.old.measured, entry.new.measured, self.alpha)
        return None if change is None else max(change, self.threshold)

    def layout_variance(self, entry: comparison.Comparison) -> Optional[float]:
        """What the code layouts add to the variance of the cell's log time
        (paired.layout_variance over the runs of both halves, by layout);
        None where it ran in one layout."""
        if self.layouts < 2:
            return None
        logs, layouts = [], []
        for cell in entry.old_layouts + entry.new_layouts:
            for _, value in cell.runs:
                if value and value > 0:
                    logs.append(math.log(value))
                    layouts.append(cell.layout)
        variance, groups = paired.layout_variance(
            numpy.array(logs), numpy.array(layouts, dtype=object)
        )
        return variance if groups >= 2 else None


def calibrate(
    cells: Sequence[results_module.Cell],
    alpha: float,
    threshold: float,
    fdr: Optional[float],
    layouts: int = 1,
) -> Calibration:
    """With layouts, each cell has a cell per code layout, which both sides
    take together: the comparison's layout rule is part of the settings."""
    first, second = split(cells)
    comparisons = comparison.compare(first, second, alpha, threshold)
    if fdr is not None:
        comparison.control_fdr(comparisons, fdr, threshold)
    rule = "per-cell Mann-Whitney U" if fdr is None else "Benjamini-Hochberg"
    if layouts > 1:
        rule += " beyond the spread of %d code layouts" % layouts
    return Calibration(comparisons, rule, alpha, threshold, fdr, layouts)


def as_json(result: Calibration, runs: int) -> dict[str, Any]:
    return {
        "runs_per_side": runs,
        "rule": result.rule,
        "alpha": result.alpha,
        "threshold": result.threshold,
        "fdr": result.fdr,
        "power": stats.POWER,
        "layouts": result.layouts,
        "judged": len(result.judged),
        "marked": len(result.marked),
        "false_alarm_rate": len(result.marked) / len(result.judged) if result.judged else None,
        "cells": [
            {
                "program": entry.program,
                "algorithm": entry.algorithm,
                "algorithm_id": entry.sample.algorithm_id,
                "count": entry.count,
                "marked": entry.marked,
                "p_value": entry.p_value,
                "minimum_detectable_change": result.detectable(entry),
                "layout_variance": result.layout_variance(entry),
            }
            for entry in result.judged
        ],
    }


def record(folder: str, address: str, result: dict[str, Any]) -> str:
    """Adds the calibration of the A/A run in a results folder to the
    history, with its result as as_json() gives it; the line that says
    so."""
    run = history_store.read_run(folder)
    with history_postgres.open_history(address) as history:
        with history.writing():
            number, added = history.add_calibration(run, result)
    return "History: calibration %d %s %s" % (
        number,
        "added to" if added else "was already in",
        history_address.shown(address),
    )


def of_machine(address: str, machine: dict[str, str]) -> Optional[dict[str, Any]]:
    """The latest calibration the history holds of a machine, named by the
    identity a run's context gives it; None without a history or one.
    Raises HistoryError for a history that cannot be read."""
    if not history_address.is_server(address) and not os.path.isfile(address):
        return None
    with history_postgres.open_history(address, create=False) as history:
        return history.latest_calibration(machine)


def summary_line(found: dict[str, Any]) -> str:
    """What a calibration of the machine says, in one line."""
    judged, marked = found["judged"], found["marked"]
    rate = "%.1f%%" % (100.0 * marked / judged) if judged else "none judged"
    spread = stats.summarise(
        [
            cell["minimum_detectable_change"]
            for cell in found["cells"]
            if cell["minimum_detectable_change"] is not None
        ]
    )
    smallest = (
        "; smallest change found four times in five: median %.1f%% over the cells "
        "(%.1f%% to %.1f%%)" % (100 * spread.median, 100 * spread.low, 100 * spread.high)
        if spread
        else ""
    )
    layouts = layout_line(
        found.get("layouts") or 1, [cell.get("layout_variance") for cell in found["cells"]]
    )
    if layouts:
        smallest += "; " + layouts
    return (
        "A/A calibration of this machine on %s: %d of %d cells marked (%s) with %d runs "
        "a side, %s%s, medians %g%% or more apart%s"
        % (
            found["started"],
            marked,
            judged,
            rate,
            found["runs_per_side"],
            found["rule"],
            " at false-discovery rate %g" % found["fdr"]
            if found["fdr"] is not None
            else " p < %g" % found["alpha"],
            found["threshold"] * 100,
            smallest,
        )
    )


def layout_line(layouts: int, variances: Sequence[Optional[float]]) -> str:
    """What layout alone moves the cells' times by, in words; empty for a
    calibration of one layout."""
    spread = stats.summarise([math.sqrt(value) for value in variances if value is not None])
    if layouts < 2 or spread is None:
        return ""
    return (
        "code layout alone moves a cell's time by %.1f%% (standard deviation, median over "
        "the cells; %.1f%% to %.1f%%) in %d layouts"
        % (100 * spread.median, 100 * spread.low, 100 * spread.high, layouts)
    )


def layout_priors(
    found: Optional[dict[str, Any]]
) -> dict[tuple[str, str, int], paired.LayoutPrior]:
    """Per cell (comparison.prior_key) what code layout adds to the
    log-ratio of an A/B run's pair, from a calibration that measured it:
    twice what it adds to one build's log time, as when a change moves
    all of the code and the two sides' layouts are drawn independently, so
    that the prior errs large; its degrees of freedom, the calibration's
    layouts less one. Empty for a calibration of one layout."""
    layouts = (found or {}).get("layouts") or 1
    if layouts < 2:
        return {}
    return {
        (cell["program"], cell["algorithm_id"], cell.get("count", cell.get("element_count"))): (
            paired.LayoutPrior(2.0 * cell["layout_variance"], layouts - 1)
        )
        for cell in found["cells"]
        if cell.get("layout_variance") is not None
    }
