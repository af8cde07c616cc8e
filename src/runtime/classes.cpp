#include "classes.hpp"

#include "module.hpp"
#include "text.hpp"
#include "values.hpp"

#include <cstring>

namespace rt {

std::string mangle(const char* class_name, const char* name) {
    std::size_t length = std::strlen(name);
    bool is_private = length > 2 && name[0] == '_' && name[1] == '_' &&
                      !(name[length - 1] == '_' && name[length - 2] == '_') && std::strchr(name, '.') == nullptr;
    while (*class_name == '_') ++class_name;
    if (!is_private || *class_name == '\0') return name;
    return std::string("_") + class_name + name;
}

ClassStatement::ClassStatement(const char* name, std::initializer_list<PyObject*> bases, const char* doc)
    : name_(name), qualname_(str(name)) {
    bases_ = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(bases.size())));
    Py_ssize_t i = 0;
    for (PyObject* base : bases) PyTuple_SET_ITEM(bases_.get(), i++, Py_NewRef(base));
    Ref types = Ref::steal(PyImport_ImportModule("types"));
    Ref prepared = types.method("prepare_class"_s, qualname_, bases_);
    metaclass_ = Ref::borrow(PyTuple_GET_ITEM(prepared.get(), 0));
    namespace_ = Ref::borrow(PyTuple_GET_ITEM(prepared.get(), 1));
    keywords_ = Ref::borrow(PyTuple_GET_ITEM(prepared.get(), 2));
    // What the compiler puts first into every class body.
    namespace_.set_item("__module__"_s, module_name());
    namespace_.set_item("__qualname__"_s, qualname_);
    if (doc) namespace_.set_item("__doc__"_s, str(doc));
}

ClassStatement& ClassStatement::def(const FunctionDef& def) {
    Ref qualname = Ref::steal(PyUnicode_FromFormat("%U.%s", qualname_.get(), def.name));
    return set(def.name, make_function(def, qualname, module_name()));
}

ClassStatement& ClassStatement::set(const char* name, PyObject* value) {
    namespace_.set_item(str(mangle(name_, name).c_str()), value);
    return *this;
}

Ref ClassStatement::get(const char* name) const { return namespace_[str(mangle(name_, name).c_str())]; }

Ref ClassStatement::create() {
    return call_with(metaclass_, tuple(qualname_, bases_, namespace_), keywords_);
}

Ref super_of(PyObject* cls, PyObject* self) { return call(reinterpret_cast<PyObject*>(&PySuper_Type), cls, self); }

}  // namespace rt
