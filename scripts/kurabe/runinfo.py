"""What a run was made on: machine, toolchains, build flags and switches.

Every probe tolerates a missing tool or file and says "unknown", since the
run-info file must never be the reason a run is lost.
"""

import concurrent.futures
import os
import platform
import re
import shlex
import subprocess

# Cache entries that decide how the programs are compiled and linked.
CACHE_KEYS = ("CMAKE_CXX_COMPILER", "CMAKE_BUILD_TYPE", "CMAKE_CXX_FLAGS",
              "CMAKE_CXX_FLAGS_RELEASE", "CMAKE_EXE_LINKER_FLAGS", "KURABE_VARIANT")

UNKNOWN = "unknown"


def _first_line(command):
    try:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=30)
    except (OSError, subprocess.SubprocessError):
        return UNKNOWN
    lines = (result.stdout or result.stderr).strip().splitlines()
    return lines[0] if result.returncode == 0 and lines else UNKNOWN


def cpu_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as source:
            for line in source:
                key, _, value = line.partition(":")
                if key.strip() in ("model name", "Processor", "cpu model"):
                    return value.strip()
    except OSError:
        pass
    return platform.processor() or UNKNOWN


def memory_total():
    try:
        with open("/proc/meminfo", encoding="utf-8") as source:
            for line in source:
                if line.startswith("MemTotal:"):
                    return "%.1f GiB" % (int(line.split()[1]) / 1024 / 1024)
    except (OSError, ValueError, IndexError):
        pass
    return UNKNOWN


def os_name():
    try:
        with open("/etc/os-release", encoding="utf-8") as source:
            for line in source:
                if line.startswith("PRETTY_NAME="):
                    return line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return platform.system() or UNKNOWN


def read_cmake_cache(build_dir):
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


def program_compile_flags(build_dir):
    """Per program, the flags Ninja compiles it with (build type flags, the
    target's own options and its definitions), which the cache alone does
    not show."""
    flags = {}
    try:
        with open(os.path.join(build_dir, "build.ninja"), encoding="utf-8",
                  errors="replace") as source:
            current = None
            values = {}
            for line in source:
                match = re.match(r"^build CMakeFiles/([^/]+)\.dir/configs/program_main\.cpp\.o:",
                                 line)
                if match:
                    current, values = match.group(1), {}
                    continue
                if current is None:
                    continue
                match = re.match(r"^  (DEFINES|FLAGS) = (.*)$", line.rstrip("\n"))
                if match:
                    values[match.group(1)] = match.group(2)
                elif not line.startswith("  "):
                    flags[current] = " ".join(
                        value for value in (values.get("FLAGS"), values.get("DEFINES")) if value)
                    current = None
    except OSError:
        pass
    return flags


def toolchain(compiler, cxx_flags):
    """(compiler version, standard library) as the compiler's own
    preprocessor tells them with these flags."""
    command = [compiler] + shlex.split(cxx_flags or "") + ["-std=c++17", "-x", "c++", "-E",
                                                            "-dM", "-"]
    try:
        result = subprocess.run(command, input="#include <cstddef>\n", capture_output=True,
                                text=True, timeout=60)
    except (OSError, subprocess.SubprocessError):
        return UNKNOWN, UNKNOWN
    macros = dict(re.findall(r"^#define (\w+) (.*)$", result.stdout, re.MULTILINE))
    version = macros.get("__VERSION__", UNKNOWN).strip('"')
    if "__clang__" not in macros and "__GNUC__" in macros and version != UNKNOWN:
        version = "GCC " + version
    if "_LIBCPP_VERSION" in macros:
        return version, "libc++ %s" % macros["_LIBCPP_VERSION"]
    if "__GLIBCXX__" in macros:
        return version, "libstdc++ %s (%s)" % (macros.get("_GLIBCXX_RELEASE", "?"),
                                               macros["__GLIBCXX__"])
    return version, UNKNOWN


def package_version(package):
    version = _first_line(["dpkg-query", "-W", "-f=${Version}\n", package])
    return version


def variant_info(variant, build_dir):
    """Lines for one toolchain variant, from its build folder."""
    cache = read_cmake_cache(build_dir)
    if cache is None:
        return [("variant %s" % variant, "not configured (%s has no CMakeCache.txt)" % build_dir)]
    compiler = cache.get("CMAKE_CXX_COMPILER", "")
    version, library = (toolchain(compiler, cache.get("CMAKE_CXX_FLAGS")) if compiler
                        else (UNKNOWN, UNKNOWN))
    match = re.match(r"^libc\+\+ (\d+)\d{3}$", library)
    if match:
        library += " (package libc++1-%s %s)" % (
            match.group(1), package_version("libc++1-" + match.group(1)))
    elif library.startswith("libstdc++"):
        library += " (package libstdc++6 %s)" % package_version("libstdc++6")
    lines = [
        ("variant %s compiler" % variant, "%s (%s)" % (compiler or UNKNOWN, version)),
        ("variant %s library" % variant, library),
        ("variant %s cache" % variant,
         "; ".join("%s=%s" % (key, cache.get(key, "")) for key in CACHE_KEYS)),
    ]
    for program, flags in sorted(program_compile_flags(build_dir).items()):
        lines.append(("%s flags" % program, flags))
    return lines


def collect(repo_root, started, command, programs, switches, repeat, bin_dir):
    """The run-info entries as (key, value) pairs, in the order written."""
    info = [
        ("date", started.isoformat(timespec="seconds")),
        ("host", platform.node() or UNKNOWN),
        ("os", os_name()),
        ("kernel", "%s %s" % (platform.system(), platform.release())),
        ("cpu", cpu_model()),
        ("cpus", str(os.cpu_count() or UNKNOWN)),
        ("memory", memory_total()),
        ("c library", " ".join(platform.libc_ver()) or UNKNOWN),
        ("python", platform.python_version()),
        ("gnuplot", _first_line(["gnuplot", "--version"])),
        ("command", command),
        ("programs", ", ".join(programs)),
        ("program directory", bin_dir),
        ("switches", " ".join(switches) if switches else "(none)"),
        ("program arguments", " ".join(list(switches) + ["-v"])),
        ("repeat", str(repeat)),
    ]
    # Each variant asks its compiler twice; asked side by side, that costs
    # the run a second instead of several.
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        variants = pool.map(lambda variant: variant_info(
            variant.upper(), os.path.join(repo_root, "build", variant)), ("a", "b", "c"))
        for lines in variants:
            info.extend(lines)
    return info


def write(path, entries):
    with open(path, "w", encoding="utf-8") as out:
        for key, value in entries:
            out.write("%s: %s\n" % (key, str(value).replace("\n", " ")))


def read(path):
    entries = {}
    try:
        with open(path, encoding="utf-8") as source:
            for line in source:
                key, separator, value = line.rstrip("\n").partition(": ")
                if separator:
                    entries[key] = value
    except OSError:
        pass
    return entries
