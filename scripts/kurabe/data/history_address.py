"""Where the history is kept: an SQLite file by default, or a PostgreSQL
server named by its address (postgresql://USER@HOST:PORT/DB). --history
names it for one command, KURABE_HISTORY for every command at once (a CI
job sets it once). A server's password is never shown: whatever prints or
stores an address takes it without its password."""

import os
import urllib.parse
from typing import Iterable, Optional

ENVIRONMENT = "KURABE_HISTORY"
SCHEMES = ("postgresql://", "postgres://")


def chosen(option: Optional[str], default: str) -> str:
    """The history a command uses: its --history, else KURABE_HISTORY, else
    its default file."""
    return option or os.environ.get(ENVIRONMENT) or default


def is_server(address: str) -> bool:
    return address.startswith(SCHEMES)


def shown(address: str) -> str:
    """The address as it may be printed or stored: a server's without the
    password in its user part or in a password= parameter."""
    if not is_server(address):
        return address
    parts = urllib.parse.urlsplit(address)
    netloc = parts.netloc
    if "@" in netloc:
        user, hosts = netloc.rsplit("@", 1)
        netloc = "%s@%s" % (user.split(":", 1)[0], hosts)
    query = "&".join(
        pair for pair in parts.query.split("&") if pair and pair.split("=", 1)[0] != "password"
    )
    return urllib.parse.urlunsplit((parts.scheme, netloc, parts.path, query, parts.fragment))


def passwords(address: str) -> list[str]:
    """The passwords a server address carries, as written and decoded, for
    a message that might quote a piece of the address to leave out."""
    parts = urllib.parse.urlsplit(address) if is_server(address) else None
    if parts is None:
        return []
    found = []
    user = parts.netloc.rsplit("@", 1)[0] if "@" in parts.netloc else ""
    if ":" in user:
        found.append(user.split(":", 1)[1])
    found += [
        pair.split("=", 1)[1] for pair in parts.query.split("&") if pair.startswith("password=")
    ]
    return [
        text
        for written in found
        if written
        for text in dict.fromkeys((written, urllib.parse.unquote(written)))
    ]


def shown_command(words: Iterable[str]) -> list[str]:
    """A command line with every server address in it shown, also one
    given as --history=ADDRESS."""
    said = []
    for word in words:
        starts = [word.find(scheme) for scheme in SCHEMES if scheme in word]
        if starts:
            start = min(starts)
            word = word[:start] + shown(word[start:])
        said.append(word)
    return said


def same(first: str, second: str) -> bool:
    if is_server(first) or is_server(second):
        return shown(first) == shown(second)
    return os.path.abspath(first) == os.path.abspath(second)


def exists(address: str) -> bool:
    """Whether there may be a history to read: a server is asked only when
    it is opened."""
    return is_server(address) or os.path.exists(address)
