// Class statements run from C++ as the interpreter runs them: types.prepare_class, the body
// filling the prepared namespace in order, then the metaclass call. Bases may be Python
// classes, and enumerations come out as real enum classes.
#pragma once

#include "function.hpp"
#include "ref.hpp"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace rt {

// The stored form of a class-private name: "__x" in class "_Cls" is "_Cls__x".
std::string mangle(const char* class_name, const char* name);

class ClassStatement {
public:
    // class <name>(*bases, **keywords): ["<doc>"]; keywords is a dict or None.
    ClassStatement(const char* name, std::initializer_list<Obj> bases = {}, const char* doc = nullptr,
                   Obj keywords = none());

    // def, set and get mangle a class-private name (__x) as a class body does.
    // def <name>(...) in the class body.
    ClassStatement& def(const FunctionDef& def);
    // The definitions of a class body, in order.
    ClassStatement& def(std::initializer_list<FunctionDef> defs);
    // <name> = value in the class body (an enumeration member, a class attribute).
    ClassStatement& set(const char* name, Obj value);
    // The value a name has in the body so far.
    Ref get(const char* name) const;

    // The class, made by the metaclass; the module binds it. Its methods know it for super().
    Ref create();

private:
    const char* name_;
    Ref qualname_;
    Ref bases_;
    Ref metaclass_;
    Ref namespace_;
    Ref keywords_;
    std::vector<Ref> functions_;
};

// class <name>(<base>): ["<doc>"] <member> = <value> ... in order.
Ref enumeration(const char* name, Obj base, std::initializer_list<std::pair<const char*, Ref>> members,
                const char* doc = nullptr);

namespace detail {

// "_<Class>" + name, made at compile time for the private names of one class.
template <Literal C, Literal L>
PyObject* private_name() {
    static_assert(L.text[0] == '_' && L.text[1] == '_' && L.text[2] != '\0', "a class-private name begins with __");
    static PyObject* const name = intern(mangle(C.text, L.text).c_str());
    return name;
}

}  // namespace detail

}  // namespace rt

// In the files of one class: "__name"_p is the class-private name as the class body writes it,
// stored mangled ("_Class__name").
#define RT_PRIVATE_NAMES_OF(class_name)                                \
    template <::rt::detail::Literal L>                                 \
    ::rt::Obj operator""_p() {                                         \
        return ::rt::Obj(::rt::detail::private_name<class_name, L>()); \
    }
