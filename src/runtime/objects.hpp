// Built-in operations on objects: the built-in types by name, type tests, isinstance, len, in,
// iteration, unpacking, getattr, and the import of a module.
#pragma once

#include "ref.hpp"

#include <array>
#include <cstddef>

namespace rt {

// The built-in types, by their Python names: types::dict(mapping), isinstance(x, types::list).
namespace types {
inline constexpr Builtin bytearray = type_object(&PyByteArray_Type);
inline constexpr Builtin bytes = type_object(&PyBytes_Type);
inline constexpr Builtin dict = type_object(&PyDict_Type);
inline constexpr Builtin list = type_object(&PyList_Type);
inline constexpr Builtin map = type_object(&PyMap_Type);
inline constexpr Builtin reversed = type_object(&PyReversed_Type);
inline constexpr Builtin str = type_object(&PyUnicode_Type);
inline constexpr Builtin tuple = type_object(&PyTuple_Type);
}  // namespace types

// The type of `cls`, which must be a class: TypeError otherwise.
inline PyTypeObject* as_type(Obj cls) {
    if (!PyType_Check(cls.get())) {
        PyErr_Format(PyExc_TypeError, "a class is required, not %.200s", Py_TYPE(cls.get())->tp_name);
        throw_error();
    }
    return reinterpret_cast<PyTypeObject*>(cls.get());
}

// type(value) is cls
inline bool is_exactly(Obj value, Obj cls) { return Py_TYPE(value.get()) == as_type(cls); }

// issubclass(type(value), cls): an instance of cls or of a subclass of it, by its type alone (the
// C API's PyList_Check and the like; neither __class__ nor __instancecheck__ is asked).
inline bool is_a(Obj value, Obj cls) { return PyObject_TypeCheck(value.get(), as_type(cls)) != 0; }

// isinstance(value, cls), as the built-in asks it.
inline bool isinstance(Obj value, Obj cls) { return check_status(PyObject_IsInstance(value.get(), cls.get())) != 0; }

// The name the interpreter's own messages give the type of `value` ("list", "collections.OrderedDict").
inline Ref type_name(Obj value) { return Ref::steal(PyUnicode_FromString(Py_TYPE(value.get())->tp_name)); }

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
inline void require_exact_type(Obj value, Obj cls, const char* parameter) {
    PyTypeObject* type = as_type(cls);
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
