// An extension module: its definition, and the imports and definitions of its body. The body
// runs once for every module object made from the file (an import, a re-import after its
// removal from sys.modules, a second load of the file), in that module's namespace: its
// functions read that namespace. As for every extension module, importlib.reload keeps the
// module as it is.
#pragma once

#include "function.hpp"
#include "ref.hpp"
#include "scope.hpp"

#include <initializer_list>

namespace rt {

namespace detail {
// The module definition whose execution runs `body` in the new module's namespace.
PyObject* module_init(const char* name, void (*body)()) noexcept;
}  // namespace detail

// What a body statement binds.
struct ImportName {
    ImportName(const char* n) : name(n), as(n) {}
    ImportName(const char* n, const char* a) : name(n), as(a) {}
    const char* name;
    const char* as;
};

// import <module>
void import(const char* module);
// from <module> import <names>; level counts the leading dots of a relative import.
void from_import(const char* module, std::initializer_list<ImportName> names, int level = 0);
// from <module> import *: the names in the module's __all__, else those of its namespace that do
// not begin with "_".
void import_all(const char* module, int level = 0);
// <module>.<name> as `from <module> import <name>` finds it, without binding it in the namespace.
Ref imported(const char* module, const char* name, int level = 0);
// <name> = value
void bind(const char* name, Obj value);
// def <name>(...) at module level
void define(const FunctionDef& def);

}  // namespace rt

// The extension module `name`, whose body follows as a block:
//     RT_MODULE(Tabulor) { import("csv"); ... }
#define RT_MODULE(name)                                                                   \
    static void rt_module_body();                                                         \
    PyMODINIT_FUNC PyInit_##name() { return ::rt::detail::module_init(#name, rt_module_body); } \
    static void rt_module_body()
