// The calibration CSV file read row by row into the in-memory table, the check of its header rows
// and its JSON twin.
#include "calibration.hpp"
#include "table_files.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tabulor::cali {
namespace {

// Taken once, when the class is made.
Slot VER;        // the toolkit's version value: versions compare by their numbers
Slot strip_nul;  // methodcaller("replace", "\0", ""): NUL characters leave each line before the CSV reader
// What parse reads and writes files through, as the standard library made it. While the module
// still uses these, parse may split a file's text and write the JSON twin itself, to the same
// result: a replacement, however equal, makes parse call it as the Python body does.
Slot io_open;           // the builtins' open
Slot csv_module;
Slot csv_reader;        // csv.reader
Slot field_size_limit;  // csv.field_size_limit

// Whether the file parse finds is read through the module's csv and open as they came, and its
// rows are stored through the class's own __updateDict.
bool reads_as_it_came(Obj self) {
    Ref csv = "csv"_g;
    return "open"_g.is(io_open.get()) && csv.is(csv_module.get()) && csv.attr("reader"_s).is(csv_reader.get()) &&
           finds_own<updateDict>(self, "__updateDict"_p);
}

// Whether the JSON twin is written by the module's json and open as they came: json.dump
// writes its text in pieces, one write may stand for them only where nobody sees the writes.
bool writes_as_it_came() { return "open"_g.is(io_open.get()) && json_as_it_came("json"_g); }

// int(text) of a text the interpreter reads as written: a sign and up to 18 digits.
bool plain_int(std::string_view text, long long& value) {
    std::size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (text.size() == sign || text.size() - sign > 18) return false;
    for (char c : text.substr(sign))
        if (c < '0' || c > '9') return false;
    std::from_chars(text.data() + sign, text.data() + text.size(), value);
    if (text[0] == '-') value = -value;
    return true;
}

// float(text) of a plain decimal text: sign, digits with one point, exponent.
bool plain_float(std::string_view text, double& value) {
    std::size_t i = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    std::size_t digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0 || text.size() > 64) return false;
    if (i < text.size()) {
        if (text[i] != 'e' && text[i] != 'E') return false;
        std::size_t j = i + 1 < text.size() && (text[i + 1] == '+' || text[i + 1] == '-') ? i + 2 : i + 1;
        if (j == text.size()) return false;
        for (; j < text.size(); ++j)
            if (text[j] < '0' || text[j] > '9') return false;
    }
    // Correctly rounded, as the interpreter's own conversion, which takes what this one leaves
    // (a value beyond the range of double).
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size()) return true;
    char buffer[65];
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    char* stop = nullptr;
    value = PyOS_string_to_double(buffer, &stop, nullptr);
    if (stop != buffer + text.size()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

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
        for (Ref cells : iterate("csv"_g.method("reader"_s, lines))) {
            if (cells && !row(cells)) return;
        }
    }

    // One row; false when reading stops there.
    bool row(Obj list) {
        Cells cells(list);
        Ref key = cells.take();
        if (!parsedHeader && is_header(key)) {
            header(key, cells);
        } else if (key == "DR"_s) {
            dynamic_range(cells);
        } else if (key == "OFFSET_TX"_s || key == "OFFSET_RX"_s) {
            offsets(key, cells);
        } else if (key == "COMDR"_s || key == "ELEDR"_s) {
            return ranges(key, cells);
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
        return true;
    }

    // The rows of a file's whole text, split here as the csv reader splits them: taken only when
    // every line splits at its commas alone (no quote, no line the reader's field limit could
    // stop). False, with nothing stored, for any other text.
    bool read_text(Obj text) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
        if (utf8 == nullptr) {
            PyErr_Clear();
            return false;
        }
        std::string_view all(utf8, static_cast<std::size_t>(size));
        // Universal newlines leave no CR; one would end a row for the reader.
        if (all.find('"') != std::string_view::npos || all.find('\r') != std::string_view::npos) return false;
        std::string without_nul;
        if (all.find('\0') != std::string_view::npos) {
            without_nul.reserve(all.size());
            for (char c : all)
                if (c) without_nul += c;
            all = without_nul;
        }
        auto limit = static_cast<std::size_t>(as_long(field_size_limit.get()()));
        for (std::size_t start = 0, stop; start < all.size(); start = stop + 1) {
            stop = std::min(all.find('\n', start), all.size());
            if (stop - start > limit) return false;
        }
        std::vector<std::string_view> cells;
        for (std::size_t start = 0, stop; start < all.size(); start = stop + 1) {
            stop = std::min(all.find('\n', start), all.size());
            if (stop == start) continue;
            cells.clear();
            std::size_t cell = start;
            for (std::size_t i = start; i < stop; ++i) {
                if (all[i] != ',') continue;
                cells.emplace_back(all.data() + cell, i - cell);
                cell = i + 1;
            }
            cells.emplace_back(all.data() + cell, stop - cell);
            if (own_update && cells[0] == "DATA" && data_text(cells)) continue;
            last_steps = Ref();
            if (!known_key(cells[0])) continue;
            if (!row(as_cells(cells))) break;
            // What a row ran (a header check, a log handler) may have replaced __updateDict.
            own_update = finds_own<updateDict>(self, "__updateDict"_p);
        }
        return true;
    }

    static bool known_key(std::string_view key) {
        for (std::string_view known : {"VER", "REALVER", "SN", "FCENTER", "DR", "OFFSET_TX", "OFFSET_RX", "COMDR", "ELEDR",
                                       "TEMPADC", "TC", "COMSTEPDR", "DATA", "END"})
            if (key == known) return true;
        return false;
    }

    static Ref as_cells(const std::vector<std::string_view>& cells) {
        Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(cells.size())));
        for (std::size_t i = 0; i < cells.size(); ++i)
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), text_of(cells[i]).release());
        return list;
    }

    static Ref text_of(std::string_view text) {
        return Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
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

    // data() of a row of plain cells, stored straight: what __updateDict and the lookups would do
    // to levels that exist or are absent. False, with nothing stored, for a row data() must read
    // (a short row, a cell the interpreter reads its own way, a level absent or of another type).
    bool data_text(const std::vector<std::string_view>& cells) {
        long long phase = 0, first = 0, second = 0;
        double gain = 0, third = 0, fourth = 0;
        if (cells.size() < 21 || !plain_float(cells[10], gain) || !plain_int(cells[12], phase) ||
            !plain_int(cells[16], first) || !plain_int(cells[17], second) || !plain_float(cells[19], third) ||
            !plain_float(cells[20], fourth))
            return false;
        gain *= 10.0;
        if (!(std::fabs(gain) < 9.2e18)) return false;
        // The step table of the row's mode, board, chip and step: that of the row before when
        // these cells are the same and no other row ran since.
        std::string_view place[] = {cells[1], cells[3], cells[5], cells[14]};
        if (last_steps.is_null() || !std::equal(std::begin(place), std::end(place), std::begin(last_place))) {
            Ref steps = step_table(cells);
            if (steps.is_null()) return false;
            last_steps = steps;
            std::copy(std::begin(place), std::end(place), std::begin(last_place));
        }
        // "%s_%d_%d" % (channel, gain, phase)
        char numbers[48];
        char* end = std::to_chars(numbers, numbers + 24, static_cast<long long>(gain)).ptr;
        *end++ = '_';
        end = std::to_chars(end, numbers + sizeof numbers, phase).ptr;
        std::string setting;
        setting.reserve(cells[7].size() + 1 + static_cast<std::size_t>(end - numbers));
        setting.append(cells[7]).append(1, '_').append(numbers, end);
        Ref values = list(integer(first), integer(second), real(third), real(fourth));
        last_steps.set_item(text_of(setting), values);
        return true;
    }

    // table[BOARD_<board>][mode] / DATA_CHIP_<chip> / COM_<step>, the last two made where absent;
    // a null Ref where data() would find something else.
    // Each level is held while the next is looked up: a key's __eq__ may change the table.
    Ref step_table(const std::vector<std::string_view>& cells) {
        Ref per_board = dict_level(table, names.get("BOARD_", cells[3]));
        if (per_board.is_null()) return per_board;
        Ref per_mode = dict_level(per_board, names.get("", cells[1]));
        if (per_mode.is_null()) return per_mode;
        Ref chips = level_of(per_mode, names.get("DATA_CHIP_", cells[5]));
        return chips.is_null() ? chips : level_of(chips, names.get("COM_", cells[14]));
    }

    // src[key] when it is an exact dictionary; a null Ref when it is absent or anything else.
    static Ref dict_level(Obj src, Obj key) {
        PyObject* found = PyDict_GetItemWithError(src.get(), key.get());
        if (found == nullptr && PyErr_Occurred()) throw_error();
        return found != nullptr && PyDict_CheckExact(found) ? Ref(Obj(found)) : Ref();
    }

    // level(src, key) for a level that is a dictionary or absent; a null Ref for any other.
    static Ref level_of(Obj src, Obj key) {
        PyObject* found = PyDict_GetItemWithError(src.get(), key.get());
        if (found != nullptr && found != Py_None) return PyDict_CheckExact(found) ? Ref(Obj(found)) : Ref();
        if (PyErr_Occurred()) throw_error();
        Ref level = dict();
        src.set_item(key, level);
        return level;
    }

    // The names a row's cells give, made once per parse.
    struct Names {
        std::unordered_map<std::string, Ref> made;
        Obj get(std::string_view prefix, std::string_view cell) {
            std::string name(prefix);
            name.append(cell);
            Ref& text = made[name];
            if (text.is_null()) text = text_of(name);
            return text;
        }
    } names{};
    Ref last_steps{};
    std::string_view last_place[4]{};
    bool own_update = true;  // rows may be stored straight, as the class's own __updateDict stores them
};

// with open(path) as file: return file.read(); a null Ref when that fails, for the reading
// row by row to meet the failure where it lies.
Ref whole_text(Obj path) {
    return try_except([&] { return with("open"_g(path), [](Obj file) { return file.method("read"_s); }); },
                      [](Obj) { return Ref(); });
}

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
    Ref version = VER.get()(table["VER"_s]);
    if (version < VER.get()(self.attr("_cali_table_ver_limit"_s)))
        return reject("Version of Cali table is too low, please upgrade it."_s);
    Ref sn = table["SN"_s];
    if (sn != self.attr("sn"_s)) return reject("Wrong SN!"_s);
    Ref center = to_float(table["FCENTER"_s]);
    if (center != self.attr("__freq"_p)) return reject("Wrong Freq"_s);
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
            if (!fileObject.is_none()) {
                parser.read(fileObject);
            } else {
                Ref path = self.attr("path_cali"_s);
                Ref text = reads_as_it_came(self) ? whole_text(path) : Ref();
                if (text.is_null() || !parser.read_text(text))
                    with("open"_g(path), [&](Obj file) { parser.read(file); });
            }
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
        Ref table = self.attr("_CaliTable"_s);
        Ref text = writes_as_it_came() ? indented_json(table, 4) : Ref();
        with("open"_g(path, "w"_s, kw<"encoding">("utf-8"_s)), [&](Obj file) {
            if (!text.is_null())
                file.method("write"_s, text);
            else
                "json"_g.method("dump"_s, table, file, kw<"indent">(integer(4)), kw<"ensure_ascii">(Py_False));
        });
    }
    return ret;
}

void take_parser_constants() {
    take_file_constants();
    VER.set(imported("BrenkUtils", "VER", 2));
    strip_nul.set(call(imported("operator", "methodcaller"), "replace"_s, Ref::steal(PyUnicode_FromOrdinal(0)), ""_s));
    io_open.set(imported("io", "open"));
    csv_module.set(import_module("csv"));
    csv_reader.set(imported("_csv", "reader"));
    field_size_limit.set(imported("_csv", "field_size_limit"));
}

}  // namespace tabulor::cali
