"""How long scripts/history site takes, and how large the site is, for a
history of synthetic full bench runs: every program of the three
variants, fourteen algorithms at fifteen counts, three runs a cell, one
run a day; a compiler upgrade halfway, and a 5 % step planted in one
series of a hundred. Not a test: it measures, and says what it measured.

    python3 -m tests.runner.site_benchmark HISTORY SITE [RUNS]

builds HISTORY (an SQLite file) when it holds fewer runs, publishes SITE
from nothing, publishes it again, then adds one run and publishes again."""

import datetime
import os
import shutil
import sys
import time

import numpy

from tests.runner.test_history_series import synthetic_run

from kurabe.data import history_postgres
from kurabe.present import history_site

PROGRAMS = [
    "kurabe-%s-%s" % (element, variant)
    for variant, elements in (
        ("a", ("small", "pointer", "double")),
        ("b", ("small", "pointer", "double", "large")),
        ("c", ("small", "pointer", "double", "large", "string")),
    )
    for element in elements
]
ALGORITHMS = ["algorithm %d" % number for number in range(14)]
COUNTS = [10 * 2**number for number in range(15)]


def cells():
    return [
        (program, algorithm, count, "")
        for program in PROGRAMS
        for algorithm in ALGORITHMS
        for count in COUNTS
    ]


def medians(number, runs, generator, steps):
    found = {}
    for index, key in enumerate(cells()):
        base = key[2] * (1.0 + index % 7) / 100.0
        if number > runs // 2:
            base *= 0.97  # the newer compiler
        if index in steps and number >= steps[index]:
            base *= 1.05
        found[key] = base * float(numpy.exp(generator.normal(0, 0.01)))
    return found


def steps_of(runs):
    """The planted steps: a hundredth of the cells, each at its run."""
    generator = numpy.random.default_rng(1)
    return {
        int(index): int(generator.integers(runs // 10, runs))
        for index in generator.choice(len(cells()), len(cells()) // 100, replace=False)
    }


def run_of(number, runs):
    """Run number of a history of runs, one a day."""
    generator = numpy.random.default_rng(number)
    run = synthetic_run(
        number,
        medians(number, runs, generator, steps_of(runs)),
        runs=3,
        compiler="GCC 12.2.0" if number <= runs // 2 else "GCC 12.3.0",
        generator=generator,
    )
    run.context["date"] = (
        datetime.datetime(2023, 1, 1, tzinfo=datetime.timezone.utc)
        + datetime.timedelta(days=number)
    ).isoformat()
    return run


def build(path, runs):
    """Adds runs to the history until it holds runs of them."""
    with history_postgres.open_history(path) as history:
        for number in range(len(history.runs()) + 1, runs + 1):
            with history.writing():
                history.add(run_of(number, runs))


def size(folder):
    return sum(
        os.path.getsize(os.path.join(parent, name))
        for parent, _, names in os.walk(folder)
        for name in names
    )


def main():
    path, site = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    started = time.monotonic()
    build(path, runs)
    print(
        "history of %d runs of %d cells: %.0f s to build, %.0f MB"
        % (runs, len(cells()), time.monotonic() - started, os.path.getsize(path) / 1e6)
    )
    shutil.rmtree(site, ignore_errors=True)
    for step in ("from nothing", "again, nothing new", "after one more run"):
        if step == "after one more run":
            with history_postgres.open_history(path) as history:
                with history.writing():
                    history.add(run_of(len(history.runs()) + 1, runs))
        started, cpu = time.monotonic(), time.process_time()
        with history_postgres.open_history(path, create=False) as history:
            published = history_site.publish(history, site, path)
        print(
            "publish %s: %.0f s (%.0f s of CPU), site %.1f MB; %s"
            % (
                step,
                time.monotonic() - started,
                time.process_time() - cpu,
                size(site) / 1e6,
                published.lines()[0],
            )
        )


if __name__ == "__main__":
    main()
