// A small module that exercises the runtime: a class over the toolkit's Python Device class,
// enumerations, private names, module globals, C++ errors and logged exceptions.
#include "runtime/runtime.hpp"

#include <new>
#include <stdexcept>

using namespace rt;

namespace {

Slot Probe;

// __init__(self, *parent)
Ref init(Obj self, Obj parent) {
    call_with(super_of(Probe, self).attr("__init__"_s), parent);
    self.set_attr("calls"_s, list());
    return none();
}

// _initDevCmd(self)
Ref initDevCmd(Obj self) {
    super_of(Probe, self).method("_initDevCmd"_s);
    self.attr("_cmd_list"_s).set_item("_qProbe"_s, tuple("PROBE?"_s, global("RspType"_s).attr("RSP_STRING"_s)));
    return none();
}

// echo(self, a, b=[], c=None)
Ref echo(Obj, Obj a, Obj b, Obj c) { return tuple(a, b, c); }

// gather(self, first, *rest)
Ref gather(Obj, Obj first, Obj rest) { return tuple(first, rest); }

// template(self)
Ref template_(Obj) { return str("base"); }

// describe(self)
Ref describe(Obj self) { return self.method("template"_s); }

// __hidden(self)
Ref hidden(Obj) { return str("hidden"); }

// reveal(self)
Ref reveal(Obj self) { return self.method("_Probe__hidden"_s); }

// lookup(self)
Ref lookup(Obj) { return global("TARGET"_s); }

// fail(self, kind)
Ref fail(Obj, Obj kind) {
    std::string k = PyUnicode_AsUTF8(kind);
    if (k == "index") throw std::out_of_range("index out of range");
    if (k == "value") throw std::invalid_argument("bad value");
    if (k == "overflow") throw std::overflow_error("too large");
    if (k == "memory") throw std::bad_alloc();
    if (k == "runtime") throw std::runtime_error("went wrong");
    if (k == "python") raise(PyExc_KeyError, "missing");
    throw 42;
}

// guarded(self, func)
Ref guarded(Obj, Obj func) {
    return try_except([&] { return func(); },
                      [&](PyObject* caught) {
                          Ref logger = global("logging"_s).method("getLogger"_s, "probe"_s);
                          exception(logger, "guarded call failed: %r"_s, caught);
                          return none();
                      });
}

void body() {
    import("logging");
    from_import("BrenkUtils", {{"_RspType", "RspType"}}, 2);
    from_import("brenkdev.device", {"Device"}, 2);
    from_import("enum", {"Enum", "Flag", "auto"});
    bind("TARGET", "initial"_s);

    ClassStatement color("Color", {global("Enum"_s)});
    color.set("_version", "2.0.0"_s).set("RED", integer(1)).set("CRIMSON", integer(1)).set("GREEN", integer(2));
    bind("Color", color.create());

    ClassStatement perm("Perm", {global("Flag"_s)});
    perm.set("R", global("auto"_s)()).set("W", global("auto"_s)());
    perm.set("RW", bit_or(perm.get("R"), perm.get("W")));
    bind("Perm", perm.create());

    Probe.set(ClassStatement("Probe", {global("Device"_s)}, "Drives nothing; shows how the runtime behaves.")
                  .def(def<init>("__init__", {"self", "*parent"}))
                  .def(def<initDevCmd>("_initDevCmd", {"self"}))
                  .def(def<echo>("echo", {"self", "a", "b", "c"}, {list(), none()}, {{"a", "int"}}))
                  .def(def<gather>("gather", {"self", "first", "*rest"}))
                  .def(def<template_>("template", {"self"}))
                  .def(def<describe>("describe", {"self"}))
                  .def(def<hidden>("__hidden", {"self"}))
                  .set("__marker", "private"_s)
                  .def(def<reveal>("reveal", {"self"}))
                  .def(def<lookup>("lookup", {"self"}))
                  .def(def<fail>("fail", {"self", "kind"}))
                  .def(def<guarded>("guarded", {"self", "func"}))
                  .create());
    bind("Probe", Probe);

    // The same method on a class of no base, to measure the bare call.
    bind("Plain", ClassStatement("Plain").def(def<echo>("echo", {"self", "a", "b", "c"}, {list(), none()})).create());
}

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_probe_base", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__probe_base() { return init_module(&module_def, body); }
