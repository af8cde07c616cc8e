// Functions and methods written in C++ that behave like Python functions: a descriptor that
// binds to instances, __name__/__qualname__/__module__/__doc__/__defaults__/__annotations__,
// defaults made once and shared by every call, binding by position or keyword with the
// interpreter's own TypeError texts, *args, vectorcall, copies and pickles by qualified name.
// Each function carries its module's namespace (scope.hpp) and, once its class is made, its class.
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
    const char* name;
    std::vector<const char*> params;    // "*args" (a leading star) for variable arguments, last
    std::vector<Ref> defaults;          // for the trailing named parameters
    std::vector<Annotation> annotations;
};

// A new function object of the current module; qualname as the class or module that holds it
// gives it.
Ref make_function(const FunctionDef& def, Obj qualname);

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

// Gives a function made by make_function the class its class statement made.
void set_function_class(Obj function, Obj cls);
bool is_function(Obj value);

}  // namespace detail

// The definition of a C++ body `Ref f(Obj self, Obj a, ...)` under a Python signature; the
// parameter list must name every parameter of the body.
template <auto F, std::size_t N>
FunctionDef def(const char* name, const char* const (&params)[N], std::initializer_list<Ref> defaults = {},
                std::initializer_list<Annotation> annotations = {}) {
    static_assert(N == detail::arity_of(F), "the parameter list does not fit the body");
    return FunctionDef{&detail::trampoline<F>, name, {params, params + N}, defaults, annotations};
}

// A body without parameters.
template <auto F>
FunctionDef def(const char* name) {
    static_assert(detail::arity_of(F) == 0, "the parameter list does not fit the body");
    return FunctionDef{&detail::trampoline<F>, name, {}, {}, {}};
}

}  // namespace rt
