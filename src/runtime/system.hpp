// System calls made as the os module makes them.
#pragma once

#include "errors.hpp"

#include <cerrno>

namespace rt {

// The descriptor that `file` (an int, or an object with fileno()) gives, with os.fsync's errors
// for anything else.
inline int file_descriptor(Obj file) { return check_status(PyObject_AsFileDescriptor(file.get())); }

// raise OSError(number, os.strerror(number), filename): the subclass of the error number, as an
// os function raises it.
[[noreturn]] void raise_os_error(int number, Obj filename);

// `call()`, a system call that returns -1 and sets errno when it fails, made without the
// interpreter's lock, so that other threads run while it waits on the disk. Interrupted by a
// signal it is made again once the signal's handler has run (an exception the handler raises
// propagates); any other failure raises OSError naming `filename`.
template <class Call>
void system_call(Call&& call, Obj filename) {
    for (;;) {
        int status, number;
        Py_BEGIN_ALLOW_THREADS
        status = call();
        number = errno;
        Py_END_ALLOW_THREADS
        if (status != -1) return;
        if (number != EINTR) raise_os_error(number, filename);
        check_status(PyErr_CheckSignals());
    }
}

}  // namespace rt
