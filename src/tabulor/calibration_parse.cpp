// The calibration CSV file read row by row into the in-memory table, the check of its header rows
// and its JSON twin.
#include "calibration.hpp"

namespace tabulor::cali {
namespace {

// Taken once, when the class is made.
Slot VER;        // the toolkit's version value: versions compare by their numbers
Slot strip_nul;  // methodcaller("replace", "\0", ""): NUL characters leave each line before the CSV reader

// The cells of a row, taken from the front as each kind of row reads them.
class Cells {
public:
    explicit Cells(Obj row) : row_(row) {
        if (!PyList_Check(row.get())) raise(PyExc_TypeError, "a CSV row must be a list");
    }

    // The row is the caller's list: code run between two takes (an override) may shrink it.
    Ref take() {
        if (next_ >= PyList_GET_SIZE(row_.get())) raise(PyExc_IndexError, "pop from empty list");
        return Obj(PyList_GET_ITEM(row_.get(), next_++));
    }
    void drop(int count = 1) {
        while (count-- > 0) take();
    }
    Ref pair() {
        Ref first = take();
        return list(first, take());
    }
    // The cells not taken yet.
    Ref rest() const { return Ref::steal(PyList_GetSlice(row_.get(), next_, PY_SSIZE_T_MAX)); }

private:
    Ref row_;  // a list, as the CSV reader makes them
    Py_ssize_t next_ = 0;
};

bool is_header(Obj key) { return key == "VER"_s || key == "REALVER"_s || key == "SN"_s || key == "FCENTER"_s; }

// One parse: the rows of a file stored into a new table through the manager's __updateDict.
struct Parser {
    Obj self;
    Ref table;
    Ref logger;
    Ref ret;  // RetType() until the header check answers
    bool parsedHeader = false;
    bool end = false;

    void read(Obj file) {
        Ref lines = call(type_object(&PyMap_Type), strip_nul.get(), file);
        for (Ref row : iterate("csv"_g.method("reader"_s, lines))) {
            if (!row) continue;
            Cells cells(row);
            Ref key = cells.take();
            if (!parsedHeader && is_header(key)) {
                header(key, cells);
            } else if (key == "DR"_s) {
                dynamic_range(cells);
            } else if (key == "OFFSET_TX"_s || key == "OFFSET_RX"_s) {
                offsets(key, cells);
            } else if (key == "COMDR"_s || key == "ELEDR"_s) {
                if (!ranges(key, cells)) return;
            } else if (key == "TEMPADC"_s) {
                temperature_adc(key, cells);
            } else if (key == "TC"_s) {
                temperature_compensation(key, cells);
            } else if (key == "COMSTEPDR"_s) {
                com_steps(key, cells);
            } else if (key == "DATA"_s) {
                data(cells);
            } else if (key == "END"_s) {
                end = true;
            }
        }
    }

    void update(Obj src, Obj key, Obj value) const { self.method("__updateDict"_p, src, key, value); }

    // src[key], created as an empty dictionary where absent.
    Ref level(Obj src, Obj key) const {
        update(src, key, dict());
        return src[key];
    }

    // VER, REALVER, SN, FCENTER: <value>
    void header(Obj key, Cells& cells) {
        Ref value = cells.take();
        debug(logger, "%s: %s"_s, key, value);
        update(table, key, value);
    }

    // DR: the [min, max] of each mode, RX first
    void dynamic_range(Cells& cells) {
        Ref dr = level(table, "DR"_s);
        Ref reversed = call(type_object(&PyReversed_Type), "RFMode"_g);
        for (Ref mode : iterate(reversed)) {
            Ref low = to_float(cells.take());
            Ref high = to_float(cells.take());
            Ref name = mode.attr("name"_s);
            debug(logger, "%smode DR: {%.6f~%.6f}"_s, name, low, high);
            update(dr, name, list(low, high));
        }
    }

    // OFFSET_<mode>: one integer per channel, board by board, IC by IC
    void offsets(Obj key, Cells& cells) {
        Ref mode = key.method("partition"_s, "_"_s)[2];
        long long boards = as_long(self.attr("_num_board"_s));
        long long ics = as_long(self.attr("_num_ic_per_board"_s));
        long long channels = as_long(self.attr("_num_channel_per_ic"_s));
        for (long long b = 1; b <= boards; ++b) {
            Ref per_mode = level(level(table, board_name(integer(b))), mode);
            for (long long i = 1; i <= ics; ++i) {
                Ref chip = level(per_mode, format("OFFSET_CHIP_%d"_s, integer(i)));
                for (long long k = 1; k <= channels; ++k) update(chip, format("CHANNEL_%d"_s, integer(k)), to_int(cells.take()));
            }
        }
    }

    // COMDR, ELEDR: mode, -, board, -, values...; the first of them checks the header rows first.
    // False when the check rejects the file: reading stops there.
    bool ranges(Obj key, Cells& cells) {
        if (!parsedHeader) {
            // The table is withdrawn while its header is checked: a rejected file leaves none in use.
            self.set_attr("_CaliTable"_s, dict());
            ret = self.method("__basicCheck"_p, table);
            if (!toolkit::ok(ret)) return false;
            self.set_attr("_CaliTable"_s, table);
        }
        Ref mode = cells.take();
        cells.drop();
        Ref board = board_name(cells.take());
        cells.drop();
        Ref per_mode = level(level(table, board), mode);
        Ref values = list();
        for (Ref cell : iterate(cells.rest())) {
            if (cell) append(values, to_float(cell));
        }
        update(per_mode, key, values);
        parsedHeader = true;
        return true;
    }

    // TEMPADC: -, board, -, value; the same value for both modes
    void temperature_adc(Obj key, Cells& cells) {
        cells.drop();
        Ref board = table[board_name(cells.take())];
        cells.drop();
        Ref value = cells.take();
        update(board["TX"_s], key, value);
        update(board["RX"_s], key, value);
    }

    // TC: -, board, -, TX pair, RX pair
    void temperature_compensation(Obj key, Cells& cells) {
        cells.drop();
        Ref board = table[board_name(cells.take())];
        cells.drop();
        update(board["TX"_s], key, cells.pair());
        update(board["RX"_s], key, cells.pair());
    }

    // COMSTEPDR: mode, -, board, -, -, step, -, low, -, high
    void com_steps(Obj key, Cells& cells) {
        Ref mode = cells.take();
        cells.drop();
        Ref board = board_name(cells.take());
        cells.drop(2);
        Ref step = cells.take();
        cells.drop();
        Ref low = cells.take();
        cells.drop();
        Ref high = cells.take();
        Ref steps = level(table[board][mode], key);
        update(steps, "COM_"_s + step, list(low, high));
    }

    // DATA: mode, -, board, -, chip, -, channel, -, -, gain, -, phase, -, step, -, int, int, -, float, float
    void data(Cells& cells) {
        Ref mode = cells.take();
        cells.drop();
        Ref board = board_name(cells.take());
        cells.drop();
        Ref chip = cells.take();
        cells.drop();
        Ref channel = cells.take();
        cells.drop(2);
        Ref gain = gain_tenths(cells.take());
        cells.drop();
        Ref phase = to_int(cells.take());
        cells.drop();
        Ref setting = format("%s_%d_%d"_s, channel, gain, phase);
        Ref step = cells.take();
        cells.drop();
        Ref first = to_int(cells.take());
        Ref second = to_int(cells.take());
        cells.drop();
        Ref third = to_float(cells.take());
        Ref values = list(first, second, third, to_float(cells.take()));
        Ref chips = level(table[board][mode], "DATA_CHIP_"_s + chip);
        level(chips, "COM_"_s + step).set_item(setting, values);
    }
};

}  // namespace

// __updateDict(self, srcDict, key, value)
Ref updateDict(Obj self, Obj srcDict, Obj key, Obj value) {
    return try_except(
        [&] {
            if (!contains(srcDict, key) || srcDict[key].is_none()) {
                srcDict.set_item(key, value);
            } else if (value.has_attr("keys"_s)) {
                srcDict.method("update"_s, value);
            } else {
                // The stored value stays. Merging another value would spread its items over this
                // level as pairs, so only one without items passes.
                iterate items(value);
                if (items.begin() != items.end()) raise(PyExc_TypeError, "only a mapping merges into a stored level");
            }
            return none();
        },
        [&](Obj) -> Ref {
            exception(logger_of(self), "__updateDict exception with key:%s, value:%r"_s, key, value);
            raise(PyExc_Exception, "__updateDict exception");
        });
}

// __basicCheck(self, table)
Ref basicCheck(Obj self, Obj table) {
    Ref ret = result();
    auto reject = [&](Obj message) {
        ret.set_attr("RetMsg"_s, message);
        ret.set_attr("RetCode"_s, code("ERROR_BF_CALI_INCOMPLTE"_s));
        error(logger_of(self), ret);
        return ret;
    };
    if (VER.get()(table["VER"_s]) < VER.get()(self.attr("_cali_table_ver_limit"_s)))
        return reject("Version of Cali table is too low, please upgrade it."_s);
    if (table["SN"_s] != self.attr("sn"_s)) return reject("Wrong SN!"_s);
    if (to_float(table["FCENTER"_s]) != self.attr("__freq"_p)) return reject("Wrong Freq"_s);
    return ret;
}

// parse(self, freq, fileObject=None, exportToJson=False)
Ref parse(Obj self, Obj freq, Obj fileObject, Obj exportToJson) {
    Ref logger = logger_of(self);
    if (fileObject.is_none()) {
        self.set_attr("__freq"_p, freq);
        self.set_attr("__allOffset"_p, Py_None);
        self.set_attr("__allXXXDR"_p, Py_None);
        self.set_attr("__allComDataMap"_p, dict());
        // The built-in table wins over web mode and has no file to read.
        if (self.attr("__support_polar"_p)) return result();
        if (self.attr("__web_mode"_p)) return self.attr("__db"_p).method("setFreq"_s, self.attr("__freq"_p));
        Ref path = self.method("_searchCaliFile"_s);
        info(logger, "Cali file path: %s"_s, path);
        if (path.is(Py_False))
            return logged(error, logger, result(code("ERROR_BF_CALI_PATH"_s), "Can not find file for Cali table"_s));
        self.set_attr("path_cali"_s, path);
    }
    Parser parser{self, dict(), logger, result()};
    self.set_attr("_CaliTable"_s, parser.table);
    Ref ret = try_except(
        [&] {
            if (fileObject.is_none())
                with("open"_g(self.attr("path_cali"_s)), [&](Obj file) { parser.read(file); });
            else
                parser.read(fileObject);
            if (parser.end) {
                info(logger, "%s parsing done"_s, getattr(self, "path_cali"_s, ""_s));
                return parser.ret;
            }
            return logged(error, logger, result(code("ERROR_BF_CALI_PARSE"_s), "cali file is broken"_s));
        },
        [&](Obj) { return logged(exception, logger, result(code("ERROR_BF_CALI_PARSE"_s), "parse exception"_s)); });
    // Only a table read whole gets a twin, beside the file that parse found itself.
    if (exportToJson && fileObject.is_none() && ok(ret)) {
        Ref path = self.attr("path_cali"_s).method("removesuffix"_s, ".csv"_s) + ".json"_s;
        with("open"_g(path, "w"_s, kw<"encoding">("utf-8"_s)), [&](Obj file) {
            "json"_g.method("dump"_s, self.attr("_CaliTable"_s), file, kw<"indent">(integer(4)), kw<"ensure_ascii">(Py_False));
        });
    }
    return ret;
}

void take_parser_constants() {
    VER.set(imported("BrenkUtils", "VER", 2));
    strip_nul.set(call(imported("operator", "methodcaller"), "replace"_s, Ref::steal(PyUnicode_FromOrdinal(0)), ""_s));
}

}  // namespace tabulor::cali
