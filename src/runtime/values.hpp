// New interpreter values built from C++ ones.
#pragma once

#include "ref.hpp"

#include <initializer_list>

namespace rt {

inline Ref integer(long long value) { return Ref::steal(PyLong_FromLongLong(value)); }
inline Ref real(double value) { return Ref::steal(PyFloat_FromDouble(value)); }

// A new tuple or list holding the given objects (each gains a reference).
template <class... A>
Ref tuple(const A&... items) {
    Ref result = Ref::steal(PyTuple_New(sizeof...(A)));
    Py_ssize_t i = 0;
    ((PyTuple_SET_ITEM(result.get(), i++, Py_NewRef(static_cast<PyObject*>(items)))), ...);
    return result;
}

template <class... A>
Ref list(const A&... items) {
    Ref result = Ref::steal(PyList_New(sizeof...(A)));
    Py_ssize_t i = 0;
    ((PyList_SET_ITEM(result.get(), i++, Py_NewRef(static_cast<PyObject*>(items)))), ...);
    return result;
}

inline Ref dict() { return Ref::steal(PyDict_New()); }


// A dictionary literal: {"key": value, ...} in the order given.
struct Entry {
    const char* key;
    Ref value;
};

inline Ref dict(std::initializer_list<Entry> entries) {
    Ref result = dict();
    for (const Entry& e : entries) check_status(PyDict_SetItemString(result, e.key, e.value));
    return result;
}


// list.append(item)
inline void append(PyObject* list, PyObject* item) { check_status(PyList_Append(list, item)); }

}  // namespace rt
