#include "system.hpp"

namespace rt {

void raise_os_error(int number, Obj filename) {
    errno = number;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.get());
    throw_error();
}

}  // namespace rt
