#include "module.hpp"

#include "errors.hpp"
#include "text.hpp"
#include "values.hpp"

namespace rt {

namespace {

Slot the_module_dict;
Slot the_module_name;

}  // namespace

PyObject* module_name() { return the_module_name; }
PyObject* module_dict() { return the_module_dict; }

PyObject* init_module(PyModuleDef* def, void (*body)()) noexcept {
    // A failed load (the same file under another name) gives a copy already loaded its namespace
    // back; a failed first load keeps its own, which functions it made may still reach.
    Ref loaded_dict = Ref::steal_or_null(Py_XNewRef(the_module_dict.get()));
    Ref loaded_name = Ref::steal_or_null(Py_XNewRef(the_module_name.get()));
    try {
        Ref module = Ref::steal(PyModule_Create(def));
        PyObject* dict = PyModule_GetDict(module);
        Ref name = module.attr("__name__"_s);
        // Relative imports resolve against the package of the name the module is imported as.
        Ref package = Ref::steal(PyUnicode_RPartition(name, "."_s));
        check_status(PyDict_SetItem(dict, "__package__"_s, PyTuple_GET_ITEM(package.get(), 0)));
        the_module_dict.set(dict);
        the_module_name.set(name);
        body();
        return module.release();
    } catch (...) {
        set_error_from_current_exception();
        if (!loaded_dict.is_null()) {
            the_module_dict.set(loaded_dict);
            the_module_name.set(loaded_name);
        }
        return nullptr;
    }
}

Ref global(PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(the_module_dict, name);
    if (value == nullptr && !PyErr_Occurred()) value = PyDict_GetItemWithError(PyEval_GetBuiltins(), name);
    if (value == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        throw_error();
    }
    return Ref::borrow(value);
}

void bind(const char* name, PyObject* value) { check_status(PyDict_SetItemString(the_module_dict, name, value)); }

void import(const char* module) {
    Ref name = str(module);
    bind(module, Ref::steal(PyImport_ImportModuleLevelObject(name, the_module_dict, nullptr, nullptr, 0)));
}

void from_import(const char* module, std::initializer_list<ImportName> names, int level) {
    Ref fromlist = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    Py_ssize_t i = 0;
    for (const ImportName& n : names) PyTuple_SET_ITEM(fromlist.get(), i++, str(n.name).release());
    Ref source = Ref::steal(PyImport_ImportModuleLevelObject(str(module), the_module_dict, nullptr, fromlist, level));
    for (const ImportName& n : names) {
        Ref attribute = str(n.name);
        PyObject* value = nullptr;
        if (check_status(_PyObject_LookupAttr(source, attribute, &value)) == 0) {
            // The interpreter's own text for a name the module lacks.
            Ref source_name = source.attr("__name__"_s);
            PyObject* path = nullptr;
            check_status(_PyObject_LookupAttr(source, "__file__"_s, &path));
            Ref path_ref = path ? Ref::steal(path) : str("unknown location");
            Ref message = Ref::steal(PyUnicode_FromFormat("cannot import name %R from %R (%S)", attribute.get(),
                                                          source_name.get(), path_ref.get()));
            PyErr_SetImportError(message, source_name, path ? path_ref.get() : nullptr);
            throw_error();
        }
        bind(n.as, Ref::steal(value));
    }
}

Ref imported(const char* module, const char* name, int level) {
    Ref attribute = str(name);
    Ref source =
        Ref::steal(PyImport_ImportModuleLevelObject(str(module), the_module_dict, nullptr, tuple(attribute), level));
    return source.attr(attribute);
}

void define(const FunctionDef& def) {
    Ref name = str(def.name);
    bind(def.name, make_function(def, name, the_module_name));
}

}  // namespace rt
