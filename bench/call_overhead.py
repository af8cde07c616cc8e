"""Call overhead of a method of ours against a pure-Python method of the same signature.

Run after `pip install .`:  python bench/call_overhead.py
(it builds the probe modules first, as the tests do: tests/support/probe.py).
Both classes have no base and the same body, `return (a, b, c)`, so the difference is the
call itself. Prints the best time per call of each and the ratio ours / Python.
"""
import sys
import timeit
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from tests.support.probe import _probe_base  # noqa: E402

Plain = _probe_base.Plain


class PyPlain:
    def echo(self, a, b=[], c=None):  # noqa: B006 - the same shared default as ours
        return (a, b, c)


CASES = {
    "positional, all given": "obj.echo(1, 2, 3)",
    "positional, defaults": "obj.echo(1)",
    "keyword": "obj.echo(1, c=3)",
    "keyword, all": "obj.echo(a=1, b=2, c=3)",
}


def per_call_ns(stmt, obj, number=1_000_000):
    return min(timeit.repeat(stmt, globals={"obj": obj}, number=number, repeat=7)) / number * 1e9


def main():
    print(f"{'call':24} {'ours ns':>9} {'python ns':>10} {'ratio':>6}")
    for label, stmt in CASES.items():
        ours, python = per_call_ns(stmt, Plain()), per_call_ns(stmt, PyPlain())
        print(f"{label:24} {ours:9.1f} {python:10.1f} {ours / python:6.2f}")


if __name__ == "__main__":
    main()
