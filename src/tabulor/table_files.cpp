#include "table_files.hpp"

using namespace rt;

namespace tabulor {

bool fits_a_file(Obj text) {
    static PyObject* const nul = check(PyUnicode_FromOrdinal(0));
    return !contains(text, "/"_s) && !contains(text, nul) && text != "."_s && text != ".."_s;
}

}  // namespace tabulor
