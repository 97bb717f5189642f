"""The suite runner around the kurabe benchmark programs.

`kurabe.bench` runs the programs and keeps their results in a folder per run;
`kurabe.lab` does the same for the lab programs (every algorithm on every
element type and input pattern); `kurabe.compare` compares two such folders,
or the toolchain variants of one.
The programs, the algorithms they time and the toolchain variants are learnt
from the build (`kurabe.variants`). Besides the standard library it needs
only SciPy and NumPy (`kurabe.stats`), Debian's python3-scipy, which
scripts/setup installs.
"""
