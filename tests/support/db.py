"""A scripted stand-in for the toolkit's database queryer module."""

import copy
import sys
import types
from collections import deque

MODULE = "quorvex.db.BrenkDBQueryer"


def ok(data):
    """A success reply carrying `data`."""
    return {"code": 0, "data": data}


def refused(code, message):
    """A reply of a database that refuses the request."""
    return {"code": code, "message": message}


class ScriptedDB:
    """Takes the place of the queryer module in sys.modules while a test runs.

    Every DBQueryer it makes answers `queryDB` from one script of replies, in order; a reply
    that is an exception is raised instead. It records the table names it was made with and a
    deep copy of every call, so later changes to the records sent do not show:
    `calls` holds (payload, keyword arguments) pairs. Running out of replies fails the call.
    """

    def __init__(self, monkeypatch):
        self.replies = deque()
        self.calls = []
        self.table_names = []
        module = types.ModuleType(MODULE)
        module.DBQueryer = self._make
        monkeypatch.setitem(sys.modules, MODULE, module)

    def reply(self, *replies):
        self.replies.extend(replies)
        return self

    def _make(self, table_name):
        self.table_names.append(table_name)
        return _Queryer(self)


class _Queryer:
    def __init__(self, script):
        self._script = script

    def queryDB(self, payload, **kwargs):
        self._script.calls.append((copy.deepcopy(payload), copy.deepcopy(kwargs)))
        assert self._script.replies, f"no scripted reply left for {payload!r}"
        reply = self._script.replies.popleft()
        if isinstance(reply, BaseException):
            raise reply
        return reply
