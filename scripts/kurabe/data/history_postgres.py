"""The history on a PostgreSQL server, for a team whose machines all add
their runs to one place: the schema of history_store.py in PostgreSQL's
types, versioned by its meta table, created on first use, and read and
written by the very statements an SQLite file gets.

The server is named by a libpq address (postgresql://USER@HOST:PORT/DB);
the password comes from the address, PGPASSWORD or ~/.pgpass, as libpq
takes it, and is never shown: every message names the server by its
address without it.
"""

import contextlib
from typing import Any, Iterable, Sequence

try:
    import psycopg
except ImportError:  # only a server address needs the driver
    psycopg = None

from . import history_address
from .history_store import (
    APPLICATION_ID,
    SCHEMA,
    SCHEMA_NAME,
    SCHEMA_VERSION,
    History,
    HistoryError,
    HistoryUnavailable,
    check_meta,
)

DRIVER_PACKAGE = "python3-psycopg"
CONNECT_SECONDS = 10


def postgres_types(statements: str) -> str:
    """SQLite schema statements with PostgreSQL's types for their row
    numbers and reals."""
    return statements.replace(
        "INTEGER PRIMARY KEY", "BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY"
    ).replace(" REAL", " DOUBLE PRECISION")


def one_line(error: BaseException, address: str = "") -> str:
    """A driver's message, which libpq spreads over lines, on one, and
    without the password should it quote a piece of the address."""
    text = " ".join(str(error).split()) or type(error).__name__
    for password in history_address.passwords(address):
        text = text.replace(password, "***")
    return text


class _Connection:
    """The psycopg connection behind the history, taking the statements of
    history_store.py as they are: their ? marks become psycopg's %s, and a
    failure of the server becomes a HistoryError naming it."""

    def __init__(self, connection: Any, shown: str):
        self.connection = connection
        self.shown = shown

    def _failed(self, error: BaseException) -> HistoryError:
        return HistoryError("%s: %s" % (self.shown, one_line(error)))

    def execute(self, statement: str, parameters: Sequence[Any] = ()) -> Any:
        try:
            return self.connection.execute(statement.replace("?", "%s"), parameters)
        except psycopg.Error as error:
            raise self._failed(error) from None

    def executemany(self, statement: str, rows: Iterable[Sequence[Any]]) -> None:
        try:
            with self.connection.cursor() as cursor:
                cursor.executemany(statement.replace("?", "%s"), list(rows))
        except psycopg.Error as error:
            raise self._failed(error) from None

    def commit(self) -> None:
        try:
            self.connection.commit()
        except psycopg.Error as error:
            raise self._failed(error) from None

    def rollback(self) -> None:
        # A connection the server dropped has nothing left to roll back.
        with contextlib.suppress(psycopg.Error):
            self.connection.rollback()

    def close(self) -> None:
        self.connection.close()


class PostgresHistory(History):
    """A history on a PostgreSQL server; what History does with an SQLite
    file it does here with the server's tables in the connection's current
    schema."""

    def __init__(self, address: str, create: bool = True):
        self.path = history_address.shown(address)
        if psycopg is None:
            raise HistoryUnavailable(
                "cannot use %s: the PostgreSQL driver is not installed "
                "(Debian's %s)" % (self.path, DRIVER_PACKAGE)
            )
        try:
            connection = psycopg.connect(
                address, connect_timeout=CONNECT_SECONDS, application_name="kurabe"
            )
        except psycopg.Error as error:
            raise HistoryUnavailable(
                "cannot use %s: %s" % (self.path, one_line(error, address))
            ) from None
        self.connection = _Connection(connection, self.path)
        try:
            self._prepare(create)
        except BaseException:
            self.connection.rollback()
            self.connection.close()
            raise

    def _prepare(self, create: bool) -> None:
        """Checks that the tables are a history this version reads, or
        creates them where there are none; a lock keeps two machines from
        creating them at once."""
        execute = self.connection.execute
        execute("SELECT pg_advisory_xact_lock(?)", (APPLICATION_ID,))
        tables = {
            row[0]
            for row in execute(
                "SELECT table_name FROM information_schema.tables "
                "WHERE table_schema = current_schema()"
            ).fetchall()
        }
        if not tables:
            if not create:
                raise HistoryError("%s: no history database" % self.path)
            self.create_tables(SCHEMA)
            self.connection.executemany(
                "INSERT INTO meta (key, value) VALUES (?, ?)",
                [("schema", SCHEMA_NAME), ("version", str(SCHEMA_VERSION))],
            )
        elif "meta" not in tables:
            raise HistoryUnavailable(
                "%s holds the tables of something else, not a kurabe "
                "history; refusing to touch it" % self.path
            )
        else:
            check_meta(self.path, dict(execute("SELECT key, value FROM meta").fetchall()))
            self.upgrade_schema()
        self.connection.commit()

    def dialect(self, statements: str) -> str:
        return postgres_types(statements)

    def _key_cells_by_threads(self) -> None:
        """A server changes the key in place: the old one goes by the name
        it was given when the table was made."""
        execute = self.connection.execute
        execute("ALTER TABLE cells ADD COLUMN threads INTEGER NOT NULL DEFAULT 1")
        for (name,) in execute(
            "SELECT conname FROM pg_constraint WHERE conrelid = "
            "'cells'::regclass AND contype = 'u'"
        ).fetchall():
            execute('ALTER TABLE cells DROP CONSTRAINT "%s"' % name.replace('"', '""'))
        execute(
            "ALTER TABLE cells ADD UNIQUE (run_id, program, element_type, algorithm, "
            "pattern, element_count, threads)"
        )

    @contextlib.contextmanager
    def writing(self):
        """One transaction: what the block adds is in the history whole, or
        not at all, also when the process dies in the middle (the server
        rolls back what a lost connection began)."""
        self.connection.commit()
        try:
            yield
            self.connection.commit()
        except BaseException:
            self.connection.rollback()
            raise


def open_history(address: str, create: bool = True) -> History:
    """The history at an address: on a server, or in the SQLite file an
    address that is a path names; create makes an empty one where there is
    none."""
    if history_address.is_server(address):
        return PostgresHistory(address, create)
    return History(address, create)
