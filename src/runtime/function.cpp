/*
 * Defines a native function type that behaves like a Python function. A Function holds a C++ body
 * (impl) together with its parameter names, defaults, annotations, converters and the scope it
 * runs in. A call enters through function_vectorcall, which checks the recursion limit and enters
 * the function's scope, then goes to call_function. call_function takes a fast path for exact or
 * default-completed positional calls; otherwise bind_and_call fills one slot per parameter as the
 * interpreter does. run_body then applies any per-parameter converters before calling impl.
 * make_function builds the objects, set_function_class supplies the class afterwards, and
 * vectorcall_method lets a method call skip making a bound method when it finds one of these
 * functions.
 */
#include "function.hpp"

#include "objects.hpp"
#include "scope.hpp"
#include "stack.hpp"
#include "text.hpp"
#include "values.hpp"

#include <structmember.h>

#include <algorithm>
#include <cstring>

namespace rt {

namespace {

// Enough for every signature of the toolkit; checked when a function is made.
constexpr Py_ssize_t max_params = 16;

// Laid out as a garbage-collected object. vectorcall, dict and weakrefs sit at the offsets
// function_type records. Every object field except weakrefs is visited by function_traverse and
// cleared by function_clear.
struct Function {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    // Called with one pointer per named parameter, plus the *args tuple in slot nparams when
    // varargs is set. Its return value is handed straight back as the call's result.
    Impl impl;
    Py_ssize_t nparams;      // named parameters, *args excluded
    bool varargs;
    PyObject* params;        // tuple of interned names, the *args name last
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* defaults;      // tuple or NULL
    PyObject* annotations;   // dict or NULL (made on first access)
    PyObject* dict;
    PyObject* weakrefs;
    Scope scope;             // owned: module namespace, builtins, class (NULL until the class is made)
    bool converts;           // whether any parameter converts its argument
    Converter converters[max_params];  // per named parameter; NULL takes the argument as passed
};

Function* as_function(PyObject* self) { return reinterpret_cast<Function*>(self); }

// The interpreter's texts for a call that does not fit the signature.

void too_many_positional(const Function* f, Py_ssize_t given) {
    Py_ssize_t ndefaults = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
    Ref sig;
    bool plural = true;
    // With defaults the count is given as a range: nparams 3 with one default reads "takes from 2
    // to 3 positional arguments". Without defaults the word is singular only for exactly one
    // parameter.
    if (ndefaults) {
        sig = Ref::steal(PyUnicode_FromFormat("from %zd to %zd", f->nparams - ndefaults, f->nparams));
    } else {
        plural = f->nparams != 1;
        sig = Ref::steal(PyUnicode_FromFormat("%zd", f->nparams));
    }
    PyErr_Format(PyExc_TypeError, "%U() takes %U positional argument%s but %zd %s given", f->qualname, sig.get(),
                 plural ? "s" : "", given, given == 1 ? "was" : "were");
    throw_error();
}

// Names every required slot still empty, not just the first. One missing name gives "'a'", two
// give "'a' and 'b'", and three give "'a', 'b', and 'c'".
void missing_arguments(const Function* f, PyObject* const* slots, Py_ssize_t required) {
    Ref names = list();
    for (Py_ssize_t i = 0; i < required; ++i) {
        if (slots[i] == nullptr) append(names, to_repr(Obj(PyTuple_GET_ITEM(f->params, i))));
    }
    Py_ssize_t count = PyList_GET_SIZE(names.get());
    Ref joined;
    if (count == 1) {
        joined = names[0];
    } else if (count == 2) {
        joined = Ref::steal(PyUnicode_FromFormat("%U and %U", PyList_GET_ITEM(names.get(), 0),
                                                 PyList_GET_ITEM(names.get(), 1)));
    } else {
        // For three or more names, the last two are cut from the list and rejoined as ", x, and
        // y". The remaining names are then joined with ", " in front of that tail.
        Ref tail = Ref::steal(PyUnicode_FromFormat(", %U, and %U", PyList_GET_ITEM(names.get(), count - 2),
                                                   PyList_GET_ITEM(names.get(), count - 1)));
        check_status(PyList_SetSlice(names.get(), count - 2, count, nullptr));
        joined = join(", "_s, names) + tail;
    }
    PyErr_Format(PyExc_TypeError, "%U() missing %zd required positional argument%s: %U", f->qualname, count,
                 count == 1 ? "" : "s", joined.get());
    throw_error();
}

// The identity pass is cheap and suffices when the keyword is the same interned string. The
// equality pass catches equal strings that are different objects, and it may raise from __eq__.
// Both passes stop at nparams, so the *args name can never be given by keyword.
Py_ssize_t keyword_slot(const Function* f, PyObject* keyword) {
    PyObject* const* names = &PyTuple_GET_ITEM(f->params, 0);
    for (Py_ssize_t j = 0; j < f->nparams; ++j) {
        if (names[j] == keyword) return j;
    }
    for (Py_ssize_t j = 0; j < f->nparams; ++j) {
        if (check_status(PyObject_RichCompareBool(names[j], keyword, Py_EQ))) return j;
    }
    PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", f->qualname, keyword);
    throw_error();
}

// The body, given one argument per parameter, once the declared parameters have converted theirs.
PyObject* run_body(Function* f, PyObject* const* args) {
    // Without converters, the arguments, including the *args slot, go to the body untouched.
    if (!f->converts) return f->impl(args);
    PyObject* slots[max_params + 1];
    Ref converted[max_params];  // held for the call
    try {
        for (Py_ssize_t i = 0; i < f->nparams; ++i) {
            slots[i] = args[i];
            if (f->converters[i] == nullptr) continue;
            // If a converter raises, the catch turns that into the interpreter's error and returns
            // null, so the body never runs with half-converted slots.
            converted[i] = f->converters[i](Obj(args[i]), Obj(f->qualname), Obj(PyTuple_GET_ITEM(f->params, i)));
            slots[i] = converted[i].get();
        }
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
    // The *args tuple is never converted; it is copied into the slot after the named ones.
    if (f->varargs) slots[f->nparams] = args[f->nparams];
    return f->impl(slots);
}

// Binds the arguments in the interpreter's order: positional, keywords, surplus, defaults.
PyObject* bind_and_call(Function* f, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Zero-filled, so a null slot means "not yet bound". Both the duplicate-keyword check and the
    // filling of defaults rely on this.
    PyObject* slots[max_params + 1] = {};
    Ref extra;
    Ref defaults;
    try {
        Py_ssize_t npositional = nargs < f->nparams ? nargs : f->nparams;
        for (Py_ssize_t i = 0; i < npositional; ++i) slots[i] = args[i];
        if (f->varargs) {
            // The surplus tuple is made even when empty, so *args is always a tuple. For example,
            // nparams 2 with nargs 4 puts args[2] and args[3] into it.
            extra = Ref::steal(PyTuple_New(nargs - npositional));
            for (Py_ssize_t i = npositional; i < nargs; ++i)
                PyTuple_SET_ITEM(extra.get(), i - npositional, Py_NewRef(args[i]));
            slots[f->nparams] = extra.get();
        }
        Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
            Py_ssize_t j = keyword_slot(f, keyword);
            if (slots[j] != nullptr) {
                PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'", f->qualname, keyword);
                throw_error();
            }
            // In the vectorcall array, keyword values follow the positional ones, hence the index
            // nargs + k.
            slots[j] = args[nargs + k];
        }
        // Checked only after the keywords are bound, so an unknown or repeated keyword is reported
        // before a surplus of positional arguments.
        if (nargs > f->nparams && !f->varargs) too_many_positional(f, nargs);
        // Held for the call: a new __defaults__ must not free the objects in use.
        defaults = Obj(f->defaults ? f->defaults : Py_None);
        Py_ssize_t ndefaults = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
        // Parameters before required have no default. For example, nparams 3 with defaults (10,)
        // gives required 2. A call with one positional argument and no keywords leaves slot 1
        // empty, which is reported missing. Had slot 1 been given by keyword, slot 2 would take
        // defaults[0].
        Py_ssize_t required = f->nparams - ndefaults;
        for (Py_ssize_t i = npositional; i < required; ++i) {
            if (slots[i] == nullptr) missing_arguments(f, slots, required);
        }
        // Starts past the slots the positional arguments filled and past the parameters without a
        // default. Slot i takes defaults[i - required].
        for (Py_ssize_t i = required > npositional ? required : npositional; i < f->nparams; ++i) {
            if (slots[i] == nullptr) slots[i] = PyTuple_GET_ITEM(f->defaults, i - required);
        }
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
    return run_body(f, slots);
}

PyObject* call_function(Function* f, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The fast paths need no keywords and no *args, so the argument array can be passed on or
    // copied as slots without binding.
    if (kwnames == nullptr && !f->varargs) {
        // When the count is exact, the caller's array serves as the slot list itself.
        if (nargs == f->nparams) return run_body(f, args);
        // Positional arguments completed by the defaults, the other common call.
        Py_ssize_t ndefaults = f->defaults ? PyTuple_GET_SIZE(f->defaults) : 0;
        Py_ssize_t first_default = f->nparams - ndefaults;
        // For example, nparams 3 with two defaults gives first_default 1. One argument is copied
        // together with defaults[0] and defaults[1]; two arguments are copied with defaults[1].
        // With no defaults the range is empty, so a null f->defaults is never read. Any other
        // count goes to bind_and_call, which reports the error.
        if (nargs >= first_default && nargs < f->nparams) {
            PyObject* slots[max_params];
            std::copy_n(args, nargs, slots);
            std::copy_n(&PyTuple_GET_ITEM(f->defaults, nargs - first_default), f->nparams - nargs, slots + nargs);
            // Held for the call: a new __defaults__ must not free the objects in use.
            PyObject* defaults = Py_NewRef(f->defaults);
            PyObject* result = run_body(f, slots);
            Py_DECREF(defaults);
            return result;
        }
    }
    return bind_and_call(f, args, nargs, kwnames);
}

PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    // Counted against the recursion limit as a Python function is: bodies calling each other
    // without end raise RecursionError instead of overflowing the C stack, also where the limit
    // is raised beyond what the stack holds.
    if (stack_exhausted(" while calling a Python object") || Py_EnterRecursiveCall("")) return nullptr;
    Function* f = as_function(self);
    PyObject* result;
    {
        // The function's scope is entered for the call and left at the end of this block, before
        // the recursion count drops.
        detail::Entered entered(&f->scope);
        result = call_function(f, args, PyVectorcall_NARGS(nargsf), kwnames);
    }
    Py_LeaveRecursiveCall();
    return result;
}

PyObject* function_get(PyObject* self, PyObject* instance, PyObject*) {
    // Looked up on the class (no instance) or through None, the function comes back as itself.
    // Looked up on an instance, it becomes a bound method, as Python functions do.
    if (instance == nullptr || instance == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, instance);
}

PyObject* function_repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

// Visits exactly the fields function_clear clears. weakrefs is left to PyObject_ClearWeakRefs in
// function_dealloc.
int function_traverse(PyObject* self, visitproc visit, void* arg) {
    Function* f = as_function(self);
    Py_VISIT(f->params);
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->defaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->dict);
    Py_VISIT(f->scope.globals);
    Py_VISIT(f->scope.builtins);
    Py_VISIT(f->scope.cls);
    return 0;
}

int function_clear(PyObject* self) {
    Function* f = as_function(self);
    Py_CLEAR(f->params);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->scope.globals);
    Py_CLEAR(f->scope.builtins);
    Py_CLEAR(f->scope.cls);
    return 0;
}

void function_dealloc(PyObject* self) {
    // Untracked first, so the collector never sees the object while it is half cleared.
    PyObject_GC_UnTrack(self);
    if (as_function(self)->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
    function_clear(self);
    PyObject_GC_Del(self);
}

// Attribute access as Python functions allow it.

int set_text(PyObject** slot, PyObject* value, const char* what) {
    // Deletion (null) is refused along with non-strings. This keeps __name__ and __qualname__
    // strings, which repr and the error texts format with %U.
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    Py_SETREF(*slot, Py_NewRef(value));
    return 0;
}

PyObject* get_name(PyObject* self, void*) { return Py_NewRef(as_function(self)->name); }
int set_name(PyObject* self, PyObject* value, void*) { return set_text(&as_function(self)->name, value, "__name__"); }
PyObject* get_qualname(PyObject* self, void*) { return Py_NewRef(as_function(self)->qualname); }
int set_qualname(PyObject* self, PyObject* value, void*) {
    return set_text(&as_function(self)->qualname, value, "__qualname__");
}

PyObject* get_defaults(PyObject* self, void*) {
    Function* f = as_function(self);
    return Py_NewRef(f->defaults ? f->defaults : Py_None);
}

int set_defaults(PyObject* self, PyObject* value, void*) {
    Function* f = as_function(self);
    // Both None and deletion remove the defaults; every call path treats a null tuple as "no
    // defaults".
    if (value == Py_None) value = nullptr;
    if (value != nullptr && !PyTuple_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    Py_XSETREF(f->defaults, Py_XNewRef(value));
    return 0;
}

PyObject* get_annotations(PyObject* self, void*) {
    Function* f = as_function(self);
    // Made on first access and kept, so edits to the returned dict persist and later appear in
    // __signature__.
    if (f->annotations == nullptr && (f->annotations = PyDict_New()) == nullptr) return nullptr;
    return Py_NewRef(f->annotations);
}

int set_annotations(PyObject* self, PyObject* value, void*) {
    if (value == Py_None) value = nullptr;
    if (value != nullptr && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(as_function(self)->annotations, Py_XNewRef(value));
    return 0;
}

// inspect.signature() of the function: its parameters, defaults and annotations, the return's too.
PyObject* get_signature(PyObject* self, void*) {
    Function* f = as_function(self);
    try {
        // Held: the code run below (a key's __eq__, Parameter()) may assign new ones.
        Ref defaults = Obj(f->defaults ? f->defaults : Py_None);
        Ref annotations = Obj(f->annotations ? f->annotations : Py_None);
        Ref inspect = import_module("inspect");
        Ref parameter = inspect.attr("Parameter"_s);
        Ref kinds[] = {parameter.attr("POSITIONAL_OR_KEYWORD"_s), parameter.attr("VAR_POSITIONAL"_s)};
        Py_ssize_t ndefaults = defaults.is_none() ? 0 : PyTuple_GET_SIZE(defaults.get());
        Py_ssize_t count = PyTuple_GET_SIZE(f->params);
        Ref parameters = list();
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject* name = PyTuple_GET_ITEM(f->params, i);
            Ref kwargs = dict();
            // d is the parameter's index into defaults. With nparams 3 and 2 defaults, d runs -1,
            // 0, 1, so the last two parameters get defaults. The *args entry, at i == nparams,
            // never gets one.
            Py_ssize_t d = i - (f->nparams - ndefaults);
            if (i < f->nparams && d >= 0) kwargs.set_item("default"_s, Obj(PyTuple_GET_ITEM(defaults.get(), d)));
            if (!annotations.is_none()) {
                PyObject* annotation = PyDict_GetItemWithError(annotations.get(), name);
                if (annotation) kwargs.set_item("annotation"_s, Obj(annotation));
                else if (PyErr_Occurred()) throw_error();
            }
            // Named parameters are POSITIONAL_OR_KEYWORD; the trailing *args entry is
            // VAR_POSITIONAL.
            Ref positional = tuple(name, kinds[i < f->nparams ? 0 : 1]);
            append(parameters, call_with(parameter, positional, kwargs.get()));
        }
        Ref signature = inspect.attr("Signature"_s);
        PyObject* returns =
            annotations.is_none() ? nullptr : PyDict_GetItemWithError(annotations.get(), "return"_s.get());
        if (returns == nullptr && PyErr_Occurred()) throw_error();
        // Without a "return" annotation, Signature gets only the parameters.
        if (returns == nullptr) return call(signature, parameters).release();
        return call(signature, parameters, kw<"return_annotation">(Obj(returns))).release();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

// __signature__ has no setter, so it is read-only and is rebuilt on each access from the current
// defaults and annotations.
PyGetSetDef function_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__defaults__", get_defaults, set_defaults, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__signature__", get_signature, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// __module__ and __doc__ are plain writable T_OBJECT fields; a deleted field reads back as None.
PyMemberDef function_members[] = {
    {"__module__", T_OBJECT, offsetof(Function, module), 0, nullptr},
    {"__doc__", T_OBJECT, offsetof(Function, doc), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// copy and pickle take a function by its qualified name in its module, as for Python functions.
PyObject* function_reduce(PyObject* self, PyObject*) { return Py_NewRef(as_function(self)->qualname); }

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* function_type() {
    // Built once as a static type object, with a starting reference count of 1 held by the static
    // itself.
    static PyTypeObject type = [] {
        PyTypeObject t{};
        Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);
        t.tp_name = "function";
        t.tp_basicsize = sizeof(Function);
        // VECTORCALL, together with tp_call set to PyVectorcall_Call, routes every call through
        // the vectorcall field. METHOD_DESCRIPTOR lets the interpreter's method calls pass self as
        // the first argument instead of making a bound method.
        t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR;
        t.tp_vectorcall_offset = offsetof(Function, vectorcall);
        t.tp_call = PyVectorcall_Call;
        t.tp_descr_get = function_get;
        t.tp_repr = function_repr;
        t.tp_traverse = function_traverse;
        t.tp_clear = function_clear;
        t.tp_dealloc = function_dealloc;
        t.tp_getset = function_getset;
        t.tp_members = function_members;
        t.tp_methods = function_methods;
        t.tp_dictoffset = offsetof(Function, dict);
        t.tp_weaklistoffset = offsetof(Function, weakrefs);
        return t;
    }();
    // PyType_Ready runs on the first use only; the READY flag guards later calls.
    if (!(type.tp_flags & Py_TPFLAGS_READY)) check_status(PyType_Ready(&type));
    return &type;
}

// A method lookup on `type` that goes through generic attribute lookup: the interpreter's own
// getattr, or the hook it installs for a class with __getattr__ (tried only after the generic
// lookup fails) while __getattribute__ is object's.
bool generic_lookup(PyTypeObject* type) {
    if (type->tp_getattro == PyObject_GenericGetAttr) return true;
    // The hook the interpreter installs for a class defining __getattr__ is found once, by making
    // a throwaway class named "_" and reading its tp_getattro.
    static const getattrofunc hook = [] {
        Ref cls = call(type_object(&PyType_Type), "_"_s, tuple(),
                       dict({{"__getattr__"_s, Obj(Py_None)}}));
        return reinterpret_cast<PyTypeObject*>(cls.get())->tp_getattro;
    }();
    static PyObject* const object_getattribute =
        check(PyDict_GetItemWithError(PyBaseObject_Type.tp_dict, "__getattribute__"_s.get()));
    // That hook starts with generic lookup only while __getattribute__ is still object's. Only
    // then does bound_function find what self.name would find.
    return type->tp_getattro == hook && _PyType_Lookup(type, "__getattribute__"_s.get()) == object_getattribute;
}

// A function of ours that self.<name> finds and binds, or a null Ref (with an error set if the
// lookup failed).
Ref bound_function(PyObject* self, PyObject* name) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject* found = _PyType_Lookup(type, name);
    // Anything other than one of our functions, including a miss, returns null with no error set,
    // and the caller falls back to the ordinary path.
    if (found == nullptr || !Py_IS_TYPE(found, function_type())) return Ref();
    // Held as the interpreter holds it: the lookups below may run code (a key's __eq__) that
    // takes it off the class.
    Ref held = Obj(found);
    if (!generic_lookup(type)) return Ref();
    // An instance attribute of that name comes first.
    PyObject** dict = _PyObject_GetDictPtr(self);
    if (dict != nullptr && *dict != nullptr) {
        PyObject* shadow = PyDict_GetItemWithError(*dict, name);
        if (shadow != nullptr || PyErr_Occurred()) return Ref();
    }
    return held;
}

// bound_function, where calling it straight is quicker than the interpreter's method call.
Ref own_method(PyObject* self, PyObject* name) {
    // Where the interpreter's own method call finds the method unbound, it is as quick as this.
    if (Py_TYPE(self)->tp_getattro == PyObject_GenericGetAttr) return Ref();
    return bound_function(self, name);
}

[[noreturn]] void wrong_type(Obj value, Obj function, Obj parameter, const char* expected) {
    // For example, the text "3" given to parameter n of f reads "f() argument 'n' must be int, not
    // str".
    PyErr_Format(PyExc_TypeError, "%U() argument '%U' must be %s, not %.200s", function.get(), parameter.get(),
                 expected, Py_TYPE(value.get())->tp_name);
    throw_error();
}

// Whether int() or float() takes `value` as a number (`slot` nb_int or nb_float, or __index__),
// not as a text to parse.
bool is_number(Obj value, unaryfunc PyNumberMethods::*slot) {
    PyNumberMethods* number = Py_TYPE(value.get())->tp_as_number;
    // A str has neither slot, so text is refused here rather than parsed. A float has nb_int and
    // is therefore accepted for int.
    return number != nullptr && (number->*slot != nullptr || number->nb_index != nullptr);
}

}  // namespace

Ref to_int_parameter(Obj value, Obj function, Obj parameter) {
    // Exact ints pass unchanged. Subclasses and other numbers go through int(): True becomes 1 and
    // 2.7 becomes 2.
    if (PyLong_CheckExact(value.get())) return value;
    if (!is_number(value, &PyNumberMethods::nb_int)) wrong_type(value, function, parameter, "int");
    return Ref::steal(PyNumber_Long(value.get()));
}

Ref to_float_parameter(Obj value, Obj function, Obj parameter) {
    // In the same way, an int or anything with __index__ becomes a float, so 3 gives 3.0.
    if (PyFloat_CheckExact(value.get())) return value;
    if (!is_number(value, &PyNumberMethods::nb_float)) wrong_type(value, function, parameter, "float");
    return Ref::steal(PyNumber_Float(value.get()));
}

namespace detail {

Ref vectorcall_method(PyObject* name, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    // args[0] is self. When no function of ours is found, an error left by the lookup is raised;
    // otherwise the interpreter's own method call runs. A found function is called with self still
    // in args, so no bound method is made.
    Ref found = own_method(args[0], name);
    if (found.is_null()) {
        if (PyErr_Occurred()) throw_error();
        return Ref::steal(PyObject_VectorcallMethod(name, args, nargsf, kwnames));
    }
    // Held for the call: it may replace the class attribute that holds the function.
    return Ref::steal(function_vectorcall(found.get(), args, nargsf, kwnames));
}

// Replaces any earlier class and drops the reference to it.
void set_function_class(Obj function, Obj cls) { Py_XSETREF(as_function(function.get())->scope.cls, Py_NewRef(cls.get())); }


bool finds_body(Obj self, Obj name, Impl impl) {
    Ref found = bound_function(self.get(), name.get());
    if (found.is_null() && PyErr_Occurred()) throw_error();
    // True only when self.<name> resolves through generic lookup to one of our functions whose
    // body is exactly impl. An instance attribute of that name, or any other lookup path, gives
    // false.
    return !found.is_null() && as_function(found.get())->impl == impl;
}

}  // namespace detail

Ref make_function(const FunctionDef& def, Obj qualname) {
    Py_ssize_t count = static_cast<Py_ssize_t>(def.params.size());
    // A last parameter written "*name" declares *args; its star is dropped when the names are
    // interned below.
    bool varargs = count > 0 && def.params.back()[0] == '*';
    Py_ssize_t nparams = varargs ? count - 1 : count;
    // More than max_params named parameters, or more defaults than parameters, is refused as a
    // SystemError, because the call paths use slot arrays fixed at max_params + 1.
    if (nparams > max_params || static_cast<Py_ssize_t>(def.defaults.size()) > nparams) {
        PyErr_Format(PyExc_SystemError, "%U: parameter list does not fit its body", qualname.get());
        throw_error();
    }
    Ref params = Ref::steal(PyTuple_New(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        // Only the *args entry, at index nparams, skips its first character.
        const char* name = def.params[i] + (i == nparams ? 1 : 0);
        PyTuple_SET_ITEM(params.get(), i, detail::intern(name));
    }
    Ref defaults;
    if (!def.defaults.empty()) {
        defaults = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(def.defaults.size())));
        for (std::size_t i = 0; i < def.defaults.size(); ++i)
            PyTuple_SET_ITEM(defaults.get(), i, Py_NewRef(def.defaults[i].get()));
    }
    Ref annotations;
    Converter converters[max_params] = {};
    bool converts = false;
    // Each annotation is stored as text. One with a converter must name a named parameter (not the
    // *args name), and its converter goes to that parameter's slot.
    if (!def.annotations.empty()) {
        annotations = dict();
        for (const Annotation& a : def.annotations) {
            annotations.set_item(str(a.parameter), str(a.text));
            if (a.convert == nullptr) continue;
            auto named = std::find_if(def.params.begin(), def.params.begin() + nparams,
                                      [&](const char* p) { return std::strcmp(p, a.parameter) == 0; });
            if (named == def.params.begin() + nparams) {
                PyErr_Format(PyExc_SystemError, "%U: no parameter %s to convert", qualname.get(), a.parameter);
                throw_error();
            }
            converters[named - def.params.begin()] = a.convert;
            converts = true;
        }
    }
    Ref name = Ref::steal(detail::intern(def.name));
    // The function takes the scope current at creation: its globals and builtins, with no class
    // until set_function_class supplies one.
    const Scope* scope = detail::current_scope;
    // As a def statement: __module__ is the namespace's __name__, if it has one.
    PyObject* module = PyDict_GetItemWithError(scope->globals, "__name__"_s.get());
    if (module == nullptr && PyErr_Occurred()) throw_error();

    Function* f = PyObject_GC_New(Function, function_type());
    if (f == nullptr) throw_error();
    f->vectorcall = function_vectorcall;
    f->impl = def.impl;
    f->nparams = nparams;
    f->varargs = varargs;
    f->params = params.release();
    f->name = name.release();
    f->qualname = Py_NewRef(qualname.get());
    f->module = Py_NewRef(module ? module : Py_None);
    f->doc = Py_NewRef(Py_None);
    f->defaults = defaults.release();
    f->annotations = annotations.release();
    f->dict = nullptr;
    f->weakrefs = nullptr;
    f->scope = {Py_NewRef(scope->globals), Py_NewRef(scope->builtins), nullptr};
    f->converts = converts;
    std::copy_n(converters, max_params, f->converters);
    // Tracked only once every field is set, so the collector never visits an uninitialized field.
    PyObject_GC_Track(f);
    return Ref::steal(reinterpret_cast<PyObject*>(f));
}

}  // namespace rt
