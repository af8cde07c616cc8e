"""Client of the table database service.

This stand-in serves the tables from a SQLite file: $QUORVEX_TABLE_DB, else tables.db in the
files directory. A stored table is named by table name, serial number and frequency (GHz) and
kept as one row per entry, so that a request reads only the entries it asks for. A request
record names its table by "sn" and "frequency" and asks for the dotted keys of its "query"
list inside its "category": "GENERAL" is the whole table, any other category the table's
top-level entry of that name ("BOARD_1").

Replies: {"code": 0, "data": ...} on success, {"code": <not 0>, "message": ...} when the
request is refused, and a text when the database file cannot be opened.
"""

import functools
import json
import json.scanner
import os
import sqlite3
from pathlib import Path

from ..BrenkUtils import _Utils

BAD_REQUEST = 400
NOT_FOUND = 404

# An entry's path: the names from the top of its table down to it, each followed by SEP. A
# dictionary whose names are all free of SEP is split into one row per entry; its own row holds
# its JSON text when that is short, so that a request for it reads one row, and nothing
# otherwise. Any other value is one row holding its JSON text. The rows of a table, in `seq`
# order, are its entries in table order, each dictionary before what it holds. A table with a
# top-level name that holds SEP is one row, under the empty path.
SEP = "\x1f"
_AFTER_SEP = chr(ord(SEP) + 1)
_SHORT = 8192
# Rows read by one statement at most.
_CHUNK = 500

_SCHEMA = """
CREATE TABLE IF NOT EXISTS tables (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    sn TEXT NOT NULL,
    frequency REAL NOT NULL,
    UNIQUE (name, sn, frequency));
CREATE TABLE IF NOT EXISTS entries (
    table_id INTEGER NOT NULL REFERENCES tables (id),
    path TEXT NOT NULL,
    seq INTEGER NOT NULL,
    value TEXT,
    PRIMARY KEY (table_id, path)) WITHOUT ROWID;
"""


class _Refused(Exception):
    """A request that the database answers with an error code and message."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


class DBQueryer:
    """Queryer for one database table. It keeps one connection to the database file, opened at
    its first use."""

    def __init__(self, table_name):
        self.table_name = table_name
        self.path = os.environ.get("QUORVEX_TABLE_DB") or os.path.join(_Utils._get_files_dir(), "tables.db")
        self._db = None
        self._file = None   # what the path named when the connection was opened or last written

    def _connection(self, create):
        # A file removed, replaced or written by another process since is opened anew.
        if self._db is not None and self._file != _identity(self.path):
            self._forget()
        if self._db is None:
            # Requests open the file read-write but never create it: a missing file is an
            # unreachable database, not a new empty one.
            uri = f"{Path(self.path).absolute().as_uri()}?mode={'rwc' if create else 'rw'}"
            self._db, self._file = sqlite3.connect(uri, uri=True, check_same_thread=False), _identity(self.path)
        return self._db

    def _forget(self):
        # A failed file may be replaced or repaired: the next use opens it again.
        if self._db is not None:
            self._db.close()
            self._db = None

    def storeTable(self, sn, frequency, table):
        """Store the table (a JSON-able dictionary) of a device at a frequency, replacing any."""
        # Through JSON first, so the stored entries are what a reader of the JSON text would get.
        table = json.loads(json.dumps(table))
        if not isinstance(table, dict):
            raise TypeError(f"A table is a dictionary, not {type(table).__name__}")
        rows = []
        if any(SEP in name for name in table):
            rows.append(("", json.dumps(table)))
        else:
            _split(table, "", rows)
        try:
            db = self._connection(create=True)
            # Only a store makes the tables: a request leaves a file that lacks them as it is.
            db.executescript(_SCHEMA)
            with db:
                (table_id,) = db.execute(
                    "INSERT INTO tables (name, sn, frequency) VALUES (?, ?, ?) "
                    "ON CONFLICT DO UPDATE SET sn = excluded.sn RETURNING id",
                    (self.table_name, sn, frequency)).fetchone()
                db.execute("DELETE FROM entries WHERE table_id = ?", (table_id,))
                db.executemany("INSERT INTO entries VALUES (?, ?, ?, ?)",
                               ((table_id, path, seq, value) for seq, (path, value) in enumerate(rows)))
            self._file = _identity(self.path)
        except sqlite3.DatabaseError:
            self._forget()
            raise

    def queryDB(self, payload, queryCmd="getData"):
        """Answer a request record ("getData"), a batch of them ("getMultiData") or the list
        of a device's frequencies ("getFreqList", payload: the template)."""
        try:
            return {"code": 0, "data": self._serve(self._connection(create=False), payload, queryCmd)}
        except _Refused as refused:
            return {"code": refused.code, "message": str(refused)}
        except sqlite3.DatabaseError as error:
            self._forget()
            return f"Cannot open the table database {self.path}: {error}"

    def _serve(self, db, payload, command):
        if command == "getData":
            return self._answer(db, payload, self._read(db, (payload,)))
        if command == "getMultiData":
            found = self._read(db, payload.values())
            return {name: self._answer(db, record, found) for name, record in payload.items()}
        if command == "getFreqList":
            rows = db.execute("SELECT frequency FROM tables WHERE name = ? AND sn = ? ORDER BY frequency",
                              (self.table_name, _text(payload, "sn")))
            return [frequency for (frequency,) in rows]
        raise _Refused(BAD_REQUEST, f"Unknown command {command!r}")

    def _read(self, db, records):
        """{(sn, frequency): {path: JSON text or None}}: the entries stored under the very paths
        that well-formed records ask for, read together. Nothing is refused here: `_answer` takes
        the records in order and refuses what it must."""
        found = {}
        for record in records:
            if type(record) is not dict:
                continue
            sn, frequency, category, keys = record.get("sn"), record.get("frequency"), record.get("category"), \
                record.get("query")
            if type(sn) is str and type(category) is str and type(keys) is list and SEP not in category \
                    and isinstance(frequency, (int, float)):
                top = "" if category == "GENERAL" else category + SEP
                found.setdefault((sn, frequency), []).extend(
                    [top + key.replace(".", SEP) + SEP for key in keys if type(key) is str and SEP not in key])
        for table, paths in found.items():
            rows = found[table] = {}
            for at in range(0, len(paths), _CHUNK):
                chunk = paths[at:at + _CHUNK]
                rows.update(db.execute(_select(len(chunk)), (self.table_name, *table, *chunk)))
        return found

    def _answer(self, db, record, found):
        """{key: value} for every key of the record's "query" list."""
        sn, frequency, category = _text(record, "sn"), record.get("frequency"), _text(record, "category")
        if not isinstance(frequency, (int, float)):
            raise _Refused(BAD_REQUEST, f"Bad frequency {frequency!r}")
        rows = found.get((sn, frequency))
        # Found rows prove the table is there; its id is needed only for what was not found.
        table_id = None if rows else self._table_id(db, sn, frequency)
        top = "" if category == "GENERAL" else category + SEP
        plain = rows and SEP not in category
        answer = {}
        for key in record.get("query", []):
            if not isinstance(key, str):
                raise _Refused(BAD_REQUEST, f"Bad key {key!r}")
            value = rows.get(top + key.replace(".", SEP) + SEP) if plain and SEP not in key else None
            if value is not None:
                answer[key] = _decode(value)
            else:
                # Not stored as it stands, or a dictionary to gather from its entries.
                table_id = table_id or self._table_id(db, sn, frequency)
                answer[key] = _lookup(db, table_id, category, key)
        return answer

    def _table_id(self, db, sn, frequency):
        row = db.execute("SELECT id FROM tables WHERE name = ? AND sn = ? AND frequency = ?",
                         (self.table_name, sn, frequency)).fetchone()
        if row is None:
            raise _Refused(NOT_FOUND, f"No {self.table_name} table of {sn} at {frequency} GHz")
        return row[0]


def _identity(path):
    try:
        stat = os.stat(path)
    except OSError:
        return None
    return stat.st_dev, stat.st_ino, stat.st_mtime_ns


def _text(record, field):
    value = record.get(field)
    if not isinstance(value, str):
        raise _Refused(BAD_REQUEST, f"Bad {field} {value!r}")
    return value


@functools.cache
def _select(count):
    """The statement that reads `count` paths of a table."""
    return ("SELECT path, value FROM entries JOIN tables ON table_id = id WHERE name = ? AND sn = ? AND frequency = ? "
            f"AND path IN ({', '.join('?' * count)})")


_scan = json.scanner.make_scanner(json.JSONDecoder())


def _decode(text):
    """The value of a stored JSON text (written by json.dumps: nothing around the value)."""
    try:
        return _scan(text, 0)[0]
    except (StopIteration, ValueError):
        raise sqlite3.DatabaseError(f"Damaged entry {text[:40]!r}") from None


def _split(table, path, rows):
    """Appends the rows of the entries of a dictionary, in table order; returns the dictionary's
    JSON text when it is short, else None."""
    parts = []
    for name, entry in table.items():
        entry_path = path + name + SEP
        if isinstance(entry, dict) and not any(SEP in inner for inner in entry):
            at = len(rows)
            rows.append(None)
            text = _split(entry, entry_path, rows)
            rows[at] = (entry_path, text)
        else:
            text = json.dumps(entry)
            rows.append((entry_path, text))
        parts.append(text and json.dumps(name) + ": " + text)
    if None in parts:
        return None
    text = "{" + ", ".join(parts) + "}"
    return text if len(text) <= _SHORT else None


def _gather(db, table_id, path):
    """The dictionary stored as the rows below `path`."""
    nodes = {path: {}}
    for inner, value in db.execute("SELECT path, value FROM entries WHERE table_id = ? AND path > ? "
                                   "AND path < ? ORDER BY seq", (table_id, path, path[:-1] + _AFTER_SEP)):
        parent = inner[:inner.rindex(SEP, 0, -1) + 1]
        if parent in nodes:   # else an enclosing dictionary came whole from its own row
            nodes[parent][inner[len(parent):-1]] = _decode(value) if value is not None else nodes.setdefault(inner, {})
    return nodes[path]


def _lookup(db, table_id, category, key):
    """The entry `key` of `category`, walked name by name: for a path that is not stored as it
    stands (below a value stored whole, or not there at all)."""
    names = ([] if category == "GENERAL" else [category]) + key.split(".")
    path = ""
    for depth, name in enumerate(names):
        row = None if SEP in name else _row(db, table_id, path + name + SEP)
        if row is None and depth == 0:
            depth, row = -1, _row(db, table_id, "")   # a table stored whole
        if row is None:
            raise _Refused(NOT_FOUND, f"No entry {key!r} in {category}")
        path += name + SEP
        if row[0] is not None:
            value = _decode(row[0])
            for inner in names[depth + 1:]:
                if not isinstance(value, dict) or inner not in value:
                    raise _Refused(NOT_FOUND, f"No entry {key!r} in {category}")
                value = value[inner]
            return value
    return _gather(db, table_id, path)


def _row(db, table_id, path):
    return db.execute("SELECT value FROM entries WHERE table_id = ? AND path = ?", (table_id, path)).fetchone()
