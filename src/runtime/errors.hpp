// C++ exceptions at the interpreter's boundary, and Python's try/except from C++.
#pragma once

#include "ref.hpp"

namespace rt {

// Inside a catch block: makes the exception being caught the interpreter's current one.
// PyError keeps what is already set; C++ exceptions become the matching Python type
// (out_of_range: IndexError, invalid_argument/domain_error: ValueError, overflow_error:
// OverflowError, bad_alloc: MemoryError, any other: RuntimeError).
void set_error_from_current_exception() noexcept;

// The exception currently being handled (sys.exc_info()) for the life of the object, as an
// `except` clause makes it: logging's exception() and chaining of new errors see it.
class Handling {
public:
    Handling();  // takes the current error
    ~Handling();
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

    PyObject* exception() const { return exception_; }
    // `raise` with no argument: the handled exception becomes the current one again.
    [[noreturn]] void reraise() const;

private:
    Ref exception_;
    Ref previous_;
};

// try: return body()  except <type>: return handler(exception)
// Other exceptions (KeyboardInterrupt, a type not matched) propagate unchanged.
template <class Body, class Handler>
Ref try_except(Body&& body, Handler&& handler, PyObject* type = PyExc_Exception) {
    try {
        return body();
    } catch (...) {
        set_error_from_current_exception();
    }
    if (!PyErr_ExceptionMatches(type)) throw_error();
    Handling handling;
    return handler(handling.exception());
}

// try: return body()  finally: cleanup()
// After a failure of the body the cleanup runs with that exception being handled, as a finally
// clause runs: an exception the cleanup raises replaces it and carries it as its context.
template <class Body, class Cleanup>
Ref try_finally(Body&& body, Cleanup&& cleanup) {
    Ref result;
    try {
        result = body();
    } catch (...) {
        set_error_from_current_exception();
        Handling handling;
        cleanup();
        handling.reraise();
    }
    cleanup();
    return result;
}

}  // namespace rt
