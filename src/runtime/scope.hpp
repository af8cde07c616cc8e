// The namespace a body runs in, as a Python function carries __globals__: module globals looked
// up at the call ("RetType"_g), and the class of the running method for super().
//
// Each function of ours holds its module's namespace and, for a method, its class; a call makes
// them the current scope of its thread until it returns. A module body runs in the scope of the
// module being executed. So a second copy of a module (a re-import, a load under another name)
// has functions that read their own namespace.
#pragma once

#include "ref.hpp"

#include <cstdint>

namespace rt {

struct Scope {
    PyObject* globals;   // the module namespace
    PyObject* builtins;  // the builtins namespace the module was executed with
    PyObject* cls;       // the class of the running method, or NULL
};

namespace detail {

// Initial-exec: read straight from the thread pointer, without a call per access.
inline thread_local const Scope* current_scope __attribute__((tls_model("initial-exec"))) = nullptr;

// Makes `scope` the current one for the life of the object.
class Entered {
public:
    explicit Entered(const Scope* scope) : previous_(current_scope) { current_scope = scope; }
    ~Entered() { current_scope = previous_; }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

private:
    const Scope* previous_;
};

// A global looked up once and kept while neither namespace changes: dictionary versions are
// unique over the process, so equal versions prove the same dictionaries, unchanged.
struct GlobalCache {
    std::uint64_t globals_version = 0;
    std::uint64_t builtins_version = 0;
    PyObject* value = nullptr;  // borrowed from the namespace that holds it
};

inline std::uint64_t version_of(PyObject* dict) { return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag; }

Ref load_global(GlobalCache& cache, PyObject* name);

}  // namespace detail

// The current module namespace.
inline Obj module_globals() { return Obj(detail::current_scope->globals); }

// A module global as a body sees it at the time of the call: the module namespace, then the
// builtins; NameError otherwise.
template <detail::Literal L>
Ref operator""_g() {
    static detail::GlobalCache cache;
    const Scope* scope = detail::current_scope;
    if (cache.value != nullptr && detail::version_of(scope->globals) == cache.globals_version &&
        detail::version_of(scope->builtins) == cache.builtins_version)
        return Obj(cache.value);
    static PyObject* const name = detail::intern(L.text);
    return detail::load_global(cache, name);
}

// Enum(value) if isinstance(value, int) else value: an int given where the parameter takes a
// member of the enumeration global Enum becomes its member; Enum is looked up only then.
template <detail::Literal Enum>
Ref int_as_member(Obj value) {
    if (!PyLong_Check(value.get())) return value;
    return operator""_g<Enum>()(value);
}

// super(): super(<class of the running method>, self).
Ref super_(Obj self);

}  // namespace rt
