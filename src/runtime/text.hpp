// Text constants and the interpreter's own text formatting.
#pragma once

#include "ref.hpp"

#include <cstddef>

namespace rt {

namespace detail {

template <std::size_t N>
struct Literal {
    char text[N]{};
    constexpr Literal(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

PyObject* intern(const char* text);

}  // namespace detail

// "name"_s: the interned text object of a literal, made at its first use and kept for the
// life of the process, so bodies never rebuild names or message texts per call.
template <detail::Literal L>
PyObject* operator""_s() {
    static PyObject* const text = detail::intern(L.text);
    return text;
}

// A new text object from UTF-8.
inline Ref str(const char* text) { return Ref::steal(PyUnicode_FromString(text)); }

// str(value) and repr(value), as the interpreter forms them.
inline Ref to_str(PyObject* value) { return Ref::steal(PyObject_Str(value)); }
inline Ref to_repr(PyObject* value) { return Ref::steal(PyObject_Repr(value)); }

// format % (args...): the interpreter's printf-style formatting; the arguments always travel
// as one tuple, so a tuple argument stays one value.
template <class... A>
Ref format(PyObject* format, const A&... args) {
    Ref values = Ref::steal(PyTuple_Pack(sizeof...(A), static_cast<PyObject*>(args)...));
    return Ref::steal(PyUnicode_Format(format, values));
}

}  // namespace rt
