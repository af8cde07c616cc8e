// Functions and methods written in C++ that behave like Python functions: a descriptor that
// binds to instances, __name__/__qualname__/__module__/__doc__/__defaults__/__annotations__,
// defaults made once and shared by every call, binding by position or keyword with the
// interpreter's own TypeError texts, *args, and vectorcall.
#pragma once

#include "errors.hpp"
#include "ref.hpp"

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace rt {

// The body behind a function: one borrowed argument per parameter, the *args tuple last.
using Impl = PyObject* (*)(PyObject* const* args);

// One parameter annotation: name and its text.
struct Annotation {
    const char* parameter;
    const char* text;
};

struct FunctionDef {
    Impl impl;
    std::size_t arity;                  // parameters of the C++ body
    const char* name;
    std::vector<const char*> params;    // "*args" (a leading star) for variable arguments, last
    std::vector<Ref> defaults;          // for the trailing named parameters
    std::vector<Annotation> annotations;
    const char* doc = nullptr;
};

// A new function object; qualname and module as the class or module that holds it gives them.
Ref make_function(const FunctionDef& def, PyObject* qualname, PyObject* module);

namespace detail {

template <class R, class... A>
constexpr std::size_t arity_of(R (*)(A...)) {
    return sizeof...(A);
}

template <auto F, std::size_t... I>
PyObject* invoke(PyObject* const* args, std::index_sequence<I...>) {
    return F(args[I]...).release();
}

template <auto F>
PyObject* trampoline(PyObject* const* args) noexcept {
    try {
        return invoke<F>(args, std::make_index_sequence<arity_of(F)>{});
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

}  // namespace detail

// The definition of a C++ body `Ref f(Obj self, Obj a, ...)` under a Python signature.
template <auto F>
FunctionDef def(const char* name, std::initializer_list<const char*> params, std::initializer_list<Ref> defaults = {},
                std::initializer_list<Annotation> annotations = {}) {
    return FunctionDef{&detail::trampoline<F>, detail::arity_of(F), name, params, defaults, annotations};
}

}  // namespace rt
