"""The suite runner around the kurabe benchmark programs.

`kurabe.bench` runs the programs and keeps their results in a folder per run;
`kurabe.compare` compares two such folders. The programs, the algorithms they
time and the toolchain variants are learnt from the build (`kurabe.variants`).
Standard library only, so that Debian's python3 on a fresh machine is all it
needs.
"""
