#include "logging.hpp"

#include "numbers.hpp"
#include "objects.hpp"

namespace rt::detail {

namespace {

// The logging module's Logger class and its namespace, as the first load of our module found
// them (taken then: made later, by a first log call of one thread while another waits for it,
// their import could deadlock the two); True where the methods a dropped record runs were then
// still logging's own.
Constant logger_class([] { return import_module("logging").attr("Logger"_s); }, Constant::at_first_load);
Constant logger_methods([] { return types::dict(logger_class.attr("__dict__"_s)); }, Constant::at_first_load);
Constant logger_pristine(
    [] {
        bool pristine = true;
        for (Obj name : {"debug"_s, "info"_s, "warning"_s, "error"_s, "exception"_s, "isEnabledFor"_s}) {
            Ref method = logger_methods.method("get"_s, name);
            pristine = pristine && PyFunction_Check(method.get()) && method.attr("__module__"_s) == "logging"_s &&
                       method.attr("__qualname__"_s) == "Logger."_s + name;
        }
        return Ref(boolean(pristine));
    },
    Constant::at_first_load);

// A logger of the plain Logger class whose methods that a dropped record runs (the level's own,
// isEnabledFor, and error, which exception calls) are its class's own, neither replaced on the
// class nor shadowed on the logger.
bool is_plain(Obj logger, PyObject* level_name) {
    PyTypeObject* type = Py_TYPE(logger.get());
    if (!logger_pristine.is(boolean(true)) || !type_object(type).is(logger_class)) return false;
    // The class's methods, checked again only when the class has changed since (its version tag).
    static unsigned int checked_version = 0;
    if (!(type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) || type->tp_version_tag != checked_version) {
        for (Obj name : {"debug"_s, "info"_s, "warning"_s, "error"_s, "exception"_s, "isEnabledFor"_s}) {
            PyObject* own = PyDict_GetItemWithError(logger_methods.get(), name.get());
            if (own == nullptr && PyErr_Occurred()) throw_error();
            if (own == nullptr || _PyType_Lookup(type, name.get()) != own) return false;
        }
        if (type->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) checked_version = type->tp_version_tag;
    }
    PyObject** dict = _PyObject_GetDictPtr(logger.get());
    if (dict == nullptr || *dict == nullptr) return true;
    for (PyObject* name : {level_name, "isEnabledFor"_s.get(), "error"_s.get()}) {
        PyObject* shadow = PyDict_GetItemWithError(*dict, name);
        if (shadow != nullptr) return false;
        if (PyErr_Occurred()) throw_error();
    }
    return true;
}

// Containers are looked into at most this deep.
constexpr int max_depth = 16;

// A value whose str() and repr() are the interpreter's own and cannot fail: exact built-in
// scalars, and exact lists, tuples and dicts of them. Values of any size are looked through: it
// costs a fraction of forming their text. `path` holds the containers being looked through: one
// that holds itself is left to formatting, so no item is looked at more often than its text is
// formed.
bool plain_value(PyObject* value, PyObject** path, int depth) {
    if (depth > max_depth) return false;
    if (value == Py_None || PyBool_Check(value) || PyUnicode_CheckExact(value) || is_short_exact_int(Obj(value)) ||
        PyFloat_CheckExact(value))
        return true;
    bool sequence = PyList_CheckExact(value) || PyTuple_CheckExact(value);
    if (!sequence && !PyDict_CheckExact(value)) return false;
    for (int i = 0; i < depth; ++i) {
        if (path[i] == value) return false;
    }
    path[depth] = value;
    if (sequence) {
        Py_ssize_t size = PySequence_Fast_GET_SIZE(value);
        PyObject** items = PySequence_Fast_ITEMS(value);
        for (Py_ssize_t i = 0; i < size; ++i) {
            if (!plain_value(items[i], path, depth + 1)) return false;
        }
        return true;
    }
    Py_ssize_t position = 0;
    PyObject *key, *item;
    while (PyDict_Next(value, &position, &key, &item)) {
        if (!plain_value(key, path, depth + 1) || !plain_value(item, path, depth + 1)) return false;
    }
    return true;
}

bool finite_number(PyObject* value) {
    if (is_short_exact_int(Obj(value)) || PyBool_Check(value)) return true;
    return PyFloat_CheckExact(value) && Py_IS_FINITE(PyFloat_AS_DOUBLE(value));
}

// Whether `conversion` takes `value` without an error or code of anyone's.
bool fits(Py_UCS4 conversion, PyObject* value) {
    PyObject* path[max_depth + 1];
    switch (conversion) {
        case 's': case 'r': case 'a':
            return plain_value(value, path, 0);
        case 'd': case 'i': case 'u':
            return finite_number(value);
        case 'x': case 'X': case 'o':
            return PyLong_CheckExact(value) || PyBool_Check(value);
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
            // An int beyond the float range fails its conversion.
            if (PyLong_CheckExact(value)) return _PyLong_NumBits(value) < 1000;
            return PyFloat_CheckExact(value) || PyBool_Check(value);
        default:
            return false;
    }
}

// The conversions of a %-format each take their argument: one argument per conversion, no
// mapping keys, no '*' widths. Only our own formats ("..."_s, interned) are read.
bool arguments_fit(Obj message, PyObject* const* args, std::size_t nargs) {
    if (!PyUnicode_CheckExact(message.get())) return false;
    const FormatShape* shape = shape_of(message);
    if (shape == nullptr || !shape->readable || shape->conversions.size() != nargs) return false;
    for (std::size_t i = 0; i < nargs; ++i) {
        if (!fits(static_cast<unsigned char>(shape->conversions[i]), args[i])) return false;
    }
    return true;
}

}  // namespace

bool drops_harmlessly(Obj logger, const Level& level, Obj message, PyObject* const* args, std::size_t nargs) {
    if (!is_plain(logger, level.method())) return false;
    if (!arguments_fit(message, args, nargs)) return false;
    return !call_method(logger, "isEnabledFor"_s, Obj(integer(level.number)));
}

}  // namespace rt::detail
