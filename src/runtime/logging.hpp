// Log calls of method bodies: the text is formatted with the interpreter's % first and the
// logger receives one finished string.
#pragma once

#include "ref.hpp"
#include "text.hpp"

namespace rt {

template <class... A>
void log(PyObject* logger, PyObject* level, PyObject* message, const A&... args) {
    if constexpr (sizeof...(A) == 0)
        call_method(logger, level, message);
    else
        call_method(logger, level, format(message, args...));
}

template <class... A>
void debug(PyObject* logger, PyObject* message, const A&... args) { log(logger, "debug"_s, message, args...); }
template <class... A>
void info(PyObject* logger, PyObject* message, const A&... args) { log(logger, "info"_s, message, args...); }
template <class... A>
void warning(PyObject* logger, PyObject* message, const A&... args) { log(logger, "warning"_s, message, args...); }
template <class... A>
void error(PyObject* logger, PyObject* message, const A&... args) { log(logger, "error"_s, message, args...); }
// Inside rt::try_except's handler: the record carries the traceback of the handled exception.
template <class... A>
void exception(PyObject* logger, PyObject* message, const A&... args) { log(logger, "exception"_s, message, args...); }

}  // namespace rt
