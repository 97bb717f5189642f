"""The other side of an A/B run: a git revision built in a worktree and a
build folder of its own, kept by commit, so that a second run against the
same revision builds nothing; each side's further code layouts, built in
folders of their own, kept by commit (or the working tree) and layout; and
one folder of programs that holds them all under the names sides.ran_name
gives them, so that one run interleaves them."""

import dataclasses
import hashlib
import json
import os
import shlex
import subprocess
from typing import Callable, Optional, Sequence

from ..data import revision, sides, variants

# Where the revisions are checked out and built, one folder per commit.
AGAINST_DIR = os.environ.get("KURABE_AGAINST_DIR") or os.path.join(
    variants.REPO_ROOT, "build", "against"
)
SHORT = sides.SHORT
# The folder, beside the revisions', of the working tree's layout builds.
WORKING_FOLDER = "working"


class AgainstError(Exception):
    """A revision that cannot be had or built, said in one line."""


def _git(*arguments: str) -> subprocess.CompletedProcess:
    return subprocess.run(
        ["git", "-C", variants.REPO_ROOT] + list(arguments),
        stdin=subprocess.DEVNULL,
        capture_output=True,
        text=True,
    )


def resolve(revision: str) -> str:
    """The commit a revision names; AgainstError when it names none."""
    found = _git("rev-parse", "--verify", "--quiet", revision + "^{commit}")
    if found.returncode != 0 or not found.stdout.strip():
        raise AgainstError("--against %s: not a revision of this repository" % revision)
    return found.stdout.strip()


def build(revision: str, commit: str, targets: dict[str, list[str]]) -> str:
    """Builds the targets (per preset) of commit in its own worktree and
    returns the folder of its programs. AgainstError, naming the log, when
    it does not build; nothing is run then."""
    folder = os.path.join(AGAINST_DIR, commit)
    source = source_of(commit)
    os.makedirs(folder, exist_ok=True)
    log_path = os.path.join(folder, "build.log")
    with open(log_path, "w", encoding="utf-8") as log:
        if not os.path.isdir(source):
            added = subprocess.run(
                ["git", "-C", variants.REPO_ROOT, "worktree", "add", "--detach", source, commit],
                stdin=subprocess.DEVNULL,
                stdout=log,
                stderr=subprocess.STDOUT,
            )
            if added.returncode != 0:
                raise AgainstError(
                    "--against %s: cannot check it out (see %s)" % (revision, log_path)
                )
        for preset, names in targets.items():
            for command in (
                ["cmake", "--preset", preset],
                ["cmake", "--build", "--preset", preset, "--target"] + names,
            ):
                log.flush()
                done = subprocess.run(
                    command,
                    cwd=source,
                    stdin=subprocess.DEVNULL,
                    stdout=log,
                    stderr=subprocess.STDOUT,
                )
                if done.returncode != 0:
                    raise AgainstError(
                        "--against %s: commit %s does not build (%s failed; "
                        "see %s)" % (revision, commit[:SHORT], " ".join(command), log_path)
                    )
    return os.path.join(source, "build", "bin")


def source_of(commit: str) -> str:
    """The worktree build() checked commit out in."""
    return os.path.join(AGAINST_DIR, commit, "source")


def head() -> tuple[str, bool]:
    """The working tree's commit, and whether it has changes not committed."""
    commit, dirty = revision.head()
    return commit or "", bool(dirty)


def layout_folder(commit: str, flags: str) -> str:
    """Where a commit is built with the flags of a layout, kept by them so
    that a layout drawn again is built already; an empty commit is the
    working tree."""
    name = "layout-" + hashlib.sha1(flags.encode("utf-8")).hexdigest()[:12]
    return os.path.join(AGAINST_DIR, commit or WORKING_FOLDER, name)


def takes_flags(build_dir: str, flags: str) -> bool:
    """Whether the compile commands of a configured build folder carry the
    flags: a revision whose CMake code does not know KURABE_LAYOUT_FLAGS
    configures without a word and builds its normal layout."""
    wanted = shlex.split(flags)
    try:
        with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as source:
            commands = json.load(source)
    except (OSError, ValueError):
        return False
    return any(
        all(flag in shlex.split(entry.get("command", "")) for flag in wanted) for entry in commands
    )


def build_layout(
    what: str, source: str, commit: str, flags: str, targets: dict[str, list[str]]
) -> str:
    """Builds the targets (per preset) of a source tree with the flags of a
    layout, in build folders of its own, and returns the folder of its
    programs. The preset's own flags stay, the layout's come after them.
    AgainstError, naming the log, when it does not build; what names the
    side in it."""

    def configured(build_dir: str, log_path: str) -> None:
        if not takes_flags(build_dir, flags):
            raise AgainstError(
                "--layouts: %s does not take layout flags (its CMakeLists.txt "
                "has no KURABE_LAYOUT_FLAGS; see %s)" % (what, log_path)
            )

    return _build_configured(
        source,
        layout_folder(commit, flags),
        targets,
        ["-DKURABE_LAYOUT_FLAGS=" + flags],
        "--layouts: layout %s of %s" % (flags, what),
        configured,
    )


def plant_folder(plant: str) -> str:
    """Where the working tree is built with a slowdown planted."""
    return os.path.join(AGAINST_DIR, WORKING_FOLDER, "plant-" + plant.replace(":", "-"))


def build_plant(plant: str, targets: dict[str, list[str]]) -> str:
    """Builds the targets (per preset) of the working tree with a slowdown
    planted, ALGORITHM:PCT as CMake's KURABE_PLANT takes it, in build
    folders of their own; the folder of its programs."""
    return _build_configured(
        variants.REPO_ROOT,
        plant_folder(plant),
        targets,
        ["-DKURABE_PLANT=" + plant],
        "--plant %s" % plant,
    )


def _build_configured(
    source: str,
    folder: str,
    targets: dict[str, list[str]],
    definitions: list[str],
    what: str,
    configured: Optional[Callable[[str, str], None]] = None,
) -> str:
    """Builds the targets (per preset) of a source tree configured with
    the definitions as well as the preset's own, in build folders of their
    own under folder, and returns the folder of its programs. AgainstError,
    naming the log, when it does not build; what names the build in it.
    configured, given the build folder and the log, checks the
    configuration."""
    bin_dir = os.path.join(folder, "bin")
    os.makedirs(folder, exist_ok=True)
    log_path = os.path.join(folder, "build.log")
    with open(log_path, "w", encoding="utf-8") as log:
        for preset, names in targets.items():
            build_dir = os.path.join(folder, preset)
            for command in (
                ["cmake", "--preset", preset, "-B", build_dir]
                + definitions
                + ["-DKURABE_BIN_DIR=" + bin_dir, "-DKURABE_TESTS=OFF"],
                ["cmake", "--build", build_dir, "--target"] + names,
            ):
                log.flush()
                done = subprocess.run(
                    command,
                    cwd=source,
                    stdin=subprocess.DEVNULL,
                    stdout=log,
                    stderr=subprocess.STDOUT,
                )
                if done.returncode != 0:
                    raise AgainstError(
                        "%s does not build (%s failed; see %s)"
                        % (what, " ".join(command), log_path)
                    )
                if command[1] == "--preset" and configured is not None:
                    configured(build_dir, log_path)
    return bin_dir


def both_sides(
    build_here: variants.Build,
    programs: Sequence[str],
    commit: str,
    bins: dict[tuple[str, int], str],
    paths: Optional[dict[str, str]] = None,
) -> tuple[variants.Build, list[str]]:
    """A build whose folder holds the programs of every side and layout,
    and their names, program by program. bins gives the folder of the
    programs of each (commit, layout), the commit empty for the working
    tree, as commit is for a run of the working tree's layouts alone. The
    programs share this side's manifest entries under their own
    names. paths names the programs that are built under another file name
    (a lab program with the library contenders), in every folder of bins."""
    paths = paths or {}
    folder = os.path.join(AGAINST_DIR, commit or WORKING_FOLDER, "sides")
    os.makedirs(folder, exist_ok=True)
    names = []
    for program in programs:
        for (side_commit, layout), bin_dir in bins.items():
            name = sides.ran_name(program, side_commit, layout)
            link = os.path.join(folder, name)
            if os.path.lexists(link):
                os.remove(link)
            file_name = os.path.basename(paths.get(program, program))
            os.symlink(os.path.abspath(os.path.join(bin_dir, file_name)), link)
            names.append(name)
    renamed = []
    for variant in build_here.variants:
        mine = tuple(
            dataclasses.replace(program, name=sides.ran_name(program.name, side_commit, layout))
            for program in variant.programs
            if program.name in programs
            for side_commit, layout in bins
            if (side_commit, layout) != ("", 0)
        )
        renamed.append(dataclasses.replace(variant, programs=variant.programs + mine))
    return variants.Build(folder, tuple(renamed), build_here.unbuilt), names
