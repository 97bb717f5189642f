"""The other side of an A/B run: a git revision built in a worktree and a
build folder of its own, kept by commit, so that a second run against the
same revision builds nothing; and one folder of programs that holds both
sides, the other side's programs named PROGRAM@COMMIT, so that one run
interleaves them."""

import dataclasses
import os
import subprocess
from typing import Optional, Sequence

from ..data import variants

# Where the revisions are checked out and built, one folder per commit.
AGAINST_DIR = os.environ.get("KURABE_AGAINST_DIR") or os.path.join(variants.REPO_ROOT, "build",
                                                                   "against")
# The characters of a commit a side's programs are named by.
SHORT = 12


class AgainstError(Exception):
    """A revision that cannot be had or built, said in one line."""


def _git(*arguments: str) -> subprocess.CompletedProcess:
    return subprocess.run(["git", "-C", variants.REPO_ROOT] + list(arguments),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)


def resolve(revision: str) -> str:
    """The commit a revision names; AgainstError when it names none."""
    found = _git("rev-parse", "--verify", "--quiet", revision + "^{commit}")
    if found.returncode != 0 or not found.stdout.strip():
        raise AgainstError("--against %s: not a revision of this repository" % revision)
    return found.stdout.strip()


SIDE_MARK = "@"


def side_name(program: str, commit: str) -> str:
    return "%s%s%s" % (program, SIDE_MARK, commit[:SHORT])


def built_name(program: str) -> str:
    """The name a program was built with, whichever side it is of."""
    return program.split(SIDE_MARK, 1)[0]


def build(revision: str, commit: str, targets: dict[str, list[str]]) -> str:
    """Builds the targets (per preset) of commit in its own worktree and
    returns the folder of its programs. AgainstError, naming the log, when
    it does not build; nothing is run then."""
    folder = os.path.join(AGAINST_DIR, commit)
    source = os.path.join(folder, "source")
    os.makedirs(folder, exist_ok=True)
    log_path = os.path.join(folder, "build.log")
    with open(log_path, "w", encoding="utf-8") as log:
        if not os.path.isdir(source):
            added = subprocess.run(["git", "-C", variants.REPO_ROOT, "worktree", "add",
                                    "--detach", source, commit], stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT)
            if added.returncode != 0:
                raise AgainstError("--against %s: cannot check it out (see %s)"
                                   % (revision, log_path))
        for preset, names in targets.items():
            for command in (["cmake", "--preset", preset],
                            ["cmake", "--build", "--preset", preset, "--target"] + names):
                log.flush()
                done = subprocess.run(command, cwd=source, stdin=subprocess.DEVNULL, stdout=log,
                                      stderr=subprocess.STDOUT)
                if done.returncode != 0:
                    raise AgainstError("--against %s: commit %s does not build (%s failed; "
                                       "see %s)" % (revision, commit[:SHORT], " ".join(command),
                                                    log_path))
    return os.path.join(source, "build", "bin")


def both_sides(build_here: variants.Build, programs: Sequence[str], other_bin: str,
               commit: str, paths: Optional[dict[str, str]] = None) \
        -> tuple[variants.Build, list[str], list[str]]:
    """A build whose folder holds the programs of both sides, and the two
    sides' program names, this side's first. The other side's programs
    share this side's manifest entries under their own names. paths names
    this side's programs that are not in its bin folder under their names;
    the other side's are in its bin folder under the same file names."""
    paths = paths or {}
    folder = os.path.join(AGAINST_DIR, commit, "sides")
    os.makedirs(folder, exist_ok=True)
    here, there = list(programs), [side_name(name, commit) for name in programs]
    mine = [paths.get(name) or os.path.join(build_here.bin_dir, name) for name in here]
    for name, path in list(zip(here, mine)) \
            + list(zip(there, (os.path.join(other_bin, os.path.basename(path))
                               for path in mine))):
        link = os.path.join(folder, name)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.path.abspath(path), link)
    renamed = []
    for variant in build_here.variants:
        mine = tuple(dataclasses.replace(program, name=side_name(program.name, commit))
                     for program in variant.programs if program.name in here)
        renamed.append(dataclasses.replace(variant, programs=variant.programs + mine))
    return variants.Build(folder, tuple(renamed), build_here.unbuilt), here, there
