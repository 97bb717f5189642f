"""Paired rounds judged on synthetic log-ratios, seeded, with no timing of
anything: the paired test against the unpaired one under bursts, the
equivalence verdict, families first, and the false-alarm rate of the
stopping rule over many A/A streams."""

import math
import unittest

import numpy
from scipy import stats as scipy_stats

from tests.runner.tiers import full_tier

from kurabe.data import comparison, detection, paired, results, sides, stats

ROUNDS = 20


def bursty_sides(rng, change, rounds=ROUNDS):
    """Two sides' times of one cell over rounds, the new one change slower:
    a drift that moves both runs of a round alike, and bursts that make a
    single run 1.5 to 2 times slower, on either side."""
    drift = numpy.exp(rng.normal(0.0, 0.05, rounds))
    old = 100.0 * drift * numpy.exp(rng.normal(0.0, 0.004, rounds))
    new = 100.0 * (1.0 + change) * drift * numpy.exp(rng.normal(0.0, 0.004, rounds))
    for side in (old, new):
        hit = rng.random(rounds) < 0.15
        side[hit] *= rng.uniform(1.5, 2.0, hit.sum())
    return old, new


def found(p_value):
    return p_value is not None and p_value < 0.05


class PairedDecisionTest(unittest.TestCase):
    def test_pairs_find_a_two_percent_change_through_bursts_the_rank_sum_misses(self):
        rng = numpy.random.default_rng(20261217)
        by_pairs = by_ranks = 0
        trials = 200
        for _ in range(trials):
            old, new = bursty_sides(rng, 0.02)
            by_pairs += found(paired.signed_rank_p(paired.without_bursts(numpy.log(new / old))))
            by_ranks += found(stats.rank_test(list(old), list(new)))
        # The drift between rounds swamps a 2% change for a test of the two
        # sides as samples; within a pair it cancels, and the bursts are
        # left out.
        self.assertGreaterEqual(by_pairs / trials, 0.9)
        self.assertLessEqual(by_ranks / trials, 0.3)

    def test_leaving_bursts_out_keeps_the_false_alarm_rate(self):
        rng = numpy.random.default_rng(99)
        trials = 1000
        alarms = sum(
            found(paired.signed_rank_p(paired.without_bursts(numpy.log(new / old))))
            for old, new in (bursty_sides(rng, 0.0) for _ in range(trials))
        )
        self.assertLessEqual(alarms / trials, 0.05 + 3 * math.sqrt(0.05 * 0.95 / trials))

    def test_a_burst_is_left_out_by_its_size_whatever_its_sign(self):
        steady = [0.01, -0.005, 0.012, 0.008, -0.002, 0.011]
        for burst in (0.5, -0.5):
            with self.subTest(burst=burst):
                numpy.testing.assert_array_equal(paired.without_bursts(steady + [burst]), steady)

    def test_the_interval_is_the_set_the_signed_rank_test_keeps(self):
        rng = numpy.random.default_rng(7)
        old, new = bursty_sides(rng, 0.03)
        pairs = numpy.log(new / old)
        shift = paired.hodges_lehmann(pairs, 0.95)
        self.assertLess(shift.low, shift.estimate)
        self.assertLess(shift.estimate, shift.high)
        # Inside the interval the test does not reject; just outside it does.
        from scipy import stats as scipy_stats

        for inside in (shift.low + 1e-9, shift.high - 1e-9):
            self.assertGreaterEqual(scipy_stats.wilcoxon(pairs - inside).pvalue, 0.05)
        for outside in (shift.low - 1e-4, shift.high + 1e-4):
            self.assertLess(scipy_stats.wilcoxon(pairs - outside).pvalue, 0.05)

    def test_verdicts_of_single_cells(self):
        rng = numpy.random.default_rng(11)
        # (change planted, noise of a pair's log-ratio, rounds, verdict)
        cases = (
            (0.0, 0.003, ROUNDS, paired.UNCHANGED),
            (0.0, 0.05, ROUNDS, paired.UNDECIDED),  # too noisy to say either
            (0.05, 0.005, ROUNDS, paired.SLOWER),
            (-0.05, 0.005, ROUNDS, paired.FASTER),
            (0.0, 0.001, paired.MIN_PAIRS - 1, paired.UNDECIDED),  # too few pairs
        )
        for change, noise, rounds, verdict in cases:
            with self.subTest(change=change, noise=noise, rounds=rounds):
                pairs = math.log1p(change) + rng.normal(0.0, noise, rounds)
                judgement = paired.judge({"family": {"cell": pairs}}, 0.05, 0.02)
                self.assertEqual(judgement.cells["family"]["cell"].verdict, verdict)

    def test_an_undecided_cell_says_what_it_could_hide(self):
        rng = numpy.random.default_rng(3)
        pairs = rng.normal(0.0, 0.05, ROUNDS)
        judged = paired.judge({"f": {"c": pairs}}, 0.05, 0.02).cells["f"]["c"]
        self.assertEqual(judged.verdict, paired.UNDECIDED)
        self.assertGreater(judged.could_hide, 0.02)


class FamiliesFirstTest(unittest.TestCase):
    def test_only_the_family_that_moved_has_marked_cells(self):
        rng = numpy.random.default_rng(5)
        counts = range(8)
        table = {
            "moved": {count: math.log1p(0.03) + rng.normal(0.0, 0.01, ROUNDS) for count in counts},
            # One cell of a steady family with one lucky run of high pairs,
            # which a rule over single cells would mark.
            "steady": {count: rng.normal(0.0, 0.01, ROUNDS) for count in counts},
        }
        table["steady"][0] = numpy.abs(table["steady"][0]) * 0.5
        judgement = paired.judge(table, 0.05, 0.02)
        self.assertEqual(judgement.families["moved"].verdict, paired.SLOWER)
        self.assertNotIn(judgement.families["steady"].verdict, (paired.SLOWER, paired.FASTER))
        moved = [judged.verdict for judged in judgement.cells["moved"].values()]
        self.assertGreaterEqual(moved.count(paired.SLOWER), 6)
        self.assertLess(judgement.cells["steady"][0].p_value, 0.05)
        self.assertEqual(
            [
                judged.verdict
                for judged in judgement.cells["steady"].values()
                if judged.verdict in (paired.SLOWER, paired.FASTER)
            ],
            [],
        )

    def test_a_family_change_is_the_geometric_mean_of_its_cells(self):
        table = {0: [math.log(1.02)] * 3 + [math.nan], 1: [math.log(1.06)] * 4}
        rounds = paired.family_pairs(table)
        numpy.testing.assert_allclose(
            rounds, [math.log(math.sqrt(1.02 * 1.06))] * 3 + [math.log(1.06)]
        )


class ScheduleTest(unittest.TestCase):
    def test_the_looks_spend_the_level_and_no_more(self):
        self.assertEqual(paired.plan_looks(8, 12, (0.25, 0.5, 0.75, 1.0)), (8, 9, 12))
        schedule = paired.Schedule(paired.plan_looks(8, 100, (0.25, 0.5, 0.75, 1.0)), 0.05)
        self.assertEqual(schedule.looks, (25, 50, 75, 100))
        levels = [schedule.level_at(look, schedule.previous(look)) for look in schedule.looks]
        self.assertTrue(all(level > 0 for level in levels))
        self.assertAlmostEqual(sum(levels), 0.05)
        # Early looks, on few pairs, spend little.
        self.assertLess(levels[0], levels[-2])
        # A run cut short by its time spends only what its last look had.
        self.assertLess(schedule.spent(60), 0.05)

    @full_tier("a simulation of thousands of streams takes about a minute")
    def test_a_a_streams_raise_false_alarms_at_most_at_the_level(self):
        rng = numpy.random.default_rng(20261218)
        schedule = paired.Schedule(paired.plan_looks(8, 24, (0.25, 0.5, 0.75, 1.0)), 0.05)
        streams, alarms = 2000, 0
        for _ in range(streams):
            # Heavy tails: a pair's log-ratio from Student's t with 2
            # degrees of freedom, as bursts on either side make it.
            table = {
                family: {cell: rng.standard_t(2, schedule.looks[-1]) * 0.01 for cell in range(3)}
                for family in range(2)
            }
            previous = 0
            for look in schedule.looks:
                judgement = paired.judge(
                    {
                        family: {cell: pairs[:look] for cell, pairs in cells.items()}
                        for family, cells in table.items()
                    },
                    schedule.level_at(look, previous),
                    None,
                )
                previous = look
                if judgement.marked():
                    alarms += 1
                    break
        # The level, plus three standard errors of a share of 2000.
        self.assertLessEqual(alarms / streams, 0.05 + 3 * math.sqrt(0.05 * 0.95 / streams))


def layout_moved_pairs(rng, change, layouts=4, rounds=8, layout_spread=0.02):
    """A cell's log-ratios over rounds of several code layouts, each layout
    moving the two sides apart by an amount of its own, drawn with a
    standard deviation of layout_spread, and the layout of each pair."""
    moved = rng.normal(0.0, layout_spread, layouts)
    pairs = [
        change + moved[layout] + rng.normal(0.0, 0.004)
        for _ in range(rounds)
        for layout in range(layouts)
    ]
    labels = [layout for _ in range(rounds) for layout in range(layouts)]
    return numpy.array(pairs), numpy.array(labels, dtype=object)


class LayoutEffectTest(unittest.TestCase):
    """Each layout moves the sides apart by its own amount: a variance of
    the layouts, which the pairs of one layout cannot show."""

    def test_layouts_that_move_the_sides_apart_are_not_taken_for_a_change(self):
        rng = numpy.random.default_rng(20261218)
        trials = 300
        as_pairs = with_layouts = 0
        for _ in range(trials):
            pairs, layouts = layout_moved_pairs(rng, 0.0)
            as_pairs += found(paired._judged(pairs, 0.05, None).p_value)
            with_layouts += found(paired._judged(pairs, 0.05, None, layouts).p_value)
        # The layouts ignored, a false alarm in a third of the cells or
        # more; taken in, near the level (0.06 measured at 0.05, a
        # Satterthwaite t on four layouts), with three standard errors.
        self.assertGreater(as_pairs / trials, 0.3)
        self.assertLessEqual(with_layouts / trials, 0.06 + 3 * math.sqrt(0.06 * 0.94 / trials))

    def test_the_interval_covers_the_change_and_a_real_change_is_still_found(self):
        rng = numpy.random.default_rng(7)
        trials, covered, found_changes = 300, 0, 0
        for _ in range(trials):
            pairs, layouts = layout_moved_pairs(rng, 0.03, layout_spread=0.005)
            shift = paired.shift_of(pairs, 0.95, layouts)
            covered += shift.low <= 0.03 <= shift.high
            found_changes += found(paired._judged(pairs, 0.05, None, layouts).p_value)
        self.assertGreater(covered / trials, 0.88)
        self.assertGreater(found_changes / trials, 0.9)

    def test_without_a_spread_between_layouts_nothing_is_added(self):
        # Layouts whose pairs lie alike add no variance: the verdict and
        # the interval are the pairs' own.
        rng = numpy.random.default_rng(3)
        pairs, layouts = layout_moved_pairs(rng, 0.02, layout_spread=0.0)
        pairs = numpy.concatenate([pairs[:8]] * 4)
        layouts = numpy.array([layout for layout in range(4) for _ in range(8)], dtype=object)
        self.assertEqual(paired.layout_variance(pairs, layouts)[0], 0.0)
        alone, together = paired._judged(pairs, 0.05, 0.01), paired._judged(
            pairs, 0.05, 0.01, layouts
        )
        self.assertEqual(alone.p_value, together.p_value)
        self.assertEqual(alone.bounds, together.bounds)

    def test_a_calibration_s_layout_variance_speaks_for_a_run_of_one_layout(self):
        # One layout per run, moving the sides apart by a draw of its own:
        # the run's pairs cannot see it, the calibration's prior can.
        rng = numpy.random.default_rng(20261219)
        trials = 300
        prior = paired.LayoutPrior(0.02**2, 7)
        alone = with_prior = 0
        for _ in range(trials):
            pairs, _ = layout_moved_pairs(rng, 0.0, layouts=1, rounds=16)
            alone += found(paired._judged(pairs, 0.05, None).p_value)
            with_prior += found(paired._judged(pairs, 0.05, None, None, prior).p_value)
        self.assertGreater(alone / trials, 0.5)
        self.assertLessEqual(with_prior / trials, 0.05 + 3 * math.sqrt(0.05 * 0.95 / trials))

    def test_the_prior_and_the_run_s_own_layouts_are_pooled_by_their_freedom(self):
        pairs, layouts = layout_moved_pairs(numpy.random.default_rng(9), 0.0, layout_spread=0.01)
        own, groups = paired.layout_variance(pairs, layouts)
        cases = (
            # (prior, variance, freedom)
            (None, own, groups - 1),
            (paired.LayoutPrior(0.0004, 3), (3 * own + 3 * 0.0004) / 6, 6),
            (paired.LayoutPrior(0.0004, 0), own, groups - 1),
        )
        for prior, variance, freedom in cases:
            with self.subTest(prior=prior):
                spread = paired.layout_spread(pairs, layouts, prior)
                self.assertAlmostEqual(spread.variance, variance)
                self.assertEqual((spread.groups, spread.freedom), (groups, freedom))
        # A run of one layout: the prior alone, over one layout.
        self.assertEqual(
            paired.layout_spread(pairs, None, paired.LayoutPrior(0.0004, 3)),
            paired.LayoutSpread(0.0004, 1, 3),
        )
        # A family's prior: its cells' mean, as sure as the least sure.
        self.assertEqual(
            paired.mean_prior([paired.LayoutPrior(0.1, 3), None, paired.LayoutPrior(0.3, 5)]),
            paired.LayoutPrior(0.2, 3),
        )

    def test_a_round_no_cell_has_keeps_the_family_s_pairs_with_their_layouts(self):
        rng = numpy.random.default_rng(5)
        pairs, layouts = layout_moved_pairs(rng, 0.0)
        # The first round of every layout lost on both cells of the family.
        pairs[:4] = numpy.nan
        table = {"family": {"a": pairs, "b": pairs + rng.normal(0.0, 0.001, len(pairs))}}
        family = paired.family_pairs(table["family"])
        self.assertEqual(len(family), len(layouts))
        self.assertTrue(numpy.all(numpy.isnan(family[:4])))
        judged = paired.judge(table, 0.05, 0.02, list(layouts)).families["family"]
        self.assertEqual(judged.pairs, len(pairs) - 4)
        self.assertGreater(judged.layout_variance, 0.0)

    def test_a_family_moved_by_its_layouts_is_left_unmarked_in_a_run(self):
        cells = []
        rng = numpy.random.default_rng(11)
        moved = {layout: rng.normal(0.0, 0.03) for layout in range(4)}
        for side in (sides.AGAINST, sides.WORKING):
            for layout in range(4):
                for count in (100, 1000, 10000):
                    cell = results.Cell(
                        "kurabe-double-a",
                        "A",
                        "double",
                        8,
                        "std::sort",
                        count,
                        1,
                        algorithm_id="std_sort",
                        side=side,
                        layout=layout,
                    )
                    shift = math.exp(moved[layout]) if side == sides.WORKING else 1.0
                    cell.runs = [
                        (run, count * shift * math.exp(rng.normal(0.0, 0.002)))
                        for run in range(1, 9)
                    ]
                    cells.append(cell)
        compared = comparison.compare(
            [cell for cell in cells if cell.side == sides.AGAINST],
            [cell for cell in cells if cell.side == sides.WORKING],
        )
        # Each cell's pairs alone would call it a change.
        for entry in compared:
            self.assertLess(paired.signed_rank_p(list(comparison.log_ratios(entry).values())), 0.01)
        families = comparison.judge_paired(compared, 0.05, 0.02)
        self.assertEqual([family.judged.verdict for family in families], [paired.UNDECIDED])
        self.assertTrue(all(entry.marked is None for entry in compared))
        self.assertTrue(all(entry.by_pairs.layout_variance > 0 for entry in compared))


def sided_cells(rounds, changed=0.03, seed=9):
    """Both sides of two algorithms at three counts over rounds, the
    working side's std::sort changed by changed, the rounds drifting."""
    rng = numpy.random.default_rng(seed)
    drift = numpy.exp(rng.normal(0.0, 0.05, rounds))
    made = []
    for side, factor in ((sides.AGAINST, 1.0), (sides.WORKING, 1.0 + changed)):
        for algorithm in ("std::sort", "heap sort"):
            for count in (100, 1000, 10000):
                cell = results.Cell(
                    "kurabe-double-a",
                    "A",
                    "double",
                    8,
                    algorithm,
                    count,
                    1,
                    algorithm_id=algorithm,
                    side=side,
                )
                scale = factor if algorithm == "std::sort" else 1.0
                cell.runs = [
                    (run + 1, count * scale * drift[run] * math.exp(rng.normal(0.0, 0.002)))
                    for run in range(rounds)
                ]
                made.append(cell)
    return made


def rounds_of(cells, rounds):
    kept = []
    for cell in cells:
        copy = results.Cell(
            cell.program,
            cell.variant,
            cell.element_type,
            cell.element_size,
            cell.algorithm,
            cell.count,
            cell.iterations,
            algorithm_id=cell.algorithm_id,
            side=cell.side,
        )
        copy.runs = [entry for entry in cell.runs if entry[0] <= rounds]
        kept.append(copy)
    return kept


class DetectionTest(unittest.TestCase):
    def test_the_plan_follows_the_calibration(self):
        # (runs a side, each cell's smallest change found, margin, rounds)
        cases = (
            (10, [0.02] * 10, 0.02, detection.MIN_ROUNDS),  # 10 runs suffice: at least 12
            (10, [0.04] * 10, 0.02, 40),  # twice the change: four times the runs
            (10, [0.01] * 2 + [0.06] * 8, 0.02, 90),  # the cell four in five need
            (10, [0.2] * 10, 0.02, detection.MAX_ROUNDS),
            (None, [], 0.02, None),  # no calibration: the first round's pace decides
        )
        for runs, changes, margin, rounds in cases:
            with self.subTest(runs=runs, changes=changes):
                calibrated = (
                    None
                    if runs is None
                    else {
                        "started": "then",
                        "runs_per_side": runs,
                        "cells": [{"minimum_detectable_change": change} for change in changes],
                    }
                )
                self.assertEqual(detection.planned_rounds(margin, calibrated)[0], rounds)

    def test_the_layouts_follow_the_layout_variance_the_calibration_measured(self):
        allowed = (
            math.log1p(0.02) / (scipy_stats.norm.ppf(0.975) + scipy_stats.norm.ppf(0.8))
        ) ** 2
        # (the calibration's layouts, each cell's layout variance as a share
        # of what a change of 2% allows at 0.05, the layouts planned)
        cases = (
            (1, [0.1] * 5, 1),  # a calibration of one layout says nothing
            (4, [None] * 5, 1),
            (4, [0.0] * 5, 1),  # layout moves nothing: one is enough
            (4, [0.2] * 5, 1),  # a ratio's variance twice a build's: 0.4 of it
            (4, [0.6] * 5, 3),  # 1.2 of it, at most half per layout
            (4, [0.0] * 4 + [0.6], 3),  # the cell four in five need
            (4, [50.0] * 5, sides.MAX_LAYOUTS),
        )
        for layouts, shares, planned in cases:
            with self.subTest(layouts=layouts, shares=shares):
                calibrated = {
                    "started": "then",
                    "runs_per_side": 10,
                    "layouts": layouts,
                    "cells": [
                        {
                            "program": "p",
                            "algorithm_id": "a%d" % number,
                            "element_count": 10,
                            "layout_variance": None if share is None else share * allowed,
                        }
                        for number, share in enumerate(shares)
                    ],
                }
                self.assertEqual(detection.planned_layouts(0.02, 0.05, calibrated)[0], planned)
        # The rounds: the pairs take what the layouts leave of the error,
        # and a round has a pair of each layout.
        calibrated["cells"] = [
            {
                "program": "p",
                "algorithm_id": "a",
                "element_count": 10,
                "minimum_detectable_change": 0.04,
                "layout_variance": 0.25 * allowed,
            }
        ]
        calibrated["layouts"] = 1
        self.assertEqual(detection.planned_rounds(0.02, calibrated, 1)[0], 40)
        calibrated["layouts"] = 2
        # 10 runs in each of 2 layouts; half the error to the layouts of 1
        self.assertEqual(detection.planned_rounds(0.02, calibrated, 1)[0], 160)
        self.assertEqual(detection.planned_rounds(0.02, calibrated, 2)[0], 54)

    def test_without_a_calibration_the_first_rounds_pace_plans_the_rest(self):
        # (seconds a round, the run's minutes, rounds planned)
        for pace, minutes, rounds in (
            (3.0, 15, 150),
            (1.0, 15, detection.MAX_ROUNDS),  # 450 fit in 7.5 minutes: the cap
            (10.0, 15, 45),
            (30.0, 15, 15),
            (30.0, 6, detection.MIN_ROUNDS),  # 6 fit; at least 12
        ):
            with self.subTest(pace=pace, minutes=minutes):
                now = [0.0]
                found = detection.Detection(
                    0.02, 0.05, None, "pace", max_seconds=minutes * 60.0, clock=lambda: now[0]
                )
                found.started = 0.0
                now[0] = pace
                self.assertFalse(found.look([], 1))
                self.assertEqual(found.rounds, rounds)
                self.assertEqual(found.schedule.looks[-1], rounds)
                self.assertEqual(found.as_json(1)["planned_rounds"], rounds)

    def test_a_run_stops_at_the_first_look_where_every_cell_is_decided(self):
        cells = sided_cells(30)
        found = detection.Detection(0.02, 0.05, 30, "test")
        stopped = next(
            rounds for rounds in range(1, 31) if found.look(rounds_of(cells, rounds), rounds)
        )
        self.assertIn(stopped, found.schedule.looks)
        self.assertEqual(found.stopped, "every cell decided")
        self.assertEqual(
            [look.rounds for look in found.looks],
            [look for look in found.schedule.looks if look <= stopped],
        )
        self.assertEqual(found.looks[-1].decided, found.looks[-1].cells)
        # The run's verdicts, at the level of the look it stopped at: the
        # change found, the rest vouched for.
        level = found.final_level(stopped)
        self.assertEqual(level, found.looks[-1].level)
        kept = rounds_of(cells, stopped)
        judged = comparison.compare(
            [cell for cell in kept if cell.side == sides.AGAINST],
            [cell for cell in kept if cell.side == sides.WORKING],
        )
        comparison.judge_paired(judged, level, 0.02)
        self.assertEqual(
            {(entry.algorithm, entry.verdict) for entry in judged},
            {("std::sort", paired.SLOWER), ("heap sort", paired.UNCHANGED)},
        )
        self.assertLessEqual(sum(look.level for look in found.looks), 0.05)


if __name__ == "__main__":
    unittest.main()
