// A subclass, in a second extension module, of the class of the first.
#include "runtime/runtime.hpp"

using namespace rt;

namespace {

// _initDevCmd(self)
Ref initDevCmd(Obj self) {
    super_(self).method("_initDevCmd"_s);
    self.attr("_cmd_list"_s).del_item("_qMAC"_s);
    return none();
}

// template(self)
Ref template_(Obj self) { return "sub:"_s + super_(self).method("template"_s); }

}  // namespace

RT_MODULE(_probe_sub) {
    from_import("_probe_base", {"Probe"}, 1);
    bind("SubProbe", ClassStatement("SubProbe", {"Probe"_g})
                         .def({
                             def<initDevCmd>("_initDevCmd", {"self"}),
                             def<template_>("template", {"self"}),
                         })
                         .create());
}
