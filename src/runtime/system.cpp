/*
 * Raises OSError from a given error number, and writes text to standard error without the
 * interpreter's lock.
 */
#include "system.hpp"

#include <unistd.h>

namespace rt {

void raise_os_error(int number, Obj filename) {
    // PyErr_SetFromErrnoWithFilenameObject reads the number from errno, so it is set first.
    errno = number;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.get());
    throw_error();
}

void write_to_standard_error(Obj text) {
    Ref encoded = Ref::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "backslashreplace"));
    std::string_view bytes = bytes_data(encoded);
    Py_BEGIN_ALLOW_THREADS
    while (!bytes.empty()) {
        ssize_t written = write(STDERR_FILENO, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // A write of zero bytes or any failure other than EINTR ends the loop, dropping whatever
        // remains.
        if (written <= 0) break;
        bytes.remove_prefix(written);
    }
    Py_END_ALLOW_THREADS
}

}  // namespace rt
