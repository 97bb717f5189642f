"""What the build says about itself. The toolchain variants are the visible
configure presets of CMakePresets.json, in file order; each built variant
leaves a manifest, manifest-<preset>.json, in the programs' folder, naming its
toolchain, the algorithms its programs time, the report programs, the lab
program and the safety programs.
Nothing here knows a program, an algorithm or a variant by name.
"""

import dataclasses
import json
import os
from dataclasses import dataclass
from typing import Any, Optional, Sequence

REPO_ROOT = os.path.dirname(
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
)
PRESETS_PATH = os.path.join(REPO_ROOT, "CMakePresets.json")

# Rows of the size schedule; "-low" and "-high" move a program's row count
# within it.
SCHEDULE_ROWS = 16


class BuildInfoError(ValueError):
    pass


@dataclass(frozen=True)
class Preset:
    name: str
    display_name: str


@dataclass(frozen=True)
class Algorithm:
    slot: int
    id: str
    label: str  # as the CSV has it: the report label without its trailing blanks
    rows: str
    stable: bool
    implementation: str  # the id of the routine actually timed

    @property
    def slug(self) -> str:
        """The ASCII name chart files use."""
        return self.id.replace("_", "-")


@dataclass(frozen=True)
class Program:
    name: str
    variant: str
    element: str
    type_name: str
    element_size: int
    default_rows: int
    quadratic_limit: int

    def rows_for(self, switches: Sequence[str]) -> int:
        """Schedule rows the program walks with these switches, the way its
        driver counts them, so progress can say "row 3 of 12"."""
        rows = self.default_rows
        for switch in switches:
            if switch == "-low":
                rows = max(rows - 1, 0)
            elif switch == "-high":
                rows = min(rows + 1, SCHEDULE_ROWS)
        return rows


@dataclass(frozen=True)
class Compiler:
    id: str
    version: str
    path: str


@dataclass(frozen=True)
class Library:
    name: str
    version: str


@dataclass(frozen=True)
class Variant:
    """One built toolchain variant, as its manifest describes it."""

    name: str
    preset: Preset
    build_dir: str
    compiler: Compiler
    library: Library
    toolchain: str
    algorithms: tuple[Algorithm, ...]
    programs: tuple[Program, ...]
    # The lab program's name; None in a manifest written before the lab.
    lab_program: Optional[str] = None
    # Debian package versions the lab's library contenders were built from;
    # empty in a manifest written before them.
    contender_packages: tuple[tuple[str, str], ...] = ()
    # The safety program of each build ("release", "sanitized"); None in a
    # manifest written before them.
    safety_programs: Optional[dict[str, str]] = None


@dataclass(frozen=True)
class UserSort:
    """A sort a user brings to the lab: a header defining
    template <class RandomIt, class Compare> void NAME(RandomIt first,
    RandomIt last, Compare comp), run as one more algorithm with id NAME."""

    header: str  # absolute path
    name: str
    stable: bool  # checked for stability as the stable algorithms are


def lab_executable(variant: Variant, contenders: bool) -> str:
    """The file name of a variant's lab program, with the library contenders
    built in or not; either runs under the lab program's name."""
    return variant.lab_program + ("-contenders" if contenders else "")


@dataclass(frozen=True)
class Unbuilt:
    """A preset whose manifest could not be had."""

    preset: Preset
    reason: str


@dataclass(frozen=True)
class Build:
    bin_dir: str
    variants: tuple[Variant, ...]
    unbuilt: tuple[Unbuilt, ...]

    @property
    def programs(self) -> list[Program]:
        """Every program, variants in preset order and programs in manifest
        order: the order of a default run."""
        return [program for variant in self.variants for program in variant.programs]

    @property
    def algorithms(self) -> list[Algorithm]:
        """The algorithms of all variants, each once, in report order."""
        seen: dict[str, Algorithm] = {}
        for variant in self.variants:
            for algorithm in variant.algorithms:
                seen.setdefault(algorithm.id, algorithm)
        return list(seen.values())

    @property
    def variant_names(self) -> list[str]:
        return [variant.name for variant in self.variants]

    def select(self, names: Sequence[str]) -> list[Program]:
        """The named programs in the order given; raises BuildInfoError
        naming the unknown ones."""
        by_name = {program.name: program for program in self.programs}
        unknown = [name for name in names if name not in by_name]
        if unknown:
            message = "unknown program%s: %s (known: %s)" % (
                "s" if len(unknown) > 1 else "",
                ", ".join(unknown),
                ", ".join(by_name) or "none",
            )
            if self.unbuilt:
                message += "; not built: %s" % ", ".join(
                    "preset %s" % entry.preset.name for entry in self.unbuilt
                )
            raise BuildInfoError(message)
        return [by_name[name] for name in names]


def default_bin_dir() -> str:
    return os.path.abspath(
        os.environ.get("KURABE_BIN_DIR") or os.path.join(REPO_ROOT, "build", "bin")
    )


def manifest_path(bin_dir: str, preset: str) -> str:
    return os.path.join(bin_dir, "manifest-%s.json" % preset)


def _load_json(path: str) -> Any:
    try:
        with open(path, encoding="utf-8") as source:
            return json.load(source)
    except OSError as error:
        raise BuildInfoError("cannot read %s: %s" % (path, error.strerror)) from None
    except ValueError as error:
        raise BuildInfoError("%s is not JSON: %s" % (path, error)) from None


def read_presets(path: str = PRESETS_PATH) -> list[Preset]:
    """The visible configure presets, in file order."""
    document = _load_json(path)
    try:
        return [
            Preset(entry["name"], entry.get("displayName", entry["name"]))
            for entry in document["configurePresets"]
            if not entry.get("hidden", False)
        ]
    except (KeyError, TypeError, AttributeError) as error:
        raise BuildInfoError("%s: no configure preset list (%r)" % (path, error)) from None


def _make(cls: type, entry: dict[str, Any], **given: Any) -> Any:
    """An instance of the dataclass from the entry's fields of the same
    names; fields the manifest has beyond those are left for later readers,
    and a field with a default may be missing from an older manifest."""
    return cls(
        **given,
        **{
            field.name: entry[field.name]
            for field in dataclasses.fields(cls)
            if field.name not in given
            and (field.name in entry or field.default is dataclasses.MISSING)
        },
    )


def read_manifest(path: str, preset: Preset) -> Variant:
    document = _load_json(path)
    try:
        name = document["variant"]
        return _make(
            Variant,
            document,
            name=name,
            preset=preset,
            compiler=_make(Compiler, document["compiler"]),
            library=_make(Library, document["library"]),
            algorithms=tuple(_make(Algorithm, entry) for entry in document["algorithms"]),
            programs=tuple(_make(Program, entry, variant=name) for entry in document["programs"]),
            contender_packages=tuple(document.get("contender_packages", {}).items()),
        )
    except KeyError as error:
        raise BuildInfoError("%s is not a kurabe manifest: no field %s" % (path, error)) from None
    except TypeError as error:
        raise BuildInfoError("%s is not a kurabe manifest: %s" % (path, error)) from None


def load(
    bin_dir: Optional[str] = None, presets_path: str = PRESETS_PATH, target: str = "kurabe_programs"
) -> Build:
    """The manifests of every preset; a preset without a readable one is
    listed as not built rather than stopping the runner. target is the build
    target the runner's script builds, which the reason names."""
    bin_dir = bin_dir or default_bin_dir()
    variants = []
    unbuilt = []
    for preset in read_presets(presets_path):
        path = manifest_path(bin_dir, preset.name)
        if not os.path.exists(path):
            unbuilt.append(
                Unbuilt(
                    preset,
                    "not built: no %s (cmake --build --preset %s "
                    "--target %s writes it)" % (path, preset.name, target),
                )
            )
            continue
        try:
            variants.append(read_manifest(path, preset))
        except BuildInfoError as error:
            unbuilt.append(Unbuilt(preset, str(error)))
    return Build(bin_dir, tuple(variants), tuple(unbuilt))
