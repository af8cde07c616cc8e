/*
 * Moves text between interpreter string objects and UTF-8 bytes, clearing the interpreter's error
 * wherever a failure is reported by return value instead.
 */
#include "utf8.hpp"

#include <string>

namespace rt {

std::optional<std::string_view> utf8(Obj text) {
    Py_ssize_t size = 0;
    // The UTF-8 buffer is cached inside the string object, so the view stays valid only while text
    // lives.
    const char* bytes = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (bytes == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string_view(bytes, static_cast<std::size_t>(size));
}

Ref str(std::string_view utf8) {
    return Ref::steal(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr));
}

Ref str_list(const std::vector<std::string_view>& pieces) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(pieces.size())));
    for (std::size_t i = 0; i < pieces.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), str(pieces[i]).release());
    return list;
}

bool read_double(std::string_view text, double& value) {
    std::string terminated(text);
    char* stop = nullptr;
    value = PyOS_string_to_double(terminated.c_str(), &stop, nullptr);
    // A stop short of the end means false, including a stop at the start where nothing parsed; any
    // ValueError left set is cleared.
    if (stop != terminated.c_str() + terminated.size()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

}  // namespace rt
