// System calls made as the os module makes them, or so that no signal handler stops them.
#pragma once

#include "errors.hpp"

#include <cerrno>
#include <string_view>

namespace rt {

// The descriptor that `file` (an int, or an object with fileno()) gives, with os.fsync's errors
// for anything else.
inline int file_descriptor(Obj file) { return check_status(PyObject_AsFileDescriptor(file.get())); }

// raise OSError(number, os.strerror(number), filename): the subclass of the error number, as an
// os function raises it.
[[noreturn]] void raise_os_error(int number, Obj filename);

namespace detail {

// `call()`, a system call that returns -1 and sets errno when it fails, made without the
// interpreter's lock, so that other threads run while it waits on the disk, and made again after
// `interrupted()` where a signal interrupted it; any other failure raises OSError naming
// `filename`. Gives what the call returns.
template <class Call, class Interrupted>
auto retried(Call&& call, Obj filename, Interrupted&& interrupted) {
    for (;;) {
        decltype(call()) result;
        int number;
        Py_BEGIN_ALLOW_THREADS
        result = call();
        number = errno;
        Py_END_ALLOW_THREADS
        if (result != -1) return result;
        if (number != EINTR) raise_os_error(number, filename);
        interrupted();
    }
}

}  // namespace detail

// Runs the handlers of the signals that have arrived, as the interpreter runs them between two
// statements (in the main thread); raises what a handler raises.
inline void check_signals() { check_status(PyErr_CheckSignals()); }

// A system call as the os module makes it: interrupted by a signal, it is made again once the
// signal's handler has run, and an exception the handler raises propagates.
template <class Call>
auto system_call(Call&& call, Obj filename) {
    return detail::retried(call, filename, check_signals);
}

// A system call that a signal only delays: interrupted, it is made again at once. No handler
// runs, so none of their exceptions stops a sequence of such calls midway; they run at the next
// check_signals() or statement.
template <class Call>
auto uninterrupted_call(Call&& call, Obj filename) {
    return detail::retried(call, filename, [] {});
}

// `text` written to standard error (descriptor 2) in one write, as UTF-8 (a lone surrogate as a
// backslash escape, as sys.stderr writes it), without the interpreter's lock and with no Python
// code: for a message that nothing else may take. A failed write is left unreported, as there is
// nowhere else to report it.
void write_to_standard_error(Obj text);

// The data of a bytes object, valid while it lives; TypeError for anything else.
inline std::string_view bytes_data(Obj value) {
    char* data;
    Py_ssize_t size;
    check_status(PyBytes_AsStringAndSize(value.get(), &data, &size));
    return {data, static_cast<std::size_t>(size)};
}

}  // namespace rt
