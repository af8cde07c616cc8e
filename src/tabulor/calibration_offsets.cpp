// The channel offsets of the boards and the temperature compensation of each IC, as the
// beamformer drivers take them: bare lists.
#include "calibration.hpp"

using namespace rt;

namespace tabulor::cali {
namespace {

// The raw offsets of one mode: from the table, the chip's CHANNEL_<k> mapping of each board; from
// the database, the answer of one batch holding a request per board (a board's own answer when
// there is one board).
Ref raw_offsets(Obj self, PyObject* mode_name, PyObject* chip_name, PyObject* board_names) {
    Py_ssize_t count = PyList_GET_SIZE(board_names);
    Ref raw = list();
    if (from_database(self)) {
        Ref db = self.attr("_CalibrationTableManager__db"_s);
        Ref key = list(mode_name, chip_name);
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject* category = PyList_GET_ITEM(board_names, i);
            if (i != count - 1)
                db.method("query"_s, key, category, kw("applySetting"_s, Py_False));
            else
                raw = db.method("query"_s, key, category).attr("RetData"_s);
        }
        return raw;
    }
    Ref table = self.attr("_CaliTable"_s);
    for (Py_ssize_t i = 0; i < count; ++i) append(raw, table[PyList_GET_ITEM(board_names, i)][mode_name][chip_name]);
    return raw;
}

// list(mapping.values())
Ref values_of(PyObject* mapping) { return Ref::steal(PySequence_List(Obj(mapping).method("values"_s))); }

// _getBoardsOffset(self, boards, rf_mode_str=RFMode.TX.name, chip=1)
Ref getBoardsOffset(Obj self, Obj boards, Obj rf_mode_str, Obj chip) {
    return returning_db_error(self, [&] {
        Ref logger = logger_of(self);
        Py_ssize_t count = len(boards);
        Ref board_names = list();
        for (Py_ssize_t i = 0; i < count; ++i) append(board_names, board_name(boards[integer(i)]));
        Ref chip_name = add("OFFSET_CHIP_"_s, to_str(chip));
        // Each set of boards and chip has its own entry: a call never gets the offsets of another.
        Ref cache_key = tuple(Ref::steal(PyList_AsTuple(board_names)), chip_name);
        Ref cache = self.attr("_CalibrationTableManager__allOffset"_s);
        if (!cache.is(Py_None) && contains(cache, cache_key)) {
            debug(logger, "Fetch %s Offset from cache"_s, rf_mode_str);
            return cache[cache_key][rf_mode_str];
        }
        Ref RFMode = global("RFMode"_s);
        bool web = from_database(self);
        Ref offsets_all = dict();
        auto fill = [&] {
            for (Ref mode : iterate(RFMode)) {
                Ref name = mode.attr("name"_s);
                offsets_all.set_item(name, raw_offsets(self, name, chip_name, board_names));
            }
            return none();
        };
        if (web)
            emptying_queue(self.attr("_CalibrationTableManager__db"_s), fill);
        else
            fill();
        Ref offsets = dict();
        for (Ref mode : iterate(RFMode)) {
            Ref name = mode.attr("name"_s);
            Ref raw = offsets_all[name];
            Ref per_board = list();
            if (PyDict_Check(raw)) {
                append(per_board, values_of(raw));
                debug(logger, "OFFSET_%s: brd:%d, offsets:%s"_s, name, boards[integer(0)], per_board[integer(0)]);
            } else {
                Py_ssize_t answers = len(raw);
                for (Py_ssize_t i = 0; i < answers; ++i) {
                    Ref answer = raw[integer(i)];
                    if (web) {
                        for (Ref key : iterate(answer)) append(per_board, values_of(answer[key]));
                    } else {
                        append(per_board, values_of(answer));
                    }
                    debug(logger, "OFFSET_%s: brd:%d, offsets:%s"_s, name, boards[integer(i)], per_board[integer(i)]);
                }
            }
            offsets.set_item(name, per_board);
        }
        if (cache.is(Py_None)) {
            cache = dict();
            self.set_attr("_CalibrationTableManager__allOffset"_s, cache);
        }
        cache.set_item(cache_key, offsets);
        return offsets[rf_mode_str];
    });
}

// _getTC(self)
Ref getTC(Obj self) {
    Ref TC = list();
    Ref perChain = list();
    long long ics = ics_per_chain(self);
    bool polar = self.attr("_CalibrationTableManager__support_polar"_s).truth();
    bool web = from_database(self);
    for (long long ic = 0; ic < ics; ++ic) {
        Ref name = board_name(integer(ic + 1));
        Ref perIC = list();
        if (polar) {
            Ref dual = global("POL"_s).attr("DUAL"_s);
            for (Ref pol : iterate(global("POL"_s))) {
                if (!pol.is(dual)) append(perIC, self.attr("_CaliTable"_s)[name]["TC"_s][pol.attr("name"_s)]);
            }
        } else {
            for (Ref mode : iterate(global("RFMode"_s))) {
                Ref mode_name = mode.attr("name"_s);
                Ref tc = web ? self.attr("_CalibrationTableManager__db"_s)
                                   .method("query"_s, list(mode_name, "TC"_s), name)
                                   .attr("RetData"_s)
                             : self.attr("_CaliTable"_s)[name][mode_name]["TC"_s];
                Py_ssize_t values = len(tc);
                for (Py_ssize_t i = 0; i < values; ++i) append(perIC, to_int(tc[integer(i)]));
            }
        }
        append(perChain, perIC);
    }
    append(TC, perChain);
    return TC;
}

}  // namespace

void def_boards_offset(ClassStatement& statement) {
    Ref tx_name = global("RFMode"_s).attr("TX"_s).attr("name"_s);
    statement.def(def<getBoardsOffset>("_getBoardsOffset", {"self", "boards", "rf_mode_str", "chip"}, {tx_name, integer(1)}));
}

void def_tc(ClassStatement& statement) { statement.def(def<getTC>("_getTC", {"self"})); }

}  // namespace tabulor::cali
