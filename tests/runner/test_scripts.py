"""What scripts/bench and scripts/lab build before they run, in a copy of
the repository whose cmake only notes what it is asked to build and
provides the built programs: bench builds the manifests of the variants
chosen and then only the programs the run runs; lab has the lab's options
program check the lab programs' options before its long build; test --full
builds the contenders' lab programs too, and tells every variant's tests,
failing when one variant's fail."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

from tests.runner import (
    BIN_DIR,
    REPO_ROOT,
    SCRIPTS_DIR,
    SHORT_SCHEDULE,
    read_results_csv,
    results_folder,
)

from kurabe.data import variants

# Notes each call in CMAKE_LOG, one JSON list a line, and provides what a
# build target makes: a manifest or a program from the real build, or the
# lab's options program, which rejects an element type named "strnig" as
# the lab programs do.
FAKE_CMAKE = textwrap.dedent(
    """\
    #!{python}
    import json, os, sys
    arguments = sys.argv[1:]
    with open(os.environ["CMAKE_LOG"], "a", encoding="utf-8") as log:
        log.write(json.dumps(arguments) + "\\n")
    if arguments[:1] != ["--build"]:
        sys.exit(0)
    preset = arguments[arguments.index("--preset") + 1]
    bin_dir = os.path.join("build", "bin")
    os.makedirs(bin_dir, exist_ok=True)
    for target in arguments[arguments.index("--target") + 1:]:
        if target == "kurabe_manifest":
            name = "manifest-%s.json" % preset
            # Only variant A needs to be built for the runner's tests.
            if not os.path.exists(os.path.join({real!r}, name)):
                continue
        elif target in ("all", "kurabe_lab_contenders"):
            continue
        elif target == "kurabe_lab_options":
            os.makedirs(os.path.join("build", preset), exist_ok=True)
            with open(os.path.join("build", preset, "kurabe-lab-options"), "w") as out:
                out.write("#!/bin/sh\\ncase \\"$*\\" in *strnig*) echo \\"kurabe-lab-%s: "
                          "unknown element type 'strnig' in --types\\" >&2; exit 2;; esac\\n"
                          % preset)
            os.chmod(os.path.join("build", preset, "kurabe-lab-options"), 0o755)
            continue
        elif target == "kurabe_lab":
            name = json.load(open(os.path.join({real!r}, "manifest-%s.json" % preset)))[
                "lab_program"]
            os.symlink(os.path.join({real!r}, "manifest-%s.json" % preset),
                       os.path.join(bin_dir, "manifest-%s.json" % preset))
        else:
            name = target
        os.symlink(os.path.join({real!r}, name), os.path.join(bin_dir, name))
    """
)


def manifest_programs(preset):
    with open(os.path.join(BIN_DIR, "manifest-%s.json" % preset), encoding="utf-8") as source:
        return [entry["name"] for entry in json.load(source)["programs"]]


def configured(preset):
    return ["--preset", preset]


def built(preset, *targets):
    return ["--build", "--preset", preset, "--target", *targets]


class ScriptsTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kurabe-scripts-test-")
        self.addCleanup(shutil.rmtree, self.root, True)
        shutil.copytree(
            SCRIPTS_DIR,
            os.path.join(self.root, "scripts"),
            ignore=shutil.ignore_patterns("__pycache__"),
        )
        shutil.copy(os.path.join(REPO_ROOT, "CMakePresets.json"), self.root)
        # Every package is there already.
        with open(os.path.join(self.root, "scripts", "setup"), "w", encoding="utf-8") as out:
            out.write("#!/bin/sh\n")
        tools = os.path.join(self.root, "tools")
        os.mkdir(tools)
        with open(os.path.join(tools, "cmake"), "w", encoding="utf-8") as out:
            out.write(FAKE_CMAKE.format(python=sys.executable, real=os.path.abspath(BIN_DIR)))
        os.chmod(os.path.join(tools, "cmake"), 0o755)
        self.log = os.path.join(self.root, "cmake.log")
        self.env = {
            key: value
            for key, value in os.environ.items()
            if key not in ("KURABE_BIN_DIR", "PYTHONPATH")
        }
        self.env.update(
            PATH=tools + os.pathsep + os.environ["PATH"],
            CMAKE_LOG=self.log,
            KURABE_PYTHON=sys.executable,
        )
        self.results = os.path.join(self.root, "results")

    def start_afresh(self):
        """Nothing built, nothing run, nothing asked of cmake."""
        if os.path.exists(self.log):
            os.remove(self.log)
        shutil.rmtree(os.path.join(self.root, "build"), True)
        shutil.rmtree(self.results, True)

    def run_script(self, name, *arguments):
        return subprocess.run(
            [os.path.join(self.root, "scripts", name), *arguments, "--results", self.results],
            env=self.env,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=300,
        )

    def cmake_calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as source:
            return [json.loads(line) for line in source]

    def test_bench_builds_the_manifests_then_only_the_programs_it_runs(self):
        presets = [preset.name for preset in variants.read_presets()]
        self.assertIn("c", presets)
        manifests = [
            call
            for preset in presets
            for call in (configured(preset), built(preset, "kurabe_manifest"))
        ]
        cases = (
            # (arguments, the calls of cmake, the programs run)
            (
                ["--only", "kurabe-double-a"] + SHORT_SCHEDULE,
                manifests + [built("a", "kurabe-double-a")],
                {"kurabe-double-a"},
            ),
            # --variants chooses which presets are built; every program of
            # theirs runs.
            (
                ["--variants", "a"] + SHORT_SCHEDULE,
                [
                    configured("a"),
                    built("a", "kurabe_manifest"),
                    built("a", *manifest_programs("a")),
                ],
                set(manifest_programs("a")),
            ),
            # --only chooses among the programs of the variants chosen.
            (
                ["--variants", "C,a", "--only", "kurabe-double-a"] + SHORT_SCHEDULE,
                [
                    configured("a"),
                    built("a", "kurabe_manifest"),
                    configured("c"),
                    built("c", "kurabe_manifest"),
                    built("a", "kurabe-double-a"),
                ],
                {"kurabe-double-a"},
            ),
        )
        for given, calls, programs in cases:
            with self.subTest(arguments=given):
                self.start_afresh()
                completed = self.run_script("bench", *given)
                self.assertEqual(
                    completed.returncode, 0, completed.stderr.decode("utf-8", "replace")
                )
                self.assertEqual(self.cmake_calls(), calls)
                self.assertEqual(
                    {row["program"] for row in read_results_csv(results_folder(self.results))},
                    programs,
                )

    def test_bench_names_a_program_of_no_variant_chosen_before_building_programs(self):
        completed = self.run_script("bench", "--variants", "a", "--only", "kurabe-double-c")
        # Named before any program is built.
        self.assertEqual(completed.returncode, 2)
        known = ", ".join(manifest_programs("a"))
        self.assertEqual(
            completed.stderr.decode("utf-8").split("\n")[-3:],
            [
                "scripts/bench: unknown program: kurabe-double-c (known: %s)" % known,
                "run scripts/bench --help for the options",
                "",
            ],
        )
        self.assertEqual(self.cmake_calls(), [configured("a"), built("a", "kurabe_manifest")])
        self.assertFalse(os.path.exists(self.results))

    def test_lab_checks_the_programs_options_before_its_build(self):
        cases = (
            # (arguments, exit status, what it says on standard error, the
            # calls of cmake)
            (
                ["--variants", "c,b", "--types", "double,strnig"],
                2,
                "scripts/lab: unknown element type 'strnig' in --types (scripts/lab --help for "
                "the options)\n",
                [configured("b"), built("b", "kurabe_lab_options")],
            ),
            (
                ["--variants", "a", "--types", "double", "--patterns", "sorted", "--sizes", "10"],
                0,
                None,
                [
                    configured("a"),
                    built("a", "kurabe_lab_options"),
                    configured("a"),
                    built("a", "kurabe_lab"),
                ],
            ),
        )
        for given, status, said, calls in cases:
            with self.subTest(arguments=given):
                self.start_afresh()
                completed = self.run_script("lab", *given)
                self.assertEqual(
                    completed.returncode, status, completed.stderr.decode("utf-8", "replace")
                )
                if said is not None:
                    self.assertEqual(completed.stderr.decode("utf-8"), said)
                    self.assertEqual(completed.stdout, b"")
                self.assertEqual(self.cmake_calls(), calls)

    def test_the_full_tier_tells_every_variant_and_fails_when_one_fails(self):
        # A ctest that says what it was asked and with which tier, and fails
        # for the variant named in FAIL.
        with open(os.path.join(self.root, "tools", "ctest"), "w", encoding="utf-8") as out:
            out.write('#!/bin/sh\necho "ctest $* tier=$KURABE_TEST_TIER"\n[ "$2" != "$FAIL" ]\n')
        os.chmod(os.path.join(self.root, "tools", "ctest"), 0o755)
        presets = [preset.name for preset in variants.read_presets()]
        for failing, status in ((None, 0), (presets[0], 1), (presets[-1], 1)):
            with self.subTest(failing=failing):
                self.start_afresh()
                completed = subprocess.run(
                    [os.path.join(self.root, "scripts", "test"), "--full"],
                    env=dict(self.env, FAIL=failing or ""),
                    stdin=subprocess.DEVNULL,
                    capture_output=True,
                    text=True,
                    timeout=300,
                )
                self.assertEqual(completed.returncode, status, completed.stderr)
                told = completed.stdout.splitlines()
                for preset in presets:
                    heading = told.index("== variant %s" % preset.upper())
                    self.assertEqual(
                        told[heading + 1],
                        "ctest --preset %s --parallel %d tier=full"
                        % (preset, len(os.sched_getaffinity(0))),
                    )
                    # The contenders' lab program is built before the tests.
                    self.assertIn(
                        ["--target", "all", "kurabe_lab_contenders"],
                        [call[-3:] for call in self.cmake_calls() if preset in call],
                    )


if __name__ == "__main__":
    unittest.main()
