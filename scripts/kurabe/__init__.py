"""The suite runner around the kurabe benchmark programs, in four layers,
each importing only those below it:

- `kurabe.cli`: the commands. `kurabe.cli.bench` runs the report programs
  and keeps their results in a folder per run; `kurabe.cli.lab` does the
  same for the lab programs (every algorithm on every element type and
  input pattern); `kurabe.cli.compare` compares two such folders, or the
  toolchain variants of one; `kurabe.cli.history` keeps every run in one
  database. `bench_options` and `lab_options` check a command line with
  python3 alone, before anything is installed or built.
- `kurabe.run`: the run pipeline, one for both, and its two sources of
  cells; starting a program and showing the progress.
- `kurabe.present`: the summary, the charts and report.html.
- `kurabe.data`: what the build says about itself (`variants`), the
  programs' output, the cells and results files, the statistics, the
  history store and what changed.

The programs, the algorithms they time and the toolchain variants are learnt
from the build. Besides the standard library it needs only SciPy and NumPy
(`kurabe.data.stats`), Debian's python3-scipy, which scripts/setup installs.
"""
