#include "text.hpp"

#include "stack.hpp"

#include <unordered_map>

namespace rt {

namespace detail {
PyObject* intern(const char* text) { return check(PyUnicode_InternFromString(text)); }
}  // namespace detail

namespace {

using detail::FormatShape;

// How repr() goes through a value: into the lists, tuples, dicts and sets whose repr is the
// interpreter's own (up to about 220 bytes a level); a repr of a class's own is that class's code.
bool repr_goes_into(PyObject* value) {
    reprfunc repr = Py_TYPE(value)->tp_repr;
    return (PyList_Check(value) && repr == PyList_Type.tp_repr) ||
           (PyTuple_Check(value) && repr == PyTuple_Type.tp_repr) ||
           (PyDict_Check(value) && repr == PyDict_Type.tp_repr) ||
           (PyAnySet_Check(value) && (repr == PySet_Type.tp_repr || repr == PyFrozenSet_Type.tp_repr));
}
constexpr Descent repr_descent{repr_goes_into, 320, " while getting the repr of an object"};

FormatShape read_shape(PyObject* format) {
    FormatShape shape;
    Py_ssize_t length = PyUnicode_GET_LENGTH(format);
    int kind = PyUnicode_KIND(format);
    const void* data = PyUnicode_DATA(format);
    bool plain = true;
    Ref literal = ""_s;
    Py_ssize_t start = 0;
    for (Py_ssize_t i = 0; i < length; ++i) {
        if (PyUnicode_READ(kind, data, i) != '%') continue;
        Ref before = Ref::steal(PyUnicode_Substring(format, start, i));
        if (++i == length) {
            shape.readable = plain = false;
            break;
        }
        Py_UCS4 c = PyUnicode_READ(kind, data, i);
        start = i + 1;
        if (c == '%') {
            literal = literal + before + "%"_s;
            continue;
        }
        if (c != 's' && c != 'r' && c != 'a') plain = false;
        while (c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || (c >= '1' && c <= '9') || c == '.' ||
               c == 'h' || c == 'l' || c == 'L') {
            if (++i == length) {
                shape.readable = false;
                return shape;
            }
            c = PyUnicode_READ(kind, data, i);
            start = i + 1;
        }
        if (c == '(' || c == '*') shape.readable = false;
        shape.conversions += static_cast<char>(c < 128 ? c : '?');
        shape.literals.push_back(literal + before);
        literal = ""_s;
    }
    shape.literals.push_back(literal + Ref::steal(PyUnicode_Substring(format, start, length)));
    shape.plain = plain && shape.readable;
    if (!shape.plain) shape.literals.clear();
    return shape;
}

// format % values for a plain shape, as the interpreter builds the text of such a format with a
// tuple display: str(), repr() or ascii() of each value joined with the literal parts.
Ref join_plain(const FormatShape& shape, PyObject* const* values) {
    std::size_t count = shape.conversions.size();
    std::vector<Ref> texts;
    texts.reserve(count);
    std::vector<PyObject*> parts;
    parts.reserve(2 * count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        parts.push_back(shape.literals[i].get());
        char c = shape.conversions[i];
        PyObject* value = values[i];
        texts.push_back(Ref::steal(c == 's' ? PyObject_Str(value) : c == 'r' ? PyObject_Repr(value) : PyObject_ASCII(value)));
        parts.push_back(texts.back().get());
    }
    parts.push_back(shape.literals[count].get());
    static PyObject* const empty = check(PyUnicode_New(0, 0));
    return Ref::steal(_PyUnicode_JoinArray(empty, parts.data(), static_cast<Py_ssize_t>(parts.size())));
}

}  // namespace

Ref to_str(Obj value) {
    reserve_stack_for(value, repr_descent);
    return Ref::steal(PyObject_Str(value.get()));
}

namespace detail {

const FormatShape* shape_of(Obj format) {
    PyObject* text = format.get();
    if (!PyUnicode_CHECK_INTERNED(text)) return nullptr;
    // Interned texts live as long as the process holds them; each cached one is held here.
    static std::unordered_map<PyObject*, FormatShape>* const shapes = new std::unordered_map<PyObject*, FormatShape>;
    auto found = shapes->find(text);
    if (found != shapes->end()) return &found->second;
    FormatShape shape = read_shape(text);
    Py_INCREF(text);
    return &shapes->emplace(text, std::move(shape)).first->second;
}

Ref format_values(Obj format, PyObject* const* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) reserve_stack_for(Obj(values[i]), repr_descent);
    if (PyUnicode_CheckExact(format.get())) {
        const FormatShape* shape = shape_of(format);
        if (shape != nullptr && shape->plain && shape->conversions.size() == count) return join_plain(*shape, values);
    }
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(count)));
    for (std::size_t i = 0; i < count; ++i) PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), Py_NewRef(values[i]));
    return Ref::steal(PyUnicode_Format(format.get(), tuple.get()));
}

}  // namespace detail

}  // namespace rt
