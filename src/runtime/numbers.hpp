// Interpreter arithmetic and comparison, so results match Python's to the last digit
// (exact int/float comparison, true division, floored modulo, big integers).
#pragma once

#include "ref.hpp"

namespace rt {

inline Ref add(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_Add(a, b)); }
inline Ref sub(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_Subtract(a, b)); }
inline Ref mul(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_Multiply(a, b)); }
inline Ref truediv(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_TrueDivide(a, b)); }
inline Ref floordiv(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_FloorDivide(a, b)); }
inline Ref mod(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_Remainder(a, b)); }
inline Ref neg(PyObject* a) { return Ref::steal(PyNumber_Negative(a)); }
inline Ref abs_(PyObject* a) { return Ref::steal(PyNumber_Absolute(a)); }
inline Ref bit_and(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_And(a, b)); }
inline Ref bit_or(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_Or(a, b)); }

// a <op> b with the interpreter's rich comparison, as a truth value.
inline bool compare(PyObject* a, PyObject* b, int op) { return check_status(PyObject_RichCompareBool(a, b, op)) != 0; }
inline bool lt(PyObject* a, PyObject* b) { return compare(a, b, Py_LT); }
inline bool le(PyObject* a, PyObject* b) { return compare(a, b, Py_LE); }
inline bool gt(PyObject* a, PyObject* b) { return compare(a, b, Py_GT); }
inline bool ge(PyObject* a, PyObject* b) { return compare(a, b, Py_GE); }
inline bool eq(PyObject* a, PyObject* b) { return compare(a, b, Py_EQ); }
inline bool ne(PyObject* a, PyObject* b) { return compare(a, b, Py_NE); }

// int(x) and float(x), with the interpreter's conversions and errors (int("12 ") is 12).
inline Ref to_int(PyObject* value) { return Ref::steal(PyNumber_Long(value)); }
inline Ref to_float(PyObject* value) { return Ref::steal(PyNumber_Float(value)); }

// A C integer from an interpreter int; OverflowError beyond the C range.
inline long long as_long(PyObject* value) {
    long long result = PyLong_AsLongLong(value);
    if (result == -1 && PyErr_Occurred()) throw_error();
    return result;
}

inline bool is_int(PyObject* value) { return PyLong_Check(value); }

// value != value, asked of the value itself (ne() takes an object as equal to itself): true for
// a NaN of any number type, float or decimal, without the error a decimal NaN raises on ordering.
inline bool is_nan(PyObject* value) { return Ref::steal(PyObject_RichCompare(value, value, Py_NE)).truth(); }

}  // namespace rt
