// Text constants and the interpreter's own text formatting.
#pragma once

#include "ref.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace rt {

// "name"_s: the interned text object of a literal, made at its first use and kept for the
// life of the process, so bodies never rebuild names or message texts per call.
template <detail::Literal L>
Obj operator""_s() {
    static PyObject* const text = detail::intern(L.text);
    return Obj(text);
}

// A new text object from UTF-8.
inline Ref str(const char* text) { return Ref::steal(PyUnicode_FromString(text)); }

// "\0": the text of the one NUL character, made once.
inline Obj nul_text() {
    static PyObject* const nul = check(PyUnicode_FromOrdinal(0));
    return Obj(nul);
}

// prefix + str(n) for keys looked up again and again ("board_3"): for n >= 1 made once and kept,
// for any other n made anew.
template <detail::Literal Prefix>
Ref numbered(long long n) {
    if (n < 1) return str((Prefix.text + std::to_string(n)).c_str());
    static std::vector<PyObject*> keys;
    while (static_cast<long long>(keys.size()) < n)
        keys.push_back(detail::intern((Prefix.text + std::to_string(keys.size() + 1)).c_str()));
    return Obj(keys[n - 1]);
}

namespace detail {
// TypeError for anything but a str (a subclass included).
inline void require_str(Obj text) {
    if (PyUnicode_Check(text.get())) return;
    PyErr_Format(PyExc_TypeError, "expected a str, got %.200s", Py_TYPE(text.get())->tp_name);
    throw_error();
}
}  // namespace detail

// ord(text[index]), read from the text itself; IndexError outside it.
inline char32_t char_at(Obj text, Py_ssize_t index) {
    Py_UCS4 c = PyUnicode_ReadChar(text.get(), index);
    if (c == static_cast<Py_UCS4>(-1) && PyErr_Occurred()) throw_error();
    return c;
}

// for c in text: for (char32_t c : chars(text)) { ... }. The characters of a str as the text
// holds them, whatever a str subclass says of them (its __iter__, __len__); TypeError for anything
// but a str. The text is held for the loop.
class chars {
public:
    explicit chars(Obj text) : text_(text) { detail::require_str(text); }

    class iterator {
    public:
        iterator(PyObject* text, Py_ssize_t index)
            : kind_(PyUnicode_KIND(text)), data_(PyUnicode_DATA(text)), index_(index) {}
        char32_t operator*() const { return PyUnicode_READ(kind_, data_, index_); }
        iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator!=(const iterator& other) const { return index_ != other.index_; }

    private:
        int kind_;
        const void* data_;
        Py_ssize_t index_;
    };

    iterator begin() const { return iterator(text_.get(), 0); }
    iterator end() const { return iterator(text_.get(), PyUnicode_GET_LENGTH(text_.get())); }

private:
    Ref text_;
};

// Whether str.splitlines() ends a line at the character c.
inline bool is_line_break(char32_t c) { return Py_UNICODE_ISLINEBREAK(static_cast<Py_UCS4>(c)) != 0; }

// A str of exactly the characters of `text` (a str, or a subclass of it, whose methods then say
// nothing more: a subclass's __add__ or __str__ cannot change what is built from the copy);
// TypeError for anything but a str.
inline Ref exact_str(Obj text) {
    detail::require_str(text);
    return Ref::steal(PyUnicode_Substring(text.get(), 0, PY_SSIZE_T_MAX));
}

// str(value) and repr(value), as the interpreter forms them; str() of nested lists, tuples, dicts
// and sets first makes sure the stack holds repr's descent through them (RecursionError otherwise).
Ref to_str(Obj value);
inline Ref to_repr(Obj value) { return Ref::steal(PyObject_Repr(value.get())); }

namespace detail {

// What a %-format asks of its values, read once per interned format (our "..."_s texts).
struct FormatShape {
    // The conversion character of each directive, in order; `readable` false when a directive
    // has a mapping key, a '*' width or precision, or no conversion character.
    std::string conversions;
    bool readable = true;
    // Only %s, %r, %a (and %%): the literal parts around them, one more than the conversions.
    bool plain = false;
    std::vector<Ref> literals;
};

// The shape of `format`, an exact text; null for a text that is not interned (not cached).
const FormatShape* shape_of(Obj format);

Ref format_values(Obj format, PyObject* const* values, std::size_t count);

}  // namespace detail

// format % (args...): the interpreter's printf-style formatting; the arguments always travel
// as one tuple, so a tuple argument stays one value. Nested values are made sure of as by to_str.
template <class... A>
Ref format(Obj format, const A&... args) {
    PyObject* const values[sizeof...(A) + 1] = {detail::value_of(args)..., nullptr};
    return detail::format_values(format, values, sizeof...(A));
}

// format(value, spec): the value's own __format__, as the built-in format() and an f-string ask it.
inline Ref format_spec(Obj value, Obj spec) { return Ref::steal(PyObject_Format(value.get(), spec.get())); }

// sep.join(items)
inline Ref join(Obj separator, Obj items) { return Ref::steal(PyUnicode_Join(separator.get(), items.get())); }

}  // namespace rt
