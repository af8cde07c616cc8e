// Built-in operations on objects: isinstance, len, in, iteration, unpacking, getattr, and the
// import of a module.
#pragma once

#include "ref.hpp"

#include <array>
#include <cstddef>

namespace rt {

inline bool isinstance(Obj value, Obj cls) { return check_status(PyObject_IsInstance(value.get(), cls.get())) != 0; }

inline Py_ssize_t len(Obj value) {
    Py_ssize_t size = PyObject_Size(value.get());
    if (size < 0) throw_error();
    return size;
}

// item in container
inline bool contains(Obj container, Obj item) {
    return check_status(PySequence_Contains(container.get(), item.get())) != 0;
}

// for item in iterable: for (Ref item : iterate(obj)) { ... }
class iterate {
public:
    explicit iterate(Obj iterable) : iterator_(Ref::steal(PyObject_GetIter(iterable.get()))) {}

    class iterator {
    public:
        explicit iterator(PyObject* it) : it_(it) {
            if (it_) next();
        }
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
inline void require_exact_type(Obj value, PyTypeObject* type, const char* parameter) {
    if (Py_IS_TYPE(value.get(), type)) return;
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", parameter,
                 type->tp_name, Py_TYPE(value.get())->tp_name);
    throw_error();
}

namespace detail {
// The items of a, b, c = iterable into `items`, with the interpreter's errors.
void unpack_into(Obj iterable, Ref* items, std::size_t count);
}  // namespace detail

// a, b, c = iterable: exactly N items, with the interpreter's errors otherwise.
template <std::size_t N>
std::array<Ref, N> unpack(Obj iterable) {
    std::array<Ref, N> items;
    detail::unpack_into(iterable, items.data(), N);
    return items;
}

// sequence[start:stop]
inline Ref slice(Obj sequence, Py_ssize_t start, Py_ssize_t stop = PY_SSIZE_T_MAX) {
    return Ref::steal(PySequence_GetSlice(sequence.get(), start, stop));
}

// getattr(obj, name, default)
inline Ref getattr(Obj obj, Obj name, Obj default_value) {
    PyObject* value = nullptr;
    if (check_status(_PyObject_LookupAttr(obj.get(), name.get(), &value)) == 0) return default_value;
    return Ref::steal(value);
}

// The module `name` as the import system has it (importlib.import_module), bound nowhere.
inline Ref import_module(const char* name) { return Ref::steal(PyImport_ImportModule(name)); }

}  // namespace rt
