"""The two sides of an A/B run and their code layouts. The run's programs
run under names that say which side and layout they are of: PROGRAM for the
working tree's normal build, PROGRAM@COMMIT for the other revision's, and
~L after either for its layout L. Its cells are kept under their programs'
own names with their side and layout; its charts and report show each side
as PROGRAM@REVISION, its layouts pooled.

A layout is a build of one side whose code sits at other addresses: the
same source and optimisation, other alignments of functions and loops.
Where a hot loop starts decides how it meets the instruction cache, the
branch predictors and the decoders, so that a change anywhere in a program
can move an untouched sort by a few percent. Layout 0 is the normal build."""

import copy
import random
from collections import OrderedDict
from dataclasses import dataclass
from typing import Any, Optional, Sequence

from . import runinfo

# The cells are results.Cell; not imported, so that the command-line checks,
# which read the layouts here, need no SciPy.
Cells = Sequence[Any]

AGAINST = "against"
WORKING = "working"

SIDE_MARK = "@"
LAYOUT_MARK = "~"
# The characters of a commit a side's programs are named by.
SHORT = 12

# What a layout after the normal build is drawn from: where functions and
# loops start (a loop alignment of 1 leaves loops where they fall), added
# to a preset's own flags. Where the stack and the heap start the kernel
# already draws anew for every program run (address space layout
# randomisation), at no cost.
FUNCTION_ALIGNMENTS = (16, 32, 64, 128, 256)
LOOP_ALIGNMENTS = (1, 16, 32, 64)
LAYOUT_CHOICES = tuple(
    "-falign-functions=%d -falign-loops=%d" % (functions, loops)
    for functions in FUNCTION_ALIGNMENTS
    for loops in LOOP_ALIGNMENTS
)
# Each layout is a build of each side: a cap on what a run builds.
MAX_LAYOUTS = 8


def ran_name(program: str, commit: str = "", layout: int = 0) -> str:
    """The name a program of a side and layout runs under; commit is empty
    for the working tree."""
    name = program + (SIDE_MARK + commit[:SHORT] if commit else "")
    return name + ("%s%d" % (LAYOUT_MARK, layout) if layout else "")


@dataclass(frozen=True)
class RanAs:
    program: str  # the name it was built with
    commit: str  # the short commit of the other revision; empty for the working tree
    layout: int

    @property
    def side(self) -> str:
        return AGAINST if self.commit else WORKING


def parse(name: str) -> RanAs:
    """What a name given by ran_name says."""
    rest, layout = name, 0
    if LAYOUT_MARK in rest:
        rest, number = rest.rsplit(LAYOUT_MARK, 1)
        layout = int(number) if number.isdigit() else 0
    program, _, commit = rest.partition(SIDE_MARK)
    return RanAs(program, commit, layout)


def built_name(name: str) -> str:
    """The name a program was built with, whichever side and layout it ran
    as."""
    return parse(name).program


def mark(cells: Cells) -> list[Any]:
    """The cells as run, each under its own program's name with its side
    and layout; the name it ran under is kept for its usage."""
    sided = []
    for cell in cells:
        marked = copy.copy(cell)
        ran = parse(cell.program)
        marked.program, marked.ran_as = ran.program, cell.program
        marked.side, marked.layout = ran.side, ran.layout
        sided.append(marked)
    return sided


def pooled(cells: Cells, revisions: dict[str, str]) -> list[Any]:
    """One cell per side, its layouts' runs together, named PROGRAM@REVISION
    after revisions (by side): what the charts and tables of the run show.
    Cells without a side are as they are."""
    by_key: OrderedDict[tuple, Any] = OrderedDict()
    for cell in cells:
        if not cell.side:
            by_key[(id(cell),)] = cell
            continue
        key = (cell.side, cell.program, cell.element_type, cell.pattern, cell.algorithm, cell.count)
        kept = by_key.get(key)
        if kept is None:
            kept = copy.copy(cell)
            kept.program = "%s%s%s" % (cell.program, SIDE_MARK, revisions.get(cell.side, cell.side))
            kept.ran_as, kept.layout, kept.runs = "", 0, list(cell.runs)
            by_key[key] = kept
        else:
            kept.runs = kept.runs + cell.runs
    return list(by_key.values())


def revisions(context: dict) -> dict[str, str]:
    """How a run's context (its run-info) names each side."""
    facts = context.get(runinfo.FACTS) or {}
    if "sides" in facts:
        return dict(facts["sides"])
    return {
        side: str(context["side_" + side])
        for side in (AGAINST, WORKING)
        if context.get("side_" + side)
    }


def working_revision(head: str, dirty: bool, against_commit: str) -> str:
    """How the working side is named: its HEAD's short commit, "-dirty"
    with changes not committed, and told apart from the other side where
    that is the same commit."""
    label = head[:SHORT] + ("-dirty" if dirty else "")
    return label + "-working" if label == against_commit[:SHORT] else label


# With --detect: the cap on the rounds of an A/B run, whatever its plan,
# and on its minutes unless given. The minutes are the cap that matters:
# a small change needs a few hundred pairs where a run is noisy.
DETECT_MAX_ROUNDS = 400
DETECT_MINUTES = 15

# How a pair of a round ran: the other revision's program first, or the
# working tree's.
AGAINST_FIRST = "AB"
WORKING_FIRST = "BA"
# Or both at the same time, each on a CPU of its own.
DUET = "duet"


def pair_up(names: Sequence[str]) -> list[list[str]]:
    """The programs of a run in the groups a round runs next to each other:
    the two sides of a program in the same layout as a pair, so that a
    burst of noise falls on both, and any program without a counterpart
    alone. In the order the names first come."""
    groups: OrderedDict[tuple[str, int], list[str]] = OrderedDict()
    for name in names:
        ran = parse(name)
        groups.setdefault((ran.program, ran.layout), []).append(name)
    return list(groups.values())


def pair_order(group: Sequence[str]) -> str:
    """AGAINST_FIRST or WORKING_FIRST for a pair in the order it ran."""
    return AGAINST_FIRST if parse(group[0]).side == AGAINST else WORKING_FIRST


def draw_layouts(count: int, seed: int) -> tuple[str, ...]:
    """The flags of a run's count layouts, drawn by its seed: layout 0 the
    normal build, each other one of LAYOUT_CHOICES, no two alike. A layout
    drawn before is built already (run/against.py keeps them by flags)."""
    return ("",) + tuple(random.Random(seed).sample(LAYOUT_CHOICES, count - 1))


def layout_entries(layout_flags: Sequence[str], seed: Optional[int]) -> list[tuple[str, str]]:
    """The run-info entries of the layouts a run built, and the seed that
    drew them."""
    entries = [("layout seed", str(seed))] if seed is not None else []
    return entries + [
        (
            "layout %d" % number,
            flags + " (after each preset's own flags)" if number else "the normal build",
        )
        for number, flags in enumerate(layout_flags)
    ]
