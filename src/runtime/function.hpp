// Functions and methods written in C++ that behave like Python functions: a descriptor that
// binds to instances, __name__/__qualname__/__module__/__doc__/__defaults__/__annotations__,
// defaults made once and shared by every call, binding by position or keyword with the
// interpreter's own TypeError texts, *args, vectorcall, copies and pickles by qualified name,
// and parameters declared int or float that convert their argument before the body runs. A call
// counts against the recursion limit and raises RecursionError before the thread's C stack runs
// out, whatever the limit.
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

// Converts the argument of a parameter before the body runs: the value the body receives.
// `function` and `parameter` are the names a TypeError gives for a value it does not take.
using Converter = Ref (*)(Obj value, Obj function, Obj parameter);

// A parameter declared int: an int passes unchanged, another number becomes int(value), toward
// zero; a value without a numeric conversion (text, None) raises TypeError.
Ref to_int_parameter(Obj value, Obj function, Obj parameter);
// A parameter declared float: a float passes unchanged, another number becomes float(value); a
// value without a numeric conversion raises TypeError.
Ref to_float_parameter(Obj value, Obj function, Obj parameter);

// One parameter annotation: name and its text, and the converter of a declared type.
struct Annotation {
    const char* parameter;
    const char* text;
    Converter convert = nullptr;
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
    return F(Obj(args[I])...).release();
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
bool finds_body(Obj self, Obj name, Impl impl);

}  // namespace detail

// Whether self.<name> finds and binds the function of ours whose body is F: one that no subclass,
// class attribute, instance attribute or attribute lookup of the class's own replaces, so a
// caller may run what F does without the call.
template <auto F>
bool finds_own(Obj self, Obj name) {
    return detail::finds_body(self, name, &detail::trampoline<F>);
}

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
