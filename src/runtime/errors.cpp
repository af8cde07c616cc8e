#include "errors.hpp"

#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

namespace rt {

void raise(Obj exception) {
    PyObject* value = exception.get();
    if (PyExceptionClass_Check(value)) {
        Ref instance = call(exception);
        if (!PyExceptionInstance_Check(instance.get())) {
            PyErr_Format(PyExc_TypeError, "calling %R should have returned an instance of BaseException, not %s",
                         value, Py_TYPE(instance.get())->tp_name);
            throw_error();
        }
        PyErr_SetObject(value, instance.get());
    } else if (PyExceptionInstance_Check(value)) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(value)), value);
    } else {
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    }
    throw_error();
}

void set_error_from_current_exception() noexcept {
    try {
        throw;
    } catch (const PyError&) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error signalled without an exception set");
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::out_of_range& e) {
        PyErr_SetString(PyExc_IndexError, e.what());
    } catch (const std::invalid_argument& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::domain_error& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::overflow_error& e) {
        PyErr_SetString(PyExc_OverflowError, e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown C++ exception");
    }
}

namespace detail {

namespace {

bool catchable(PyObject* type) {
    if (PyExceptionClass_Check(type)) return true;
    if (!PyTuple_Check(type)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(type); ++i) {
        if (!PyExceptionClass_Check(PyTuple_GET_ITEM(type, i))) return false;
    }
    return true;
}

}  // namespace

bool current_error_matches(Obj type) {
    if (catchable(type.get())) return PyErr_ExceptionMatches(type.get()) != 0;
    Handling handling;  // the new error carries the one being matched as its context
    PyErr_SetString(PyExc_TypeError, "catching classes that do not inherit from BaseException is not allowed");
    throw_error();
}

}  // namespace detail

namespace {

// The current error, normalized, with its traceback on it; the error is cleared.
Ref fetched_error() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return Ref::steal(value);
}

}  // namespace

Handling::Handling() : Handling(fetched_error()) {}

Handling::Handling(Obj exception) : exception_(exception) {
    // As an except clause does: the current entry of the exception stack (a running generator
    // has its own) is saved as it is and put back at the end. The handled-exception API reads
    // through to an outer entry and would leave the caller's exception in the generator.
    _PyErr_StackItem* current = PyThreadState_Get()->exc_info;
    previous_ = Ref::steal_or_null(std::exchange(current->exc_value, Py_NewRef(exception_.get())));
}

void Handling::restore() const {
    PyObject* value = exception_.get();
    PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value))), Py_NewRef(value),
                  PyException_GetTraceback(value));
}

Handling::~Handling() { Py_XSETREF(PyThreadState_Get()->exc_info->exc_value, previous_.release()); }

}  // namespace rt
