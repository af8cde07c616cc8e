// Text constants and the interpreter's own text formatting.
#pragma once

#include "ref.hpp"

namespace rt {

// "name"_s: the interned text object of a literal, made at its first use and kept for the
// life of the process, so bodies never rebuild names or message texts per call.
template <detail::Literal L>
Obj operator""_s() {
    static PyObject* const text = detail::intern(L.text);
    return text;
}

// A new text object from UTF-8.
inline Ref str(const char* text) { return Ref::steal(PyUnicode_FromString(text)); }

// str(value) and repr(value), as the interpreter forms them.
inline Ref to_str(Obj value) { return Ref::steal(PyObject_Str(value.get())); }
inline Ref to_repr(Obj value) { return Ref::steal(PyObject_Repr(value.get())); }

// format % (args...): the interpreter's printf-style formatting; the arguments always travel
// as one tuple, so a tuple argument stays one value.
template <class... A>
Ref format(Obj format, const A&... args) {
    Ref values = Ref::steal(PyTuple_Pack(sizeof...(A), detail::value_of(args)...));
    return Ref::steal(PyUnicode_Format(format.get(), values.get()));
}

// sep.join(items)
inline Ref join(Obj separator, Obj items) { return Ref::steal(PyUnicode_Join(separator.get(), items.get())); }

}  // namespace rt
