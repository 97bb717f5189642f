"""The suite runner around the nine kurabe benchmark programs.

`kurabe.bench` runs the programs and keeps their results in a folder per run;
`kurabe.compare` compares two such folders. Standard library only, so that
Debian's python3 on a fresh machine is all it needs.
"""
