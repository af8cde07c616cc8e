#include "context.hpp"

#include "text.hpp"

namespace rt {

namespace detail {

namespace {

// type(manager).<name> bound to the manager, as the interpreter looks up special methods.
Ref special(PyObject* manager, PyObject* name, const char* missing) {
    PyObject* attribute = _PyType_Lookup(Py_TYPE(manager), name);
    if (attribute == nullptr) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object does not support the context manager protocol%s",
                     Py_TYPE(manager)->tp_name, missing);
        throw_error();
    }
    descrgetfunc bind = Py_TYPE(attribute)->tp_descr_get;
    if (bind == nullptr) return Ref::borrow(attribute);
    return Ref::steal(bind(attribute, manager, reinterpret_cast<PyObject*>(Py_TYPE(manager))));
}

}  // namespace

std::pair<Ref, Ref> enter(PyObject* manager) {
    Ref enter = special(manager, "__enter__"_s, "");
    Ref exit = special(manager, "__exit__"_s, " (missed __exit__ method)");
    return {enter(), exit};
}

void exit_raising(PyObject* exit) {
    Handling handling;
    PyObject* error = handling.exception();
    Ref traceback = Ref::steal_or_null(PyException_GetTraceback(error));
    Ref type = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(error)));
    if (!call(exit, type, error, traceback.is_null() ? Py_None : traceback.get()).truth()) handling.reraise();
}

}  // namespace detail

}  // namespace rt
