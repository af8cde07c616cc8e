// The gain limits of the calibration table: the dynamic range of each mode, and the common-arm
// range, element-arm limit and COM step ranges of each IC along the chain, built once per
// frequency.
#include "calibration.hpp"

namespace tabulor::cali {
namespace {

// One empty list per RF mode.
Ref per_mode_lists(Obj modes) {
    // Each mode gets one list, which __getXXXDR later indexes by mode.value, so a member's value
    // is used as its position among these lists.
    Ref lists = list();
    for (Ref mode : iterate(modes)) append(lists, list());
    return lists;
}

// The COMDR and ELEDR of one IC of the built-in table, per polarization.
Ref polarized_ranges(Obj per_mode) {
    Ref comdr = dict();
    Ref eledr = dict();
    // DUAL is skipped, so only the single polarizations get an entry, each under its member name.
    Ref dual = "POL"_g.attr("DUAL"_s);
    for (Ref pol : iterate("POL"_g)) {
        if (pol.is(dual)) continue;
        Ref name = pol.attr("name"_s);
        Ref entry = per_mode[name];
        comdr.set_item(name, entry["COMDR"_s]);
        eledr.set_item(name, entry["ELEDR"_s]);
    }
    // Only COMDR and ELEDR appear, so the polar path of __getXXXDR has no COMSTEPDR to place.
    return dict({{"COMDR"_s, comdr}, {"ELEDR"_s, eledr}});
}

// __getXXXDR(key)[mode.value][board_idx], an integer mode taken as RFMode(mode)
Ref board_entry(Obj self, Obj given_mode, Obj board_idx, Obj key) {
    // An int such as 1 is read as RFMode(1), so the int and the member reach the same entry of the
    // table cached by __getXXXDR.
    Ref mode = int_as_member<"RFMode">(given_mode);
    return self.method("__getXXXDR"_p, key)[mode.attr("value"_s)][board_idx];
}

}  // namespace

// getDR(self, rf_mode: "Union[RFMode, CellRFMode, int]" = None)
Ref getDR(Obj self, Obj given_rf_mode) {
    return returning_db_error(self, [&] {
        // With no mode, the whole DR table is returned: from the database when from_database
        // holds, else from the in-memory table.
        if (given_rf_mode.is_none()) {
            if (from_database(self)) return self.attr("__db"_p).method("query"_s, "DR"_s);
            return result(kw<"data">(self.attr("_CaliTable"_s)["DR"_s]));
        }
        bool polar = bool(self.attr("__support_polar"_p));
        // With polarization support, the mode is read as a CellRFMode and the answer always comes
        // from _CaliTable, even when from_database holds.
        Ref mode = polar ? int_as_member<"CellRFMode">(given_rf_mode) : int_as_member<"RFMode">(given_rf_mode);
        if (polar) {
            if (mode.is("CellRFMode"_g.attr("STANDBY"_s))) {
                // STANDBY has no DR, so the message is logged as a warning and returned as msg
                // with no data.
                Obj message = "DR not support for STANDBY mode"_s;
                warning(self.attr("__logger"_p), message);
                return result(kw<"msg">(message));
            }
        } else if (from_database(self)) {
            return self.attr("__db"_p).method("query"_s, list("DR"_s, mode.attr("name"_s)));
        }
        return result(kw<"data">(self.attr("_CaliTable"_s)["DR"_s][mode.attr("name"_s)]));
    });
}

// __getXXXDR(self, key)
Ref getXXXDR(Obj self, Obj key) {
    // The merged table is built on the first call and kept in __allXXXDR, and every later call for
    // any key reads from it.
    Ref cached = self.attr("__allXXXDR"_p);
    if (!cached.is_none()) {
        debug(self.attr("__logger"_p), "Fetch %s from cache"_s, key);
        return cached[key];
    }
    long long ics = ics_per_chain(self);
    bool polar = bool(self.attr("__support_polar"_p));
    bool web = from_database(self);
    Ref RFMode = "RFMode"_g;
    Ref all = dict();
    all.set_item("COMDR"_s, per_mode_lists(RFMode));
    all.set_item("ELEDR"_s, per_mode_lists(RFMode));
    // COMSTEPDR is gathered only without polarization, because polarized_ranges gives no such
    // entry.
    if (!polar) all.set_item("COMSTEPDR"_s, per_mode_lists(RFMode));
    for (Ref mode : iterate(RFMode)) {
        Ref name = mode.attr("name"_s);
        Ref position = mode.attr("value"_s);
        for (long long ic = 0; ic < ics; ++ic) {
            // ICs are counted from 0 here, but boards are named from 1, so IC 0 reads board 1.
            Ref brd_name = board_name(integer(ic + 1));
            Ref icDR;
            if (polar) {
                icDR = polarized_ranges(self.attr("_CaliTable"_s)[brd_name][name]);
            } else if (web) {
                Ref keys = list(list(name, "COMDR"_s), list(name, "ELEDR"_s), list(name, "COMSTEPDR"_s));
                icDR = self.attr("__db"_p).method("query"_s, keys, brd_name).attr("RetData"_s);
            } else {
                Ref per_mode = self.attr("_CaliTable"_s)[brd_name][name];
                icDR = dict({{"COMDR"_s, per_mode["COMDR"_s]},
                             {"ELEDR"_s, per_mode["ELEDR"_s]},
                             {"COMSTEPDR"_s, per_mode["COMSTEPDR"_s]}});
            }
            for (Ref k : iterate(icDR)) {
                // Only the text after the last "." picks the list, so "a.b.COMDR" and "COMDR" both
                // go to all["COMDR"].
                Ref last_k = k.method("rpartition"_s, "."_s)[2];
                Ref value = icDR[k];
                // A one-element list is unwrapped, so [5.0] is stored as 5.0, while longer lists
                // stay as lists.
                if (is_a(value, types::list) && own_len(value) == 1) value = value[0];
                // Appends happen in IC order, so all[k][mode.value][i] holds the entry of board i
                // + 1.
                append(all[last_k][position], value);
            }
        }
    }
    // The table is cached before it is logged, so only the first call logs the full table at info
    // level.
    self.set_attr("__allXXXDR"_p, all);
    info(self.attr("__logger"_p), "All DR: %s"_s, all);
    return all[key];
}

// getCOMDR(self)
Ref getCOMDR(Obj self) {
    return returning_db_error(self, [&] { return result(kw<"data">(self.method("__getXXXDR"_p, "COMDR"_s))); });
}

// getELEDR(self)
Ref getELEDR(Obj self) {
    return returning_db_error(self, [&] { return result(kw<"data">(self.method("__getXXXDR"_p, "ELEDR"_s))); });
}

// _getBoardCOMDR(self, mode: "Union[RFMode, int]", board_idx)
Ref getBoardCOMDR(Obj self, Obj mode, Obj board_idx) { return board_entry(self, mode, board_idx, "COMDR"_s); }

// _getBoardELEDR(self, mode: "Union[RFMode, int]", board_idx)
Ref getBoardELEDR(Obj self, Obj mode, Obj board_idx) { return board_entry(self, mode, board_idx, "ELEDR"_s); }

}  // namespace tabulor::cali
