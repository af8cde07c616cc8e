/*
 * Runs a class statement step by step. The constructor asks types.prepare_class for the metaclass,
 * the namespace and the remaining keywords, then seeds the namespace with __module__, __qualname__
 * and, if given, __doc__. def and set write names into that namespace after mangling class-private
 * ones, and def also keeps each function it makes. create calls the metaclass with the name, bases
 * and namespace, then hands the new class to every kept function. enumeration is one such
 * statement with a single base, its members set in order.
 */
#include "classes.hpp"

#include "objects.hpp"
#include "scope.hpp"
#include "text.hpp"
#include "values.hpp"

#include <cstring>

namespace rt {

std::string mangle(const char* class_name, const char* name) {
    std::size_t length = std::strlen(name);
    // A name is private when it starts with two underscores, does not end with two and has no dot:
    // "__x" is mangled, but "__init__" and "__a.b" are not.
    bool is_private = length > 2 && name[0] == '_' && name[1] == '_' &&
                      !(name[length - 1] == '_' && name[length - 2] == '_') && std::strchr(name, '.') == nullptr;
    while (*class_name == '_') ++class_name;
    // Leading underscores of the class name are dropped, so "__x" in "_Cls" becomes "_Cls__x". A
    // class name made only of underscores leaves the name as written.
    if (!is_private || *class_name == '\0') return name;
    return std::string("_") + class_name + name;
}

ClassStatement::ClassStatement(const char* name, std::initializer_list<Obj> bases, const char* doc, Obj keywords)
    : name_(name), qualname_(str(name)) {
    bases_ = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(bases.size())));
    Py_ssize_t i = 0;
    for (Obj base : bases) PyTuple_SET_ITEM(bases_.get(), i++, Py_NewRef(base.get()));
    Ref types = import_module("types");
    auto [metaclass, prepared, metaclass_keywords] =
        unpack<3>(types.method("prepare_class"_s, qualname_, bases_, keywords));
    metaclass_ = metaclass;
    namespace_ = prepared;
    keywords_ = metaclass_keywords;
    // What the compiler puts first into every class body.
    namespace_.set_item("__module__"_s, module_globals()["__name__"_s]);
    namespace_.set_item("__qualname__"_s, qualname_);
    if (doc) namespace_.set_item("__doc__"_s, str(doc));
}

ClassStatement& ClassStatement::def(const FunctionDef& def) {
    Ref function = make_function(def, Ref::steal(PyUnicode_FromFormat("%U.%s", qualname_.get(), def.name)));
    functions_.push_back(function);
    return set(def.name, function);
}

ClassStatement& ClassStatement::def(std::initializer_list<FunctionDef> defs) {
    for (const FunctionDef& d : defs) def(d);
    return *this;
}

ClassStatement& ClassStatement::set(const char* name, Obj value) {
    namespace_.set_item(str(mangle(name_, name).c_str()), value);
    return *this;
}

Ref ClassStatement::get(const char* name) const { return namespace_[str(mangle(name_, name).c_str())]; }

Ref ClassStatement::create() {
    // The keywords travel as **keywords: a mapping of any kind, taken as a dict.
    Ref keywords = PyDict_CheckExact(keywords_.get()) ? keywords_ : types::dict(keywords_);
    Ref cls = call_with(metaclass_, tuple(qualname_, bases_, namespace_), keywords.get());
    // The class exists only after the metaclass call, so it is set into each function's scope
    // here, after the body has run.
    for (const Ref& function : functions_) detail::set_function_class(function, cls);
    return cls;
}

Ref enumeration(const char* name, Obj base, std::initializer_list<std::pair<const char*, Ref>> members,
                const char* doc) {
    ClassStatement statement(name, {base}, doc);
    for (const auto& [member, value] : members) statement.set(member, value);
    return statement.create();
}

}  // namespace rt
