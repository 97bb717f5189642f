"""What changed in a run of the history against the previous comparable
run of each of its programs (or lab matrices): the same machine, the same
kind of run, the same program and element type, judged cell by cell as
scripts/compare judges two folders; and of a comparator safety table, the
cases whose outcome changed since the previous one on the machine."""

from collections import OrderedDict
from dataclasses import dataclass, field
from typing import Any, Optional

from . import (
    comparison,
    history_address,
    history_postgres,
    number_format,
    runfolder,
    safety,
    safety_verdicts,
    stats,
)
from .history_store import History, read_run, toolchain


@dataclass
class UnitChanges:
    """One program (or lab matrix) of a run against its previous comparable
    run."""

    unit: runfolder.Unit
    variant: str
    previous: Optional[dict[str, Any]]  # the earlier run, None when there is none
    comparisons: list[comparison.Comparison] = field(default_factory=list)
    notes: list[str] = field(default_factory=list)

    @property
    def title(self) -> str:
        return runfolder.unit_title(self.unit, self.variant)

    @property
    def marked(self) -> list[comparison.Comparison]:
        return [entry for entry in self.comparisons if entry.marked]


def unit_changes(
    history: History,
    run_id: int,
    alpha: float = stats.DEFAULT_ALPHA,
    threshold: float = stats.DEFAULT_THRESHOLD,
) -> list[UnitChanges]:
    """Per unit of the run, the cells that changed against the previous
    comparable run, judged as scripts/compare judges them."""
    found = []
    for unit in history.units(run_id):
        new = history.cells(run_id, unit)
        variant = new[0].variant if new else ""
        previous_id = history.previous_comparable(run_id, unit, variant)
        entry = UnitChanges(
            unit, variant, history.run(previous_id) if previous_id is not None else None
        )
        if previous_id is not None:
            old = history.cells(previous_id, unit)
            # Pattern by pattern, so that a lab unit's changes are listed in
            # the order of its tables.
            for pattern in OrderedDict.fromkeys(cell.pattern for cell in new + old):
                entry.comparisons += comparison.compare(
                    [cell for cell in old if cell.pattern == pattern],
                    [cell for cell in new if cell.pattern == pattern],
                    alpha,
                    threshold,
                )
            entry.notes = comparison.judgement_notes(
                [("previous run", old), ("this run", new)], entry.comparisons
            )
        found.append(entry)
    return found


@dataclass
class SafetyChanges:
    """A safety run's outcomes against the previous safety run on the same
    machine, case by case, each case's outcomes over its seeds taken
    together: only cases whose variant was built by the same compiler and
    library in both are set side by side."""

    previous: Optional[dict[str, Any]]  # the earlier run, None when there is none
    compared: int = 0
    # (the case's outcomes now, what they were in the previous run)
    changed: list[tuple[safety_verdicts.CaseRate, str]] = field(default_factory=list)
    other_toolchains: list[str] = field(default_factory=list)  # variants not compared

    def sentence(self) -> str:
        text = "%d of %d outcomes changed" % (len(self.changed), self.compared)
        if self.other_toolchains:
            text += "; variant%s %s not compared, built by another compiler or library" % (
                "" if len(self.other_toolchains) == 1 else "s",
                ", ".join(self.other_toolchains),
            )
        return text


def safety_changes(history: History, run_id: int) -> SafetyChanges:
    previous_id = history.previous_safety_run(run_id)
    if previous_id is None:
        return SafetyChanges(None)
    found = SafetyChanges(history.run(previous_id))
    context, previous_context = history.context(run_id), history.context(previous_id)
    new = safety_verdicts.case_rates(history.outcomes(run_id))
    old = safety_verdicts.case_rates(history.outcomes(previous_id))
    for variant in OrderedDict.fromkeys(key[0] for key in new):
        if toolchain(context, variant) != toolchain(previous_context, variant):
            found.other_toolchains.append(variant)
    for key, rate in new.items():
        before = old.get(key)
        if before is None or key[0] in found.other_toolchains:
            continue
        found.compared += 1
        if before.text() != rate.text():
            found.changed.append((rate, before.text()))
    return found


def safety_lines(history: History, run_id: int, changes: SafetyChanges) -> list[str]:
    """What scripts/history changes says of a safety run."""
    run = history.run(run_id)
    lines = [
        "run %d (%s, %s, machine %s, %s)"
        % (run["id"], run["started"], run["kind"], run["host"], run["status"])
    ]
    if changes.previous is None:
        return lines + ["no earlier safety run on this machine"]
    lines.append(
        "against run %d (started %s): %s"
        % (changes.previous["id"], changes.previous["started"], changes.sentence())
    )
    lines += [
        "  variant %s %s, %s, %s, %s elements: %s -> %s"
        % (
            rate.key[0],
            rate.key[1],
            rate.key[2],
            rate.key[3],
            number_format.count(rate.key[4]),
            before,
            rate.text(),
        )
        for rate, before in changes.changed
    ]
    return lines


@dataclass
class Recorded:
    path: str
    run_id: int
    added: bool
    changes: list[UnitChanges]
    safety: Optional[SafetyChanges] = None

    def lines(self) -> list[str]:
        """What the end of a run says about it."""
        said = [
            "History: run %d %s %s"
            % (self.run_id, "added to" if self.added else "was already in", self.path)
        ]
        if self.safety is not None and self.safety.previous is not None:
            said.append(
                "  against run %d: %s" % (self.safety.previous["id"], self.safety.sentence())
            )
        for entry in self.changes:
            if entry.previous is None:
                continue
            said.append(
                "  %s: against run %d: %s"
                % (entry.title, entry.previous["id"], count_sentence(entry))
            )
        return said


def count_sentence(entry: UnitChanges) -> str:
    """ "4 of 42 cells changed (1 faster, 3 slower)"."""
    compared = [item for item in entry.comparisons if item.ratio is not None]
    marked = entry.marked
    slower = sum(1 for item in marked if item.marked == "slower")
    text = "%d of %d cells changed (%d faster, %d slower)" % (
        len(marked),
        len(compared),
        len(marked) - slower,
        slower,
    )
    if not any(item.judged for item in entry.comparisons):
        text += "; not judged, too few runs"
    return text


def record(
    folder: str,
    db_path: str,
    alpha: float = stats.DEFAULT_ALPHA,
    threshold: float = stats.DEFAULT_THRESHOLD,
) -> Recorded:
    """Adds the run in a results folder to the history (nothing when it is
    there already) and says what changed against the previous comparable
    run of each of its programs or lab matrices. The run is added in one
    transaction of its own, before the changes are read."""
    run = read_run(folder)
    with history_postgres.open_history(db_path) as history:
        with history.writing():
            run_id, added = history.add(run)
        changes = unit_changes(history, run_id, alpha, threshold)
        outcomes = safety_changes(history, run_id) if run.kind == safety.KIND else None
    return Recorded(history_address.shown(db_path), run_id, added, changes, outcomes)


def changes_of_folder(
    folder: str,
    db_path: str,
    alpha: float = stats.DEFAULT_ALPHA,
    threshold: float = stats.DEFAULT_THRESHOLD,
) -> Optional[tuple[int, list[UnitChanges]]]:
    """The run of a folder as the history knows it, and its changes; None
    when the history does not hold it."""
    run = read_run(folder)
    with history_postgres.open_history(db_path, create=False) as history:
        run_id = history.run_id(run.run_key)
        if run_id is None:
            return None
        return run_id, unit_changes(history, run_id, alpha, threshold)
