#include "errors.hpp"

#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

namespace rt {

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

Handling::Handling() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    exception_ = Ref::steal(value);
    // As an except clause does: the current entry of the exception stack (a running generator
    // has its own) is saved as it is and put back at the end. The handled-exception API reads
    // through to an outer entry and would leave the caller's exception in the generator.
    _PyErr_StackItem* current = PyThreadState_Get()->exc_info;
    previous_ = Ref::steal_or_null(std::exchange(current->exc_value, Py_NewRef(exception_.get())));
}

void Handling::reraise() const {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exception_.get()));
    PyErr_Restore(Py_NewRef(type), Py_NewRef(exception_.get()), PyException_GetTraceback(exception_));
    throw_error();
}

Handling::~Handling() { Py_XSETREF(PyThreadState_Get()->exc_info->exc_value, previous_.release()); }

}  // namespace rt
