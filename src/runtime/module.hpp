// The namespace of this extension module: its initialisation, the imports and definitions of
// its body, and the global lookups of method bodies. Each extension module links its own copy
// of the runtime, so "this module" is the one being initialised or running.
#pragma once

#include "function.hpp"
#include "ref.hpp"

#include <initializer_list>

namespace rt {

// A reference kept for the life of the process (a class, a module namespace). It is never
// released at exit, when the interpreter may already be gone.
class Slot {
public:
    void set(PyObject* value) { Py_XSETREF(p_, Py_XNewRef(value)); }
    PyObject* get() const { return p_; }
    operator PyObject*() const { return p_; }

private:
    PyObject* p_ = nullptr;
};

// Runs the module body on a new module named by `def`; returns the module, or NULL with the
// body's exception set (the interpreter then keeps no module).
PyObject* init_module(PyModuleDef* def, void (*body)()) noexcept;

// The module's full name ("quorvex.brenkdev.Tabulor") and namespace.
PyObject* module_name();
PyObject* module_dict();

// A module global as a function body sees it at the time of the call: the module namespace,
// then the builtins; NameError otherwise.
Ref global(PyObject* name);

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
// <module>.<name> as `from <module> import <name>` finds it, without binding it in the namespace.
Ref imported(const char* module, const char* name, int level = 0);
// <name> = value
void bind(const char* name, PyObject* value);
// def <name>(...) at module level
void define(const FunctionDef& def);

}  // namespace rt
