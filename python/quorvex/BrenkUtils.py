"""Result record, reply types, firmware versions and the files directory."""

import functools
import itertools
import os
from enum import Enum

from .BrenkPublic import RetCode


class RetType:
    """Result of a toolkit operation: a code, a message and the data."""

    def __init__(self, code=RetCode.OK, msg="", data=None):
        self.RetCode = code
        self.RetMsg = msg
        self.RetData = data

    def __repr__(self):
        code = self.RetCode
        code_text = f"RetCode.{code.name}" if isinstance(code, RetCode) else repr(code)
        return f"RetType(code={code_text}, msg={self.RetMsg!r}, data={self.RetData!r})"

    __str__ = __repr__


class _RspType(Enum):
    """How the reply to a command is delivered."""

    RSP_STRING = 0
    RSP_INT = 1


@functools.total_ordering
class VER:
    """Firmware version, ordered by its numeric components ("2.0" == "2.0.0")."""

    def __init__(self, text):
        self._text = text
        self._parts = tuple(int(part) for part in text.split("."))

    def _padded(self, other):
        # Missing components count as 0.
        return tuple(zip(*itertools.zip_longest(self._parts, other._parts, fillvalue=0)))

    def __eq__(self, other):
        if not isinstance(other, VER):
            return NotImplemented
        mine, theirs = self._padded(other)
        return mine == theirs

    def __lt__(self, other):
        if not isinstance(other, VER):
            return NotImplemented
        mine, theirs = self._padded(other)
        return mine < theirs

    def __hash__(self):
        parts = list(self._parts)
        while parts and parts[-1] == 0:
            parts.pop()
        return hash(tuple(parts))

    def __str__(self):
        return self._text

    def __repr__(self):
        return f"VER({self._text!r})"


class _Utils:
    @staticmethod
    def _get_files_dir():
        """Directory of the toolkit's table files: $QUORVEX_FILES_DIR, else ./files."""
        return os.environ.get("QUORVEX_FILES_DIR") or os.path.join(os.getcwd(), "files")
