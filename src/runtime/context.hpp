// The with statement: a context manager's __exit__ runs however its block ends.
#pragma once

#include "errors.hpp"
#include "ref.hpp"

#include <utility>

namespace rt {

namespace detail {

// __enter__() of the manager, and its bound __exit__, looked up on its type as `with` does.
std::pair<Ref, Ref> enter(PyObject* manager);
// __exit__ with the exception being raised by the block; re-raises it unless __exit__ suppresses it.
void exit_raising(PyObject* exit);

}  // namespace detail

// with manager as value: body(value)
template <class Body>
void with(PyObject* manager, Body&& body) {
    auto [value, exit] = detail::enter(manager);
    try {
        body(Obj(value));
    } catch (...) {
        set_error_from_current_exception();
        detail::exit_raising(exit);
        return;
    }
    exit(Py_None, Py_None, Py_None);
}

}  // namespace rt
