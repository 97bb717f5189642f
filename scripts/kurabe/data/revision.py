"""What a run was built from: the commit of kurabe's working tree and
whether it had changes not committed, the content of each sort file a user
brought, and each variant's compiler and library versions. The run-info
holds them as entries of their own; a run's context gives them back as
fields, and the history keeps them in tables of their own."""

import hashlib
import subprocess
from dataclasses import dataclass
from typing import Any, Optional, Sequence

from . import variants

YES, NO = "yes", "no"
# The run-info's keys; runinfo.context makes fields of them.
COMMIT = "kurabe commit"
CHANGES = "kurabe uncommitted changes"
USER_SORT = "user sort"  # "user sort NAME file", "user sort NAME sha256"
SHORT = 10


@dataclass(frozen=True)
class Toolchain:
    variant: str
    compiler_id: Optional[str]
    compiler_version: Optional[str]
    library_name: Optional[str]
    library_version: Optional[str]
    library_package_version: Optional[str]

    @property
    def label(self) -> str:
        """ "GCC 12.2.0, libstdc++ 12 (package 12.2.0-14)"."""
        library = " ".join(part for part in (self.library_name, self.library_version) if part)
        if self.library_package_version:
            library += " (package %s)" % self.library_package_version
        compiler = " ".join(part for part in (self.compiler_id, self.compiler_version) if part)
        return ", ".join(part for part in (compiler, library) if part)


@dataclass(frozen=True)
class SortFile:
    """A user's sort, by the content of its header."""

    name: str
    file: str
    sha256: str


@dataclass(frozen=True)
class Revision:
    commit: Optional[str]  # None where the run did not record it
    dirty: Optional[bool]
    toolchains: tuple[Toolchain, ...] = ()
    sort_files: tuple[SortFile, ...] = ()

    @property
    def label(self) -> str:
        """The commit as git describe --dirty writes it, shortened; empty
        when unknown."""
        if not self.commit:
            return ""
        return self.commit[:SHORT] + ("-dirty" if self.dirty else "")

    def as_json(self) -> dict[str, Any]:
        return {
            "commit": self.commit,
            "dirty": self.dirty,
            "label": self.label,
            "toolchains": {entry.variant: entry.label for entry in self.toolchains},
            "sort_files": [
                {"name": entry.name, "file": entry.file, "sha256": entry.sha256}
                for entry in self.sort_files
            ],
        }


def _git(*arguments: str) -> Optional[str]:
    try:
        done = subprocess.run(
            ["git", "-C", variants.REPO_ROOT] + list(arguments),
            stdin=subprocess.DEVNULL,
            capture_output=True,
            text=True,
            timeout=30,
        )
    except (OSError, subprocess.SubprocessError):
        return None
    return done.stdout.strip() if done.returncode == 0 else None


def head() -> tuple[Optional[str], Optional[bool]]:
    """The working tree's commit, and whether it has changes not
    committed; (None, None) outside a git checkout or without git."""
    commit = _git("rev-parse", "HEAD")
    if not commit:
        return None, None
    changed = _git("status", "--porcelain", "--untracked-files=no")
    return commit, None if changed is None else bool(changed)


def entries() -> list[tuple[str, str]]:
    """The run-info entries of the working tree's revision."""
    commit, dirty = head()
    if commit is None:
        return []
    return [(COMMIT, commit)] + ([] if dirty is None else [(CHANGES, YES if dirty else NO)])


def file_hash(path: str) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        digest.update(source.read())
    return digest.hexdigest()


def sort_entries(sorts: Sequence[variants.UserSort]) -> list[tuple[str, str]]:
    """The run-info entries of a user's sorts: each header with the hash of
    its content when the run started."""
    found = []
    for sort in sorts:
        try:
            digest = file_hash(sort.header)
        except OSError:
            digest = "unknown"
        found += [
            ("%s %s file" % (USER_SORT, sort.name), sort.header),
            ("%s %s sha256" % (USER_SORT, sort.name), digest),
        ]
    return found


def _text(value: Any) -> Optional[str]:
    return str(value) if value not in (None, "", "unknown") else None


def of_context(context: dict[str, Any]) -> Revision:
    """The revision a run's context records; what it does not record is
    None (runs from before these entries)."""
    changes = context.get("kurabe_uncommitted_changes")
    toolchains = []
    for variant, entry in sorted((context.get("variants") or {}).items()):
        if not isinstance(entry, dict):
            continue
        fields = [
            _text(entry.get(key))
            for key in (
                "compiler_id",
                "compiler_version",
                "library_name",
                "library_version",
                "library_package_version",
            )
        ]
        if any(fields):
            toolchains.append(Toolchain(variant, *fields))
    sort_files = tuple(
        SortFile(name, str(entry.get("file") or ""), str(entry.get("sha256") or ""))
        for name, entry in sorted((context.get("user_sorts") or {}).items())
        if isinstance(entry, dict)
    )
    return Revision(
        _text(context.get("kurabe_commit")),
        None if changes not in (YES, NO) else changes == YES,
        tuple(toolchains),
        sort_files,
    )
