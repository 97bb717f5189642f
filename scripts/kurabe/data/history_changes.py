"""What changed in a run of the history against the previous comparable
run of each of its programs (or lab matrices): the same machine, the same
kind of run, the same program and element type, judged cell by cell as
scripts/compare judges two folders."""

from collections import OrderedDict
from dataclasses import dataclass, field
from typing import Any, Optional

from . import comparison, history_address, history_postgres, runfolder, stats
from .history_store import History, read_run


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


def unit_changes(history: History, run_id: int, alpha: float = stats.DEFAULT_ALPHA,
                 threshold: float = stats.DEFAULT_THRESHOLD) -> list[UnitChanges]:
    """Per unit of the run, the cells that changed against the previous
    comparable run, judged as scripts/compare judges them."""
    found = []
    for unit in history.units(run_id):
        new = history.cells(run_id, unit)
        variant = new[0].variant if new else ""
        previous_id = history.previous_comparable(run_id, unit, variant)
        entry = UnitChanges(unit, variant,
                            history.run(previous_id) if previous_id is not None else None)
        if previous_id is not None:
            old = history.cells(previous_id, unit)
            # Pattern by pattern, so that a lab unit's changes are listed in
            # the order of its tables.
            for pattern in OrderedDict.fromkeys(cell.pattern for cell in new + old):
                entry.comparisons += comparison.compare(
                    [cell for cell in old if cell.pattern == pattern],
                    [cell for cell in new if cell.pattern == pattern], alpha, threshold)
            entry.notes = comparison.judgement_notes(
                [("previous run", old), ("this run", new)], entry.comparisons)
        found.append(entry)
    return found


@dataclass
class Recorded:
    path: str
    run_id: int
    added: bool
    changes: list[UnitChanges]

    def lines(self) -> list[str]:
        """What the end of a run says about it."""
        said = ["History: run %d %s %s" % (self.run_id, "added to" if self.added
                                           else "was already in", self.path)]
        for entry in self.changes:
            if entry.previous is None:
                continue
            said.append("  %s: against run %d: %s" % (entry.title, entry.previous["id"],
                                                       count_sentence(entry)))
        return said


def count_sentence(entry: UnitChanges) -> str:
    """"4 of 42 cells changed (1 faster, 3 slower)"."""
    compared = [item for item in entry.comparisons if item.ratio is not None]
    marked = entry.marked
    slower = sum(1 for item in marked if item.marked == "slower")
    text = "%d of %d cells changed (%d faster, %d slower)" % (
        len(marked), len(compared), len(marked) - slower, slower)
    if not any(item.judged for item in entry.comparisons):
        text += "; not judged, too few runs"
    return text


def record(folder: str, db_path: str, alpha: float = stats.DEFAULT_ALPHA,
           threshold: float = stats.DEFAULT_THRESHOLD) -> Recorded:
    """Adds the run in a results folder to the history (nothing when it is
    there already) and says what changed against the previous comparable
    run of each of its programs or lab matrices. The run is added in one
    transaction of its own, before the changes are read."""
    run = read_run(folder)
    with history_postgres.open_history(db_path) as history:
        with history.writing():
            run_id, added = history.add(run)
        changes = unit_changes(history, run_id, alpha, threshold)
    return Recorded(history_address.shown(db_path), run_id, added, changes)


def changes_of_folder(folder: str, db_path: str, alpha: float = stats.DEFAULT_ALPHA,
                      threshold: float = stats.DEFAULT_THRESHOLD) \
        -> Optional[tuple[int, list[UnitChanges]]]:
    """The run of a folder as the history knows it, and its changes; None
    when the history does not hold it."""
    run = read_run(folder)
    with history_postgres.open_history(db_path, create=False) as history:
        run_id = history.run_id(run.run_key)
        if run_id is None:
            return None
        return run_id, unit_changes(history, run_id, alpha, threshold)
