// A small module that exercises the runtime: a class over the toolkit's Python Device class,
// enumerations, private names, module globals, C++ errors and logged exceptions.
#include "runtime/runtime.hpp"

#include <new>
#include <stdexcept>
#include <string>

using namespace rt;

namespace {

RT_PRIVATE_NAMES_OF("Probe")

// __init__(self, *parent)
Ref init(Obj self, Obj parent) {
    call_with(super_(self).attr("__init__"_s), parent);
    self.set_attr("calls"_s, list());
    return none();
}

// _initDevCmd(self)
Ref initDevCmd(Obj self) {
    super_(self).method("_initDevCmd"_s);
    self.attr("_cmd_list"_s).set_item("_qProbe"_s, tuple("PROBE?"_s, "RspType"_g.attr("RSP_STRING"_s)));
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
Ref reveal(Obj self) { return self.method("__hidden"_p); }

// lookup(self)
Ref lookup(Obj) { return "TARGET"_g; }

// fail(self, kind)
Ref fail(Obj, Obj kind) {
    std::string k = PyUnicode_AsUTF8(kind.get());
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
                      [&](Obj caught) {
                          Ref logger = "logging"_g.method("getLogger"_s, "probe"_s);
                          exception(logger, "guarded call failed: %r"_s, caught);
                          return none();
                      });
}

// read(self, manager)
Ref read_in(Obj, Obj manager) {
    Ref value = with(manager, [&](Obj entered) -> Ref {
        raise(PyExc_ValueError, entered);
    });
    return value.is_null() ? str("after the block") : value;
}

// catch_with(self, func, kind)
Ref catch_with(Obj, Obj func, Obj kind) {
    return try_except([&] { return func(); }, [&](Obj caught) { return Ref(caught); }, kind);
}

// raise_(self, exception)
Ref raise_(Obj, Obj exception) { raise(exception); }

// note(self, logger, number, value)
Ref note(Obj, Obj logger, Obj number, Obj value) {
    debug(logger, "note %d %s"_s, number, value);
    return none();
}

// note_failure(self, logger, number)
Ref note_failure(Obj, Obj logger, Obj number) {
    exception(logger, "failure %d"_s, number);
    return none();
}

// The statements the benchmark times, each in a method of its own.

// st_global(self): return TARGET
Ref st_global(Obj) { return "TARGET"_g; }

// st_keywords(self, f, x): return f(x, b=x, c=x)
Ref st_keywords(Obj, Obj f, Obj x) { return f(x, kw<"b">(x), kw<"c">(x)); }

// st_dict(self, x): return {"a": x, "b": x, "c": x}
Ref st_dict(Obj, Obj x) { return dict({{"a"_s, x}, {"b"_s, x}, {"c"_s, x}}); }

// st_private(self): return self.__hidden()
Ref st_private(Obj self) { return self.method("__hidden"_p); }

// st_debug(self, logger, x): logger.debug("value %s of %d" % (x, 3))
Ref st_debug(Obj, Obj logger, Obj x) {
    debug(logger, "value %s of %d"_s, x, integer(3));
    return none();
}

// percent(format, values): format % values through the runtime's formatting
Ref percent(Obj format, Obj values) {
    Ref items = as_tuple(values);
    return detail::format_values(format, &PyTuple_GET_ITEM(items.get(), 0), static_cast<std::size_t>(len(items)));
}

// indented_json(value, indent=4): the runtime's JSON text, or None where json must write it
Ref indented_json_(Obj value, Obj indent) {
    Ref text = indented_json(value, static_cast<int>(as_long(indent)));
    return text.is_null() ? none() : text;
}

}  // namespace

RT_MODULE(_probe_base) {
    import("logging");
    from_import("BrenkUtils", {{"_RspType", "RspType"}}, 2);
    from_import("brenkdev.device", {"Device"}, 2);
    from_import("enum", {"Enum", "Flag", "auto"});
    bind("TARGET", "initial"_s);

    bind("Color", enumeration("Color", "Enum"_g,
                              {{"_version", "2.0.0"_s}, {"RED", integer(1)}, {"CRIMSON", integer(1)}, {"GREEN", integer(2)}}));

    ClassStatement perm("Perm", {"Flag"_g});
    perm.set("R", "auto"_g()).set("W", "auto"_g());
    perm.set("RW", perm.get("R") | perm.get("W"));
    bind("Perm", perm.create());

    bind("Probe", ClassStatement("Probe", {"Device"_g}, "Drives nothing; shows how the runtime behaves.")
                      .def({
                          def<init>("__init__", {"self", "*parent"}),
                          def<initDevCmd>("_initDevCmd", {"self"}),
                          def<echo>("echo", {"self", "a", "b", "c"}, {list(), none()}, {{"a", "int"}}),
                          def<gather>("gather", {"self", "first", "*rest"}),
                          def<template_>("template", {"self"}),
                          def<describe>("describe", {"self"}),
                          def<hidden>("__hidden", {"self"}),
                      })
                      .set("__marker", "private"_s)
                      .def({
                          def<reveal>("reveal", {"self"}),
                          def<lookup>("lookup", {"self"}),
                          def<fail>("fail", {"self", "kind"}),
                          def<guarded>("guarded", {"self", "func"}),
                          def<read_in>("read", {"self", "manager"}),
                          def<catch_with>("catch_with", {"self", "func", "kind"}),
                          def<raise_>("raise_", {"self", "exception"}),
                          def<note>("note", {"self", "logger", "number", "value"}),
                          def<note_failure>("note_failure", {"self", "logger", "number"}),
                          def<st_global>("st_global", {"self"}),
                          def<st_keywords>("st_keywords", {"self", "f", "x"}),
                          def<st_dict>("st_dict", {"self", "x"}),
                          def<st_private>("st_private", {"self"}),
                          def<st_debug>("st_debug", {"self", "logger", "x"}),
                      })
                      .create());

    // The same method on a class of no base, to measure the bare call.
    bind("Plain", ClassStatement("Plain").def(def<echo>("echo", {"self", "a", "b", "c"}, {list(), none()})).create());

    define(def<percent>("percent", {"format", "values"}));
    define(def<indented_json_>("indented_json", {"value", "indent"}, {integer(4)}));
}
