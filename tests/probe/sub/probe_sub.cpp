// A subclass, in a second extension module, of the class of the first.
#include "runtime/runtime.hpp"

using namespace rt;

namespace {

Slot SubProbe;

// _initDevCmd(self)
Ref initDevCmd(Obj self) {
    super_of(SubProbe, self).method("_initDevCmd"_s);
    self.attr("_cmd_list"_s).del_item("_qMAC"_s);
    return none();
}

// template(self)
Ref template_(Obj self) {
    return Ref::steal(PyUnicode_Concat("sub:"_s, super_of(SubProbe, self).method("template"_s)));
}

void body() {
    from_import("_probe_base", {"Probe"}, 1);
    SubProbe.set(ClassStatement("SubProbe", {global("Probe"_s)})
                     .def(def<initDevCmd>("_initDevCmd", {"self"}))
                     .def(def<template_>("template", {"self"}))
                     .create());
    bind("SubProbe", SubProbe);
}

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "_probe_sub", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__probe_sub() { return init_module(&module_def, body); }
