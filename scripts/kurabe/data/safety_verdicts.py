"""What a safety table comes to: per case, the share of its seeds that
ended in each outcome; per sort and variant, a verdict, the worst thing any
of its cases did, over every case, count and seed, in the release and in
the checked (sanitized) build."""

from collections import OrderedDict
from dataclasses import dataclass
from typing import Optional, Sequence

from . import safety

WRITES_OUT_OF_BOUNDS = "may write out of bounds"
GOES_OUT_OF_BOUNDS = "may go out of bounds"  # the sanitizer did not say read or write
READS_OUT_OF_BOUNDS = "may read out of bounds"
MAY_CRASH = "may crash"
MAY_LOOP = "may loop"
LOSES_ELEMENTS = "loses elements"
NOT_EXCEPTION_SAFE = "not exception safe"
TERMINATES = "terminates on a throw"
LIBRARY_CHECK = "aborts by a library check"
TOO_SLOW = "timed out below n\u00b2 comparisons"
SAFE = "safe"
# Worst first.
VERDICTS = (
    WRITES_OUT_OF_BOUNDS,
    GOES_OUT_OF_BOUNDS,
    READS_OUT_OF_BOUNDS,
    MAY_CRASH,
    MAY_LOOP,
    LOSES_ELEMENTS,
    NOT_EXCEPTION_SAFE,
    TERMINATES,
    LIBRARY_CHECK,
    TOO_SLOW,
    SAFE,
)

CaseKey = tuple[str, str, str, str, int]  # variant, build, algorithm id, case, count


def case_key(result: safety.Result) -> CaseKey:
    return (result.variant, result.build, result.algorithm_id, result.case, result.count)


def verdict_of(result: safety.Result) -> str:
    """What one case says of its sort. A case stopped at the time limit is a
    loop when the comparator had been called more than n² times by then,
    more than any sort that ends needs, or when the count is not known."""
    outcome = result.outcome
    if outcome == safety.OUT_OF_BOUNDS:
        return {safety.READ: READS_OUT_OF_BOUNDS, safety.WRITE: WRITES_OUT_OF_BOUNDS}.get(
            result.access, GOES_OUT_OF_BOUNDS
        )
    if outcome == safety.TIMED_OUT:
        if result.comparisons == 0 or result.comparisons > result.count**2:
            return MAY_LOOP
        return TOO_SLOW
    return {
        safety.CRASHED: MAY_CRASH,
        safety.LOST: LOSES_ELEMENTS,
        safety.TERMINATED: TERMINATES,
        safety.LIBRARY_CHECK: LIBRARY_CHECK,
        safety.EXCEPTION: NOT_EXCEPTION_SAFE if result.lost_on_exception else SAFE,
    }.get(outcome, SAFE)


def worst(verdicts: Sequence[str]) -> str:
    return min(verdicts, key=VERDICTS.index, default=SAFE)


@dataclass(frozen=True)
class CaseRate:
    """The outcomes of one case over the seeds it ran under."""

    key: CaseKey
    outcomes: tuple[tuple[str, int], ...]  # (outcome, seeds), worst first
    seeds: int

    def text(self) -> str:
        """ "out of bounds in 4 of 10 seeds, ok in 6 of 10 seeds", or the
        outcome alone for a case of one seed."""
        if self.seeds == 1:
            return self.outcomes[0][0]
        return ", ".join(
            "%s in %d of %d seeds" % (outcome, times, self.seeds)
            for outcome, times in self.outcomes
        )

    @property
    def mixed(self) -> bool:
        return len(self.outcomes) > 1


def case_rates(results: Sequence[safety.Result]) -> "OrderedDict[CaseKey, CaseRate]":
    """Per case, in the order the results came, its outcomes over its seeds."""
    seen: OrderedDict[CaseKey, list[str]] = OrderedDict()
    for result in results:
        seen.setdefault(case_key(result), []).append(result.outcome)
    rates: OrderedDict[CaseKey, CaseRate] = OrderedDict()
    for key, outcomes in seen.items():
        counted = tuple(
            (outcome, outcomes.count(outcome))
            for outcome in sorted(set(outcomes), key=_outcome_rank)
        )
        rates[key] = CaseRate(key, counted, len(outcomes))
    return rates


def _outcome_rank(outcome: str) -> int:
    return safety.OUTCOMES.index(outcome) if outcome in safety.OUTCOMES else len(safety.OUTCOMES)


@dataclass(frozen=True)
class SortVerdict:
    """The verdict on one sort in one variant, per build."""

    variant: str
    algorithm_id: str
    by_build: tuple[tuple[str, str], ...]  # (build, verdict), in safety.BUILDS order
    # The case that showed the worst, per build: "random at 20 elements, 4 of 10 seeds".
    shown_by: tuple[tuple[str, str], ...]

    def verdict(self, build: str) -> Optional[str]:
        return dict(self.by_build).get(build)

    @property
    def agree(self) -> bool:
        return len({verdict for _, verdict in self.by_build}) <= 1

    def text(self) -> str:
        """One verdict when the builds agree; else each build's."""
        if self.agree:
            return self.by_build[0][1] if self.by_build else SAFE
        return "; ".join(
            "%s: %s" % (build_name(build), verdict) for build, verdict in self.by_build
        )


def build_name(build: str) -> str:
    return "checked" if build == safety.SANITIZED else build


def sort_verdicts(results: Sequence[safety.Result]) -> list[SortVerdict]:
    """A verdict per sort and variant, variants and sorts in the order the
    results came."""
    grouped: OrderedDict[tuple[str, str], OrderedDict[str, list[safety.Result]]] = OrderedDict()
    for result in results:
        grouped.setdefault((result.variant, result.algorithm_id), OrderedDict()).setdefault(
            result.build, []
        ).append(result)
    found = []
    for (variant, algorithm_id), builds in grouped.items():
        by_build, shown_by = [], []
        for build in [build for build in safety.BUILDS if build in builds] + [
            build for build in builds if build not in safety.BUILDS
        ]:
            mine = builds[build]
            verdict = worst([verdict_of(result) for result in mine])
            by_build.append((build, verdict))
            showing = [result for result in mine if verdict_of(result) == verdict]
            if verdict != SAFE:
                first = showing[0]
                seeds = sum(1 for result in mine if case_key(result) == case_key(first))
                times = sum(1 for result in showing if case_key(result) == case_key(first))
                shown_by.append(
                    (
                        build,
                        "%s at %d elements%s"
                        % (
                            first.case,
                            first.count,
                            ", %d of %d seeds" % (times, seeds) if seeds > 1 else "",
                        ),
                    )
                )
        found.append(SortVerdict(variant, algorithm_id, tuple(by_build), tuple(shown_by)))
    return found
