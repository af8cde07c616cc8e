// The COM steps of a board whose range covers a gain range, and the gain and phase data of
// chosen COM steps per channel: from the table, or from the database in one batch per call.
#include "calibration.hpp"

namespace tabulor::cali {
namespace {

// The RFMode member named `name`.
Ref mode_named(Obj name) {
    for (Ref mode : iterate("RFMode"_g)) {
        if (mode.attr("name"_s) == name) return mode;
    }
    raise(KeyError, name);
}

// f"{ch}_{int(float(gain) * 10.0)}_{phase}" for each channel number ch, the gain and phase of
// its position ch - 1.
Ref channel_keys(Obj channel, Obj gains, Obj phases) {
    Ref keys = list();
    for (Ref ch : iterate(channel)) {
        Ref index = ch - 1;
        Ref tenths = gain_tenths(gains[index]);
        append(keys, format("%s_%s_%s"_s, ch, tenths, phases[index]));
    }
    return keys;
}

// {COM name: [values]} of one board's answer, whose keys are "<mode>.<chip>.<COM name>.<channel key>".
Ref grouped_by_com(Obj answer) {
    Ref grouped = dict();
    for (Ref key : iterate(answer)) {
        Ref com = key.method("split"_s, "."_s)[2];
        Ref values = grouped.method("setdefault"_s, com, list());
        append(values, answer[key]);
    }
    return grouped;
}

// One _getComData call: its arguments and the result built so far. The channel keys of a board
// are formed at its first COM name: a board without COM names reads no gain or phase.
struct ComData {
    Obj self;
    Obj rf_mode_str;
    Obj board;
    Obj chip;
    Obj channel;
    Obj gain;
    Obj phase;
    Obj com_list;
    Ref logger;
    Ref chip_name;
    Ref result;

    // [ComData] key: <mode>, <i>/<chip>/<channels> gain/phase: <gains>/<phases> with com list: <COM names>
    void log_board(Py_ssize_t i) const {
        Ref gains = gain[i];
        Ref phases = phase[i];
        debug(logger, "[ComData] key: %s, %d/%d/%s gain/phase: %s/%s with com list: %s"_s, rf_mode_str, integer(i),
              chip, channel, gains, phases, com_list[i]);
    }

    // The channel keys of board index i.
    Ref board_keys(Py_ssize_t i) const {
        Ref gains = gain[i];
        return channel_keys(channel, gains, phase[i]);
    }

    // The stored entries of each COM name of board index i, in channel order.
    void from_table(Py_ssize_t i) {
        Ref brd_name = board_name(integer(i + 1));
        Ref table = self.attr("_CaliTable"_s);
        Ref keys;
        Ref fetched = dict();
        for (Ref com : iterate(com_list[i])) {
            if (keys.is_null()) keys = board_keys(i);
            if (contains(fetched, com)) continue;
            Ref stored = table[brd_name][rf_mode_str][chip_name][com];
            Ref entries = list();
            for (Ref key : iterate(keys)) {
                if (contains(stored, key))
                    append(entries, stored[key]);
                else
                    error(logger, "[%s] Can not find the ComData from key: %s"_s, com, key);
            }
            fetched.set_item(com, entries);
        }
        debug(logger, "[ComData] Fetched from %s: %s"_s, brd_name, fetched);
        append(result, fetched);
    }

    // [mode, chip, COM name, channel key] of each COM name and channel of board index i.
    Ref query_keys(Py_ssize_t i) const {
        Ref query = list();
        Ref keys;
        for (Ref com : iterate(com_list[i])) {
            if (keys.is_null()) keys = board_keys(i);
            for (Ref key : iterate(keys)) append(query, list(rf_mode_str, chip_name, com, key));
        }
        return query;
    }

    // The boards' requests, queued and sent with the last board's as one batch; an answer
    // already fetched since the last parse is taken from __allComDataMap instead. Its key holds
    // the dotted keys of each board apart: the same keys asked of other boards are another request.
    void from_database(Py_ssize_t boards) {
        Ref db = self.attr("__db"_p);
        Ref keys_per_board = list();
        for (Py_ssize_t i = 0; i < boards; ++i) {
            log_board(i);
            Ref brd_name = board_name(integer(i + 1));
            Ref query = query_keys(i);
            Ref dotted_keys = list();
            for (Ref key : iterate(query)) append(dotted_keys, join("."_s, key));
            append(keys_per_board, join("-"_s, dotted_keys));
            if (i != boards - 1) {
                db.method("query"_s, query, brd_name, boolean(false));
                continue;
            }
            Ref cache_key = as_tuple(keys_per_board);
            Ref cache = self.attr("__allComDataMap"_p);
            bool cached = contains(cache, cache_key);
            Ref answer;
            if (cached) {
                answer = cache[cache_key];
                debug(logger, "[ComData] Fetched from cache"_s);
            } else {
                answer = db.method("query"_s, query, brd_name, boolean(true)).attr("RetData"_s);
            }
            // The client hands out the answer to a request of one key as that key's bare value.
            bool one_key = boards == 1 && len(as_set(dotted_keys)) == 1;
            Ref keyed = one_key ? dict({{dotted_keys[0], answer}}) : answer;
            Ref board_answers = is_a(keyed, types::dict) ? list(keyed) : keyed;
            debug(logger, "[ComData] Fetched from %d boards: %s"_s, board, board_answers);
            for (Ref board_answer : iterate(board_answers)) append(result, grouped_by_com(board_answer));
            if (!cached) cache.set_item(cache_key, answer);
        }
    }
};

}  // namespace

// __appendComDictToList(self, comDict, min, max)
Ref appendComDictToList(Obj, Obj comDict, Obj min, Obj max) {
    Ref names = list();
    for (Ref name : iterate(comDict)) {
        Ref range = comDict[name];
        if (to_float(range[1]) <= min && to_float(range[0]) >= max) append(names, name);
    }
    return names;
}

// _searchComStepDR(self, board, rf_mode_str, min, max, polar=None)
Ref searchComStepDR(Obj self, Obj board, Obj rf_mode_str, Obj min, Obj max, Obj) {
    Ref brd_name = board_name(board);
    Ref comDict;
    if (from_database(self)) {
        Ref mode = mode_named(rf_mode_str);
        Ref per_ic = self.method("__getXXXDR"_p, "COMSTEPDR"_s)[mode.attr("value"_s)];
        // Board 1 is the first entry: a board below it is none, not one counted from the end.
        Ref position = board - 1;
        if (position < 0) raise(IndexError, "list index out of range");
        comDict = per_ic[position];
    } else {
        comDict = self.attr("_CaliTable"_s)[brd_name][rf_mode_str]["COMSTEPDR"_s];
    }
    Ref names = self.method("__appendComDictToList"_p, comDict, min, max);
    debug(self.attr("__logger"_p), "Search COMSTEPDR -> COM list: %s"_s, names);
    return names;
}

// _getComData(self, rf_mode_str, board, chip, channel: "list", gain: "list", phase: "list", com_list: "list")
Ref getComData(Obj self, Obj rf_mode_str, Obj board, Obj chip, Obj channel, Obj gain, Obj phase, Obj com_list) {
    require_exact_type(channel, types::list, "channel");
    require_exact_type(gain, types::list, "gain");
    require_exact_type(phase, types::list, "phase");
    require_exact_type(com_list, types::list, "com_list");
    ComData call{self, rf_mode_str, board, chip, channel, gain, phase, com_list, self.attr("__logger"_p), Ref(), list()};
    return try_except(
        [&] {
            call.chip_name = "DATA_CHIP_"_s + to_str(chip);
            Py_ssize_t boards = as_long(board);
            if (from_database(self)) {
                emptying_queue(self.attr("__db"_p), [&] {
                    call.from_database(boards);
                    return none();
                });
            } else {
                for (Py_ssize_t i = 0; i < boards; ++i) {
                    call.log_board(i);
                    call.from_table(i);
                }
            }
            return call.result;
        },
        [&](Obj) {
            exception(call.logger, "Exception to fetch ComData"_s);
            return call.result;
        });
}

}  // namespace tabulor::cali
