// The gain limits of the calibration table: the dynamic range of each mode, and the common-arm
// range, element-arm limit and COM step ranges of each IC along the chain, built once per
// frequency.
#include "calibration.hpp"

using namespace rt;

namespace tabulor::cali {
namespace {

// getDR(self, rf_mode: "Union[RFMode, CellRFMode, int]" = None)
Ref getDR(Obj self, Obj rf_mode) {
    return returning_db_error(self, [&] {
        if (rf_mode.is(Py_None)) {
            if (from_database(self)) return self.attr("_CalibrationTableManager__db"_s).method("query"_s, "DR"_s);
            return global("RetType"_s)(kw("data"_s, self.attr("_CaliTable"_s)["DR"_s]));
        }
        bool polar = self.attr("_CalibrationTableManager__support_polar"_s).truth();
        Ref mode = Ref::borrow(rf_mode);
        if (is_int(mode)) mode = global(polar ? "CellRFMode"_s : "RFMode"_s)(mode);
        if (polar) {
            if (mode.is(global("CellRFMode"_s).attr("STANDBY"_s))) {
                Ref message = Ref::borrow("DR not support for STANDBY mode"_s);
                warning(logger_of(self), message);
                return global("RetType"_s)(kw("msg"_s, message));
            }
        } else if (from_database(self)) {
            return self.attr("_CalibrationTableManager__db"_s).method("query"_s, list("DR"_s, mode.attr("name"_s)));
        }
        return global("RetType"_s)(kw("data"_s, self.attr("_CaliTable"_s)["DR"_s][mode.attr("name"_s)]));
    });
}

// One empty list per RF mode.
Ref per_mode_lists(PyObject* modes) {
    Ref lists = list();
    for (Ref mode : iterate(modes)) append(lists, list());
    return lists;
}

// The COMDR and ELEDR of one IC of the built-in table, per polarization.
Ref polarized_ranges(PyObject* per_mode) {
    Ref comdr = dict();
    Ref eledr = dict();
    Ref dual = global("POL"_s).attr("DUAL"_s);
    for (Ref pol : iterate(global("POL"_s))) {
        if (pol.is(dual)) continue;
        Ref name = pol.attr("name"_s);
        Ref entry = Obj(per_mode)[name];
        comdr.set_item(name, entry["COMDR"_s]);
        eledr.set_item(name, entry["ELEDR"_s]);
    }
    return dict({{"COMDR", comdr}, {"ELEDR", eledr}});
}

// __getXXXDR(self, key)
Ref getXXXDR(Obj self, Obj key) {
    Ref cached = self.attr("_CalibrationTableManager__allXXXDR"_s);
    if (!cached.is(Py_None)) {
        debug(logger_of(self), "Fetch %s from cache"_s, key);
        return cached[key];
    }
    long long ics = ics_per_chain(self);
    bool polar = self.attr("_CalibrationTableManager__support_polar"_s).truth();
    bool web = from_database(self);
    Ref RFMode = global("RFMode"_s);
    Ref all = dict();
    all.set_item("COMDR"_s, per_mode_lists(RFMode));
    all.set_item("ELEDR"_s, per_mode_lists(RFMode));
    if (!polar) all.set_item("COMSTEPDR"_s, per_mode_lists(RFMode));
    for (Ref mode : iterate(RFMode)) {
        Ref name = mode.attr("name"_s);
        Ref position = mode.attr("value"_s);
        for (long long ic = 0; ic < ics; ++ic) {
            Ref brd_name = board_name(integer(ic + 1));
            Ref icDR;
            if (polar) {
                icDR = polarized_ranges(self.attr("_CaliTable"_s)[brd_name][name]);
            } else if (web) {
                Ref keys = list(list(name, "COMDR"_s), list(name, "ELEDR"_s), list(name, "COMSTEPDR"_s));
                icDR = self.attr("_CalibrationTableManager__db"_s).method("query"_s, keys, brd_name).attr("RetData"_s);
            } else {
                Ref per_mode = self.attr("_CaliTable"_s)[brd_name][name];
                icDR = dict({{"COMDR", per_mode["COMDR"_s]},
                             {"ELEDR", per_mode["ELEDR"_s]},
                             {"COMSTEPDR", per_mode["COMSTEPDR"_s]}});
            }
            for (Ref k : iterate(icDR)) {
                Ref last_k = k.method("rpartition"_s, "."_s)[integer(2)];
                Ref value = icDR[k];
                if (PyList_Check(value) && PyList_GET_SIZE(value.get()) == 1) value = value[integer(0)];
                append(all[last_k][position], value);
            }
        }
    }
    self.set_attr("_CalibrationTableManager__allXXXDR"_s, all);
    info(logger_of(self), "All DR: %s"_s, all);
    return all[key];
}

// getCOMDR(self)
Ref getCOMDR(Obj self) {
    return returning_db_error(self, [&] {
        return global("RetType"_s)(kw("data"_s, self.method("_CalibrationTableManager__getXXXDR"_s, "COMDR"_s)));
    });
}

// getELEDR(self)
Ref getELEDR(Obj self) {
    return returning_db_error(self, [&] {
        return global("RetType"_s)(kw("data"_s, self.method("_CalibrationTableManager__getXXXDR"_s, "ELEDR"_s)));
    });
}

// __getXXXDR(key)[mode.value][board_idx], an integer mode taken as RFMode(mode)
Ref board_entry(Obj self, Obj mode, Obj board_idx, PyObject* key) {
    Ref rf_mode = Ref::borrow(mode);
    if (is_int(rf_mode)) rf_mode = global("RFMode"_s)(rf_mode);
    Ref lists = self.method("_CalibrationTableManager__getXXXDR"_s, key);
    return lists[rf_mode.attr("value"_s)][board_idx];
}

// _getBoardCOMDR(self, mode: "Union[RFMode, int]", board_idx)
Ref getBoardCOMDR(Obj self, Obj mode, Obj board_idx) { return board_entry(self, mode, board_idx, "COMDR"_s); }

// _getBoardELEDR(self, mode: "Union[RFMode, int]", board_idx)
Ref getBoardELEDR(Obj self, Obj mode, Obj board_idx) { return board_entry(self, mode, board_idx, "ELEDR"_s); }

}  // namespace

void def_ranges(ClassStatement& statement) {
    statement.def(def<getDR>("getDR", {"self", "rf_mode"}, {none()}, {{"rf_mode", "Union[RFMode, CellRFMode, int]"}}));
    statement.def(def<getXXXDR>("__getXXXDR", {"self", "key"}));
    statement.def(def<getCOMDR>("getCOMDR", {"self"}));
    statement.def(def<getELEDR>("getELEDR", {"self"}));
    statement.def(def<getBoardCOMDR>("_getBoardCOMDR", {"self", "mode", "board_idx"}, {}, {{"mode", "Union[RFMode, int]"}}));
    statement.def(def<getBoardELEDR>("_getBoardELEDR", {"self", "mode", "board_idx"}, {}, {{"mode", "Union[RFMode, int]"}}));
}

}  // namespace tabulor::cali
