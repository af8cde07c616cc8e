// The channel offsets of the boards and the temperature compensation of each IC, as the
// beamformer drivers take them: bare lists.
#include "calibration.hpp"

namespace tabulor::cali {
namespace {

// The raw offsets of one mode: from the table, the chip's CHANNEL_<k> mapping of each board; from
// the database, the answer of one batch holding a request per board (a board's own answer when
// there is one board).
Ref raw_offsets(Obj self, Obj mode_name, Obj chip_name, Obj board_names) {
    Py_ssize_t count = len(board_names);
    Ref raw = list();
    if (from_database(self)) {
        Ref db = self.attr("__db"_p);
        Ref key = list(mode_name, chip_name);
        for (Py_ssize_t i = 0; i < count; ++i) {
            if (i != count - 1)
                db.method("query"_s, key, board_names[i], kw<"applySetting">(boolean(false)));
            else
                raw = db.method("query"_s, key, board_names[i]).attr("RetData"_s);
        }
        return raw;
    }
    Ref table = self.attr("_CaliTable"_s);
    for (Py_ssize_t i = 0; i < count; ++i) append(raw, table[board_names[i]][mode_name][chip_name]);
    return raw;
}

// list(mapping.values())
Ref values_of(Obj mapping) { return as_list(mapping.method("values"_s)); }

// (tuple(boards), chip) for a list or tuple of board numbers and a chip number, all short ints
// of the exact int type; None otherwise. Two such keys are equal exactly when the texts of their
// boards and chip are, so it names the entry of the texts' key without forming the texts.
Ref numbers_key(Obj boards, Obj chip) {
    if (!is_short_exact_int(chip) || !(is_exactly(boards, types::list) || is_exactly(boards, types::tuple)))
        return none();
    Ref numbers = as_tuple(boards);
    Py_ssize_t count = len(numbers);
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!is_short_exact_int(numbers[i])) return none();
    }
    return tuple(numbers, chip);
}

// cache is not None and key in cache
bool holds(Obj cache, Obj key) { return !cache.is_none() && contains(cache, key); }

// A cache hit: logged, then the mode's list of the entry.
Ref from_cache(Obj logger, Obj offsets, Obj rf_mode_str) {
    debug(logger, "Fetch %s Offset from cache"_s, rf_mode_str);
    return offsets[rf_mode_str];
}

}  // namespace

// _getBoardsOffset(self, boards, rf_mode_str=RFMode.TX.name, chip=1)
Ref getBoardsOffset(Obj self, Obj boards, Obj rf_mode_str, Obj chip) {
    return returning_db_error(self, [&] {
        Ref logger = self.attr("__logger"_p);
        // Each set of boards and chip has its own entry: a call never gets the offsets of another.
        // It is stored under the texts of the boards and chip and, for board and chip numbers,
        // under the numbers too, which find it without forming the texts.
        Ref numbers = numbers_key(boards, chip);
        if (!numbers.is_none()) {
            Ref cache = self.attr("__allOffset"_p);
            if (holds(cache, numbers)) return from_cache(logger, cache[numbers], rf_mode_str);
        }
        Py_ssize_t count = len(boards);
        Ref board_names = list();
        for (Py_ssize_t i = 0; i < count; ++i) append(board_names, board_name(boards[i]));
        Ref chip_name = "OFFSET_CHIP_"_s + to_str(chip);
        Ref cache_key = tuple(as_tuple(board_names), chip_name);
        Ref cache = self.attr("__allOffset"_p);
        if (holds(cache, cache_key)) {
            Ref offsets = cache[cache_key];
            if (!numbers.is_none()) cache.set_item(numbers, offsets);
            return from_cache(logger, offsets, rf_mode_str);
        }
        Ref RFMode = "RFMode"_g;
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
            emptying_queue(self.attr("__db"_p), fill);
        else
            fill();
        Ref offsets = dict();
        for (Ref mode : iterate(RFMode)) {
            Ref name = mode.attr("name"_s);
            Ref raw = offsets_all[name];
            Ref per_board = list();
            if (is_a(raw, types::dict)) {
                append(per_board, values_of(raw));
                debug(logger, "OFFSET_%s: brd:%d, offsets:%s"_s, name, boards[0], per_board[0]);
            } else {
                Py_ssize_t answers = len(raw);
                for (Py_ssize_t i = 0; i < answers; ++i) {
                    Ref answer = raw[i];
                    if (web) {
                        for (Ref key : iterate(answer)) append(per_board, values_of(answer[key]));
                    } else {
                        append(per_board, values_of(answer));
                    }
                    debug(logger, "OFFSET_%s: brd:%d, offsets:%s"_s, name, boards[i], per_board[i]);
                }
            }
            offsets.set_item(name, per_board);
        }
        if (cache.is_none()) {
            cache = dict();
            self.set_attr("__allOffset"_p, cache);
        }
        cache.set_item(cache_key, offsets);
        if (!numbers.is_none()) cache.set_item(numbers, offsets);
        return offsets[rf_mode_str];
    });
}

// _getTC(self)
Ref getTC(Obj self) {
    Ref TC = list();
    Ref perChain = list();
    long long ics = ics_per_chain(self);
    bool polar = bool(self.attr("__support_polar"_p));
    bool web = from_database(self);
    for (long long ic = 0; ic < ics; ++ic) {
        Ref name = board_name(integer(ic + 1));
        Ref perIC = list();
        if (polar) {
            Ref dual = "POL"_g.attr("DUAL"_s);
            for (Ref pol : iterate("POL"_g)) {
                if (!pol.is(dual)) append(perIC, self.attr("_CaliTable"_s)[name]["TC"_s][pol.attr("name"_s)]);
            }
        } else {
            for (Ref mode : iterate("RFMode"_g)) {
                Ref mode_name = mode.attr("name"_s);
                Ref tc = web ? self.attr("__db"_p).method("query"_s, list(mode_name, "TC"_s), name).attr("RetData"_s)
                             : self.attr("_CaliTable"_s)[name][mode_name]["TC"_s];
                Py_ssize_t values = len(tc);
                for (Py_ssize_t i = 0; i < values; ++i) append(perIC, to_int(tc[i]));
            }
        }
        append(perChain, perIC);
    }
    append(TC, perChain);
    return TC;
}

}  // namespace tabulor::cali
