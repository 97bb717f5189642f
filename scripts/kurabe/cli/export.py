"""The export command: a results folder in a format other tools read.

    python3 -m kurabe.cli.export --format gbench|bmf RESULTS [--output FILE]

gbench is Google Benchmark's JSON, one benchmark per program, algorithm,
element type, pattern and count with one entry per measured run in
nanoseconds per sort, as its tools/compare.py reads it; bmf is Bencher's
metric format, one latency per benchmark in nanoseconds (the median, with
the fastest and slowest run as its bounds).

Exit status: 0; 2 for a usage error, a folder that holds no run, or an
output file that cannot be written.
"""

import argparse
import json
import sys
from collections import OrderedDict
from typing import Any, Optional, Sequence

from ..data import runfolder
from . import arguments
from ..data.results import Cell

PROG = "scripts/export"
FORMATS = ("gbench", "bmf")
# Google Benchmark's library_build_type: the programs are optimised builds.
BUILD_TYPE = "release"


class ExportError(Exception):
    """A folder or output that cannot be exported, in one line."""


def benchmark_name(cell: Cell) -> str:
    """program/algorithm/element type[/pattern]/count[/threads:N]: a bench
    cell has no pattern (it is the report's random data), and only a
    parallel sort's cell runs on more than one thread."""
    parts = [cell.program, cell.algorithm_id or cell.algorithm, cell.element_type]
    if cell.pattern:
        parts.append(cell.pattern)
    parts.append(str(cell.count))
    if cell.threads > 1:
        parts.append("threads:%d" % cell.threads)
    return "/".join(parts)


def _measured_cells(run: runfolder.RunFolder) -> list[Cell]:
    return [cell for cell in run.cells if cell.measured]


def gbench_document(run: runfolder.RunFolder) -> dict[str, Any]:
    """Google Benchmark's JSON of a run. The programs time wall-clock
    batches and measure no CPU time of their own, so cpu_time is the
    real_time; a family is a program, algorithm, element type and pattern,
    its instances the counts."""
    context = run.context
    try:
        cpus = int(context.get("cpus") or 0)
    except ValueError:
        cpus = 0
    families: OrderedDict[tuple[str, ...], list[Cell]] = OrderedDict()
    for cell in _measured_cells(run):
        key = (
            cell.program,
            cell.algorithm_id or cell.algorithm,
            cell.element_type,
            cell.pattern,
            cell.threads,
        )
        families.setdefault(key, []).append(cell)
    benchmarks = []
    for family_index, cells in enumerate(families.values()):
        for instance, cell in enumerate(cells):
            name = benchmark_name(cell)
            measured = cell.measured
            for repetition, value in enumerate(measured):
                benchmarks.append(
                    {
                        "name": name,
                        "family_index": family_index,
                        "per_family_instance_index": instance,
                        "run_name": name,
                        "run_type": "iteration",
                        "repetitions": len(measured),
                        "repetition_index": repetition,
                        "threads": cell.threads,
                        "iterations": cell.iterations,
                        "real_time": value * 1000.0,
                        "cpu_time": value * 1000.0,
                        "time_unit": "ns",
                        "label": "%s, %s, variant %s"
                        % (cell.algorithm, cell.implementation or cell.element_type, cell.variant),
                    }
                )
    return {
        "context": {
            "date": run.started,
            "host_name": context.get("host", ""),
            "executable": ", ".join(OrderedDict.fromkeys(cell.program for cell in run.cells)),
            "num_cpus": cpus,
            "library_build_type": BUILD_TYPE,
            "kurabe_kind": run.kind,
            "kurabe_command": run.command,
            "kurabe_status": run.status,
        },
        "benchmarks": benchmarks,
    }


def bmf_document(run: runfolder.RunFolder) -> dict[str, Any]:
    """Bencher's metric format of a run: per benchmark its latency in
    nanoseconds per sort."""
    document: dict[str, Any] = {}
    for cell in _measured_cells(run):
        summary = cell.summary
        document[benchmark_name(cell)] = {
            "latency": {
                "value": summary.median * 1000.0,
                "lower_value": summary.low * 1000.0,
                "upper_value": summary.high * 1000.0,
            }
        }
    return document


def export(folder: str, kind: str) -> str:
    """The run in a results folder as the text of a format."""
    try:
        run = runfolder.read(folder)
    except runfolder.FolderError as error:
        raise ExportError(str(error)) from None
    document = gbench_document(run) if kind == "gbench" else bmf_document(run)
    return json.dumps(document, indent=2, ensure_ascii=False) + "\n"


def make_parser() -> argparse.ArgumentParser:
    parser = arguments.Parser(
        prog=PROG,
        allow_abbrev=False,
        description="Writes a results folder of scripts/bench or scripts/lab in a format "
        "other tools read: gbench (Google Benchmark's JSON, for its compare.py) "
        "or bmf (Bencher's metric format, for bencher run --adapter json).",
        epilog="Exit status: 0; 2 for a usage error, a folder that holds no run, or an "
        "output file that cannot be written.",
    )
    parser.add_argument("--format", required=True, choices=FORMATS)
    parser.add_argument("--output", metavar="FILE", help="write to FILE instead of standard output")
    parser.add_argument("folder", metavar="RESULTS", help="a results folder")
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    _, argv = arguments.start(argv, modes=())
    try:
        options = make_parser().parse_args(argv)
    except arguments.UsageError as error:
        return arguments.usage_error(PROG, error)
    try:
        text = export(options.folder, options.format)
        if options.output:
            try:
                with open(options.output, "w", encoding="utf-8") as out:
                    out.write(text)
            except OSError as error:
                raise ExportError(
                    "cannot write %s: %s" % (options.output, error.strerror)
                ) from None
        else:
            sys.stdout.write(text)
    except ExportError as error:
        sys.stderr.write("%s: %s\n" % (PROG, error))
        return arguments.EXIT_USAGE
    return 0


if __name__ == "__main__":
    sys.exit(main())
