/*
 * Looks up __enter__ and __exit__ on the manager's type, not on the instance, and binds each
 * through its descriptor's __get__. enter then calls __enter__. exit_raising passes the error
 * being handled to __exit__ and re-raises it when __exit__ returns false.
 */
#include "context.hpp"

#include "text.hpp"

namespace rt::detail {

namespace {

// type(manager).<name> bound to the manager, as the interpreter looks up special methods.
Ref special(Obj manager, Obj name, const char* missing) {
    PyTypeObject* type = Py_TYPE(manager.get());
    PyObject* attribute = _PyType_Lookup(type, name.get());
    if (attribute == nullptr) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object does not support the context manager protocol%s",
                     type->tp_name, missing);
        throw_error();
    }
    descrgetfunc bind = Py_TYPE(attribute)->tp_descr_get;
    // A class attribute with no __get__ is returned as it is, unbound.
    if (bind == nullptr) return Obj(attribute);
    return Ref::steal(bind(attribute, manager.get(), reinterpret_cast<PyObject*>(type)));
}

}  // namespace

std::pair<Ref, Ref> enter(Obj manager) {
    Ref enter = special(manager, "__enter__"_s, "");
    // __enter__ is looked up first, so a manager lacking both methods reports the plain text.
    Ref exit = special(manager, "__exit__"_s, " (missed __exit__ method)");
    return {enter(), exit};
}

void exit_raising(Obj exit) {
    Handling handling;
    Obj error = handling.exception();
    Ref traceback = Ref::steal_or_null(PyException_GetTraceback(error.get()));
    Obj type = type_object(Py_TYPE(error.get()));
    if (!exit(type, error, traceback.is_null() ? none() : Obj(traceback))) handling.reraise();
}

}  // namespace rt::detail
