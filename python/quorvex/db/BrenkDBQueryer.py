"""Client of the table database service.

This stand-in serves the tables from a SQLite file: $QUORVEX_TABLE_DB, else tables.db in the
files directory. A stored table is one JSON document per table name, serial number and
frequency (GHz). A request record names its document by "sn" and "frequency" and asks for the
dotted keys of its "query" list inside its "category": "GENERAL" is the whole table, any
other category the table's top-level entry of that name ("BOARD_1").

Replies: {"code": 0, "data": ...} on success, {"code": <not 0>, "message": ...} when the
request is refused, and a text when the database file cannot be opened.
"""

import json
import os
import sqlite3
from contextlib import closing
from pathlib import Path

from ..BrenkUtils import _Utils

BAD_REQUEST = 400
NOT_FOUND = 404

_SCHEMA = """CREATE TABLE IF NOT EXISTS tables (
    name TEXT NOT NULL,
    sn TEXT NOT NULL,
    frequency REAL NOT NULL,
    document TEXT NOT NULL,
    PRIMARY KEY (name, sn, frequency))"""


class _Refused(Exception):
    """A request that the database answers with an error code and message."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


class DBQueryer:
    """Queryer for one database table."""

    def __init__(self, table_name):
        self.table_name = table_name
        self.path = os.environ.get("QUORVEX_TABLE_DB") or os.path.join(_Utils._get_files_dir(), "tables.db")

    def storeTable(self, sn, frequency, table):
        """Store the table (a JSON-able dictionary) of a device at a frequency, replacing any."""
        with closing(sqlite3.connect(self.path)) as db, db:
            db.execute(_SCHEMA)
            db.execute("INSERT OR REPLACE INTO tables VALUES (?, ?, ?, ?)",
                       (self.table_name, sn, frequency, json.dumps(table)))

    def queryDB(self, payload, queryCmd="getData"):
        """Answer a request record ("getData"), a batch of them ("getMultiData") or the list
        of a device's frequencies ("getFreqList", payload: the template)."""
        try:
            # Read-only: a missing file is an unreachable database, not a new empty one.
            db = sqlite3.connect(Path(self.path).absolute().as_uri() + "?mode=ro", uri=True)
            with closing(db):
                return {"code": 0, "data": self._serve(db, payload, queryCmd)}
        except _Refused as refused:
            return {"code": refused.code, "message": str(refused)}
        except sqlite3.DatabaseError as error:
            return f"Cannot open the table database {self.path}: {error}"

    def _serve(self, db, payload, command):
        if command == "getData":
            return self._answer(db, payload)
        if command == "getMultiData":
            return {name: self._answer(db, record) for name, record in payload.items()}
        if command == "getFreqList":
            rows = db.execute("SELECT frequency FROM tables WHERE name = ? AND sn = ? ORDER BY frequency",
                              (self.table_name, _text(payload, "sn")))
            return [frequency for (frequency,) in rows]
        raise _Refused(BAD_REQUEST, f"Unknown command {command!r}")

    def _answer(self, db, record):
        """{key: value} for every key of the record's "query" list."""
        sn, frequency, category = _text(record, "sn"), record.get("frequency"), _text(record, "category")
        if not isinstance(frequency, (int, float)):
            raise _Refused(BAD_REQUEST, f"Bad frequency {frequency!r}")
        row = db.execute("SELECT document FROM tables WHERE name = ? AND sn = ? AND frequency = ?",
                         (self.table_name, sn, frequency)).fetchone()
        if row is None:
            raise _Refused(NOT_FOUND, f"No {self.table_name} table of {sn} at {frequency} GHz")
        table = json.loads(row[0])
        return {key: _lookup(table, category, key) for key in record.get("query", [])}


def _text(record, field):
    value = record.get(field)
    if not isinstance(value, str):
        raise _Refused(BAD_REQUEST, f"Bad {field} {value!r}")
    return value


def _lookup(table, category, key):
    if not isinstance(key, str):
        raise _Refused(BAD_REQUEST, f"Bad key {key!r}")
    value = table
    for name in ([] if category == "GENERAL" else [category]) + key.split("."):
        if not isinstance(value, dict) or name not in value:
            raise _Refused(NOT_FOUND, f"No entry {key!r} in {category}")
        value = value[name]
    return value
