// Owning and borrowed handles to interpreter objects, and the calls made through them.
//
// Every C API call that can fail is checked here: a failure throws rt::PyError with the
// interpreter's exception set, and the function boundary (function.hpp) hands it back as NULL.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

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

[[noreturn]] inline void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw_error();
}

[[noreturn]] inline void raise(PyObject* type, PyObject* value) {
    PyErr_SetObject(type, value);
    throw_error();
}

class Ref;

// A keyword argument of a call: kw("data"_s, value).
struct Kw {
    PyObject* name;
    PyObject* value;
};
inline Kw kw(PyObject* name, PyObject* value) { return {name, value}; }

template <class... A>
Ref call(PyObject* callable, const A&... args);
template <class... A>
Ref call_method(PyObject* self, PyObject* name, const A&... args);

// What every handle offers; the object itself is not owned here.
class Handle {
public:
    PyObject* get() const { return p_; }
    operator PyObject*() const { return p_; }

    Ref attr(PyObject* name) const;
    void set_attr(PyObject* name, PyObject* value) const { check_status(PyObject_SetAttr(p_, name, value)); }
    bool has_attr(PyObject* name) const;
    Ref operator[](PyObject* key) const;
    void set_item(PyObject* key, PyObject* value) const { check_status(PyObject_SetItem(p_, key, value)); }
    void del_item(PyObject* key) const { check_status(PyObject_DelItem(p_, key)); }

    template <class... A>
    Ref operator()(const A&... args) const;
    template <class... A>
    Ref method(PyObject* name, const A&... args) const;

    bool is(PyObject* other) const { return p_ == other; }
    bool truth() const { return check_status(PyObject_IsTrue(p_)) != 0; }

protected:
    explicit Handle(PyObject* p) : p_(p) {}
    PyObject* p_;
};

// A borrowed object: arguments of a method body, items owned by someone else.
class Obj : public Handle {
public:
    Obj(PyObject* p) : Handle(p) {}
};

// An owned reference, released when the handle goes.
class Ref : public Handle {
public:
    Ref() : Handle(nullptr) {}
    Ref(const Ref& other) : Handle(Py_XNewRef(other.p_)) {}
    Ref(Ref&& other) noexcept : Handle(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    // Takes over a new reference; NULL means the call that made it failed.
    static Ref steal(PyObject* p) { return Ref(check(p)); }
    static Ref borrow(PyObject* p) { return Ref(Py_NewRef(p)); }
    // Takes over a new reference that may be NULL without an error (a lookup that found nothing).
    static Ref steal_or_null(PyObject* p) { return Ref(p); }

    PyObject* release() { return std::exchange(p_, nullptr); }
    bool is_null() const { return p_ == nullptr; }

private:
    explicit Ref(PyObject* p) : Handle(p) {}
};

inline Ref Handle::attr(PyObject* name) const { return Ref::steal(PyObject_GetAttr(p_, name)); }

inline bool Handle::has_attr(PyObject* name) const {
    PyObject* value = nullptr;
    int found = check_status(_PyObject_LookupAttr(p_, name, &value));
    Py_XDECREF(value);
    return found != 0;
}

inline Ref Handle::operator[](PyObject* key) const { return Ref::steal(PyObject_GetItem(p_, key)); }

namespace detail {

template <class A>
constexpr bool is_kw = std::is_same_v<A, Kw>;

template <class... A>
constexpr bool keywords_last() {
    bool seen_keyword = false;
    bool ok = true;
    ((is_kw<A> ? (void)(seen_keyword = true) : (void)(ok = ok && !seen_keyword)), ...);
    return ok;
}

template <class A>
PyObject* value_of(const A& arg) {
    if constexpr (is_kw<A>)
        return arg.value;
    else
        return static_cast<PyObject*>(arg);
}

// Lays the arguments out for vectorcall from stack[first] on; returns the keyword names or NULL.
template <class... A>
Ref lay_out(PyObject** stack, const A&... args) {
    static_assert(keywords_last<A...>(), "keyword arguments come after the positional ones");
    constexpr std::size_t nkw = (std::size_t{is_kw<A>} + ... + 0);
    std::size_t i = 0;
    ((stack[i++] = value_of(args)), ...);
    if constexpr (nkw == 0) {
        return Ref();
    } else {
        Ref names = Ref::steal(PyTuple_New(nkw));
        std::size_t k = 0;
        auto add = [&](const auto& arg) {
            if constexpr (is_kw<std::decay_t<decltype(arg)>>) PyTuple_SET_ITEM(names.get(), k++, Py_NewRef(arg.name));
        };
        (add(args), ...);
        return names;
    }
}

template <class... A>
constexpr std::size_t positional_count() {
    return sizeof...(A) - (std::size_t{is_kw<A>} + ... + 0);
}

}  // namespace detail

// callable(*args, **kw): positional arguments first, then kw(name, value) pairs.
template <class... A>
Ref call(PyObject* callable, const A&... args) {
    PyObject* stack[sizeof...(A) + 1];
    Ref names = detail::lay_out(stack + 1, args...);
    constexpr std::size_t npos = detail::positional_count<A...>();
    return Ref::steal(PyObject_Vectorcall(callable, stack + 1, npos | PY_VECTORCALL_ARGUMENTS_OFFSET, names.get()));
}

// self.name(*args, **kw), without making a bound method where the interpreter can avoid it.
template <class... A>
Ref call_method(PyObject* self, PyObject* name, const A&... args) {
    PyObject* stack[sizeof...(A) + 2];
    stack[1] = self;
    Ref names = detail::lay_out(stack + 2, args...);
    constexpr std::size_t npos = detail::positional_count<A...>() + 1;
    return Ref::steal(PyObject_VectorcallMethod(name, stack + 1, npos | PY_VECTORCALL_ARGUMENTS_OFFSET, names.get()));
}

template <class... A>
Ref Handle::operator()(const A&... args) const {
    return call(p_, args...);
}

template <class... A>
Ref Handle::method(PyObject* name, const A&... args) const {
    return call_method(p_, name, args...);
}

// callable(*args_tuple, **kwargs_dict)
inline Ref call_with(PyObject* callable, PyObject* args, PyObject* kwargs = nullptr) {
    return Ref::steal(PyObject_Call(callable, args, kwargs));
}

inline Ref none() { return Ref::borrow(Py_None); }
inline Ref boolean(bool value) { return Ref::borrow(value ? Py_True : Py_False); }

}  // namespace rt
