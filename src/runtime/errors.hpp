// Raising, C++ exceptions at the interpreter's boundary, and Python's try/except from C++.
#pragma once

#include "ref.hpp"

#include <type_traits>

namespace rt {

// The interpreter's exception classes, by their Python names: raise(ValueError, "..."),
// try_except(body, handler, KeyError), ClassStatement("Error", {Exception}).
inline const Builtin BaseException{PyExc_BaseException};
inline const Builtin BlockingIOError{PyExc_BlockingIOError};
inline const Builtin Exception{PyExc_Exception};
inline const Builtin FileNotFoundError{PyExc_FileNotFoundError};
inline const Builtin IndexError{PyExc_IndexError};
inline const Builtin KeyError{PyExc_KeyError};
inline const Builtin OSError{PyExc_OSError};
inline const Builtin PermissionError{PyExc_PermissionError};
inline const Builtin TypeError{PyExc_TypeError};
inline const Builtin UnboundLocalError{PyExc_UnboundLocalError};
inline const Builtin ValueError{PyExc_ValueError};
inline const Builtin ZeroDivisionError{PyExc_ZeroDivisionError};

// raise <type>(message), for the interpreter's own exception types.
[[noreturn]] inline void raise(Obj type, const char* message) {
    PyErr_SetString(type.get(), message);
    throw_error();
}

[[noreturn]] inline void raise(Obj type, Obj value) {
    PyErr_SetObject(type.get(), value.get());
    throw_error();
}

// The same with the C API's exception objects, for code that may name them (the runtime's own
// files, the tests' probe modules).
[[noreturn]] inline void raise(PyObject* type, const char* message) { raise(Obj(type), message); }
[[noreturn]] inline void raise(PyObject* type, Obj value) { raise(Obj(type), value); }

// raise exception: an exception class is instantiated, an instance raised; anything else
// raises TypeError, as the raise statement does.
[[noreturn]] void raise(Obj exception);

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
    // `exception` handled, as by an except clause that caught it: an error raised meanwhile
    // carries it as its context.
    explicit Handling(Obj exception);
    ~Handling();
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

    Obj exception() const { return exception_; }
    // The handled exception becomes the current one again.
    void restore() const;
    // `raise` with no argument.
    [[noreturn]] void reraise() const {
        restore();
        throw_error();
    }

private:
    Ref exception_;
    Ref previous_;
};

namespace detail {
// Whether the current error matches an except clause's `type`; TypeError (chained to the error)
// when `type` is not an exception class or a tuple of them, as an except clause raises it.
bool current_error_matches(Obj type);
}  // namespace detail

// try: return body()  except <type>: return handler(exception)
// `type` is an exception class (or tuple), or a function giving it: a global named in an except
// clause is looked up only when there is an exception to match. Other exceptions
// (KeyboardInterrupt, a type not matched) propagate unchanged.
template <class Body, class Handler, class Type = Obj>
Ref try_except(Body&& body, Handler&& handler, const Type& type = Exception) {
    try {
        return body();
    } catch (...) {
        set_error_from_current_exception();
    }
    if constexpr (std::is_invocable_v<const Type&> && !std::is_base_of_v<Handle, Type>) {
        Ref cls;
        {
            // The name is looked up while the error is being handled: an error of the lookup
            // carries it as its context.
            Handling handling;
            cls = type();
            handling.restore();
        }
        if (!detail::current_error_matches(cls)) throw_error();
    } else {
        if (!detail::current_error_matches(type)) throw_error();
    }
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
