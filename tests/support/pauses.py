"""The pauses of a driver's polls, recorded instead of waited."""

import types

import pytest

# Far more pauses than any poll a test drives makes: a poll past it is taken never to end.
LIMIT = 10_000


class Pauses(list):
    """Stands in for time.sleep: records each pause asked for, and fails the test at the pause past
    LIMIT, since a poll that no longer ends would otherwise spin for ever without waiting."""

    def __call__(self, seconds):
        if len(self) >= LIMIT:
            # pytest.fail, not an assertion: the drivers turn an Exception into a result code.
            pytest.fail(f"more than {LIMIT} pauses asked for: the poll does not end")
        self.append(seconds)


def recorded_pauses(monkeypatch, *modules):
    """Gives each of `modules` a time.sleep that records into the Pauses returned."""
    pauses = Pauses()
    for module in modules:
        monkeypatch.setattr(module, "time", types.SimpleNamespace(sleep=pauses))
    return pauses
