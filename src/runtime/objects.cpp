/*
 * Unpacks an iterable into exactly count owned references, with the interpreter's own unpacking
 * errors.
 */
#include "objects.hpp"

namespace rt::detail {

void unpack_into(Obj iterable, Ref* items, std::size_t count) {
    PyObject* it = PyObject_GetIter(iterable.get());
    if (it == nullptr) {
        PyTypeObject* type = Py_TYPE(iterable.get());
        // Only a type without iteration or sequence support gets the unpack message; a TypeError
        // from its own __iter__ passes through unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && type->tp_iter == nullptr && !PySequence_Check(iterable.get())) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", type->tp_name);
        }
        throw_error();
    }
    Ref iterator = Ref::steal(it);
    for (std::size_t i = 0; i < count; ++i) {
        items[i] = Ref::steal_or_null(PyIter_Next(it));
        if (items[i].is_null()) {
            // Exhaustion sets no error: three expected and two found gives "got 2".
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)", count, i);
            throw_error();
        }
    }
    // Asking for one more item detects a surplus; an error raised by that request also propagates.
    Ref surplus = Ref::steal_or_null(PyIter_Next(it));
    if (!surplus.is_null()) PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", count);
    if (PyErr_Occurred()) throw_error();
}

}  // namespace rt::detail
