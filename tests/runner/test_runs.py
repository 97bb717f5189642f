"""Real short runs through the bench command (kurabe-double-a) and the lab
command (variant A's lab program), each checked against what its program
printed: the results files, run-info.txt, the charts, the summary, the
progress and the history entry, alike for both kinds of run where the run
pipeline makes them alike."""

import json
import os
import re
import sqlite3
import subprocess
import unittest

from tests.runner import (
    LAB_COUNTS,
    LAB_PATTERNS,
    LAB_SCHEDULE,
    LAB_TYPES,
    SHORT_ROWS,
    SHORT_SCHEDULE,
    program_path,
    read_info,
    read_results_csv,
    report_label,
    short_lab_run,
    short_run,
    variant_a,
)

from kurabe.data import runfolder
from kurabe.present import gnuplot, labcharts

BENCH_PROGRAM = "kurabe-double-a"
LAB_PROGRAM = "kurabe-lab-a"

# What a heat map cell that holds no time says.
NO_TIME_TEXT = {
    "skipped": "skipped",
    "not applicable": "n/a",
    "failed": "failed",
    "not enough memory": "no memory",
    "crashed": "crashed",
    "timed out": "timed out",
}

_GNUPLOT_STRING = r'"((?:[^"\\]|\\.)*)"'

MACHINE_DURING = (
    r"^other processes \d+\.\d\d CPU, steal \d+\.\d\d CPU; the program "
    r"\d+\.\d\d CPU over \d+\.\d\d s(; its figures may be skewed)?$"
)


def read_report(text):
    """The report's cells as {(label, count): (iterations, cell text)} and
    its title's type name and element size, read the plain way: split at
    the commas."""
    lines = text.split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("*** "))
    title = re.match(r"^\*\*\* (.+) \((\d+)bytes\) の SORT テスト$", lines[start])
    counts = [int(field.strip()[:-1]) for field in lines[start + 2].split(",")[2:-1]]
    iterations = [int(field.strip()[1:-2]) for field in lines[start + 3].split(",")[2:-1]]
    cells = {}
    labels = []
    for line in lines[start + 4 :]:
        if line == "":
            break
        fields = line.split(",")
        label = fields[1][:-1]
        labels.append(label)
        for count, runs, cell in zip(counts, iterations, fields[2:-1], strict=True):
            cells[(label.rstrip(" "), count)] = (runs, cell.strip())
    return title.group(1), int(title.group(2)), labels, cells


def mask_times(report):
    """The report with every time cell made alike, so that two runs of one
    program compare equal byte for byte."""
    return re.sub(rb" *(\d+\.\d{3}|---),", b"#,", report)


def printed_rows(path):
    """The rows a lab program printed with --format json, read the plain
    way: the whole document."""
    with open(path, encoding="utf-8") as source:
        return json.load(source)["cells"]


def _tics(script, axis):
    """{position: first line of the label} of a chart's tics."""
    listed = re.search(r"^set %stics \((.*)\)" % axis, script, re.M).group(1)
    return {
        int(position): label.split("\\n")[0]
        for label, position in re.findall(_GNUPLOT_STRING + r" (\d+)", listed)
    }


def _data_lines(script, name):
    """The lines of a chart script's data block $name."""
    lines = script[script.index("$%s << EOD\n" % name) :].split("\n")
    return lines[1 : lines.index("EOD")]


def heat_map(path):
    """(title, {(algorithm label, pattern): text}) as a heat map's gnuplot
    script draws them."""
    with open(path, encoding="utf-8") as source:
        script = source.read()
    columns, rows = _tics(script, "x"), _tics(script, "y")
    texts = {}
    for line in _data_lines(script, "texts"):
        column, row, text = re.match(r"^(\d+) (\d+) " + _GNUPLOT_STRING, line).groups()
        texts[(rows[int(row)], columns[int(column)])] = text
    title = re.search(r"^set title " + _GNUPLOT_STRING, script, re.M).group(1)
    return title, texts


def fastest_chart(path):
    """{(row label, column label): text} of the fastest-algorithm chart."""
    with open(path, encoding="utf-8") as source:
        script = source.read()
    columns, rows = _tics(script, "x2"), _tics(script, "y")
    cells = {}
    for line in _data_lines(script, "cells"):
        column, row, _, text = re.match(r"^(\d+) (\d+) (\d+) " + _GNUPLOT_STRING, line).groups()
        cells[(rows[int(row)], columns[int(column)])] = text
    return cells


class Run:
    """One kind of real run, with what its folder and streams hold."""

    def __init__(self, kind, program, started):
        self.kind = kind
        self.program = program
        self.completed, self.folder = started()
        self.rows = read_results_csv(self.folder)
        with open(os.path.join(self.folder, "results.json"), encoding="utf-8") as source:
            self.document = json.load(source)
        self.info = read_info(self.folder)
        self.charts = os.path.join(self.folder, "charts")
        self.stdout = self.completed.stdout.decode("utf-8")
        self.stderr = self.completed.stderr.decode("utf-8")

    def chart_names(self):
        return sorted(name[:-4] for name in os.listdir(self.charts) if name.endswith(".png"))


def lab_charts():
    types = {"double": "double-8bytes", "string": "string-32bytes"}
    return (
        ["fastest-" + LAB_PROGRAM]
        + ["heatmap-%s-%s" % (LAB_PROGRAM, types[name]) for name in types]
        + [
            "pattern-%s-%s-%s" % (LAB_PROGRAM, types[name], pattern)
            for name in types
            for pattern in LAB_PATTERNS
        ]
    )


# Per kind of run: the columns of its CSV, the run-info entries it must
# have, and the charts it draws.
EXPECTED = {
    "bench": {
        "columns": [
            "program",
            "variant",
            "element_type",
            "element_size",
            "algorithm",
            "algorithm_id",
            "implementation",
            "count",
            "iterations",
            "us_per_sort",
            "ns_per_element",
            "other_cpu",
            "steal_cpu",
        ],
        "info": {
            "programs": BENCH_PROGRAM,
            "runs completed": "1 of 1",
            "switches": " ".join(SHORT_SCHEDULE),
            "status": "complete",
            "program arguments": " ".join(SHORT_SCHEDULE + ["-v"]),
            "repeat": "1",
        },
        "charts": lambda: ["fastest", "program-kurabe-double-a", "library-double-8bytes"]
        + ["algorithm-" + algorithm.slug for algorithm in variant_a().algorithms],
    },
    "lab": {
        "columns": [
            "program",
            "variant",
            "element_type",
            "element_size",
            "algorithm",
            "algorithm_id",
            "implementation",
            "pattern",
            "count",
            "threads",
            "iterations",
            "us_per_sort",
            "ns_per_element",
            "other_cpu",
            "steal_cpu",
            "status",
            "check",
            "note",
        ],
        "info": {
            "kind": "lab",
            "programs": LAB_PROGRAM,
            "status": "complete",
            "programs completed": "1 of 1",
            "switches": " ".join(LAB_SCHEDULE),
            "program arguments": " ".join(LAB_SCHEDULE + ["--format", "json", "--progress"]),
            "sizes": ", ".join(str(count) for count in LAB_COUNTS),
            "seed": "0",
            "max cell seconds": "0.05",
            "cell limit seconds": "60.5",
            "repeat": "1",
        },
        "charts": lab_charts,
    },
}


class RunTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bench = Run("bench", BENCH_PROGRAM, short_run)
        cls.lab = Run("lab", LAB_PROGRAM, short_lab_run)
        cls.runs = (cls.bench, cls.lab)
        cls.algorithms = variant_a().algorithms

    # What the run pipeline makes alike for both kinds of run.

    def test_csv_json_and_run_info_agree_and_the_history_holds_the_run(self):
        for run in self.runs:
            with self.subTest(kind=run.kind):
                self.assertEqual(list(run.rows[0]), EXPECTED[run.kind]["columns"])
                document, info = run.document, dict(run.info)
                self.assertEqual(document["kind"], run.kind)
                context = document["context"]
                self.assertEqual(context.get("kind"), info.get("kind"))
                for key in (
                    "date",
                    "cpu",
                    "os",
                    "switches",
                    "status",
                    "repeat",
                    "load average at start",
                    "load average at end",
                    "transparent huge pages",
                    "virtual machine",
                    "cpu frequency governor",
                    "programs",
                ):
                    self.assertEqual(context[key.replace(" ", "_")], info[key], key)
                self.assertEqual(context["variants"]["A"]["toolchain"], variant_a().toolchain)
                self.assertEqual(context["variants"]["A"]["toolchain"], info["variant A toolchain"])
                self.assertEqual(
                    context["compile_flags"][run.program], info[run.program + " flags"]
                )
                self.assertNotIn("unknown", context["compile_flags"][run.program])
                self.assertEqual(context["failures"], [])
                # What else the machine did during the run, the same on every row.
                [program_run] = document["program_runs"]
                self.assertEqual(
                    (program_run["program"], program_run["run"], program_run["ok"]),
                    (run.program, 1, True),
                )
                self.assertEqual(program_run["skewed"], bool(program_run["warnings"]))
                self.assertEqual(
                    {(row["other_cpu"], row["steal_cpu"]) for row in run.rows},
                    {
                        (
                            repr(round(program_run["other_cpu"], 3)),
                            repr(round(program_run["steal_cpu"], 3)),
                        )
                    },
                )
                self.assertGreaterEqual(program_run["other_cpu"], 0.0)
                self.assertGreaterEqual(program_run["steal_cpu"], 0.0)
                self.assertEqual(len(document["cells"]), len(run.rows))
                for entry, row in zip(document["cells"], run.rows):
                    self.assertEqual(
                        (
                            entry["algorithm_id"],
                            entry["element_type"],
                            entry["count"],
                            entry["iterations"],
                            entry.get("pattern", ""),
                            entry.get("status", ""),
                        ),
                        (
                            row["algorithm_id"],
                            row["element_type"],
                            int(row["count"]),
                            int(row["iterations"]),
                            row.get("pattern", ""),
                            row.get("status", ""),
                        ),
                    )
                    self.assertEqual(entry["median"] is None, row["us_per_sort"] == "")
                # The report and the history read the folder as one of its kind.
                folder = runfolder.read(run.folder)
                self.assertEqual((folder.kind, len(folder.cells)), (run.kind, len(run.rows)))
                self.assertTrue(os.path.isfile(os.path.join(run.folder, "report.html")))
                connection = sqlite3.connect(
                    os.path.join(os.path.dirname(run.folder), "history.sqlite")
                )
                self.addCleanup(connection.close)
                self.assertEqual(
                    connection.execute("SELECT kind, COUNT(*) FROM runs").fetchall(),
                    [(run.kind, 1)],
                )

    def test_run_info_says_what_the_run_was_made_on_and_with(self):
        for run in self.runs:
            info = dict(run.info)
            for key, value in EXPECTED[run.kind]["info"].items():
                with self.subTest(kind=run.kind, key=key):
                    self.assertEqual(info[key], value)
            for key in (
                "date",
                "cpu",
                "os",
                "variant A compiler",
                "variant A library",
                "variant A toolchain",
                "variant A cache",
                run.program + " flags",
                "finished",
                "transparent huge pages",
                "virtual machine",
                "cpu frequency driver",
                "cpu frequency governor",
            ):
                with self.subTest(kind=run.kind, key=key):
                    self.assertNotIn(info.get(key, "unknown"), ("", "unknown"))
                    self.assertNotIn("unknown", info[run.program + " flags"])
            with self.subTest(kind=run.kind):
                for key in ("load average at start", "load average at end"):
                    self.assertRegex(info[key], r"^\d+\.\d\d \d+\.\d\d \d+\.\d\d$")
                self.assertRegex(info["machine during " + run.program], MACHINE_DURING)
                self.assertIn("CMAKE_BUILD_TYPE=", info["variant A cache"])
                self.assertIn("package libstdc++6", info["variant A library"])
        # The report programs are not part of a lab run.
        self.assertNotIn(BENCH_PROGRAM + " flags", dict(self.lab.info))

    def test_the_charts_are_png_files_and_the_summary_says_where(self):
        for run in self.runs:
            with self.subTest(kind=run.kind):
                names = run.chart_names()
                self.assertEqual(names, sorted(EXPECTED[run.kind]["charts"]()))
                for name in names:
                    self.assertTrue(gnuplot.is_png(os.path.join(run.charts, name + ".png")), name)
                with open(os.path.join(run.folder, "summary.txt"), encoding="utf-8") as source:
                    summary = source.read()
                self.assertIn(summary.strip(), run.stdout)
                self.assertIn("Charts (%d PNG files): %s" % (len(names), run.charts), summary)
                self.assertIn("Results: %s" % run.folder, summary)
        self.assertIn("algorithm-quick-sort-kiri", self.bench.chart_names())

    def test_progress_goes_to_standard_error_and_the_program_says_it_to_a_log(self):
        for run in self.runs:
            with self.subTest(kind=run.kind):
                self.assertIn("[1/1] %s: started\n" % run.program, run.stderr)
                self.assertIn("[1/1] %s: done" % run.program, run.stderr)
        bench = self.bench.stderr
        self.assertIn("row %d/%d: 40 elements x 2,500" % (SHORT_ROWS, SHORT_ROWS), bench)
        with open(
            os.path.join(self.bench.folder, "reports", BENCH_PROGRAM + ".stderr.txt"),
            encoding="utf-8",
        ) as log:
            verbose = log.read()
        self.assertIn("個数        40, 処理回数      2500", verbose)
        self.assertIn("\tvector insert     :end (", verbose)
        lab, total = self.lab.stderr, len(self.lab.rows)
        self.assertRegex(
            lab, r"\[1/1\] %s  cell 1/%d: double, 10 elements  " % (LAB_PROGRAM, total)
        )
        self.assertRegex(
            lab, r"\[1/1\] %s  cell \d+/%d: string, 1,000 elements  " % (LAB_PROGRAM, total)
        )
        self.assertIn("[1/1] %s: done, %d cells: " % (LAB_PROGRAM, total), lab)
        with open(
            os.path.join(self.lab.folder, "reports", LAB_PROGRAM + ".stderr.txt"), encoding="utf-8"
        ) as log:
            self.assertEqual(len(log.read().splitlines()), total)

    # A bench run: the report programs' output.

    def test_bench_keeps_the_report_as_the_program_prints_it(self):
        with open(
            os.path.join(self.bench.folder, "reports", BENCH_PROGRAM + ".sjis.txt"), "rb"
        ) as printed:
            sjis = printed.read()
        direct = subprocess.run(
            [program_path(BENCH_PROGRAM)] + SHORT_SCHEDULE,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            check=True,
        )
        self.assertEqual(mask_times(direct.stdout), mask_times(sjis))
        # The "-v" lines the runner asks for stay on standard error.
        self.assertNotIn(b":start", sjis)

    def test_bench_csv_and_json_hold_every_cell_of_the_report(self):
        with open(
            os.path.join(self.bench.folder, "reports", BENCH_PROGRAM + ".sjis.txt"), "rb"
        ) as printed:
            type_name, element_size, labels, cells = read_report(printed.read().decode("cp932"))
        self.assertEqual(labels, [report_label(algorithm) for algorithm in self.algorithms])
        self.assertIn("---", [cell for _, cell in cells.values()])
        rows = self.bench.rows
        by_key = {(row["algorithm"], int(row["count"])): row for row in rows}
        by_label = {algorithm.label: algorithm for algorithm in self.algorithms}
        self.assertEqual(len(by_key), len(rows), "one row per cell")
        self.assertEqual(set(by_key), set(cells))
        for key, (iterations, cell) in cells.items():
            row = by_key[key]
            with self.subTest(cell=key):
                self.assertEqual(
                    (
                        row["program"],
                        row["variant"],
                        row["element_type"],
                        row["element_size"],
                        row["iterations"],
                    ),
                    (BENCH_PROGRAM, "A", type_name, str(element_size), str(iterations)),
                )
                # Scripts can go by the ASCII id and need no Japanese label.
                algorithm = by_label[key[0]]
                self.assertEqual(row["algorithm_id"], algorithm.id)
                self.assertEqual(
                    row["implementation"],
                    "%s (variant A)" % algorithm.implementation.replace("_", " "),
                )
                if cell == "---":
                    self.assertEqual((row["us_per_sort"], row["ns_per_element"]), ("", ""))
                else:
                    self.assertEqual(float(row["us_per_sort"]), float(cell))
                    self.assertAlmostEqual(
                        float(row["ns_per_element"]), float(cell) * 1000 / key[1], places=3
                    )
        for entry, row in zip(self.bench.document["cells"], rows):
            with self.subTest(cell=(row["algorithm"], row["count"])):
                value = float(row["us_per_sort"]) if row["us_per_sort"] else None
                self.assertEqual(entry["runs"], [{"run": 1, "us_per_sort": value}])
                self.assertEqual(
                    (entry["median"], entry["min"], entry["max"]), (value, value, value)
                )
                self.assertEqual(entry["iqr_pct"], None if value is None else 0.0)

    def test_bench_utf8_copy_and_terminal_show_the_labels_readably(self):
        with open(
            os.path.join(self.bench.folder, "reports", BENCH_PROGRAM + ".utf8.txt"), "rb"
        ) as converted:
            utf8 = converted.read().decode("utf-8")
        fields = [line.split(",")[1] for line in utf8.split("\n") if line.startswith(",")]
        # Two heading lines, then the labels, each padded to 18 Shift_JIS
        # bytes and followed by one blank.
        self.assertEqual(
            [field[:-1] for field in fields[2:]],
            [report_label(algorithm) for algorithm in self.algorithms],
        )
        self.assertEqual({len(field.encode("cp932")) for field in fields}, {19})
        self.assertIn(",              個数 ,        10個,", utf8)
        self.assertIn(",  回数(結果は平均) ,   (10000回),", utf8)
        self.assertIn("*** double (8bytes) の SORT テスト", utf8)
        # On the terminal the report shows in UTF-8 as well.
        self.assertIn(utf8.strip(), self.bench.stdout)
        # CSV labels are the report's with the padding gone, as the
        # manifest has them.
        self.assertEqual(
            list(dict.fromkeys(row["algorithm"] for row in self.bench.rows)),
            [algorithm.label for algorithm in self.algorithms],
        )

    def test_bench_summary_names_the_fastest_algorithm_of_each_count(self):
        stdout = self.bench.stdout
        summary = stdout[stdout.index("Fastest algorithm per element count") :]
        measured = [row for row in self.bench.rows if row["us_per_sort"]]
        for count in sorted({int(row["count"]) for row in measured}):
            best = min(
                (row for row in measured if int(row["count"]) == count),
                key=lambda row: float(row["us_per_sort"]),
            )
            with self.subTest(count=count):
                line = next(
                    line for line in summary.split("\n") if line.split()[:1] == [str(count)]
                )
                self.assertIn(best["algorithm"], line)
        # The grid of the fastest, one chart of the program, one of its
        # element type's library tests, one per algorithm measured.
        measured_algorithms = {row["algorithm"] for row in measured}
        self.assertIn(
            "Charts (%d PNG files): %s" % (3 + len(measured_algorithms), self.bench.charts), summary
        )

    # A lab run: the lab programs' rows.

    def test_lab_has_a_csv_row_for_every_cell_the_program_printed(self):
        printed_cells = printed_rows(
            os.path.join(self.lab.folder, "reports", LAB_PROGRAM + ".json")
        )
        rows = self.lab.rows
        self.assertEqual(
            len(printed_cells),
            len(self.algorithms) * len(LAB_TYPES) * len(LAB_PATTERNS) * len(LAB_COUNTS),
        )

        def key(row):
            return (row["element_type"], row["algorithm_id"], row["pattern"], int(row["count"]))

        by_key = {key(row): row for row in rows}
        self.assertEqual(len(by_key), len(rows), "one row per cell")
        self.assertEqual(set(by_key), {key(row) for row in printed_cells})
        implementations = {algorithm.id: algorithm.implementation for algorithm in self.algorithms}
        for printed in printed_cells:
            row = by_key[key(printed)]
            with self.subTest(cell=key(printed)):
                self.assertEqual(
                    (
                        row["program"],
                        row["variant"],
                        row["algorithm"],
                        int(row["element_size"]),
                        int(row["iterations"]),
                        row["status"],
                        row["check"],
                        row["note"],
                    ),
                    (
                        LAB_PROGRAM,
                        "A",
                        printed["algorithm"],
                        printed["element_size"],
                        printed["iterations"],
                        printed["status"],
                        printed["check"],
                        printed["note"],
                    ),
                )
                self.assertEqual(
                    row["implementation"],
                    "%s (variant A)" % implementations[printed["algorithm_id"]].replace("_", " "),
                )
                if printed["status"] == "ok":
                    # Four decimals, as the bench's CSV has them.
                    self.assertEqual(float(row["us_per_sort"]), round(printed["us_per_sort"], 4))
                else:
                    # Never a time for a cell that was not measured or failed.
                    self.assertEqual((row["us_per_sort"], row["ns_per_element"]), ("", ""))
        statuses = {row["status"] for row in rows}
        self.assertLessEqual({"ok", "skipped", "not applicable"}, statuses)
        self.assertFalse(statuses & {"failed", "not enough memory"}, statuses)
        for row in rows:
            with self.subTest(row=key(row)):
                if row["status"] == "skipped":
                    self.assertRegex(row["note"], r"^projected .* over the budget of 0\.05 s$")
                if row["status"] == "not applicable":
                    self.assertEqual(
                        (row["algorithm_id"], row["element_type"]), ("radix_sort", "string")
                    )
        connection = sqlite3.connect(
            os.path.join(os.path.dirname(self.lab.folder), "history.sqlite")
        )
        self.addCleanup(connection.close)
        self.assertEqual(
            connection.execute("SELECT COUNT(DISTINCT pattern) FROM cells").fetchone(),
            (len(LAB_PATTERNS),),
        )

    def test_lab_heat_maps_show_each_time_relative_to_std_sort_and_why_a_cell_has_none(self):
        cells = self.lab.document["cells"]
        sizes = {"double": 8, "string": 32}
        for element_type in LAB_TYPES:
            with self.subTest(element_type=element_type):
                title, texts = heat_map(
                    os.path.join(
                        self.lab.charts,
                        "heatmap-%s-%s-%dbytes.gp"
                        % (LAB_PROGRAM, element_type, sizes[element_type]),
                    )
                )
                mine = [cell for cell in cells if cell["element_type"] == element_type]
                # The largest count at which most cells that apply ran.
                count = max(
                    count
                    for count in LAB_COUNTS
                    if 2
                    * sum(1 for cell in mine if cell["count"] == count and cell["status"] == "ok")
                    > sum(
                        1
                        for cell in mine
                        if cell["count"] == count and cell["status"] != "not applicable"
                    )
                )
                self.assertIn(
                    "%s elements: time relative to std::sort" % "{:,}".format(count), title
                )
                at = {
                    (cell["algorithm"], cell["pattern"]): cell
                    for cell in mine
                    if cell["count"] == count
                }
                self.assertEqual(set(texts), set(at))
                reference = {
                    cell["pattern"]: cell["median"]
                    for cell in at.values()
                    if cell["algorithm_id"] == "std_sort"
                }
                for (label, pattern), cell in at.items():
                    if cell["status"] != "ok":
                        expected = NO_TIME_TEXT[cell["status"]]
                    elif reference[pattern] is None:
                        expected = "no ref."  # std::sort was skipped there
                    else:
                        expected = labcharts.ratio_text(cell["median"] / reference[pattern])
                    self.assertEqual(texts[(label, pattern)], expected, (label, pattern))
        # Which cells the budget skips depends on the machine's speed at the
        # time (test_failures plants one); radix sort never takes a string.
        _, string = heat_map(
            os.path.join(self.lab.charts, "heatmap-%s-string-32bytes.gp" % LAB_PROGRAM)
        )
        self.assertEqual({string[("基数 SORT", pattern)] for pattern in LAB_PATTERNS}, {"n/a"})

    def test_lab_fastest_chart_and_summary_name_the_fastest_of_each_type_pattern_and_count(self):
        shown = fastest_chart(os.path.join(self.lab.charts, "fastest-%s.gp" % LAB_PROGRAM))
        with open(os.path.join(self.lab.folder, "summary.txt"), encoding="utf-8") as source:
            summary = source.read()
        lines = summary.split("\n")
        for element_type in LAB_TYPES:
            heading = next(
                number
                for number, line in enumerate(lines)
                if line.startswith("  %s, variant A: %s (" % (LAB_PROGRAM, element_type))
            )
            for pattern in LAB_PATTERNS:
                start = next(
                    number
                    for number, line in enumerate(lines)
                    if number > heading and line.startswith("    " + pattern + " ")
                )
                # A line per count with a measured cell, in count order.
                offset = 0
                for count in LAB_COUNTS:
                    measured = [
                        cell
                        for cell in self.lab.document["cells"]
                        if (cell["element_type"], cell["pattern"], cell["count"])
                        == (element_type, pattern, count)
                        and cell["median"] is not None
                    ]
                    if not measured:
                        # The budget skipped every cell there: a busy machine's run.
                        continue
                    best = min(measured, key=lambda cell: cell["median"])
                    with self.subTest(cell=(element_type, pattern, count)):
                        text = shown[("%s: %s" % (element_type, pattern), "{:,}".format(count))]
                        self.assertEqual(text.split(" = ")[0], best["algorithm"])
                        line = lines[start + offset]
                        self.assertIn(" %s  " % "{:,}".format(count), line)
                        self.assertRegex(line, r"  %s +\d" % re.escape(best["algorithm"]))
                    offset += 1
        statuses = [row["status"] for row in self.lab.rows]
        self.assertIn(
            "  %s: %d cells: %d measured, %d skipped over the time budget, %d not "
            "applicable\n"
            % (
                LAB_PROGRAM,
                len(statuses),
                statuses.count("ok"),
                statuses.count("skipped"),
                statuses.count("not applicable"),
            ),
            summary,
        )
        self.assertIn("Charts (9 PNG files): %s" % self.lab.charts, summary)


if __name__ == "__main__":
    unittest.main()
