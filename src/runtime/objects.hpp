// Built-in operations on objects: isinstance, len, in, iteration.
#pragma once

#include "ref.hpp"

#include <array>
#include <cstddef>

namespace rt {

inline bool isinstance(PyObject* value, PyObject* cls) { return check_status(PyObject_IsInstance(value, cls)) != 0; }
inline Py_ssize_t len(PyObject* value) {
    Py_ssize_t size = PyObject_Size(value);
    if (size < 0) throw_error();
    return size;
}
// item in container
inline bool contains(PyObject* container, PyObject* item) { return check_status(PySequence_Contains(container, item)) != 0; }

// for item in iterable: for (Ref item : iterate(obj)) { ... }
class iterate {
public:
    explicit iterate(PyObject* iterable) : iterator_(Ref::steal(PyObject_GetIter(iterable))) {}

    class iterator {
    public:
        explicit iterator(PyObject* it) : it_(it) { if (it_) next(); }
        Ref& operator*() { return item_; }
        iterator& operator++() {
            next();
            return *this;
        }
        bool operator!=(const iterator& other) const { return item_.get() != other.item_.get(); }

    private:
        void next() {
            item_ = Ref::steal_or_null(PyIter_Next(it_));
            if (item_.is_null() && PyErr_Occurred()) throw_error();
        }
        PyObject* it_;
        Ref item_;
    };

    iterator begin() { return iterator(iterator_.get()); }
    iterator end() { return iterator(nullptr); }

private:
    Ref iterator_;
};

// A parameter that takes exactly one type (not a subclass, not None): TypeError
// "Argument '<name>' has incorrect type (expected <type>, got <type>)" for any other value.
inline void require_exact_type(PyObject* value, PyTypeObject* type, const char* parameter) {
    if (Py_IS_TYPE(value, type)) return;
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", parameter,
                 type->tp_name, Py_TYPE(value)->tp_name);
    throw_error();
}


// a, b, c = iterable: exactly N items, with the interpreter's errors otherwise.
template <std::size_t N>
std::array<Ref, N> unpack(PyObject* iterable) {
    PyObject* it = PyObject_GetIter(iterable);
    if (it == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(iterable)->tp_iter == nullptr &&
            !PySequence_Check(iterable)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(iterable)->tp_name);
        }
        throw_error();
    }
    Ref iterator = Ref::steal(it);
    std::array<Ref, N> items;
    for (std::size_t i = 0; i < N; ++i) {
        items[i] = Ref::steal_or_null(PyIter_Next(iterator));
        if (items[i].is_null()) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)", N, i);
            throw_error();
        }
    }
    Ref surplus = Ref::steal_or_null(PyIter_Next(iterator));
    if (!surplus.is_null()) PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", N);
    if (PyErr_Occurred()) throw_error();
    return items;
}

// getattr(obj, name, default)
inline Ref getattr(PyObject* obj, PyObject* name, PyObject* default_value) {
    PyObject* value = nullptr;
    if (check_status(_PyObject_LookupAttr(obj, name, &value)) == 0) return Ref::borrow(default_value);
    return Ref::steal(value);
}

}  // namespace rt
