#include "json_writer.hpp"

#include "stack.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>

namespace rt {
namespace {

constexpr const char* encoding = " while encoding a JSON object";

// How json's encoder goes through a value it writes: into lists, tuples and dicts, a generator of
// its pure-Python encoder resumed for each (about 420 bytes a level).
bool json_goes_into(PyObject* value) { return PyList_Check(value) || PyTuple_Check(value) || PyDict_Check(value); }
constexpr Descent json_descent{json_goes_into, 640, encoding};

// The UTF-8 text being written: appends stay inline, and a large buffer grows by realloc, which
// moves its pages rather than copying them.
class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { std::free(data_); }

    void operator+=(char c) {
        if (size_ == capacity_) grow(1);
        data_[size_++] = c;
    }
    void operator+=(const char* s) { append(s, std::strlen(s)); }
    void append(const char* s, std::size_t n) {
        if (capacity_ - size_ < n) grow(n);
        std::memcpy(data_ + size_, s, n);
        size_ += n;
    }
    void append(const char* first, const char* last) { append(first, static_cast<std::size_t>(last - first)); }
    void append(std::size_t n, char c) {
        if (capacity_ - size_ < n) grow(n);
        std::memset(data_ + size_, c, n);
        size_ += n;
    }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void grow(std::size_t more) {
        std::size_t wanted = capacity_ * 2 > size_ + more ? capacity_ * 2 : size_ + more;
        if (wanted < 4096) wanted = 4096;
        char* grown = static_cast<char*>(std::realloc(data_, wanted));
        if (grown == nullptr) throw std::bad_alloc();
        data_ = grown;
        capacity_ = wanted;
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

class Writer {
public:
    explicit Writer(int indent) : indent_(indent < 0 ? 0 : indent) {}

    // False, with nothing raised, for a value json must write itself; raises what json raises on
    // a circular value (ValueError) and where the recursion limit or the stack ends the nesting
    // (RecursionError).
    bool value(PyObject* v, int depth) {
        if (PyUnicode_CheckExact(v)) return text(v);
        if (v == Py_None) return raw("null");
        if (v == Py_True) return raw("true");
        if (v == Py_False) return raw("false");
        if (PyLong_CheckExact(v)) return integer(v);
        if (PyFloat_CheckExact(v)) return real(PyFloat_AS_DOUBLE(v));
        bool is_sequence = PyList_CheckExact(v) || PyTuple_CheckExact(v);
        if (!is_sequence && !PyDict_CheckExact(v)) return false;
        Level level(*this, v);
        return is_sequence ? sequence(v, depth + 1) : mapping(v, depth + 1);
    }

    Buffer out;  // the UTF-8 text so far

private:
    // A list, tuple or dict being written: one level of the recursion limit, as json's encoder
    // takes one, and of the stack.
    class Level {
    public:
        Level(Writer& writer, PyObject* container) : path_(writer.path_) {
            if (!path_.enter(container)) {
                PyErr_SetString(PyExc_ValueError, "Circular reference detected");
                throw_error();
            }
            if (stack_exhausted(encoding) || Py_EnterRecursiveCall(encoding)) {
                path_.leave();
                throw_error();
            }
        }
        ~Level() {
            Py_LeaveRecursiveCall();
            path_.leave();
        }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

    private:
        DescentPath& path_;
    };

    int indent_;        // spaces per level
    DescentPath path_;  // the containers being written

    bool raw(const char* s) {
        out += s;
        return true;
    }

    void newline(int depth) {
        out += '\n';
        out.append(static_cast<std::size_t>(depth * indent_), ' ');
    }

    // json.encoder's encode_basestring: only the quote, the backslash and control characters
    // are escaped.
    bool text(PyObject* s) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(s, &size);
        if (utf8 == nullptr) {
            PyErr_Clear();
            return false;
        }
        out += '"';
        Py_ssize_t start = 0;
        for (Py_ssize_t i = 0; i < size; ++i) {
            unsigned char c = static_cast<unsigned char>(utf8[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            out.append(utf8 + start, static_cast<std::size_t>(i - start));
            start = i + 1;
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default: {
                    static constexpr char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                }
            }
        }
        out.append(utf8 + start, static_cast<std::size_t>(size - start));
        out += '"';
        return true;
    }

    // int.__repr__
    bool integer(PyObject* v) {
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (!overflow) {
            char buffer[24];
            out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, n).ptr);
            return true;
        }
        // Beyond the C range: the interpreter's own digits, or its limit on them left to json.
        PyObject* digits = PyObject_Repr(v);
        if (digits == nullptr) {
            PyErr_Clear();
            return false;
        }
        out += PyUnicode_AsUTF8(digits);
        Py_DECREF(digits);
        return true;
    }

    // json.encoder's floatstr: float.__repr__, and NaN, Infinity, -Infinity. The shortest digits
    // that read back as the same double, as repr finds them, laid out by repr's rules: a fixed
    // point from 1e-4 up to 1e16 (with ".0" when there is no fraction), an exponent of at least
    // two digits beyond.
    bool real(double d) {
        if (d != d) return raw("NaN");
        if (d == Py_HUGE_VAL) return raw("Infinity");
        if (d == -Py_HUGE_VAL) return raw("-Infinity");
        char buffer[32];
        char* end = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific).ptr;
        // buffer: [-]d[.ddd]e(+|-)dd[d]
        const char* p = buffer;
        if (*p == '-') out += *p++;
        char digits[20];
        int count = 0;
        for (; *p != 'e'; ++p)
            if (*p != '.') digits[count++] = *p;
        int exponent = 0;
        std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
        int point = exponent + 1;  // digits before the decimal point
        if (point > -4 && point <= 16) {
            if (point <= 0) {
                out += "0.";
                out.append(static_cast<std::size_t>(-point), '0');
                out.append(digits, static_cast<std::size_t>(count));
            } else if (point >= count) {
                out.append(digits, static_cast<std::size_t>(count));
                out.append(static_cast<std::size_t>(point - count), '0');
                out += ".0";
            } else {
                out.append(digits, static_cast<std::size_t>(point));
                out += '.';
                out.append(digits + point, static_cast<std::size_t>(count - point));
            }
            return true;
        }
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits + 1, static_cast<std::size_t>(count - 1));
        }
        out += exponent < 0 ? "e-" : "e+";
        int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) out += '0';
        char exp_digits[8];
        out.append(exp_digits, std::to_chars(exp_digits, exp_digits + sizeof exp_digits, magnitude).ptr);
        return true;
    }

    bool sequence(PyObject* v, int depth) {
        Py_ssize_t size = PySequence_Fast_GET_SIZE(v);
        if (size == 0) return raw("[]");
        PyObject** items = PySequence_Fast_ITEMS(v);
        out += '[';
        for (Py_ssize_t i = 0; i < size; ++i) {
            if (i) out += ',';
            newline(depth);
            if (!value(items[i], depth)) return false;
        }
        newline(depth - 1);
        out += ']';
        return true;
    }

    bool mapping(PyObject* v, int depth) {
        if (PyDict_GET_SIZE(v) == 0) return raw("{}");
        out += '{';
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* item = nullptr;
        bool first = true;
        while (PyDict_Next(v, &pos, &key, &item)) {
            if (!first) out += ',';
            first = false;
            newline(depth);
            if (!name(key) || !value(item, depth)) return false;
        }
        newline(depth - 1);
        out += '}';
        return true;
    }

    // A key as json writes it: always a JSON string, then ": ".
    bool name(PyObject* key) {
        if (!PyUnicode_CheckExact(key)) {
            if (!PyLong_CheckExact(key) && !PyFloat_CheckExact(key) && key != Py_None && key != Py_True &&
                key != Py_False)
                return false;
            out += '"';
            if (!value(key, 0)) return false;
            out += '"';
        } else if (!text(key)) {
            return false;
        }
        out += ": ";
        return true;
    }
};

}  // namespace

Ref indented_json(Obj value, int indent) {
    Writer writer(indent);
    if (!writer.value(value.get(), 0)) {
        reserve_stack_for(value, json_descent);
        return Ref();
    }
    return Ref::steal(PyUnicode_DecodeUTF8(writer.out.data(), static_cast<Py_ssize_t>(writer.out.size()), nullptr));
}

}  // namespace rt
