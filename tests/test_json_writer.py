"""The runtime's JSON text of plain data: byte for byte what json.dump(value, file, indent=4,
ensure_ascii=False) writes, json's error where it raises on such data, and nothing where json must
write the value itself."""

import enum
import json
import math
import random
import struct
import sys

import pytest

from tests.support.probe import _probe_base

indented_json = _probe_base.indented_json


def expected(value):
    return json.dumps(value, indent=4, ensure_ascii=False)


FLOATS = [0.0, -0.0, 1.0, -2.5, 0.1, 1e16, 1e15 + 0.5, 1.5e-05, 1e-4, 123456789.123, 5e-324, 1.7976931348623157e308,
          float("nan"), float("inf"), float("-inf"), 1 / 3]
TEXTS = ["", "plain", 'quote " and \\ backslash', "\n\r\t\b\f", "\x00\x01\x1f\x7f", "é ü 中文 \U0001f600", "\u2028\u2029",
         "</script>", "a/b"]
INTEGERS = [0, -1, 2**63 - 1, -2**63, 2**63, -2**64, 10**40]


@pytest.mark.parametrize("value", [
    *FLOATS, *TEXTS, *INTEGERS, True, False, None, [], {}, (), [[]], {"a": {}}, (1, "two", [3.0]),
    {"VER": "3.0.0", "DR": {"RX": [-5.0, 10.0], "TX": [-9.5, 5.0]}, "BOARD_1": {"TX": {"TC": ["8", "3"]}}},
    {7: "int", 2.5: "float", True: "true", False: "false", None: "null", float("nan"): "nan", -1e16: "exponent"},
    {"é\n": ["\t"]},
], ids=repr)
def test_text_is_that_of_json(value):
    assert indented_json(value) == expected(value)


def random_value(rng, depth=0):
    roll = rng.random()
    if depth < 4 and roll < 0.3:
        return {rng.choice([rng.choice(TEXTS), rng.randint(-9, 9), rng.random(), None, True]): random_value(rng, depth + 1)
                for _ in range(rng.randint(0, 4))}
    if depth < 4 and roll < 0.5:
        return [random_value(rng, depth + 1) for _ in range(rng.randint(0, 4))]
    return rng.choice([rng.choice(FLOATS), rng.choice(TEXTS), rng.choice(INTEGERS), rng.uniform(-1e6, 1e6),
                       rng.random() * 10 ** rng.randint(-30, 30), rng.getrandbits(80) - 2**79, None, False])


@pytest.mark.parametrize("seed", range(50))
def test_random_values_read_as_json_writes_them(seed):
    value = random_value(random.Random(seed))
    assert indented_json(value) == expected(value)


class Level(enum.IntEnum):
    LOW = 1


def circular_list():
    value = []
    value.append(value)
    return value


def circular_dict():
    value = {}
    value["a"] = [1, (2, value)]
    return value


def nested(depth):
    """`depth` lists, each in the next."""
    value = []
    for _ in range(depth - 1):
        value = [value]
    return value


@pytest.mark.parametrize("value", [
    Level.LOW, [Level.LOW], {"a": type("Text", (str,), {})("sub")}, {"a": 1.5j}, {(1, 2): "tuple key"},
    {"a": {1, 2}}, b"bytes", "\ud800", {"\udc80": 1},
])
def test_other_values_are_left_to_json(value):
    assert indented_json(value) is None


@pytest.mark.parametrize("indent", [0, 1, 2, 8, -3])
def test_any_indent(indent):
    value = {"a": [1, {"b": []}, 2.5], "c": {}}
    assert indented_json(value, indent) == json.dumps(value, indent=indent, ensure_ascii=False)


@pytest.mark.parametrize("depth", [1, 100, 101, 500])
def test_any_depth_is_written(depth):
    assert indented_json(nested(depth)) == expected(nested(depth))


def deep_circle():
    value = nested(200)
    innermost = value
    while innermost:
        innermost = innermost[0]
    innermost.append(value[0][0])
    return value


@pytest.mark.parametrize("value", [circular_list(), circular_dict(), deep_circle()],
                         ids=["list", "dict", "200 deep"])
def test_a_circular_value_raises_as_json_raises(value):
    with pytest.raises(ValueError, match="^Circular reference detected$"):
        expected(value)
    with pytest.raises(ValueError, match="^Circular reference detected$"):
        indented_json(value)


def test_a_nesting_deeper_than_the_recursion_limit_raises_as_json_raises():
    value = nested(sys.getrecursionlimit())
    with pytest.raises(RecursionError):
        expected(value)
    with pytest.raises(RecursionError, match="^maximum recursion depth exceeded while encoding a JSON object$"):
        indented_json(value)


def test_integers_beyond_the_digit_limit_are_left_to_json():
    sys.set_int_max_str_digits(640)
    try:
        assert indented_json(10**700) is None and indented_json(10**600) == str(10**600)
    finally:
        sys.set_int_max_str_digits(4300)


def random_doubles(seed, count):
    """Doubles of every exponent and sign, from random bit patterns (NaN and infinity left out)."""
    rng = random.Random(seed)
    values = []
    while len(values) < count:
        value = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
        if math.isfinite(value):
            values.append(value)
    return values


@pytest.mark.parametrize("values", [
    random_doubles(1, 100_000),
    [float(f"{m}e{e}") for m in (1, 9.999999999999999, 1.5) for e in range(-330, 310)],
    [x / 10**k for x in range(1, 1000) for k in range(0, 20, 3)],
    [1e16, 1e16 - 2, 9999999999999998.0, 1e-4, 9.999999999999999e-5, 0.0001000000000000001, 2**53, 2**53 + 2.0],
], ids=["random bits", "every exponent", "decimal fractions", "layout edges"])
def test_floats_read_as_repr_writes_them(values):
    assert indented_json(values) == expected(values)
