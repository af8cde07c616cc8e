// The calibration table of one device and frequency: its source (built-in table, table database
// or files directory), the search of the files directory and the version of the table.
#include "calibration.hpp"
#include "tabulor.hpp"

#include <cmath>

using namespace rt;

namespace tabulor {
namespace {

using cali::logger_of;

// Whether a serial number names files of the files directory only: no path separator in it, and
// no directory of its own. (A NUL matches no file name.)
bool names_files_in_dir(PyObject* sn) { return !contains(sn, "/"_s) && ne(sn, "."_s) && ne(sn, ".."_s); }

// The frequency of a file "<sn>_<freq>GHz<extension>": the text between the last "_" and
// "GHz<extension>" as a float; NULL when that is no finite number.
Ref frequency_of(PyObject* name, PyObject* extension) {
    Ref piece = Obj(name).method("rpartition"_s, "_"_s)[integer(2)];
    Ref text = piece.method("partition"_s, add("GHz"_s, extension))[integer(0)];
    return try_except(
        [&] {
            Ref number = to_float(text);
            return std::isfinite(PyFloat_AS_DOUBLE(number.get())) ? number : Ref();
        },
        [](PyObject*) { return Ref(); }, PyExc_ValueError);
}

// __init__(self, sn, freq, rf_layout, support_polar=False, is_web_mode=False, fetchCsvFromFile=True)
Ref init(Obj self, Obj sn, Obj freq, Obj rf_layout, Obj support_polar, Obj is_web_mode, Obj fetchCsvFromFile) {
    self.set_attr("_CalibrationTableManager__logger"_s, global("logging"_s).method("getLogger"_s, "CaliTbl"_s));
    self.set_attr("sn"_s, sn);
    self.set_attr("_CalibrationTableManager__freq"_s, freq);
    self.set_attr("_freq_list"_s, list());
    self.set_attr("_CalibrationTableManager__support_polar"_s, support_polar);
    self.set_attr("_CalibrationTableManager__allOffset"_s, Py_None);
    self.set_attr("_CalibrationTableManager__allXXXDR"_s, Py_None);
    self.set_attr("_CalibrationTableManager__allComDataMap"_s, dict());
    auto [boards, ics, channels] = unpack<3>(rf_layout());
    self.set_attr("_num_board"_s, boards);
    self.set_attr("_num_ic_per_board"_s, ics);
    self.set_attr("_num_channel_per_ic"_s, channels);
    self.set_attr("_cali_table_ver_limit"_s, "2.0.0"_s);
    self.set_attr("_CalibrationTableManager__web_mode"_s, is_web_mode);
    if (support_polar.truth()) {
        Ref frequencies = list();
        for (int tenths = 265; tenths < 300; tenths += 5) append(frequencies, real(tenths / 10.0));
        self.set_attr("_freq_list"_s, frequencies);
        self.set_attr("_CaliTable"_s, global("fennid_cali"_s));
    } else if (self.attr("_CalibrationTableManager__web_mode"_s).truth()) {
        Ref temp = dict({{"sn", Ref::borrow(sn)}, {"frequency", Ref::borrow(freq)}});
        self.set_attr("_CalibrationTableManager__db"_s, global("_BrenkTableDB"_s)("calibration"_s, temp));
    } else {
        self.set_attr("_CaliTable"_s, dict());
        if (fetchCsvFromFile.truth()) {
            self.set_attr("defaultDir"_s, global("Path"_s)(global("_Utils"_s).method("_get_files_dir"_s)));
            self.set_attr("path_cali"_s, ""_s);
            self.method("_searchCaliFile"_s);
        }
    }
    return none();
}

// _searchCaliFile(self, extension=".csv")
Ref searchCaliFile(Obj self, Obj extension) {
    // The built-in table has no files, and its frequency list stays.
    if (self.attr("_CalibrationTableManager__support_polar"_s).truth()) return boolean(false);
    Ref frequencies = list();
    self.set_attr("_freq_list"_s, frequencies);
    Ref sn = to_str(self.attr("sn"_s));
    if (!names_files_in_dir(sn)) return boolean(false);
    Ref glob = global("glob"_s);
    // "_" ends the serial number, so files of a device whose number begins with this one stay out.
    Ref name_pattern = add(add(glob.method("escape"_s, sn), "_*GHz"_s), extension);
    Ref directory = glob.method("escape"_s, to_str(self.attr("defaultDir"_s)));
    Ref pattern = to_str(global("Path"_s)(directory, name_pattern));
    Ref found = boolean(false);
    for (Ref name : iterate(glob.method("glob"_s, pattern))) {
        Ref frequency = frequency_of(name, extension);
        if (frequency.is_null()) {
            warning(logger_of(self), "Cali file %s skipped: its frequency is not a finite number"_s, name);
            continue;
        }
        if (eq(frequency, self.attr("_CalibrationTableManager__freq"_s))) found = name;
        append(frequencies, frequency);
    }
    frequencies.method("sort"_s);
    return found;
}

// parseRawJson(self)
Ref parseRawJson(Obj self) {
    Ref path = self.method("_searchCaliFile"_s, ".json"_s);
    if (path.is(Py_False)) {
        return global("RetType"_s)(global("RetCode"_s).attr("ERROR_BF_CALI_PARSE"_s), "cali file error"_s);
    }
    with(global("open"_s)(path),
         [&](Obj file) { self.set_attr("_CaliTable"_s, global("json"_s).method("load"_s, file)); });
    global("print"_s)(self.attr("_CaliTable"_s));
    return global("RetType"_s)();
}

// checkCaliTableLocation(self)
Ref checkCaliTableLocation(Obj self) {
    if (self.attr("_CalibrationTableManager__web_mode"_s).truth()) return global("RetType"_s)(kw("data"_s, Py_True));
    // With the built-in table the search keeps the table's frequencies, so the answer is True.
    self.method("_searchCaliFile"_s, ".csv"_s);
    return global("RetType"_s)(kw("data"_s, boolean(self.attr("_freq_list"_s).truth())));
}

// getFrequencyList(self, force_refresh=False)
Ref getFrequencyList(Obj self, Obj force_refresh) {
    return cali::returning_db_error(self, [&] {
        if (self.attr("_CalibrationTableManager__support_polar"_s).truth()) {
            // The built-in table's fixed list.
        } else if (self.attr("_CalibrationTableManager__web_mode"_s).truth()) {
            Ref frequencies = self.attr("_CalibrationTableManager__db"_s).method("getTableList"_s, "Freq"_s);
            self.set_attr("_freq_list"_s, frequencies.attr("RetData"_s));
        } else if (force_refresh.truth()) {
            self.method("_searchCaliFile"_s, ".csv"_s);
        }
        return global("RetType"_s)(kw("data"_s, self.attr("_freq_list"_s)));
    });
}

// queryCaliTableVer(self)
Ref queryCaliTableVer(Obj self) {
    return try_except(
        [&] {
            if (cali::from_database(self)) {
                return self.attr("_CalibrationTableManager__db"_s).method("query"_s, "VER"_s);
            }
            return global("RetType"_s)(kw("data"_s, self.attr("_CaliTable"_s)["VER"_s]));
        },
        [&](PyObject* caught) {
            if (isinstance(caught, global("BrenkTableDBError"_s))) return cali::db_error_result(self, caught);
            return global("RetType"_s)(global("RetCode"_s).attr("ERROR_BF_CALI_INCOMPLTE"_s),
                                       "Can not found any calibration table"_s);
        });
}

}  // namespace

Ref make_CalibrationTableManager() {
    ClassStatement statement("CalibrationTableManager");
    statement.def(def<init>("__init__",
                            {"self", "sn", "freq", "rf_layout", "support_polar", "is_web_mode", "fetchCsvFromFile"},
                            {boolean(false), boolean(false), boolean(true)}));
    statement.def(def<searchCaliFile>("_searchCaliFile", {"self", "extension"}, {str(".csv")}));
    cali::def_parser(statement);
    statement.def(def<parseRawJson>("parseRawJson", {"self"}));
    statement.def(def<checkCaliTableLocation>("checkCaliTableLocation", {"self"}));
    statement.def(def<getFrequencyList>("getFrequencyList", {"self", "force_refresh"}, {boolean(false)}));
    statement.def(def<queryCaliTableVer>("queryCaliTableVer", {"self"}));
    cali::def_boards_offset(statement);
    cali::def_ranges(statement);
    cali::def_tc(statement);
    cali::def_com(statement);
    return statement.create();
}

}  // namespace tabulor
