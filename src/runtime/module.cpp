/*
 * Runs a compiled module's body when the interpreter imports it, and gives that body the import
 * statements and name bindings it needs. module_init records the name and body and returns the
 * definition; the import system then calls execute through its exec slot. execute runs the body
 * inside a Scope whose globals are the module's dict, so names the body binds become module
 * attributes. The helpers below all write into module_globals(), following the interpreter's own
 * import rules and error texts.
 */
#include "module.hpp"

#include "errors.hpp"
#include "text.hpp"
#include "values.hpp"

namespace rt {

namespace {

// One definition and one body per library: module_init must set this before the interpreter calls
// execute.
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
        detail::take_constants();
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

// Returns the definition uninitialised as a module; the interpreter creates the module and then
// runs execute.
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
    // PyTuple_SET_ITEM steals the reference, so release() hands ownership to the tuple.
    for (const ImportName& n : names) PyTuple_SET_ITEM(fromlist.get(), i++, str(n.name).release());
    Ref source = Ref::steal(
        PyImport_ImportModuleLevelObject(str(module).get(), module_globals().get(), nullptr, fromlist.get(), level));
    for (const ImportName& n : names) {
        Ref attribute = str(n.name);
        PyObject* value = nullptr;
        // A result of 0 means the module lacks the name and the AttributeError has been cleared; a
        // found value arrives as a new reference, which bind takes over.
        if (check_status(_PyObject_LookupAttr(source.get(), attribute.get(), &value)) == 0) {
            // The interpreter's own text for a name the module lacks.
            Ref source_name = source.attr("__name__"_s);
            PyObject* path = nullptr;
            check_status(_PyObject_LookupAttr(source.get(), "__file__"_s.get(), &path));
            Ref path_ref = path ? Ref::steal(path) : str("unknown location");
            Ref message = Ref::steal(PyUnicode_FromFormat("cannot import name %R from %R (%S)", attribute.get(),
                                                          source_name.get(), path_ref.get()));
            // The path goes to the ImportError only when the module had __file__, so the fallback
            // text never becomes its path.
            PyErr_SetImportError(message.get(), source_name.get(), path ? path_ref.get() : nullptr);
            throw_error();
        }
        bind(n.as, Ref::steal(value));
    }
}

void import_all(const char* module, int level) {
    Ref source = Ref::steal(PyImport_ImportModuleLevelObject(str(module).get(), module_globals().get(), nullptr,
                                                             tuple("*"_s).get(), level));
    PyObject* all = nullptr;
    // Without __all__, the keys of __dict__ are used and names starting with '_' are skipped; a
    // listed __all__ may name '_x' and still import it.
    bool public_only = check_status(_PyObject_LookupAttr(source.get(), "__all__"_s.get(), &all)) == 0;
    Ref names = public_only ? Ref::steal(PyMapping_Keys(source.attr("__dict__"_s).get())) : Ref::steal(all);
    // Item by item until IndexError, as the statement reads the names.
    for (Py_ssize_t i = 0;; ++i) {
        Ref name = Ref::steal_or_null(PySequence_GetItem(names.get(), i));
        if (name.is_null()) {
            if (!PyErr_ExceptionMatches(PyExc_IndexError)) throw_error();
            PyErr_Clear();
            return;
        }
        if (!PyUnicode_Check(name.get())) {
            PyErr_Format(PyExc_TypeError, public_only ? "Key in %S.__dict__ must be str, not %.100s"
                                                      : "Item in %S.__all__ must be str, not %.100s",
                         source.attr("__name__"_s).get(), Py_TYPE(name.get())->tp_name);
            throw_error();
        }
        if (public_only && PyUnicode_READ_CHAR(name.get(), 0) == '_') continue;
        module_globals().set_item(name, source.attr(name));
    }
}

Ref imported(const char* module, const char* name, int level) {
    Ref attribute = str(name);
    Ref source = Ref::steal(PyImport_ImportModuleLevelObject(str(module).get(), module_globals().get(), nullptr,
                                                             tuple(attribute).get(), level));
    return source.attr(attribute);
}

// The qualname equals the name, as for a function defined at module level.
void define(const FunctionDef& def) { bind(def.name, make_function(def, str(def.name))); }

}  // namespace rt
