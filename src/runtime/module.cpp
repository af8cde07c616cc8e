#include "module.hpp"

#include "errors.hpp"
#include "text.hpp"
#include "values.hpp"

namespace rt {

namespace {

void (*module_body)() = nullptr;

int execute(PyObject* module) {
    // Our constants (names, caches) are shared by the process, not kept per interpreter.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError, "this module runs in the main interpreter only");
        return -1;
    }
    Scope scope{PyModule_GetDict(module), PyEval_GetBuiltins(), nullptr};
    detail::Entered entered(&scope);
    try {
        module_body();
        return 0;
    } catch (...) {
        set_error_from_current_exception();
        return -1;
    }
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(execute)},
    {0, nullptr},
};

PyModuleDef definition = {PyModuleDef_HEAD_INIT, nullptr, nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr};

}  // namespace

namespace detail {

PyObject* module_init(const char* name, void (*body)()) noexcept {
    definition.m_name = name;
    module_body = body;
    return PyModuleDef_Init(&definition);
}

}  // namespace detail

void bind(const char* name, Obj value) { module_globals().set_item(str(name), value); }

void import(const char* module) {
    Ref name = str(module);
    bind(module, Ref::steal(PyImport_ImportModuleLevelObject(name.get(), module_globals().get(), nullptr, nullptr, 0)));
}

void from_import(const char* module, std::initializer_list<ImportName> names, int level) {
    Ref fromlist = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    Py_ssize_t i = 0;
    for (const ImportName& n : names) PyTuple_SET_ITEM(fromlist.get(), i++, str(n.name).release());
    Ref source = Ref::steal(
        PyImport_ImportModuleLevelObject(str(module).get(), module_globals().get(), nullptr, fromlist.get(), level));
    for (const ImportName& n : names) {
        Ref attribute = str(n.name);
        PyObject* value = nullptr;
        if (check_status(_PyObject_LookupAttr(source.get(), attribute.get(), &value)) == 0) {
            // The interpreter's own text for a name the module lacks.
            Ref source_name = source.attr("__name__"_s);
            PyObject* path = nullptr;
            check_status(_PyObject_LookupAttr(source.get(), "__file__"_s.get(), &path));
            Ref path_ref = path ? Ref::steal(path) : str("unknown location");
            Ref message = Ref::steal(PyUnicode_FromFormat("cannot import name %R from %R (%S)", attribute.get(),
                                                          source_name.get(), path_ref.get()));
            PyErr_SetImportError(message.get(), source_name.get(), path ? path_ref.get() : nullptr);
            throw_error();
        }
        bind(n.as, Ref::steal(value));
    }
}

Ref imported(const char* module, const char* name, int level) {
    Ref attribute = str(name);
    Ref source = Ref::steal(PyImport_ImportModuleLevelObject(str(module).get(), module_globals().get(), nullptr,
                                                             tuple(attribute).get(), level));
    return source.attr(attribute);
}

void define(const FunctionDef& def) { bind(def.name, make_function(def, str(def.name))); }

}  // namespace rt
