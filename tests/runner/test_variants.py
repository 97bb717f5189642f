"""What the runner learns from the build: the variants from the configure
presets, the programs and algorithms from each variant's manifest."""

import json
import os
import shutil
import tempfile
import unittest

from kurabe.data import labstatus, variants

from tests.runner import BIN_DIR

ALGORITHMS = [
    {
        "slot": 0,
        "id": "bubble_sort",
        "label": "バブル SORT",
        "rows": "quadratic",
        "stable": True,
        "implementation": "bubble_sort",
    },
    {
        "slot": 11,
        "id": "std_sort",
        "label": "std::sort",
        "rows": "every",
        "stable": False,
        "implementation": "std_sort",
    },
    {
        "slot": 12,
        "id": "stable_sort",
        "label": "std::stable_sort",
        "rows": "every",
        "stable": True,
        "implementation": "stable_sort",
    },
]


def preset(name, **fields):
    return dict(
        {
            "name": name,
            "inherits": "base",
            "displayName": "%s: toolchain" % name.upper(),
            "binaryDir": "${sourceDir}/build/%s" % name,
        },
        **fields,
    )


def manifest(name, elements, **changes):
    """A manifest of variant NAME (preset name.lower()) with one program per
    element configuration; each program has a field the runner does not
    read, as a newer build may add."""
    document = {
        "variant": name,
        "preset": name.lower(),
        "build_dir": "/src/build/%s" % name.lower(),
        "compiler": {"id": "Clang", "version": "14.0.6", "path": "/usr/bin/clang++-14"},
        "library": {"name": "libc++", "version": "14.0"},
        "toolchain": "Clang 14 / libc++",
        "algorithms": ALGORITHMS,
        "programs": [
            {
                "name": "kurabe-%s-%s" % (element, name.lower()),
                "element": element,
                "type_name": element,
                "element_size": 8,
                "default_rows": 15,
                "quadratic_limit": 12,
                "stack_bytes": 65536,
            }
            for element in elements
        ],
    }
    document.update(changes)
    return document


class BuildFolder:
    """A presets file and a programs folder with the manifests given."""

    def __init__(self, test, presets, manifests):
        self.root = tempfile.mkdtemp(prefix="kurabe-variants-test-")
        test.addCleanup(shutil.rmtree, self.root, True)
        self.presets_path = os.path.join(self.root, "CMakePresets.json")
        self.bin_dir = os.path.join(self.root, "bin")
        os.mkdir(self.bin_dir)
        self.write(
            self.presets_path,
            {
                "version": 6,
                "configurePresets": [{"name": "base", "hidden": True, "generator": "Ninja"}]
                + presets,
            },
        )
        for document in manifests:
            self.write(variants.manifest_path(self.bin_dir, document["preset"]), document)

    @staticmethod
    def write(path, document):
        with open(path, "w", encoding="utf-8") as out:
            json.dump(document, out, ensure_ascii=False)

    def load(self):
        return variants.load(self.bin_dir, self.presets_path)


class VariantsTest(unittest.TestCase):
    def test_default_run_takes_variants_in_preset_order_and_programs_in_manifest_order(self):
        # The manifests are written in another order than the presets list.
        folder = BuildFolder(
            self,
            [preset("a"), preset("b"), preset("c")],
            [
                manifest("C", ["large", "double"]),
                manifest("A", ["small", "double"]),
                manifest("B", ["large"]),
            ],
        )
        build = folder.load()
        self.assertEqual(build.unbuilt, ())
        self.assertEqual(build.variant_names, ["A", "B", "C"])
        self.assertEqual(
            [(program.name, program.variant) for program in build.programs],
            [
                ("kurabe-small-a", "A"),
                ("kurabe-double-a", "A"),
                ("kurabe-large-b", "B"),
                ("kurabe-large-c", "C"),
                ("kurabe-double-c", "C"),
            ],
        )
        self.assertEqual(
            [variant.preset for variant in build.variants],
            [variants.Preset(name, "%s: toolchain" % name.upper()) for name in ("a", "b", "c")],
        )
        a = build.variants[0]
        self.assertEqual(
            (a.compiler.path, a.library.name, a.toolchain, a.build_dir),
            ("/usr/bin/clang++-14", "libc++", "Clang 14 / libc++", "/src/build/a"),
        )
        self.assertEqual(
            [program.name for program in build.select(["kurabe-large-c", "kurabe-small-a"])],
            ["kurabe-large-c", "kurabe-small-a"],
        )

    def test_algorithms_come_from_the_manifests_once_each_in_report_order(self):
        # Variant B times its own merge sort in the stable_sort slot and
        # has one more algorithm than A.
        extra = {
            "slot": 14,
            "id": "radix_sort",
            "label": "基数 SORT",
            "rows": "every",
            "stable": True,
            "implementation": "radix_sort",
        }
        b_algorithms = [dict(entry) for entry in ALGORITHMS] + [extra]
        b_algorithms[2]["implementation"] = "merge_sort"
        folder = BuildFolder(
            self,
            [preset("a"), preset("b")],
            [manifest("A", ["double"]), manifest("B", ["double"], algorithms=b_algorithms)],
        )
        build = folder.load()
        self.assertEqual(
            [(algorithm.id, algorithm.label, algorithm.slug) for algorithm in build.algorithms],
            [
                ("bubble_sort", "バブル SORT", "bubble-sort"),
                ("std_sort", "std::sort", "std-sort"),
                ("stable_sort", "std::stable_sort", "stable-sort"),
                ("radix_sort", "基数 SORT", "radix-sort"),
            ],
        )
        self.assertEqual(
            [algorithm.implementation for algorithm in build.variants[1].algorithms],
            ["bubble_sort", "std_sort", "merge_sort", "radix_sort"],
        )

    def test_a_variant_without_a_manifest_is_reported_not_fatal(self):
        folder = BuildFolder(
            self,
            [preset("a"), preset("b"), preset("c")],
            [manifest("A", ["double"]), {"variant": "C", "preset": "c"}],
        )
        build = folder.load()
        self.assertEqual([program.name for program in build.programs], ["kurabe-double-a"])
        self.assertEqual(
            [(entry.preset.name, entry.reason) for entry in build.unbuilt],
            [
                (
                    "b",
                    "not built: no %s (cmake --build --preset b --target kurabe_programs "
                    "writes it)" % variants.manifest_path(folder.bin_dir, "b"),
                ),
                (
                    "c",
                    "%s is not a kurabe manifest: no field 'compiler'"
                    % variants.manifest_path(folder.bin_dir, "c"),
                ),
            ],
        )
        with self.assertRaises(variants.BuildInfoError) as raised:
            build.select(["kurabe-double-a", "kurabe-double-b", "kurabe-double-x"])
        self.assertEqual(
            str(raised.exception),
            "unknown programs: kurabe-double-b, kurabe-double-x "
            "(known: kurabe-double-a); not built: preset b, preset c",
        )

    def test_unreadable_manifest_is_reported_not_fatal(self):
        folder = BuildFolder(self, [preset("a")], [])
        with open(variants.manifest_path(folder.bin_dir, "a"), "w", encoding="utf-8") as out:
            out.write('{"variant": "A", ')
        build = folder.load()
        self.assertEqual(build.variants, ())
        self.assertRegex(build.unbuilt[0].reason, r"manifest-a\.json is not JSON: ")

    def test_a_fourth_preset_joins_without_a_code_change(self):
        presets = [preset("a"), preset("b"), preset("c")]
        manifests = [manifest(name, ["double"]) for name in ("A", "B", "C")]
        before = BuildFolder(self, presets, manifests).load()
        after = BuildFolder(
            self,
            presets + [preset("d", displayName="D: Clang 16 with libc++")],
            manifests + [manifest("D", ["small", "double"])],
        ).load()
        self.assertEqual(after.variant_names, before.variant_names + ["D"])
        self.assertEqual(
            [program.name for program in after.programs],
            [program.name for program in before.programs] + ["kurabe-small-d", "kurabe-double-d"],
        )
        self.assertEqual(after.variants[3].preset, variants.Preset("d", "D: Clang 16 with libc++"))

    def test_the_repository_presets_each_have_a_build_preset_of_the_same_name(self):
        # scripts/bench builds each configure preset's programs through the
        # build preset of the same name.
        with open(variants.PRESETS_PATH, encoding="utf-8") as source:
            document = json.load(source)
        build_presets = {
            entry["name"]: entry.get("configurePreset")
            for entry in document.get("buildPresets", [])
        }
        names = [entry.name for entry in variants.read_presets()]
        self.assertTrue(names)
        for name in names:
            with self.subTest(preset=name):
                self.assertEqual(build_presets.get(name), name)


class LabStatusesTest(unittest.TestCase):
    def test_the_runner_knows_every_status_the_lab_program_writes(self):
        path = variants.manifest_path(BIN_DIR, "a")
        if not os.path.exists(path):
            self.skipTest("variant A is not built: no %s" % path)
        with open(path, encoding="utf-8") as source:
            self.assertEqual(tuple(json.load(source)["lab_statuses"]), labstatus.ALL)
