// New interpreter containers built from C++, and what a list, tuple or dict holds read from the
// object itself.
#pragma once

#include "numbers.hpp"
#include "objects.hpp"
#include "ref.hpp"

#include <initializer_list>

namespace rt {

// A new tuple or list holding the given objects (each gains a reference).
template <class... A>
Ref tuple(const A&... items) {
    return Ref::steal(PyTuple_Pack(sizeof...(A), detail::value_of(items)...));
}

template <class... A>
Ref list(const A&... items) {
    Ref result = Ref::steal(PyList_New(sizeof...(A)));
    Py_ssize_t i = 0;
    ((PyList_SET_ITEM(result.get(), i++, Py_NewRef(detail::value_of(items)))), ...);
    return result;
}

// A dictionary display: {"key"_s: value, ...} in the order given.
struct Entry {
    Obj key;
    Obj value;
};

inline Ref dict(std::initializer_list<Entry> entries = {}) {
    Ref result = Ref::steal(PyDict_New());
    for (const Entry& e : entries) check_status(PyDict_SetItem(result.get(), e.key.get(), e.value.get()));
    return result;
}

// list.append(item)
inline void append(Obj list, Obj item) { check_status(PyList_Append(list.get(), item.get())); }

// list(iterable), tuple(list), set(iterable)
inline Ref as_list(Obj iterable) { return Ref::steal(PySequence_List(iterable.get())); }
inline Ref as_tuple(Obj list) { return Ref::steal(PySequence_Tuple(list.get())); }
inline Ref as_set(Obj iterable) { return Ref::steal(PySet_New(iterable.get())); }

// [int(x) for x in iterable]
inline Ref int_list(Obj iterable) {
    Ref result = list();
    for (Ref x : iterate(iterable)) append(result, to_int(x));
    return result;
}

// What a list, tuple or dict (or an instance of a subclass) holds, read from the object itself as
// the C API reads it: a subclass's __len__, __getitem__ or values() is not asked. TypeError for
// another kind of object.
namespace detail {
inline void require_kind(Obj value, bool fits, const char* kind) {
    if (fits) return;
    PyErr_Format(PyExc_TypeError, "expected %s, got %.200s", kind, Py_TYPE(value.get())->tp_name);
    throw_error();
}
}  // namespace detail

// len(container) of a list, tuple or dict
inline Py_ssize_t own_len(Obj container) {
    PyObject* p = container.get();
    if (PyList_Check(p)) return PyList_GET_SIZE(p);
    if (PyTuple_Check(p)) return PyTuple_GET_SIZE(p);
    detail::require_kind(container, PyDict_Check(p), "a list, tuple or dict");
    return PyDict_GET_SIZE(p);
}

// list[index]; IndexError "list index out of range" outside 0 <= index < own_len(list). A
// reference of its own: code run later may take the item out of the list.
inline Ref own_item(Obj list, Py_ssize_t index) {
    PyObject* p = list.get();
    detail::require_kind(list, PyList_Check(p), "a list");
    if (index < 0 || index >= PyList_GET_SIZE(p)) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        throw_error();
    }
    return Obj(PyList_GET_ITEM(p, index));
}

// list[start:stop], a new list
inline Ref own_slice(Obj list, Py_ssize_t start, Py_ssize_t stop = PY_SSIZE_T_MAX) {
    detail::require_kind(list, PyList_Check(list.get()), "a list");
    return Ref::steal(PyList_GetSlice(list.get(), start, stop));
}

// list(dict.values())
inline Ref own_values(Obj dict) {
    detail::require_kind(dict, PyDict_Check(dict.get()), "a dict");
    return Ref::steal(PyDict_Values(dict.get()));
}

// dict.get(key), a null Ref for a key the dict does not hold. The key's __eq__ may run.
inline Ref own_get(Obj dict, Obj key) {
    detail::require_kind(dict, PyDict_Check(dict.get()), "a dict");
    PyObject* found = PyDict_GetItemWithError(dict.get(), key.get());
    if (found == nullptr && PyErr_Occurred()) throw_error();
    return found == nullptr ? Ref() : Ref(Obj(found));
}

}  // namespace rt
