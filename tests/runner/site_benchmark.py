"""How long scripts/history site takes, and how large the site is, for a
history of synthetic full bench runs: every program of the three
variants, fourteen algorithms at fifteen counts, three runs a cell, one
run a day; a compiler upgrade halfway, and a 5 % step planted in one
series of a hundred. Not a test: it measures, and says what it measured.

    python3 -m tests.runner.site_benchmark HISTORY SITE [RUNS]

builds HISTORY (an SQLite file) when it holds fewer runs, publishes SITE
from nothing, then adds one run and publishes again."""

import datetime
import os
import sys
import time

import numpy

from tests.runner.test_history_series import synthetic_run

from kurabe.data import history_postgres
from kurabe.present import history_site

PROGRAMS = ["kurabe-%s-%s" % (element, variant) for variant, elements in (
    ("a", ("small", "pointer", "double")), ("b", ("small", "pointer", "double", "large")),
    ("c", ("small", "pointer", "double", "large", "string"))) for element in elements]
ALGORITHMS = ["algorithm %d" % number for number in range(14)]
COUNTS = [10 * 2 ** number for number in range(15)]


def cells():
    return [(program, algorithm, count, "") for program in PROGRAMS for algorithm in ALGORITHMS
            for count in COUNTS]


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


def build(path, runs):
    generator = numpy.random.default_rng(1)
    steps = {index: int(generator.integers(runs // 10, runs)) for index in
             generator.choice(len(cells()), len(cells()) // 100, replace=False)}
    with history_postgres.open_history(path) as history:
        have = len(history.runs())
        for number in range(have + 1, runs + 2):
            run = synthetic_run(number, medians(number, runs, generator, steps), runs=3,
                                compiler="GCC 12.2.0" if number <= runs // 2 else "GCC 12.3.0",
                                generator=generator)
            # One run a day.
            run.context["date"] = (datetime.datetime(2023, 1, 1, tzinfo=datetime.timezone.utc)
                                   + datetime.timedelta(days=number)).isoformat()
            if number == runs + 1:
                extra = run
                continue
            with history.writing():
                history.add(run)
    return extra


def size(folder):
    return sum(os.path.getsize(os.path.join(parent, name))
               for parent, _, names in os.walk(folder) for name in names)


def main():
    path, site = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    started = time.monotonic()
    extra = build(path, runs)
    print("history of %d runs of %d cells: %.0f s to build, %.0f MB" % (
        runs, len(cells()), time.monotonic() - started, os.path.getsize(path) / 1e6))
    for step in ("from nothing", "after one more run"):
        started, cpu = time.monotonic(), time.process_time()
        with history_postgres.open_history(path, create=False) as history:
            published = history_site.publish(history, site, path)
        print("publish %s: %.0f s (%.0f s of CPU), %d files written, %d unchanged, "
              "site %.1f MB; %s" % (step, time.monotonic() - started,
                                    time.process_time() - cpu, len(published.written),
                                    published.unchanged, size(site) / 1e6,
                                    published.lines()[0]))
        if step == "from nothing":
            with history_postgres.open_history(path) as history:
                with history.writing():
                    history.add(extra)


if __name__ == "__main__":
    main()
