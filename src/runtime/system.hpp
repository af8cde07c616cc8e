// System calls made as the os module makes them, or so that no signal handler stops them.
#pragma once

#include "errors.hpp"

#include <cerrno>
#include <csignal>
#include <initializer_list>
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

// The asynchronous signals held back from this thread while one lives: they wait, and arrive once
// it is gone, their handlers running at the next check_signals() or statement. Faults are never
// held back, as a held one ends the process.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigfillset(&held);
        for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&held, fault);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_;
};

// The data of a bytes object, valid while it lives; TypeError for anything else.
inline std::string_view bytes_data(Obj value) {
    char* data;
    Py_ssize_t size;
    check_status(PyBytes_AsStringAndSize(value.get(), &data, &size));
    return {data, static_cast<std::size_t>(size)};
}

}  // namespace rt
