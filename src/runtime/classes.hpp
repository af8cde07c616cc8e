// Class statements run from C++ as the interpreter runs them: types.prepare_class, the body
// filling the prepared namespace in order, then the metaclass call. Bases may be Python
// classes, and enumerations come out as real enum classes.
#pragma once

#include "function.hpp"
#include "ref.hpp"

#include <initializer_list>
#include <string>

namespace rt {

// The stored form of a class-private name: "__x" in class "_Cls" is "_Cls__x".
std::string mangle(const char* class_name, const char* name);

class ClassStatement {
public:
    ClassStatement(const char* name, std::initializer_list<PyObject*> bases = {}, const char* doc = nullptr);

    // def, set and get mangle a class-private name (__x) as a class body does.
    // def <name>(...) in the class body.
    ClassStatement& def(const FunctionDef& def);
    // <name> = value in the class body (an enumeration member, a class attribute).
    ClassStatement& set(const char* name, PyObject* value);
    // The value a name has in the body so far.
    Ref get(const char* name) const;

    // The class, made by the metaclass; the module binds it.
    Ref create();

private:
    const char* name_;
    Ref qualname_;
    Ref bases_;
    Ref metaclass_;
    Ref namespace_;
    Ref keywords_;
};

// super(cls, self): cls is the class whose method is running.
Ref super_of(PyObject* cls, PyObject* self);

}  // namespace rt
