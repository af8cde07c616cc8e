// New interpreter containers built from C++.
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

// list(iterable), tuple(list)
inline Ref as_list(Obj iterable) { return Ref::steal(PySequence_List(iterable.get())); }
inline Ref as_tuple(Obj list) { return Ref::steal(PySequence_Tuple(list.get())); }

// [int(x) for x in iterable]
inline Ref int_list(Obj iterable) {
    Ref result = list();
    for (Ref x : iterate(iterable)) append(result, to_int(x));
    return result;
}

}  // namespace rt
