"""Statements of method bodies, ours against the same statement in a Python method.

Run after `pip install .`:  python bench/statements.py
(it builds the probe modules first, as the tests do: tests/support/probe.py).
Each statement runs in a method of its own on a Device subclass (Probe, and a Python class of
the same base), so both sides include one method call. Prints ns per call and ours / Python.
"""
import logging
import sys
import timeit
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from quorvex.brenkdev.device import BrenkDevType, Device  # noqa: E402

from tests.support.probe import _probe_base  # noqa: E402

Probe = _probe_base.Probe

TARGET = "initial"


class PyProbe(Device):
    def _PyProbe__hidden(self):
        return "hidden"

    def st_global(self):
        return TARGET

    def st_keywords(self, f, x):
        return f(x, b=x, c=x)

    def st_dict(self, x):
        return {"a": x, "b": x, "c": x}

    def st_private(self):
        return self.__hidden()

    def st_debug(self, logger, x):
        logger.debug("value %s of %d" % (x, 3))


def target(a, b=None, c=None):
    return a


class Link:
    def sendCmd(self, text):
        return "ok"


QUIET = logging.getLogger("bench.quiet")
QUIET.setLevel(logging.WARNING)

CASES = {
    "global read": "obj.st_global()",
    "keyword call": "obj.st_keywords(target, 1)",
    "dict display": "obj.st_dict(1)",
    "private method call": "obj.st_private()",
    "debug line, WARNING logger": "obj.st_debug(QUIET, 'text')",
}


def per_call_ns(stmt, obj, number=300_000):
    names = {"obj": obj, "target": target, "QUIET": QUIET}
    return min(timeit.repeat(stmt, globals=names, number=number, repeat=7)) / number * 1e9


def main():
    ours = Probe("SN", BrenkDevType.DEV_CONVERTER, Link())
    python = PyProbe("SN", BrenkDevType.DEV_CONVERTER, Link())
    assert _probe_base.TARGET == TARGET
    print(f"{'statement':28} {'ours ns':>9} {'python ns':>10} {'ratio':>6}")
    for label, stmt in CASES.items():
        a, b = per_call_ns(stmt, ours), per_call_ns(stmt, python)
        print(f"{label:28} {a:9.1f} {b:10.1f} {a / b:6.2f}")


if __name__ == "__main__":
    main()
