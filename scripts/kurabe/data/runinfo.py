"""What a run was made on: machine, toolchains, build flags and switches.

Every probe tolerates a missing tool or file and says "unknown", since the
run-info file must never be the reason a run is lost.
"""

import datetime
import json
import os
import platform
import re
import shlex
import subprocess
from typing import Any, Callable, Optional, Sequence

from . import machine, revision
from .variants import Build, Library, Variant

# Cache entries that decide how the programs are compiled and linked.
CACHE_KEYS = (
    "CMAKE_CXX_COMPILER",
    "CMAKE_BUILD_TYPE",
    "CMAKE_CXX_FLAGS",
    "CMAKE_CXX_FLAGS_RELEASE",
    "CMAKE_EXE_LINKER_FLAGS",
    "KURABE_VARIANT",
)

UNKNOWN = "unknown"
# The entry of a lab run that lists the ids of the report's algorithms.
REPORT_ALGORITHMS = "report algorithms"
# How a lab run's sorts were timed, when not back to back in a batch.
COLD_RUNS = "cold runs"
COLD_ARGUMENT = "--cold"
# The ids of the algorithms a lab run checked for stability.
STABLE_ALGORITHMS = "stable algorithms"
# The entry of a lab run that says which algorithms its grids of the
# fastest consider: the report's, the contenders beside them, or every one
# measured. The report's by default, so that the grid answers the same
# question whether or not the contenders ran; the heat maps set the
# contenders against std::sort.
FASTEST_AMONG = "fastest among"
AMONG_REPORT = "report"
AMONG_CONTENDERS = "contenders"
AMONG_ALL = "all"
AMONG = (AMONG_REPORT, AMONG_CONTENDERS, AMONG_ALL)
DEFAULT_AMONG = AMONG_REPORT


def _first_line(command: Sequence[str]) -> str:
    try:
        result = subprocess.run(
            command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30
        )
    except (OSError, subprocess.SubprocessError):
        return UNKNOWN
    lines = (result.stdout or result.stderr).strip().splitlines()
    return lines[0] if result.returncode == 0 and lines else UNKNOWN


def cpu_model() -> str:
    try:
        with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as source:
            for line in source:
                key, _, value = line.partition(":")
                if key.strip() in ("model name", "Processor", "cpu model"):
                    return value.strip()
    except OSError:
        pass
    return platform.processor() or UNKNOWN


def memory_total() -> str:
    try:
        with open("/proc/meminfo", encoding="utf-8") as source:
            for line in source:
                if line.startswith("MemTotal:"):
                    return "%.1f GiB" % (int(line.split()[1]) / 1024 / 1024)
    except (OSError, ValueError, IndexError):
        pass
    return UNKNOWN


def os_name() -> str:
    try:
        with open("/etc/os-release", encoding="utf-8") as source:
            for line in source:
                if line.startswith("PRETTY_NAME="):
                    return line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return platform.system() or UNKNOWN


def read_cmake_cache(build_dir: str) -> Optional[dict[str, str]]:
    """The cache entries of one build folder, or None when it has none."""
    path = os.path.join(build_dir, "CMakeCache.txt")
    entries = {}
    try:
        with open(path, encoding="utf-8", errors="replace") as source:
            for line in source:
                match = re.match(r"^([A-Za-z_][A-Za-z0-9_]*):[A-Z]+=(.*)$", line.rstrip("\n"))
                if match:
                    entries[match.group(1)] = match.group(2)
    except OSError:
        return None
    return entries


def _target_and_flags(entry: dict[str, Any]) -> tuple[Optional[str], str]:
    """The target a compile database entry belongs to, found in its object
    file's path, and the entry's command without the compiler, the object
    file and the source."""
    arguments = entry.get("arguments") or shlex.split(entry.get("command", ""))
    output = entry.get("output", "")
    kept = []
    words = iter(arguments[1:])
    for word in words:
        if word == "-o":
            output = next(words, output)
        elif word == "-c":
            next(words, None)
        else:
            kept.append(word)
    match = re.search(r"(?:^|/)CMakeFiles/([^/]+)\.dir/", output)
    return (match.group(1) if match else None), " ".join(kept)


def compile_flags(build_dir: str) -> dict[str, str]:
    """Per target, the flags its sources are compiled with (build type
    flags, the target's own options and its definitions, which the cache
    alone does not show), from the compile database the configure step
    exports. Sources of one target compiled alike give one entry."""
    flags: dict[str, list[str]] = {}
    try:
        with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as source:
            for entry in json.load(source):
                target, entry_flags = _target_and_flags(entry)
                if target is not None and entry_flags not in flags.setdefault(target, []):
                    flags[target].append(entry_flags)
    except (OSError, ValueError, TypeError, AttributeError):
        pass
    return {target: " | ".join(sets) for target, sets in flags.items()}


def library_package(library: Library) -> Optional[str]:
    """The Debian package that ships the standard library the programs run
    with. libc++ may give its version as one number: major * 1000 + minor
    up to release 15, major * 10000 + minor * 100 + patch from 16 on."""
    if library.name == "libstdc++":
        return "libstdc++6"
    match = re.match(r"^\d+", library.version)
    if library.name != "libc++" or not match:
        return None
    major = int(match.group(0))
    if major >= 100000:
        major //= 10000
    elif major >= 1000:
        major //= 1000
    return "libc++1-%d" % major


def package_version(package: str) -> str:
    return _first_line(["dpkg-query", "-W", "-f=${Version}\n", package])


def variant_info(
    variant: Variant, programs: Optional[Sequence[str]] = None, lab: bool = False
) -> list[tuple[str, str]]:
    """Lines for one toolchain variant, from its manifest and build folder,
    with the compile flags of the programs named (by default its report
    programs); for a lab run, the packages its library contenders came from
    as well."""
    prefix = "variant %s" % variant.name
    library = "%s %s" % (variant.library.name, variant.library.version)
    package = library_package(variant.library)
    installed = package_version(package) if package else None
    if package:
        library += " (package %s %s)" % (package, installed)
    cache = read_cmake_cache(variant.build_dir)
    lines = [
        (prefix + " preset", "%s (%s)" % (variant.preset.name, variant.preset.display_name)),
        (prefix + " toolchain", variant.toolchain),
        (
            prefix + " compiler",
            "%s (%s %s)" % (variant.compiler.path, variant.compiler.id, variant.compiler.version),
        ),
        (prefix + " library", library),
        # The same facts as fields of their own, for whoever sets runs side
        # by side.
        (prefix + " compiler id", variant.compiler.id),
        (prefix + " compiler version", variant.compiler.version),
        (prefix + " library name", variant.library.name),
        (prefix + " library version", variant.library.version),
    ]
    if installed is not None:
        lines.append((prefix + " library package version", installed))
    if lab:
        lines.append(
            (
                prefix + " contender packages",
                ", ".join("%s %s" % item for item in variant.contender_packages) or UNKNOWN,
            )
        )
    lines += [
        (
            prefix + " cache",
            "; ".join("%s=%s" % (key, cache.get(key, "")) for key in CACHE_KEYS)
            if cache is not None
            else "%s (%s has no CMakeCache.txt)" % (UNKNOWN, variant.build_dir),
        ),
    ]
    flags = compile_flags(variant.build_dir)
    if programs is None:
        programs = [program.name for program in variant.programs]
    for name in programs:
        lines.append(
            (
                "%s flags" % name,
                flags.get(
                    name,
                    "%s (not in %s)"
                    % (UNKNOWN, os.path.join(variant.build_dir, "compile_commands.json")),
                ),
            )
        )
    return lines


def machine_entries() -> list[tuple[str, str]]:
    """The run-info entries of this machine that the history knows it by
    (history_store.IDENTITY), with its OS."""
    return [
        ("host", platform.node() or UNKNOWN),
        ("os", os_name()),
        ("kernel", "%s %s" % (platform.system(), platform.release())),
        ("cpu", cpu_model()),
        ("cpus", str(os.cpu_count() or UNKNOWN)),
        ("memory", memory_total()),
    ]


def collect(
    build: Build,
    started: datetime.datetime,
    command: str,
    programs: Sequence[str],
    switches: Sequence[str],
    repeat: int,
    program_arguments: Optional[Sequence[str]] = None,
    lab: bool = False,
    flagged: Optional[Callable[[Variant], Sequence[str]]] = None,
) -> list[tuple[str, str]]:
    """The run-info entries as (key, value) pairs, in the order written.
    The programs get the switches and "-v" unless program_arguments says
    otherwise; a lab run lists its lab programs' compile flags, and a run
    given flagged those of the programs it names for each variant."""
    info = [("date", started.isoformat(timespec="seconds"))] + machine_entries()
    info += [
        ("c library", " ".join(platform.libc_ver()) or UNKNOWN),
        ("python", platform.python_version()),
        ("load average at start", machine.load_averages()),
    ]
    driver, governor = machine.cpu_frequency()
    info += [
        ("cpu frequency driver", driver),
        ("cpu frequency governor", governor),
        ("transparent huge pages", machine.transparent_huge_pages()),
        ("virtual machine", machine.virtual_machine()),
        ("container", machine.container()),
        ("gnuplot", _first_line(["gnuplot", "--version"])),
        ("command", command),
    ]
    info += revision.entries()
    info += [
        ("programs", ", ".join(programs)),
        ("program directory", build.bin_dir),
        ("switches", " ".join(switches) if switches else "(none)"),
        (
            "program arguments",
            " ".join(list(switches) + ["-v"] if program_arguments is None else program_arguments),
        ),
        ("repeat", str(repeat)),
    ]
    if lab:
        facts = lab_facts(build, program_arguments)
        info.append((REPORT_ALGORITHMS, ", ".join(facts["report_algorithms"])))
        info.append((STABLE_ALGORITHMS, ", ".join(facts["stable_algorithms"])))
        if facts["cold"]:
            info.append(
                (
                    COLD_RUNS,
                    "each sort timed alone, after a buffer larger than the "
                    "data caches was written and unrelated branchy code "
                    "larger than the instruction cache was run",
                )
            )
    for variant in build.variants:
        named = flagged(variant) if flagged else [variant.lab_program or ""] if lab else None
        info.extend(variant_info(variant, named, lab))
    for entry in build.unbuilt:
        info.append(("preset %s" % entry.preset.name, entry.reason))
    return info


def lab_facts(build: Build, program_arguments: Optional[Sequence[str]]) -> dict[str, Any]:
    """What a lab run's programs are, as results.json's typed facts hold
    it: the report's algorithms (which tells them from the contenders
    measured beside them), the stable ones, and whether the sorts ran
    cold."""
    stable = {
        algorithm.id
        for variant in build.variants
        for algorithm in variant.algorithms
        if algorithm.stable
    }
    stable |= {algorithm.id for algorithm in build.algorithms if algorithm.stable}
    return {
        "report_algorithms": [algorithm.id for algorithm in build.algorithms],
        "stable_algorithms": sorted(stable),
        "cold": program_arguments is not None and COLD_ARGUMENT in program_arguments,
    }


# Where results.json's context keeps the facts programs read: typed, as
# they were known, beside the text entries people read.
FACTS = "facts"


def _snake(text: str) -> str:
    return re.sub(r"[^a-z0-9]+", "_", text.lower()).strip("_")


def context(entries: Sequence[tuple[str, str]]) -> dict[str, Any]:
    """The run-info entries as the fields of a JSON object: the variants'
    lines grouped per variant, the programs' compile flags per program, the
    presets not built per preset, the failures as a list."""
    result: dict[str, Any] = {}
    for key, value in entries:
        words = key.split(" ")
        if words[0] == "variant" and len(words) >= 3:
            result.setdefault("variants", {}).setdefault(words[1], {})[
                _snake(" ".join(words[2:]))
            ] = value
        elif key.startswith(revision.USER_SORT + " ") and len(words) == 4:
            result.setdefault("user_sorts", {}).setdefault(words[2], {})[words[3]] = value
        elif words[0] == "preset" and len(words) == 2:
            result.setdefault("presets_not_built", {})[words[1]] = value
        elif len(words) == 2 and words[1] == "flags":
            result.setdefault("compile_flags", {})[words[0]] = value
        elif key == "failure":
            result.setdefault("failures", []).append(value)
        else:
            result[_snake(key)] = value
    result.setdefault("failures", [])
    return result


def report_algorithms(context: dict[str, Any]) -> Optional[frozenset[str]]:
    """The ids of the report's algorithms a lab run's context lists, or
    None for a run that lists none (a bench run, or a lab run from before
    the contenders): all its algorithms are the report's."""
    facts = context.get(FACTS) or {}
    if "report_algorithms" in facts:
        return frozenset(facts["report_algorithms"]) or None
    # A folder from before the facts were kept has the entry alone.
    text = str(context.get(_snake(REPORT_ALGORITHMS)) or "")
    ids = frozenset(item.strip() for item in text.split(",") if item.strip())
    return ids or None


def stable_algorithms(context: dict[str, Any]) -> frozenset[str]:
    """The ids of the algorithms a lab run's context lists as stable."""
    facts = context.get(FACTS) or {}
    if "stable_algorithms" in facts:
        return frozenset(facts["stable_algorithms"])
    text = str(context.get(_snake(STABLE_ALGORITHMS)) or "")
    return frozenset(item.strip() for item in text.split(",") if item.strip())


def fastest_among(context: dict[str, Any]) -> str:
    """Which algorithms the run's grids of the fastest consider, as its
    context records it; the default for a run that records none."""
    facts = context.get(FACTS) or {}
    value = str(facts.get("fastest_among") or context.get(_snake(FASTEST_AMONG)) or "")
    return value if value in AMONG else DEFAULT_AMONG


def write(path: str, entries: Sequence[tuple[str, str]]) -> None:
    with open(path, "w", encoding="utf-8") as out:
        for key, value in entries:
            out.write("%s: %s\n" % (key, str(value).replace("\n", " ")))


def read_entries(path: str) -> list[tuple[str, str]]:
    """The entries in the order written; a key that repeats (a failure per
    line) is kept each time."""
    entries = []
    try:
        with open(path, encoding="utf-8") as source:
            for line in source:
                key, separator, value = line.rstrip("\n").partition(": ")
                if separator:
                    entries.append((key, value))
    except (OSError, UnicodeDecodeError):
        pass
    return entries


def read(path: str) -> dict[str, str]:
    return dict(read_entries(path))
