// Interpreter numbers beyond the operators of ref.hpp, so results match Python's to the last
// digit (exact int/float comparison, true division, floored modulo, big integers).
#pragma once

#include "ref.hpp"

namespace rt {

inline Ref abs_(Obj a) { return Ref::steal(PyNumber_Absolute(a.get())); }

// int(x) and float(x), with the interpreter's conversions and errors (int("12 ") is 12).
inline Ref to_int(Obj value) { return Ref::steal(PyNumber_Long(value.get())); }
inline Ref to_float(Obj value) { return Ref::steal(PyNumber_Float(value.get())); }

// A C integer from an interpreter int; OverflowError beyond the C range.
inline long long as_long(Obj value) {
    long long result = PyLong_AsLongLong(value.get());
    if (result == -1 && PyErr_Occurred()) throw_error();
    return result;
}

// A C double from an interpreter float (or a number float() takes as one).
inline double as_double(Obj value) {
    double result = PyFloat_AsDouble(value.get());
    if (result == -1.0 && PyErr_Occurred()) throw_error();
    return result;
}

inline bool is_int(Obj value) { return PyLong_Check(value.get()); }

// An int of the exact int type whose decimal text is short of any limit on int digits (640
// digits at the lowest): its str() and repr() run no code and cannot fail.
inline bool is_short_exact_int(Obj value) {
    return PyLong_CheckExact(value.get()) && _PyLong_NumBits(value.get()) < 2000;
}

// not value == value, asked of the value itself: true for a NaN of any number type, float or
// decimal, without the error a decimal NaN raises on ordering; a number whose != differs from
// its == is no NaN for it.
inline bool is_nan(Obj value) { return !(value == value); }

}  // namespace rt
