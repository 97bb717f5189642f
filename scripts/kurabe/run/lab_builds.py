"""The lab programs a run needs beyond the default build: the one with the
library contenders, built in the variant's own build folder on request,
and the one with a user's sorts, built in a folder of its own under
build/user that links the variant's objects. A user's build folder is
named by what goes into it (the headers' contents, the sorts' names, the
variant's settings), so the same sorts are built once."""

import hashlib
import os
import re
import subprocess
import sys
from dataclasses import dataclass
from typing import Optional, Sequence

from ..data import variants

USER_BUILD_DIR = os.path.join(variants.REPO_ROOT, "build", "user")
USER_SOURCE_DIR = os.path.join(variants.REPO_ROOT, "cmake", "user_sorts")
CONTENDERS_TARGET = "kurabe_lab_contenders"

# A compiler's diagnostic line that stops the build.
_ERROR_LINE = re.compile(r"(?:^|: )(?:fatal )?error: ")


class BuildError(Exception):
    """A build that failed, with one line saying why."""


@dataclass(frozen=True)
class LabBuild:
    """What a lab run asks of each variant's build."""

    sorts: tuple[variants.UserSort, ...] = ()
    contenders: bool = False

    @property
    def default(self) -> bool:
        return not self.sorts and not self.contenders


def wants_contenders(
    algorithms: Optional[str], own: Sequence[str], sorts: Sequence[variants.UserSort]
) -> bool:
    """Whether an --algorithms list asks for a library contender: a group
    (references, all) or an id neither the report's nor a user's sort."""
    if algorithms is None:
        return False
    known = set(own) | {sort.name for sort in sorts}
    return any(item not in known for item in algorithms.split(","))


def first_error(output: str) -> str:
    """The compiler's first error line in a build's output."""
    for line in output.splitlines():
        if _ERROR_LINE.search(line):
            return line.strip()
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    return lines[-1] if lines else "the build failed"


def _settings(build_dir: str) -> str:
    """The variant's settings from its build's cache: what its objects and
    so a user's sorts are compiled with."""
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
            return "".join(
                line
                for line in cache
                if line.startswith(
                    ("CMAKE_CXX_COMPILER:", "CMAKE_CXX_FLAGS", "CMAKE_BUILD_TYPE:", "KURABE_")
                )
            )
    except OSError:
        return ""


def user_folder(variant: variants.Variant, sorts: Sequence[variants.UserSort]) -> str:
    digest = hashlib.sha256()
    for sort in sorts:
        with open(sort.header, "rb") as header:
            digest.update(header.read())
        digest.update(("\0%s\0%s\0%d\0" % (sort.header, sort.name, sort.stable)).encode())
    digest.update(_settings(variant.build_dir).encode())
    return os.path.join(USER_BUILD_DIR, digest.hexdigest()[:16], variant.preset.name)


def _run(command: list[str]) -> subprocess.CompletedProcess:
    return subprocess.run(
        command,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        errors="replace",
    )


def _build_contenders(variant: variants.Variant) -> None:
    sys.stderr.write("building %s with the library contenders\n" % variant.lab_program)
    done = _run(["cmake", "--build", variant.build_dir, "--target", CONTENDERS_TARGET])
    if done.returncode != 0:
        sys.stderr.write(done.stdout)
        raise BuildError(
            "%s with the library contenders did not build: %s"
            % (variant.lab_program, first_error(done.stdout))
        )


def _build_user_sorts(
    variant: variants.Variant, sorts: Sequence[variants.UserSort], contenders: bool
) -> str:
    folder = user_folder(variant, sorts)
    executable = variants.lab_executable(variant, contenders)
    sys.stderr.write(
        "building %s with %s in %s\n"
        % (variant.lab_program, ", ".join(sort.name for sort in sorts), folder)
    )
    configured = _run(
        [
            "cmake",
            "-S",
            USER_SOURCE_DIR,
            "-B",
            folder,
            "-G",
            "Ninja",
            "-DKURABE_MAIN_BUILD=%s" % variant.build_dir,
            "-DKURABE_USER_SORT_FILES=%s" % ";".join(sort.header for sort in sorts),
            "-DKURABE_USER_SORT_NAMES=%s" % ";".join(sort.name for sort in sorts),
            "-DKURABE_USER_SORT_STABLE=%s"
            % ";".join("1" if sort.stable else "0" for sort in sorts),
            "-DKURABE_USER_SORT_CONTENDERS=%s" % ("ON" if contenders else "OFF"),
        ]
    )
    if configured.returncode != 0:
        sys.stderr.write(configured.stdout)
        raise BuildError(
            "the build of %s with the user's sorts could not be set up: %s"
            % (variant.lab_program, first_error(configured.stdout))
        )
    built = _run(["cmake", "--build", folder, "--target", executable])
    if built.returncode != 0:
        error = first_error(built.stdout)
        culprit = next(
            (
                sort.header
                for sort in sorts
                if sort.header in error or "user_sort_%s.cpp" % sort.name in error
            ),
            ", ".join(sort.header for sort in sorts),
        )
        raise BuildError("%s does not compile (variant %s): %s" % (culprit, variant.name, error))
    return os.path.join(folder, executable)


def build(variant: variants.Variant, bin_dir: str, wanted: LabBuild) -> str:
    """Builds what the run needs of the variant beyond its default lab
    program and returns the path of the program to run; raises BuildError."""
    if wanted.contenders:
        _build_contenders(variant)
    if wanted.sorts:
        return _build_user_sorts(variant, wanted.sorts, wanted.contenders)
    return os.path.join(bin_dir, variants.lab_executable(variant, wanted.contenders))
