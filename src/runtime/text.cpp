#include "text.hpp"

namespace rt::detail {

PyObject* intern(const char* text) { return check(PyUnicode_InternFromString(text)); }

}  // namespace rt::detail
