// The UD delta-frequency value of a converter box, read from "<sn>.csv" in the files directory.
#include "tabulor.hpp"

using namespace rt;

namespace tabulor {
namespace {

// __init__(self, sn)
Ref init(Obj self, Obj sn) {
    self.set_attr("_UDDeltaFreqTableManager__logger"_s, global("logging"_s).method("getLogger"_s, "UDDeltaTbl"_s));
    self.set_attr("_UDDeltaFreqTableManager__sn"_s, sn);
    Ref files_dir = global("_Utils"_s).method("_get_files_dir"_s);
    self.set_attr("_UDDeltaFreqTableManager__defaultDir"_s, global("Path"_s)(files_dir));
    self.set_attr("_UDDeltaFreqTableManager__delta_freq"_s, integer(0));
    return none();
}

// parse(self)
Ref parse(Obj self) {
    Ref logger = self.attr("_UDDeltaFreqTableManager__logger"_s);
    Ref sn = self.attr("_UDDeltaFreqTableManager__sn"_s);
    Ref RetType = global("RetType"_s);
    Ref RetCode = global("RetCode"_s);
    Ref pattern = to_str(truediv(self.attr("_UDDeltaFreqTableManager__defaultDir"_s), add(sn, ".csv"_s)));
    Ref found = global("glob"_s).method("glob"_s, pattern);
    if (len(found) == 0) {
        PyObject* message = "Delta csv not exist, skip it"_s;
        warning(logger, message);
        return RetType(RetCode.attr("WARNING"_s), message);
    }
    Ref path = Ref::steal(PySequence_GetItem(found, 0));
    info(logger, "Delta csv path: %s"_s, path);
    return try_except(
        [&] {
            Ref result;
            with(global("open"_s)(path), [&](Obj file) {
                for (Ref row : iterate(global("csv"_s).method("reader"_s, file))) {
                    if (len(row) == 0) continue;
                    Ref cell = Ref::steal(PySequence_GetItem(row, 0));
                    // The file may name its device, and carry comments, above the value.
                    if (eq(cell, sn) || cell.method("startswith"_s, "#"_s).truth()) continue;
                    Ref delta = to_int(cell);
                    self.set_attr("_UDDeltaFreqTableManager__delta_freq"_s, delta);
                    info(logger, "Update delta freq to %d"_s, delta);
                    result = RetType();
                    return;
                }
                PyObject* message = "No delta freq info, skip it"_s;
                warning(logger, message);
                result = RetType(RetCode.attr("WARNING"_s), message);
            });
            return result;
        },
        [&](PyObject*) {
            PyObject* message = "Exception while delta csv parsing"_s;
            exception(logger, message);
            return RetType(RetCode.attr("ERROR"_s), message);
        });
}

// getUDDeltaFreq(self)
Ref getUDDeltaFreq(Obj self) {
    return global("RetType"_s)(kw("data"_s, self.attr("_UDDeltaFreqTableManager__delta_freq"_s)));
}

}  // namespace

Ref make_UDDeltaFreqTableManager() {
    return ClassStatement("UDDeltaFreqTableManager", {},
                          "Provides the delta frequency between LO and IF of a UD converter box. The toolkit "
                          "requires the difference of the LO and IF frequencies to exceed it for the EVM "
                          "performance in a loop-back setup; only the dual-converter boxes use it.")
        .def(def<init>("__init__", {"self", "sn"}))
        .def(def<parse>("parse", {"self"}))
        .def(def<getUDDeltaFreq>("getUDDeltaFreq", {"self"}))
        .create();
}

}  // namespace tabulor
