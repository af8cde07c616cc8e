// The calibration CSV file read row by row into the in-memory table, the check of its header rows
// and its JSON twin.
#include "calibration.hpp"
#include "toolkit/results.hpp"

using namespace rt;

namespace tabulor::cali {
namespace {

// Taken once, when the class is made.
Slot VER;        // the toolkit's version value: versions compare by their numbers
Slot strip_nul;  // methodcaller("replace", "\0", ""): NUL characters leave each line before the CSV reader

// The cells of a row, taken from the front as each kind of row reads them.
class Cells {
public:
    explicit Cells(PyObject* row) : row_(row) {
        if (!PyList_Check(row)) raise(PyExc_TypeError, "a CSV row must be a list");
    }

    Ref take() {
        if (next_ == PyList_GET_SIZE(row_)) raise(PyExc_IndexError, "pop from empty list");
        return Ref::borrow(PyList_GET_ITEM(row_, next_++));
    }
    void drop(int count = 1) {
        while (count-- > 0) take();
    }
    Ref pair() {
        Ref first = take();
        return list(first, take());
    }
    // The cells not taken yet.
    Ref rest() const { return Ref::steal(PyList_GetSlice(row_, next_, PyList_GET_SIZE(row_))); }

private:
    PyObject* row_;  // a list, as the CSV reader makes them
    Py_ssize_t next_ = 0;
};

bool is_header(PyObject* key) {
    return eq(key, "VER"_s) || eq(key, "REALVER"_s) || eq(key, "SN"_s) || eq(key, "FCENTER"_s);
}

// One parse: the rows of a file stored into a new table through the manager's __updateDict.
struct Parser {
    Obj self;
    Ref table;
    Ref logger;
    Ref ret;  // RetType() until the header check answers
    bool parsedHeader = false;
    bool end = false;

    void read(PyObject* file) {
        Ref lines = call(reinterpret_cast<PyObject*>(&PyMap_Type), strip_nul, file);
        for (Ref row : iterate(global("csv"_s).method("reader"_s, lines))) {
            if (!row.truth()) continue;
            Cells cells(row);
            Ref key = cells.take();
            if (!parsedHeader && is_header(key)) {
                header(key, cells);
            } else if (eq(key, "DR"_s)) {
                dynamic_range(cells);
            } else if (eq(key, "OFFSET_TX"_s) || eq(key, "OFFSET_RX"_s)) {
                offsets(key, cells);
            } else if (eq(key, "COMDR"_s) || eq(key, "ELEDR"_s)) {
                if (!ranges(key, cells)) return;
            } else if (eq(key, "TEMPADC"_s)) {
                temperature_adc(key, cells);
            } else if (eq(key, "TC"_s)) {
                temperature_compensation(key, cells);
            } else if (eq(key, "COMSTEPDR"_s)) {
                com_steps(key, cells);
            } else if (eq(key, "DATA"_s)) {
                data(cells);
            } else if (eq(key, "END"_s)) {
                end = true;
            }
        }
    }

    void update(PyObject* src, PyObject* key, PyObject* value) const {
        self.method("_CalibrationTableManager__updateDict"_s, src, key, value);
    }

    // src[key], created as an empty dictionary where absent.
    Ref level(PyObject* src, PyObject* key) const {
        update(src, key, dict());
        return Obj(src)[key];
    }

    // VER, REALVER, SN, FCENTER: <value>
    void header(PyObject* key, Cells& cells) {
        Ref value = cells.take();
        debug(logger, "%s: %s"_s, key, value);
        update(table, key, value);
    }

    // DR: the [min, max] of each mode, RX first
    void dynamic_range(Cells& cells) {
        Ref dr = level(table, "DR"_s);
        Ref reversed = call(reinterpret_cast<PyObject*>(&PyReversed_Type), global("RFMode"_s));
        for (Ref mode : iterate(reversed)) {
            Ref low = to_float(cells.take());
            Ref high = to_float(cells.take());
            Ref name = mode.attr("name"_s);
            debug(logger, "%smode DR: {%.6f~%.6f}"_s, name, low, high);
            update(dr, name, list(low, high));
        }
    }

    // OFFSET_<mode>: one integer per channel, board by board, IC by IC
    void offsets(PyObject* key, Cells& cells) {
        Ref mode = Obj(key).method("partition"_s, "_"_s)[integer(2)];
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
    bool ranges(PyObject* key, Cells& cells) {
        if (!parsedHeader) {
            // The table is withdrawn while its header is checked: a rejected file leaves none in use.
            self.set_attr("_CaliTable"_s, dict());
            ret = self.method("_CalibrationTableManager__basicCheck"_s, table);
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
            if (cell.truth()) append(values, to_float(cell));
        }
        update(per_mode, key, values);
        parsedHeader = true;
        return true;
    }

    // TEMPADC: -, board, -, value; the same value for both modes
    void temperature_adc(PyObject* key, Cells& cells) {
        cells.drop();
        Ref board = table[board_name(cells.take())];
        cells.drop();
        Ref value = cells.take();
        update(board["TX"_s], key, value);
        update(board["RX"_s], key, value);
    }

    // TC: -, board, -, TX pair, RX pair
    void temperature_compensation(PyObject* key, Cells& cells) {
        cells.drop();
        Ref board = table[board_name(cells.take())];
        cells.drop();
        update(board["TX"_s], key, cells.pair());
        update(board["RX"_s], key, cells.pair());
    }

    // COMSTEPDR: mode, -, board, -, -, step, -, low, -, high
    void com_steps(PyObject* key, Cells& cells) {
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
        update(steps, add("COM_"_s, step), list(low, high));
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
        Ref chips = level(table[board][mode], add("DATA_CHIP_"_s, chip));
        level(chips, add("COM_"_s, step)).set_item(setting, values);
    }
};

// __updateDict(self, srcDict, key, value)
Ref updateDict(Obj self, Obj srcDict, Obj key, Obj value) {
    return try_except(
        [&] {
            if (!contains(srcDict, key) || srcDict[key].is(Py_None)) {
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
        [&](PyObject*) -> Ref {
            exception(logger_of(self), "__updateDict exception with key:%s, value:%r"_s, key, value);
            raise(PyExc_Exception, "__updateDict exception");
        });
}

// __basicCheck(self, table)
Ref basicCheck(Obj self, Obj table) {
    Ref ret = global("RetType"_s)();
    auto reject = [&](PyObject* message) {
        ret.set_attr("RetMsg"_s, message);
        ret.set_attr("RetCode"_s, global("RetCode"_s).attr("ERROR_BF_CALI_INCOMPLTE"_s));
        error(logger_of(self), ret);
        return ret;
    };
    if (lt(call(VER, table["VER"_s]), call(VER, self.attr("_cali_table_ver_limit"_s))))
        return reject("Version of Cali table is too low, please upgrade it."_s);
    if (ne(table["SN"_s], self.attr("sn"_s))) return reject("Wrong SN!"_s);
    if (ne(to_float(table["FCENTER"_s]), self.attr("_CalibrationTableManager__freq"_s))) return reject("Wrong Freq"_s);
    return ret;
}

// parse(self, freq, fileObject=None, exportToJson=False)
Ref parse(Obj self, Obj freq, Obj fileObject, Obj exportToJson) {
    Ref logger = logger_of(self);
    if (fileObject.is(Py_None)) {
        self.set_attr("_CalibrationTableManager__freq"_s, freq);
        self.set_attr("_CalibrationTableManager__allOffset"_s, Py_None);
        self.set_attr("_CalibrationTableManager__allXXXDR"_s, Py_None);
        self.set_attr("_CalibrationTableManager__allComDataMap"_s, dict());
        // The built-in table wins over web mode and has no file to read.
        if (self.attr("_CalibrationTableManager__support_polar"_s).truth()) return global("RetType"_s)();
        if (self.attr("_CalibrationTableManager__web_mode"_s).truth()) {
            return self.attr("_CalibrationTableManager__db"_s)
                .method("setFreq"_s, self.attr("_CalibrationTableManager__freq"_s));
        }
        Ref path = self.method("_searchCaliFile"_s);
        info(logger, "Cali file path: %s"_s, path);
        if (path.is(Py_False)) {
            Ref ret = global("RetType"_s)(global("RetCode"_s).attr("ERROR_BF_CALI_PATH"_s),
                                          "Can not find file for Cali table"_s);
            error(logger, ret.attr("RetMsg"_s));
            return ret;
        }
        self.set_attr("path_cali"_s, path);
    }
    Parser parser{self, dict(), logger, global("RetType"_s)()};
    self.set_attr("_CaliTable"_s, parser.table);
    Ref ret = try_except(
        [&] {
            if (fileObject.is(Py_None))
                with(global("open"_s)(self.attr("path_cali"_s)), [&](Obj file) { parser.read(file); });
            else
                parser.read(fileObject);
            if (parser.end) {
                info(logger, "%s parsing done"_s, getattr(self, "path_cali"_s, ""_s));
                return parser.ret;
            }
            Ref broken = global("RetType"_s)(global("RetCode"_s).attr("ERROR_BF_CALI_PARSE"_s), "cali file is broken"_s);
            error(logger, broken.attr("RetMsg"_s));
            return broken;
        },
        [&](PyObject*) {
            Ref failed = global("RetType"_s)(global("RetCode"_s).attr("ERROR_BF_CALI_PARSE"_s), "parse exception"_s);
            exception(logger, failed.attr("RetMsg"_s));
            return failed;
        });
    // Only a table read whole gets a twin, beside the file that parse found itself.
    if (exportToJson.truth() && fileObject.is(Py_None) &&
        toolkit::ok(ret)) {
        Ref path = add(self.attr("path_cali"_s).method("removesuffix"_s, ".csv"_s), ".json"_s);
        with(global("open"_s)(path, "w"_s, kw("encoding"_s, "utf-8"_s)), [&](Obj file) {
            global("json"_s).method("dump"_s, self.attr("_CaliTable"_s), file, kw("indent"_s, integer(4)),
                                    kw("ensure_ascii"_s, Py_False));
        });
    }
    return ret;
}

}  // namespace

void def_parser(ClassStatement& statement) {
    VER.set(imported("BrenkUtils", "VER", 2));
    Ref nul = Ref::steal(PyUnicode_FromOrdinal(0));
    strip_nul.set(call(imported("operator", "methodcaller"), "replace"_s, nul, ""_s));
    statement.def(def<updateDict>("__updateDict", {"self", "srcDict", "key", "value"}));
    statement.def(def<basicCheck>("__basicCheck", {"self", "table"}));
    statement.def(def<parse>("parse", {"self", "freq", "fileObject", "exportToJson"}, {none(), boolean(false)}));
}

}  // namespace tabulor::cali
