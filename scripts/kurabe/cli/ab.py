"""scripts/bench --against REV and scripts/lab --against REV: an A/B run.
The revision is built in a worktree of its own (run/against.py), and one
run runs both sides' programs in pairs, each round the two sides of a
program one after the other, the pairs and each pair's order shuffled by a
recorded seed, so that the machine's drift and its bursts fall on both;
with --layouts N, each side is built N times with its code at other
addresses, and every build runs in the same rounds (data/sides.py). The
cells are judged by their pairs (data/paired.py); with --detect, round
after round until decided (data/detection.py). The other side's
programs run as PROGRAM@COMMIT; the results folder holds every cell under
its program's own name with its side ("against" or "working"), each side
as a results.csv of its own (against/ and working/), and the comparison of
the two as compare prints it (comparison.txt) and writes it
(comparison.json)."""

import contextlib
import dataclasses
import io
import json
import os
import random
import shutil
import sys
from typing import Any, Callable, Optional, Sequence

from ..data import calibration, detection, history_store
from ..data import results as results_module
from ..data import runfolder, runinfo, sides, variants
from ..run import against, pipeline
from . import arguments, compare

COMPARISON_TXT = "comparison.txt"
COMPARISON_JSON = "comparison.json"
# With --detect: the plan, its looks and why the run stopped.
DETECTION_JSON = "detection.json"


def build_sides(
    revision: str,
    commit: str,
    targets: dict[str, list[str]],
    here: str,
    layout_flags: Sequence[str] = ("",),
) -> dict[tuple[str, int], str]:
    """The folder of the programs of each (commit, layout) of the run, the
    commit empty for the working tree, whose normal build is here; builds
    what is missing, each further layout with its flags. AgainstError when
    one does not build."""
    bins = {("", 0): here, (commit, 0): against.build(revision, commit, targets)}
    for layout, flags in enumerate(layout_flags):
        if not layout:
            continue
        for side_commit, source, what in (
            ("", variants.REPO_ROOT, "the working tree"),
            (commit, against.source_of(commit), "commit %s" % commit[: sides.SHORT]),
        ):
            sys.stderr.write("building layout %d of %s (%s)\n" % (layout, what, flags))
            bins[(side_commit, layout)] = against.build_layout(
                what, source, side_commit, flags, targets
            )
    return bins


def calibration_for(history: Optional[str]) -> Optional[dict[str, Any]]:
    """The latest calibration the history holds of this machine; None
    without one, or a history that cannot be read (the plan then does
    without)."""
    entries = dict(runinfo.machine_entries())
    machine = {key: entries[key] for key in history_store.IDENTITY}
    if not history:
        return None
    try:
        return calibration.of_machine(history, machine)
    except history_store.HistoryError:
        return None


def run_against(
    prog: str,
    plan: pipeline.Plan,
    source: Callable[[pipeline.Plan], pipeline.Source],
    revision: str,
    fail_on_slower: bool,
    targets: dict[str, list[str]],
    layouts: Optional[int] = None,
    threshold: Optional[float] = None,
    fdr: Optional[float] = None,
    detect: Optional[float] = None,
    duet: bool = False,
) -> int:
    """The A/B run of a plan made for the working tree alone: the revision's
    targets (per preset) built, and with layouts those of both sides in
    each further layout, then the plan's programs of every side and layout
    run in pairs; with detect, round after round until the plan of a
    detection.Detection has what it needs, and the layouts, unless given,
    as many as it plans. The exit status."""
    calibrated = calibration_for(plan.history) if detect is not None else None
    layouts_from = ""
    if layouts is None:
        layouts = 1
        if detect is not None:
            layouts, layouts_from = detection.planned_layouts(
                detect, detection.default_level(fdr), calibrated
            )
            sys.stderr.write("--detect: %s\n" % layouts_from)
    layout_seed = random.SystemRandom().randrange(1 << 31)
    layout_flags = sides.draw_layouts(layouts, layout_seed)
    try:
        commit = against.resolve(revision)
        bins = build_sides(revision, commit, targets, plan.build.bin_dir, layout_flags)
    except against.AgainstError as error:
        sys.stderr.write("%s: %s\n" % (prog, error))
        return arguments.EXIT_USAGE
    head, dirty = against.head()
    return run_sides(
        prog,
        plan,
        source,
        commit,
        bins,
        {
            sides.AGAINST: commit[: sides.SHORT],
            sides.WORKING: sides.working_revision(head, dirty, commit),
        },
        "%s (commit %s)" % (revision, commit),
        fail_on_slower,
        layout_flags,
        threshold,
        fdr,
        detect,
        duet,
        layout_seed if layouts > 1 else None,
        layouts_from,
        calibrated,
    )[0]


def run_sides(
    prog: str,
    plan: pipeline.Plan,
    source: Callable[[pipeline.Plan], pipeline.Source],
    commit: str,
    bins: dict[tuple[str, int], str],
    revisions: dict[str, str],
    against_what: str,
    fail_on_slower: bool = False,
    layout_flags: Sequence[str] = ("",),
    threshold: Optional[float] = None,
    fdr: Optional[float] = None,
    detect: Optional[float] = None,
    duet: bool = False,
    layout_seed: Optional[int] = None,
    layouts_from: str = "",
    calibrated: Optional[dict[str, Any]] = None,
) -> tuple[int, Optional[str]]:
    """The A/B run of two builds: bins gives the folder of the programs of
    each (commit, layout), the commit empty for the working side, as
    against.both_sides takes them; revisions names the sides, against_what
    the other one in words, layouts_from why there are as many layouts as
    there are, where --detect planned them, calibrated the machine's
    calibration (calibration_for) that --detect plans by. The exit status,
    and the run's folder where it began."""
    build, names = against.both_sides(plan.build, plan.programs, commit, bins, plan.paths)
    history = plan.history
    # Not added to the history: its cells are two revisions' at once.
    plan = dataclasses.replace(
        plan,
        build=build,
        programs=names,
        history=None,
        paths={},
        shuffle_seed=random.SystemRandom().randrange(1 << 31),
        revisions=revisions,
        layouts=len(layout_flags),
        layout_flags=tuple(layout_flags),
        layout_seed=layout_seed,
        paired=True,
        duet=duet,
    )
    found: Optional[detection.Detection] = None
    if detect is not None:
        # The plan needs the machine the run describes, which it learns as
        # it begins; the rounds are asked after until then.
        pending: list[detection.Detection] = []
        plan = dataclasses.replace(
            plan, enough=lambda cells, rounds: pending[0].look(cells, rounds)
        )
    run = pipeline.begin(prog, plan, source)
    if isinstance(run, int):
        return run, None
    run.info.append(("against", against_what))
    if detect is not None:
        level = detection.default_level(fdr)
        rounds, planned_from = detection.planned_rounds(
            detect, calibrated, len(layout_flags), level
        )
        found = detection.Detection(
            detect,
            level,
            rounds,
            planned_from,
            max_seconds=plan.max_seconds or sides.DETECT_MINUTES * 60.0,
            priors=calibration.layout_priors(calibrated),
            layouts_from=layouts_from,
        )
        pending.append(found)
        run.info.extend(found.info())
    status = run.execute()
    if status == pipeline.EXIT_INTERRUPTED:
        return status, run.folder
    cells = run.counted_cells()
    folders = []
    for name in (sides.AGAINST, sides.WORKING):
        folder = os.path.join(run.folder, name)
        os.makedirs(folder, exist_ok=True)
        results_module.write_csv(
            os.path.join(folder, runfolder.RESULTS_CSV),
            [cell for cell in cells if cell.side == name],
            run.repeated,
            run.usage,
            run.source.kind,
            run.pairs,
        )
        # The machine and settings of both sides, for compare to describe.
        shutil.copy(run.info_path, folder)
        folders.append(folder)
    if found is not None:
        fdr = found.final_level(run.rounds_completed)
        with open(os.path.join(run.folder, DETECTION_JSON), "w", encoding="utf-8") as out:
            json.dump(found.as_json(run.rounds_completed), out, ensure_ascii=False, indent=1)
            out.write("\n")
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        compared = compare.main(
            folders
            + ["--paired", "--json", os.path.join(run.folder, COMPARISON_JSON)]
            + (["--history", history] if history else [])
            + (["--threshold", "%g" % (threshold * 100)] if threshold is not None else [])
            + (["--detect", "%r" % (detect * 100)] if detect else [])
            + (["--fdr", "%r" % fdr] if fdr is not None else [])
            + (["--fail-on-slower"] if fail_on_slower else [])
        )
    if found is not None:
        printed.write(found.summary_line(run.rounds_completed) + "\n")
    with open(os.path.join(run.folder, COMPARISON_TXT), "w", encoding="utf-8") as out:
        out.write(printed.getvalue())
    sys.stdout.write("\n%s against %s:\n%s" % (sides.WORKING, against_what, printed.getvalue()))
    return (compared if compared else status), run.folder
