"""The end of every run, whatever kind made it: the run is added to the
history, and its page written, from what its results folder holds. A kind
of run plugs in by naming, in PAGES, what writes its page; the history
takes every kind the one reader of a results folder reads.

Publishing only reads the folder: a failure here costs the page or the
history entry, never the run, and is said."""

from dataclasses import dataclass, field
from typing import Callable, Optional

from ..data import history_address, history_changes, history_store, safety
from ..data import results as results_module
from ..present import htmlreport, safetyreport

# What writes report.html in a folder of each kind: (folder, the history
# that now holds the run or None, the history to read calibrations from or
# None) -> the page's path.
PageWriter = Callable[[str, Optional[str], Optional[str]], str]
PAGES: dict[str, PageWriter] = {
    results_module.BENCH: htmlreport.write,
    results_module.LAB: htmlreport.write,
    safety.KIND: lambda folder, recorded, calibrations: safetyreport.write(folder),
}


@dataclass
class Published:
    lines: list[str] = field(default_factory=list)  # what the end of the run says
    errors: list[str] = field(default_factory=list)
    history_unavailable: bool = False
    interrupted: bool = False


def publish(folder: str, kind: str, history: Optional[str]) -> Published:
    """Adds the run in folder to history (where one is given) and writes
    its page, also after an interruption of the run."""
    done = Published()
    recorded = None
    try:
        if history:
            try:
                recorded = history_changes.record(folder, history)
                done.lines.extend(recorded.lines())
            except Exception as error:  # the run is kept, whatever failed
                done.history_unavailable = isinstance(error, history_store.HistoryUnavailable)
                done.errors.append(
                    "history error: %s not added to %s: %s"
                    % (folder, history_address.shown(history), error)
                )
        try:
            done.lines.append(
                "Report: %s" % PAGES[kind](folder, history if recorded else None, history)
            )
        except Exception as error:  # likewise
            done.errors.append("report error: report.html not written: %s" % error)
    except KeyboardInterrupt:
        done.interrupted = True
        done.errors.append("interrupted while writing the report and the history")
    return done
