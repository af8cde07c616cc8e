#include "scope.hpp"

namespace rt {

namespace detail {

Ref load_global(GlobalCache& cache, PyObject* name) {
    const Scope* scope = current_scope;
    PyObject* value = PyDict_GetItemWithError(scope->globals, name);
    if (value == nullptr && !PyErr_Occurred()) value = PyDict_GetItemWithError(scope->builtins, name);
    if (value == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        throw_error();
    }
    // Lookups may run code (a key's __eq__) that changes a namespace: versions are read after.
    cache = {version_of(scope->globals), version_of(scope->builtins), value};
    return Obj(value);
}

}  // namespace detail

Ref super_(Obj self) {
    PyObject* cls = detail::current_scope->cls;
    if (cls == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "super(): __class__ cell not found");
        throw_error();
    }
    return call(type_object(&PySuper_Type), Obj(cls), self);
}

}  // namespace rt
