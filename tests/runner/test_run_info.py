"""The run-info file's build facts: compile flags from the compile database
the configure step exports, the toolchain from the variant's manifest."""

import dataclasses
import json
import os
import shutil
import tempfile
import unittest

from kurabe.data import results, runfolder, runinfo, sides, variants

SOURCE = "/src/configs/program_main.cpp"

# Entries as CMake's Ninja generator writes them: one command string per
# source, the object file naming the target's folder.
DATABASE = [
    {
        "directory": "/src/build/a",
        "file": SOURCE,
        "command": '/usr/bin/g++-12 -DKURABE_ELEMENT=\\"double\\" -DKURABE_VARIANT="\'A\'" '
        "-I/src -DNDEBUG -O2 -fstack-clash-protection -std=c++17 "
        "-o CMakeFiles/kurabe-double-a.dir/configs/program_main.cpp.o -c " + SOURCE,
    },
    # A second source of the same target, compiled alike: said once.
    {
        "directory": "/src/build/a",
        "file": "/src/bench/extra.cpp",
        "command": '/usr/bin/g++-12 -DKURABE_ELEMENT=\\"double\\" -DKURABE_VARIANT="\'A\'" '
        "-I/src -DNDEBUG -O2 -fstack-clash-protection -std=c++17 "
        "-o CMakeFiles/kurabe-double-a.dir/bench/extra.cpp.o -c /src/bench/extra.cpp",
    },
    # Sources of one target compiled differently: both sets are said.
    {
        "directory": "/src/build/a",
        "file": SOURCE,
        "command": "/usr/bin/g++-12 -O2 -o CMakeFiles/kurabe-small-a.dir/a.cpp.o -c /src/a.cpp",
    },
    {
        "directory": "/src/build/a",
        "file": SOURCE,
        "command": "/usr/bin/g++-12 -O1 -o CMakeFiles/kurabe-small-a.dir/b.cpp.o -c /src/b.cpp",
    },
    # The argument-list form with an "output" field, in a subfolder's target.
    {
        "directory": "/src/build/a",
        "file": "/src/tests/unit/x_test.cpp",
        "arguments": [
            "clang++-14",
            "-stdlib=libc++",
            "-c",
            "/src/tests/unit/x_test.cpp",
            "-O1",
            "-o",
            "tests/CMakeFiles/kurabe_unit_tests.dir/unit/x_test.cpp.o",
        ],
        "output": "tests/CMakeFiles/kurabe_unit_tests.dir/unit/x_test.cpp.o",
    },
    # Not a target's object: left out.
    {
        "directory": "/src/build/a",
        "file": "/src/probe.cpp",
        "command": "/usr/bin/g++-12 -O3 -o probe.o -c /src/probe.cpp",
    },
]

CACHE = """\
# This is the CMakeCache file.
CMAKE_BUILD_TYPE:STRING=Release
CMAKE_CXX_COMPILER:FILEPATH=/usr/bin/g++-12
KURABE_VARIANT:STRING=A
//No help, variable specified on the command line.
CMAKE_CXX_FLAGS:UNINITIALIZED=
"""

# (library name, version as the manifest has it, Debian package)
LIBRARIES = (
    ("libstdc++", "12 (20220819)", "libstdc++6"),
    ("libc++", "14000", "libc++1-14"),
    ("libc++", "160006", "libc++1-16"),
    ("libc++", "16.0.6", "libc++1-16"),
    ("libc++", "unknown", None),
    ("unknown", "unknown", None),
)


def program(name):
    return variants.Program(name, "A", "double", "double", 8, 15, 12)


class RunInfoTest(unittest.TestCase):
    def setUp(self):
        self.build_dir = tempfile.mkdtemp(prefix="kurabe-run-info-test-")
        self.addCleanup(shutil.rmtree, self.build_dir, True)

    def write(self, name, text):
        with open(os.path.join(self.build_dir, name), "w", encoding="utf-8") as out:
            out.write(text)

    def test_compile_flags_per_target_from_the_compile_database(self):
        self.write("compile_commands.json", json.dumps(DATABASE))
        self.assertEqual(
            runinfo.compile_flags(self.build_dir),
            {
                "kurabe-double-a": "-DKURABE_ELEMENT=\"double\" -DKURABE_VARIANT='A' -I/src "
                "-DNDEBUG -O2 -fstack-clash-protection -std=c++17",
                "kurabe-small-a": "-O2 | -O1",
                "kurabe_unit_tests": "-stdlib=libc++ -O1",
            },
        )

    def test_missing_or_broken_compile_database_gives_no_flags(self):
        self.assertEqual(runinfo.compile_flags(self.build_dir), {})
        for text in ("[{", '{"directory": "/src"}', '[{"command": "g++ \'-DX"}]'):
            with self.subTest(database=text):
                self.write("compile_commands.json", text)
                self.assertEqual(runinfo.compile_flags(self.build_dir), {})

    def test_library_package(self):
        for name, version, package in LIBRARIES:
            with self.subTest(library=name, version=version):
                self.assertEqual(runinfo.library_package(variants.Library(name, version)), package)

    def test_variant_lines_come_from_manifest_cache_and_compile_database(self):
        self.write("compile_commands.json", json.dumps(DATABASE[:1]))
        self.write("CMakeCache.txt", CACHE)
        variant = variants.Variant(
            "A",
            variants.Preset("a", "A: GCC 12 with libstdc++"),
            self.build_dir,
            variants.Compiler("GCC", "12.2.0", "/usr/bin/g++-12"),
            variants.Library("libstdc++", "12 (20220819)"),
            "GCC 12 / libstdc++",
            (),
            (program("kurabe-double-a"), program("kurabe-large-a")),
        )
        lines = dict(runinfo.variant_info(variant))
        self.assertEqual(lines["variant A preset"], "a (A: GCC 12 with libstdc++)")
        self.assertEqual(lines["variant A toolchain"], "GCC 12 / libstdc++")
        self.assertEqual(lines["variant A compiler"], "/usr/bin/g++-12 (GCC 12.2.0)")
        self.assertRegex(
            lines["variant A library"], r"^libstdc\+\+ 12 \(20220819\) \(package libstdc\+\+6 .+\)$"
        )
        self.assertEqual(
            lines["variant A cache"],
            "CMAKE_CXX_COMPILER=/usr/bin/g++-12; CMAKE_BUILD_TYPE=Release; "
            "CMAKE_CXX_FLAGS=; CMAKE_CXX_FLAGS_RELEASE=; CMAKE_EXE_LINKER_FLAGS=; "
            "KURABE_VARIANT=A",
        )
        self.assertIn("-fstack-clash-protection", lines["kurabe-double-a flags"])
        self.assertEqual(
            lines["kurabe-large-a flags"],
            "unknown (not in %s)" % os.path.join(self.build_dir, "compile_commands.json"),
        )

    def test_a_lab_run_names_the_packages_of_the_library_contenders(self):
        packages = (("libboost-dev", "1.74.0.3"), ("libtbb-dev", "2021.8.0-2"))
        variant = variants.Variant(
            "B",
            variants.Preset("b", "b"),
            self.build_dir,
            variants.Compiler("Clang", "14", "c"),
            variants.Library("libc++", "14000"),
            "Clang 14 / libc++",
            (),
            (),
            "kurabe-lab-b",
            packages,
        )
        lab_lines = dict(runinfo.variant_info(variant, ["kurabe-lab-b"], lab=True))
        self.assertEqual(
            lab_lines["variant B contender packages"],
            "libboost-dev 1.74.0.3, libtbb-dev 2021.8.0-2",
        )
        self.assertNotIn("variant B contender packages", dict(runinfo.variant_info(variant)))
        older = dataclasses.replace(variant, contender_packages=())
        self.assertEqual(
            dict(runinfo.variant_info(older, [], lab=True))["variant B contender packages"],
            "unknown",
        )

    def test_a_build_folder_gone_since_the_manifest_was_written_is_unknown(self):
        shutil.rmtree(self.build_dir)
        variant = variants.Variant(
            "A",
            variants.Preset("a", "a"),
            self.build_dir,
            variants.Compiler("GCC", "12", "g++"),
            variants.Library("libstdc++", "12"),
            "GCC 12 / libstdc++",
            (),
            (program("kurabe-double-a"),),
        )
        lines = dict(runinfo.variant_info(variant))
        self.assertEqual(
            lines["variant A cache"], "unknown (%s has no CMakeCache.txt)" % self.build_dir
        )
        self.assertTrue(lines["kurabe-double-a flags"].startswith("unknown (not in "))


if __name__ == "__main__":
    unittest.main()


class FactsTest(unittest.TestCase):
    """What a program reads back from a results folder comes from the
    typed facts of results.json; the text entries beside them are for
    people, and only a folder from before the facts were kept is read from
    them."""

    ENTRIES = {
        "kind": "lab",
        "runs_completed": "7 of 9",
        "report_algorithms": "bubble_sort, std_sort",
        "stable_algorithms": "bubble_sort",
        "fastest_among": "all",
        "side_against": "aaaa",
        "side_working": "bbbb",
    }
    FACTS = {
        "rounds": 3,
        "rounds_completed": 2,
        "report_algorithms": ["std_sort"],
        "stable_algorithms": [],
        "fastest_among": "contenders",
        "sides": {"against": "cccc", "working": "dddd"},
    }

    def read(self, context):
        folder = tempfile.mkdtemp(prefix="kurabe-facts-test-")
        self.addCleanup(shutil.rmtree, folder, True)
        results.write_json(os.path.join(folder, "results.json"), context, [], [], "lab")
        return runfolder.read(folder)

    def test_the_facts_win_over_the_text_and_old_folders_still_read(self):
        for name, context, expected in (
            (
                "facts",
                dict(self.ENTRIES, facts=self.FACTS),
                (2, {"std_sort"}, set(), "contenders", {"against": "cccc", "working": "dddd"}),
            ),
            (
                "text alone",
                dict(self.ENTRIES),
                (
                    7,
                    {"bubble_sort", "std_sort"},
                    {"bubble_sort"},
                    "all",
                    {"against": "aaaa", "working": "bbbb"},
                ),
            ),
        ):
            with self.subTest(name):
                run = self.read(context)
                self.assertEqual(
                    (
                        run.runs_completed,
                        set(runinfo.report_algorithms(run.context)),
                        set(runinfo.stable_algorithms(run.context)),
                        runinfo.fastest_among(run.context),
                        sides.revisions(run.context),
                    ),
                    expected,
                )

    def test_a_lab_run_of_one_round_has_no_runs_completed(self):
        facts = dict(self.FACTS, rounds=1, rounds_completed=1)
        self.assertIsNone(self.read({"kind": "lab", "facts": facts}).runs_completed)
