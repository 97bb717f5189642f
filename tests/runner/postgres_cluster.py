"""A throwaway PostgreSQL 15 cluster for the tests: Debian's initdb and
pg_ctl in a temporary folder, run by an unprivileged user since PostgreSQL
refuses root, listening on a free loopback port with password logins only.
Stopped and removed at the end, whether the tests passed or not; a cluster
that cannot be started fails the tests that need it."""

import os
import pwd
import shutil
import socket
import subprocess
import tempfile

import psycopg

POSTGRES_BIN = "/usr/lib/postgresql/15/bin"
# The system user that runs the server when the tests run as root: Debian's
# postgresql package makes "postgres"; a machine without it gets this one.
FALLBACK_SYSTEM_USER = "kurabe-postgres"
ROLE = "kurabe"
# Unmistakable, so that a test can tell it appears nowhere it should not.
PASSWORD = "Pw-4f9c2e-never-shown"


def free_port():
    """A loopback port nobody listens on at the moment."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _system_user():
    """(uid, gid) to run the server as; None when the tests are not root."""
    if os.geteuid() != 0:
        return None
    for name in ("postgres", FALLBACK_SYSTEM_USER):
        try:
            entry = pwd.getpwnam(name)
            return entry.pw_uid, entry.pw_gid
        except KeyError:
            continue
    subprocess.run(
        [
            "useradd",
            "--system",
            "--no-create-home",
            "--shell",
            "/usr/sbin/nologin",
            FALLBACK_SYSTEM_USER,
        ],
        check=True,
        capture_output=True,
    )
    entry = pwd.getpwnam(FALLBACK_SYSTEM_USER)
    return entry.pw_uid, entry.pw_gid


class Cluster:
    def __init__(self, fsync=False):
        self.fsync = fsync
        self.folder = self.data = self.log = self.port = self.owner = None
        self.databases = 0

    def _run(self, *command):
        options = {}
        if self.owner is not None:
            options = {"user": self.owner[0], "group": self.owner[1], "extra_groups": []}
        completed = subprocess.run(
            command,
            capture_output=True,
            cwd=self.folder,
            env={"PATH": "/usr/bin:/bin", "LC_ALL": "C"},
            timeout=120,
            **options,
        )
        if completed.returncode != 0:
            raise RuntimeError(
                "%s failed with %d: %s%s"
                % (
                    os.path.basename(command[0]),
                    completed.returncode,
                    completed.stdout.decode("utf-8", "replace"),
                    completed.stderr.decode("utf-8", "replace"),
                )
            )
        return completed

    def start(self):
        """initdb and pg_ctl start; on a failure the folder is removed and
        the reason raised, with the server's log."""
        self.owner = _system_user()
        # The server's user must reach the folder, which a TMPDIR under
        # root's home would keep from it.
        self.folder = tempfile.mkdtemp(
            prefix="kurabe-postgres-", dir="/tmp" if self.owner is not None else None
        )
        self.data = os.path.join(self.folder, "data")
        self.log = os.path.join(self.folder, "server.log")
        try:
            password_file = os.path.join(self.folder, "password")
            with open(password_file, "w", encoding="utf-8") as out:
                out.write(PASSWORD + "\n")
            if self.owner is not None:
                os.chown(self.folder, *self.owner)
                os.chown(password_file, *self.owner)
            self._run(
                os.path.join(POSTGRES_BIN, "initdb"),
                "-D",
                self.data,
                "-U",
                ROLE,
                "--pwfile",
                password_file,
                "--auth",
                "scram-sha-256",
                "--no-locale",
                "--encoding",
                "UTF8",
                "--no-sync",
            )
            # A port taken between the probe and the start: try another.
            for attempt in range(3):
                self.port = free_port()
                try:
                    self._run(
                        os.path.join(POSTGRES_BIN, "pg_ctl"),
                        "start",
                        "-w",
                        "-t",
                        "60",
                        "-D",
                        self.data,
                        "-l",
                        self.log,
                        "-o",
                        "-c listen_addresses=127.0.0.1 -p %d -k %s -c fsync=%s"
                        % (self.port, self.folder, "on" if self.fsync else "off"),
                    )
                    break
                except RuntimeError:
                    if attempt == 2:
                        raise
        except BaseException as error:
            log = ""
            if os.path.exists(self.log):
                with open(self.log, encoding="utf-8", errors="replace") as source:
                    log = source.read()
            self.stop()
            raise RuntimeError("cannot start a PostgreSQL cluster: %s\n%s" % (error, log)) from None
        return self

    def stop(self):
        if self.folder is None:
            return
        if os.path.exists(os.path.join(self.data, "postmaster.pid")):
            try:
                self._run(
                    os.path.join(POSTGRES_BIN, "pg_ctl"),
                    "stop",
                    "-D",
                    self.data,
                    "-m",
                    "immediate",
                    "-w",
                )
            except RuntimeError:
                pass
        shutil.rmtree(self.folder, ignore_errors=True)

    def address(self, database="postgres", password=PASSWORD, port=None):
        """A libpq address of a database of the cluster, with the password
        in it unless password is None."""
        return "postgresql://%s%s@127.0.0.1:%d/%s" % (
            ROLE,
            ":" + password if password is not None else "",
            port or self.port,
            database,
        )

    def connect(self, database="postgres"):
        return psycopg.connect(self.address(database), autocommit=True)

    def new_database(self):
        """The name of a new, empty database."""
        self.databases += 1
        name = "history_%d" % self.databases
        with self.connect() as connection:
            connection.execute("CREATE DATABASE %s" % name)
        return name
