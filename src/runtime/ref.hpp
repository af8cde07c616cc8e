// Owning and borrowed handles to interpreter objects, and the calls made through them.
//
// Handles mean what the Python means: `a == b` is Python equality, `if (h)` Python truth,
// `h[0]` and `h[key]` Python indexing, `a + b` Python addition; identity is spelled `a.is(b)`.
// The boundary is closed both ways: a handle never turns into a PyObject* by itself (`get()` says
// so where the C API needs one) and a PyObject* never turns into a handle by itself (`Obj(p)`).
// Only the runtime's own files do either; module bodies speak in handles and the runtime's words.
//
// Every C API call that can fail is checked here: a failure throws rt::PyError with the
// interpreter's exception set, and the function boundary (function.hpp) hands it back as NULL.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <concepts>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace rt {

// Thrown once the interpreter's exception is set.
struct PyError {};

[[noreturn]] inline void throw_error() { throw PyError{}; }

inline PyObject* check(PyObject* result) {
    if (result == nullptr) throw_error();
    return result;
}

inline int check_status(int status) {
    if (status < 0) throw_error();
    return status;
}

namespace detail {

// A string literal as a template argument: "name"_s, kw<"data">(...).
template <std::size_t N>
struct Literal {
    char text[N]{};
    constexpr Literal(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
};

// A new reference to the interned text.
PyObject* intern(const char* text);

}  // namespace detail

class Obj;
class Ref;

namespace detail {
// Takes every constant of the extension again (run when one of its modules loads).
void take_constants();
}  // namespace detail

// What every handle offers; the object itself is not owned here.
class Handle {
public:
    PyObject* get() const { return p_; }

    Ref attr(Obj name) const;
    void set_attr(Obj name, Obj value) const;
    bool has_attr(Obj name) const;
    Ref operator[](Obj key) const;
    template <std::integral I>
    Ref operator[](I index) const;
    void set_item(Obj key, Obj value) const;
    void del_item(Obj key) const;

    template <class... A>
    Ref operator()(const A&... args) const;
    template <class... A>
    Ref method(Obj name, const A&... args) const;

    bool is(const Handle& other) const { return p_ == other.p_; }
    bool is_none() const { return p_ == Py_None; }
    explicit operator bool() const { return check_status(PyObject_IsTrue(p_)) != 0; }

protected:
    constexpr explicit Handle(PyObject* p) : p_(p) {}
    PyObject* p_;
};

// A borrowed object: arguments of a method body, items owned by someone else, "name"_s.
class Obj : public Handle {
public:
    constexpr explicit Obj(PyObject* p) : Handle(p) {}
    Obj(const Handle& h) : Handle(h.get()) {}
};

// One of the interpreter's own objects, which outlive every body: None, True, False, the built-in
// types (objects.hpp) and exception classes (errors.hpp). Borrowed; both an Obj and a Ref take it,
// so `c ? none() : ref` is a Ref.
class Builtin : public Obj {
public:
    constexpr explicit Builtin(PyObject* p) : Obj(p) {}
};

// An owned reference, released when the handle goes. Made from a borrowed handle it takes a
// reference of its own: `Ref kept = obj;`.
class Ref : public Handle {
public:
    Ref() : Handle(nullptr) {}
    Ref(const Obj& other) : Handle(Py_NewRef(other.get())) {}
    Ref(const Ref& other) : Handle(Py_XNewRef(other.p_)) {}
    Ref(Ref&& other) noexcept : Handle(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    // Takes over a new reference; NULL means the call that made it failed.
    static Ref steal(PyObject* p) { return Ref(check(p)); }
    // Takes over a new reference that may be NULL without an error (a lookup that found nothing).
    static Ref steal_or_null(PyObject* p) { return Ref(p); }

    PyObject* release() { return std::exchange(p_, nullptr); }
    bool is_null() const { return p_ == nullptr; }

private:
    explicit Ref(PyObject* p) : Handle(p) {}
};

// A constant taken when a module loads and kept for the life of the process, used as any handle:
//     Constant VER([] { return imported("BrenkUtils", "VER", 2); });   ...   VER(text)
// Every load of a module (its import, a re-import after its removal from sys.modules, a second
// load of the file) takes each constant defined at namespace scope in the files of its extension,
// in the order of each file, before the module body runs: a constant may use one defined above it
// in its file. A constant taken at_first_load keeps what the first load that took it found (what
// the standard library made, say, to tell a later replacement from it); the others are taken
// again at every load. Taken at load, not at a first use: a first use by one thread while another
// waits for the same constant could deadlock the two on an import. Never released at exit, when
// the interpreter may already be gone.
class Constant : public Obj {
public:
    enum Taken { at_every_load, at_first_load };

    explicit Constant(Ref (*make)(), Taken taken = at_every_load);
    Constant(const Constant&) = delete;
    Constant& operator=(const Constant&) = delete;

private:
    friend void detail::take_constants();
    Ref (*make_)();
    Taken taken_;
};

// A built-in type as an object: type_object(&PyDict_Type) is dict (objects.hpp names them: types::dict).
constexpr Builtin type_object(PyTypeObject* type) { return Builtin(&type->ob_base.ob_base); }

// None, True and False.
constexpr Builtin none() { return Builtin(Py_None); }
inline Builtin boolean(bool value) { return Builtin(value ? Py_True : Py_False); }
inline Ref integer(long long value) { return Ref::steal(PyLong_FromLongLong(value)); }
inline Ref real(double value) { return Ref::steal(PyFloat_FromDouble(value)); }

inline Ref Handle::attr(Obj name) const { return Ref::steal(PyObject_GetAttr(p_, name.get())); }
inline void Handle::set_attr(Obj name, Obj value) const { check_status(PyObject_SetAttr(p_, name.get(), value.get())); }
inline void Handle::set_item(Obj key, Obj value) const { check_status(PyObject_SetItem(p_, key.get(), value.get())); }
inline void Handle::del_item(Obj key) const { check_status(PyObject_DelItem(p_, key.get())); }

inline bool Handle::has_attr(Obj name) const {
    PyObject* value = nullptr;
    int found = check_status(_PyObject_LookupAttr(p_, name.get(), &value));
    Py_XDECREF(value);
    return found != 0;
}

inline Ref Handle::operator[](Obj key) const { return Ref::steal(PyObject_GetItem(p_, key.get())); }

template <std::integral I>
Ref Handle::operator[](I index) const {
    if (PyList_CheckExact(p_) || PyTuple_CheckExact(p_)) {
        // The list's or tuple's own indexing, without making an index object.
        Py_ssize_t size = PySequence_Fast_GET_SIZE(p_);
        Py_ssize_t i = static_cast<Py_ssize_t>(index) < 0 ? static_cast<Py_ssize_t>(index) + size
                                                          : static_cast<Py_ssize_t>(index);
        if (0 <= i && i < size) return Obj(PySequence_Fast_GET_ITEM(p_, i));
    }
    return (*this)[Obj(integer(static_cast<long long>(index)))];
}

// Python operators on handles, and on a handle with a C++ number (an interpreter int or float).
namespace detail {

template <class T>
concept Number = std::is_arithmetic_v<T>;

inline Ref object_of(const Handle& h) { return Obj(h); }
template <Number T>
Ref object_of(T value) {
    if constexpr (std::is_same_v<T, bool>)
        return boolean(value);
    else if constexpr (std::is_integral_v<T>)
        return integer(static_cast<long long>(value));
    else
        return real(static_cast<double>(value));
}

template <class A, class B>
concept Operands = (std::derived_from<A, Handle> && (std::derived_from<B, Handle> || Number<B>)) ||
                   (Number<A> && std::derived_from<B, Handle>);

inline bool compare(PyObject* a, PyObject* b, int op) {
    // An object is equal to itself for the exact types whose equality says so (not float: NaN).
    if (a == b && (PyUnicode_CheckExact(a) || PyLong_CheckExact(a)) && (op == Py_EQ || op == Py_NE)) return op == Py_EQ;
    PyObject* result = check(PyObject_RichCompare(a, b, op));
    if (result == Py_True || result == Py_False) {
        bool value = result == Py_True;
        Py_DECREF(result);
        return value;
    }
    int truth = PyObject_IsTrue(result);
    Py_DECREF(result);
    return check_status(truth) != 0;
}

}  // namespace detail

#define RT_COMPARISON(op, code)                                                      \
    template <class A, class B>                                                      \
        requires detail::Operands<A, B>                                              \
    bool operator op(const A& a, const B& b) {                                       \
        return detail::compare(detail::object_of(a).get(), detail::object_of(b).get(), code); \
    }
RT_COMPARISON(==, Py_EQ)
RT_COMPARISON(!=, Py_NE)
RT_COMPARISON(<, Py_LT)
RT_COMPARISON(<=, Py_LE)
RT_COMPARISON(>, Py_GT)
RT_COMPARISON(>=, Py_GE)
#undef RT_COMPARISON

#define RT_BINARY(op, function)                                                                   \
    template <class A, class B>                                                                   \
        requires detail::Operands<A, B>                                                           \
    Ref operator op(const A& a, const B& b) {                                                     \
        return Ref::steal(function(detail::object_of(a).get(), detail::object_of(b).get()));      \
    }
RT_BINARY(+, PyNumber_Add)
RT_BINARY(-, PyNumber_Subtract)
RT_BINARY(*, PyNumber_Multiply)
RT_BINARY(/, PyNumber_TrueDivide)
RT_BINARY(%, PyNumber_Remainder)
RT_BINARY(&, PyNumber_And)
RT_BINARY(|, PyNumber_Or)
#undef RT_BINARY

inline Ref operator-(const Handle& a) { return Ref::steal(PyNumber_Negative(a.get())); }

// A keyword argument of a call: kw<"data">(value). The names of a call's keywords form one tuple,
// made at the first call of that shape.
template <detail::Literal L>
struct Kw {
    PyObject* value;
};
template <detail::Literal L>
Kw<L> kw(Obj value) {
    return {value.get()};
}

namespace detail {

template <class A>
struct KwName {
    static constexpr bool is_kw = false;
};
template <Literal L>
struct KwName<Kw<L>> {
    static constexpr bool is_kw = true;
    static PyObject* name() { return intern(L.text); }
};

template <class... A>
constexpr bool keywords_last() {
    bool seen_keyword = false;
    bool ok = true;
    ((KwName<A>::is_kw ? (void)(seen_keyword = true) : (void)(ok = ok && !seen_keyword)), ...);
    return ok;
}

template <class... A>
constexpr std::size_t keyword_count = (std::size_t{KwName<A>::is_kw} + ... + 0);

template <class A>
PyObject* value_of(const A& arg) {
    if constexpr (KwName<A>::is_kw)
        return arg.value;
    else if constexpr (std::is_convertible_v<A, PyObject*>)
        return arg;
    else
        return arg.get();
}

// The tuple of keyword names of one call shape, made once; NULL for a call without keywords.
template <class... A>
PyObject* keyword_names() {
    if constexpr (keyword_count<A...> == 0) {
        return nullptr;
    } else {
        static PyObject* const names = [] {
            PyObject* tuple = check(PyTuple_New(keyword_count<A...>));
            Py_ssize_t k = 0;
            auto add = [&]<class T>() {
                if constexpr (KwName<T>::is_kw) PyTuple_SET_ITEM(tuple, k++, KwName<T>::name());
            };
            (add.template operator()<A>(), ...);
            return tuple;
        }();
        return names;
    }
}

// PyObject_VectorcallMethod, calling a method of ours straight when the lookup would find it.
Ref vectorcall_method(PyObject* name, PyObject* const* args, size_t nargsf, PyObject* kwnames);

}  // namespace detail

// callable(*args, **kw): positional arguments first, then kw<"name">(value) pairs.
template <class... A>
Ref call(const Handle& callable, const A&... args) {
    static_assert(detail::keywords_last<A...>(), "keyword arguments come after the positional ones");
    PyObject* stack[sizeof...(A) + 1] = {nullptr, detail::value_of(args)...};
    constexpr std::size_t npos = sizeof...(A) - detail::keyword_count<A...>;
    return Ref::steal(PyObject_Vectorcall(callable.get(), stack + 1, npos | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                          detail::keyword_names<A...>()));
}

// self.name(*args, **kw), without making a bound method where the interpreter can avoid it.
template <class... A>
Ref call_method(const Handle& self, Obj name, const A&... args) {
    static_assert(detail::keywords_last<A...>(), "keyword arguments come after the positional ones");
    PyObject* stack[sizeof...(A) + 2] = {nullptr, self.get(), detail::value_of(args)...};
    constexpr std::size_t npos = sizeof...(A) + 1 - detail::keyword_count<A...>;
    return detail::vectorcall_method(name.get(), stack + 1, npos | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                     detail::keyword_names<A...>());
}

template <class... A>
Ref Handle::operator()(const A&... args) const {
    return call(*this, args...);
}

template <class... A>
Ref Handle::method(Obj name, const A&... args) const {
    return call_method(*this, name, args...);
}

// callable(*args_tuple, **kwargs_dict)
inline Ref call_with(Obj callable, Obj args, PyObject* kwargs = nullptr) {
    return Ref::steal(PyObject_Call(callable.get(), args.get(), kwargs));
}

}  // namespace rt
