"""Tests of the suite runner in scripts/kurabe, fed with what the real
programs print. KURABE_BIN_DIR names the folder of the programs and their
manifests (ctest sets it); only variant A's programs are needed."""

import atexit
import contextlib
import csv
import functools
import glob
import io
import os
import shutil
import signal
import subprocess
import sys
import tempfile
from unittest import mock

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPTS_DIR = os.path.join(REPO_ROOT, "scripts")
if SCRIPTS_DIR not in sys.path:
    sys.path.insert(0, SCRIPTS_DIR)

from kurabe.data import variants  # noqa: E402  (needs the path above)

BIN_DIR = os.environ.get("KURABE_BIN_DIR") or os.path.join(REPO_ROOT, "build", "bin")

# Eleven "-low" leave kurabe-double-a four rows (10 to 40 elements) and a
# quadratic-row limit of 1: every algorithm runs at least once, and the
# quadratic ones, multiset insert and vector insert leave "---" cells.
SHORT_SCHEDULE = ["-low"] * 11
SHORT_ROWS = 4

# Shift_JIS bytes of every label in a report, padded with blanks.
LABEL_BYTES = 18


@functools.lru_cache(maxsize=None)
def variant_a():
    """Variant A as the manifest its build wrote describes it."""
    build = variants.load(BIN_DIR)
    for variant in build.variants:
        if variant.preset.name == "a":
            return variant
    raise AssertionError(
        "no manifest of variant A: %s"
        % "; ".join(entry.reason for entry in build.unbuilt if entry.preset.name == "a")
    )


def report_label(algorithm):
    """The algorithm's label as a report prints it, padded to its width."""
    return algorithm.label + " " * (LABEL_BYTES - len(algorithm.label.encode("cp932")))


def program_path(name):
    return os.path.join(BIN_DIR, name)


def bench_command(*arguments):
    return [sys.executable, "-m", "kurabe.cli.bench"] + list(arguments)


def runner_env(bin_dir=BIN_DIR):
    env = dict(os.environ)
    env["PYTHONPATH"] = SCRIPTS_DIR
    env["KURABE_BIN_DIR"] = bin_dir
    return env


def run_bench(*arguments, bin_dir=BIN_DIR, **popen_options):
    """Runs the bench command (without the build) to its end."""
    return subprocess.run(
        bench_command(*arguments),
        env=runner_env(bin_dir),
        stdin=subprocess.DEVNULL,
        capture_output=True,
        timeout=300,
        **popen_options,
    )


def results_folder(parent):
    """The one timestamped folder a run made under parent."""
    folders = [path for path in glob.glob(os.path.join(parent, "*")) if os.path.isdir(path)]
    if len(folders) != 1:
        raise AssertionError("expected one results folder in %s, found %r" % (parent, folders))
    return folders[0]


def _real_run(what, run, *arguments):
    """Runs a command to its end into a results parent folder of its own,
    removed at exit; (completed process, results folder)."""
    parent = tempfile.mkdtemp(prefix="kurabe-%s-test-" % what)
    atexit.register(shutil.rmtree, parent, True)
    completed = run(*arguments, "--results", parent)
    if completed.returncode != 0:
        raise AssertionError(
            "%s run failed with %d:\n%s"
            % (what, completed.returncode, completed.stderr.decode("utf-8", "replace"))
        )
    return completed, results_folder(parent)


def calibrate_in_two_layouts(test, parent, *options):
    """Runs scripts/calibrate --layouts 2 of kurabe-double-a with the
    options, the programs already built standing in for the further
    layout's, which is built nowhere; the run must succeed. The builds it
    asked for, as (what, commit, flags, targets)."""
    from kurabe.cli import calibrate
    from kurabe.run import against

    built = []

    def build_layout(what, source, commit, flags, targets):
        built.append((what, commit, flags, targets))
        return BIN_DIR

    with mock.patch.object(
        against, "AGAINST_DIR", os.path.join(parent, "against")
    ), mock.patch.object(against, "build_layout", build_layout), contextlib.redirect_stdout(
        io.StringIO()
    ), contextlib.redirect_stderr(
        io.StringIO()
    ) as err:
        status = calibrate.main(
            ["--layouts", "2", "--only", "kurabe-double-a", *SHORT_SCHEDULE, *options]
        )
    test.assertEqual(status, 0, err.getvalue())
    return built


@functools.lru_cache(maxsize=None)
def short_run():
    """One real run of kurabe-double-a on the short schedule, shared by the
    test modules that read its results: (completed process, folder)."""
    return _real_run("bench", run_bench, "--only", "kurabe-double-a", *SHORT_SCHEDULE)


# A lab run in a few seconds: two element types (one that radix sort cannot
# take), three patterns, three counts, and a budget tight enough that cells
# are skipped: which ones depends on how fast the machine is at the time
# (radix sort's fixed cost at 10 elements, projected to 100, always is).
LAB_SCHEDULE = [
    "--types",
    "double,string",
    "--patterns",
    "random,sorted,equal",
    "--sizes",
    "10,100,1e3",
    "--max-cell-seconds",
    "0.05",
]
# The same grid with two of the algorithms (one that cannot take strings):
# a second or two a run, for tests of how rounds and sides run rather than
# of what the grid holds.
LAB_SMALL_SCHEDULE = LAB_SCHEDULE + ["--algorithms", "std_sort,radix_sort"]
LAB_TYPES = ("double", "string")
LAB_PATTERNS = ("random", "sorted", "equal")
LAB_COUNTS = (10, 100, 1000)


def lab_command(*arguments):
    return [sys.executable, "-m", "kurabe.cli.lab"] + list(arguments)


def run_lab(*arguments, bin_dir=BIN_DIR, **popen_options):
    """Runs the lab command (without the build) to its end."""
    return subprocess.run(
        lab_command(*arguments),
        env=runner_env(bin_dir),
        stdin=subprocess.DEVNULL,
        capture_output=True,
        timeout=300,
        **popen_options,
    )


@functools.lru_cache(maxsize=None)
def short_lab_run():
    """One real run of variant A's lab program on the short schedule,
    shared by the test modules that read its results: (completed process,
    folder)."""
    return _real_run("lab", run_lab, "--variants", "a", *LAB_SCHEDULE)


@contextlib.contextmanager
def started_runner(command, env):
    """A runner started as a terminal starts it, in a process group of its
    own, with its output piped; killed with its group at the end if it is
    still running."""
    runner = subprocess.Popen(
        command,
        env=env,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        start_new_session=True,
    )
    try:
        yield runner
    finally:
        if runner.poll() is None:
            os.killpg(runner.pid, signal.SIGKILL)
            runner.wait()


def press_ctrl_c(runner, whole_group):
    """Interrupts the runner as Ctrl-C at a terminal does, reaching its whole
    process group, or with whole_group False the runner alone, and returns
    what it wrote on standard output until it ended."""
    if whole_group:
        os.killpg(runner.pid, signal.SIGINT)
    else:
        runner.send_signal(signal.SIGINT)
    stdout, _ = runner.communicate(timeout=60)
    return stdout


def bare_path(test):
    """A PATH of bash, dirname and python3 alone: too little for the setup
    script to check the packages, or for cmake to build."""
    tools = tempfile.mkdtemp(prefix="kurabe-bare-path-")
    test.addCleanup(shutil.rmtree, tools, True)
    for name, path in (
        ("bash", shutil.which("bash")),
        ("dirname", shutil.which("dirname")),
        ("python3", sys.executable),
    ):
        os.symlink(path, os.path.join(tools, name))
    return tools


def read_results_csv(folder):
    """The rows of a results folder's results.csv."""
    with open(os.path.join(folder, "results.csv"), encoding="utf-8", newline="") as table:
        return list(csv.DictReader(table))


def read_info(folder):
    """The (key, value) lines of a results folder's run-info.txt, in order."""
    with open(os.path.join(folder, "run-info.txt"), encoding="utf-8") as source:
        return [tuple(line.rstrip("\n").split(": ", 1)) for line in source]
