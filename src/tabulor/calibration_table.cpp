// The calibration table of one device and frequency: its source (built-in table, table database
// or files directory), the search of the files directory and the version of the table.
#include "calibration.hpp"
#include "table_files.hpp"

#include <cmath>

namespace tabulor::cali {
namespace {

// The frequency of a file "<sn>_<freq>GHz<extension>": the text between the last "_" and
// "GHz<extension>" as a float; a null Ref when that is no finite number.
Ref frequency_of(Obj name, Obj extension) {
    Ref piece = name.method("rpartition"_s, "_"_s)[2];
    Ref text = piece.method("partition"_s, "GHz"_s + extension)[0];
    return try_except(
        [&] {
            Ref number = to_float(text);
            return std::isfinite(as_double(number)) ? number : Ref();
        },
        [](Obj) { return Ref(); }, ValueError);
}

// __init__(self, sn, freq, rf_layout, support_polar=False, is_web_mode=False, fetchCsvFromFile=True)
Ref init(Obj self, Obj sn, Obj freq, Obj rf_layout, Obj support_polar, Obj is_web_mode, Obj fetchCsvFromFile) {
    self.set_attr("__logger"_p, "logging"_g.method("getLogger"_s, "CaliTbl"_s));
    self.set_attr("sn"_s, sn);
    self.set_attr("__freq"_p, freq);
    self.set_attr("_freq_list"_s, list());
    self.set_attr("__support_polar"_p, support_polar);
    self.set_attr("__allOffset"_p, none());
    self.set_attr("__allXXXDR"_p, none());
    self.set_attr("__allComDataMap"_p, dict());
    auto [boards, ics, channels] = unpack<3>(rf_layout());
    self.set_attr("_num_board"_s, boards);
    self.set_attr("_num_ic_per_board"_s, ics);
    self.set_attr("_num_channel_per_ic"_s, channels);
    self.set_attr("_cali_table_ver_limit"_s, "2.0.0"_s);
    self.set_attr("__web_mode"_p, is_web_mode);
    if (support_polar) {
        Ref frequencies = list();
        for (int tenths = 265; tenths < 300; tenths += 5) append(frequencies, real(tenths / 10.0));
        self.set_attr("_freq_list"_s, frequencies);
        self.set_attr("_CaliTable"_s, "fennid_cali"_g);
    } else if (self.attr("__web_mode"_p)) {
        self.set_attr("__db"_p, "_BrenkTableDB"_g("calibration"_s, dict({{"sn"_s, sn}, {"frequency"_s, freq}})));
    } else {
        self.set_attr("_CaliTable"_s, dict());
        if (fetchCsvFromFile) {
            self.set_attr("defaultDir"_s, "Path"_g("_Utils"_g.method("_get_files_dir"_s)));
            self.set_attr("path_cali"_s, ""_s);
            self.method("_searchCaliFile"_s);
        }
    }
    return none();
}

// _searchCaliFile(self, extension=".csv")
Ref searchCaliFile(Obj self, Obj extension) {
    // The built-in table has no files, and its frequency list stays.
    if (self.attr("__support_polar"_p)) return boolean(false);
    Ref frequencies = list();
    self.set_attr("_freq_list"_s, frequencies);
    // A serial number that cannot be part of a file name finds no file.
    Ref sn = file_name_part(to_str(self.attr("sn"_s)));
    if (sn.is_null()) return boolean(false);
    Ref glob = "glob"_g;
    // "_" ends the serial number, so files of a device whose number begins with this one stay out,
    // unless that number goes on after a "_" of its own.
    Ref name_pattern = glob.method("escape"_s, sn) + "_*GHz"_s + extension;
    Ref directory = glob.method("escape"_s, to_str(self.attr("defaultDir"_s)));
    Ref pattern = to_str("Path"_g(directory, name_pattern));
    Ref found = boolean(false);
    for (Ref name : iterate(glob.method("glob"_s, pattern))) {
        Ref frequency = frequency_of(name, extension);
        if (frequency.is_null()) {
            warning(self.attr("__logger"_p), "Cali file %s skipped: its frequency is not a finite number"_s, name);
            continue;
        }
        if (frequency == self.attr("__freq"_p)) found = name;
        append(frequencies, frequency);
    }
    frequencies.method("sort"_s);
    return found;
}

// parseRawJson(self)
Ref parseRawJson(Obj self) {
    Ref path = self.method("_searchCaliFile"_s, ".json"_s);
    if (path.is(boolean(false))) return result(code("ERROR_BF_CALI_PARSE"_s), "cali file error"_s);
    with("open"_g(path), [&](Obj file) { self.set_attr("_CaliTable"_s, "json"_g.method("load"_s, file)); });
    "print"_g(self.attr("_CaliTable"_s));
    return result();
}

// checkCaliTableLocation(self)
Ref checkCaliTableLocation(Obj self) {
    if (self.attr("__web_mode"_p)) return result(kw<"data">(boolean(true)));
    // With the built-in table the search keeps the table's frequencies, so the answer is True.
    self.method("_searchCaliFile"_s, ".csv"_s);
    return result(kw<"data">(boolean(bool(self.attr("_freq_list"_s)))));
}

// getFrequencyList(self, force_refresh=False)
Ref getFrequencyList(Obj self, Obj force_refresh) {
    return returning_db_error(self, [&] {
        if (self.attr("__support_polar"_p)) {
            // The built-in table's fixed list.
        } else if (self.attr("__web_mode"_p)) {
            self.set_attr("_freq_list"_s, self.attr("__db"_p).method("getTableList"_s, "Freq"_s).attr("RetData"_s));
        } else if (force_refresh) {
            self.method("_searchCaliFile"_s, ".csv"_s);
        }
        return result(kw<"data">(self.attr("_freq_list"_s)));
    });
}

// queryCaliTableVer(self)
Ref queryCaliTableVer(Obj self) {
    return try_except(
        [&] {
            if (from_database(self)) return self.attr("__db"_p).method("query"_s, "VER"_s);
            return result(kw<"data">(self.attr("_CaliTable"_s)["VER"_s]));
        },
        [&](Obj caught) {
            if (isinstance(caught, "BrenkTableDBError"_g)) return db_error_result(self, caught);
            return result(code("ERROR_BF_CALI_INCOMPLTE"_s), "Can not found any calibration table"_s);
        });
}

}  // namespace
}  // namespace tabulor::cali

namespace tabulor {

rt::Ref make_CalibrationTableManager() {
    using namespace cali;
    return ClassStatement("CalibrationTableManager")
        .def({
            def<init>("__init__", {"self", "sn", "freq", "rf_layout", "support_polar", "is_web_mode", "fetchCsvFromFile"},
                      {boolean(false), boolean(false), boolean(true)}),
            def<searchCaliFile>("_searchCaliFile", {"self", "extension"}, {str(".csv")}),
            def<updateDict>("__updateDict", {"self", "srcDict", "key", "value"}),
            def<basicCheck>("__basicCheck", {"self", "table"}),
            def<parse>("parse", {"self", "freq", "fileObject", "exportToJson"}, {none(), boolean(false)}),
            def<parseRawJson>("parseRawJson", {"self"}),
            def<checkCaliTableLocation>("checkCaliTableLocation", {"self"}),
            def<getFrequencyList>("getFrequencyList", {"self", "force_refresh"}, {boolean(false)}),
            def<queryCaliTableVer>("queryCaliTableVer", {"self"}),
            def<getBoardsOffset>("_getBoardsOffset", {"self", "boards", "rf_mode_str", "chip"},
                                 {"RFMode"_g.attr("TX"_s).attr("name"_s), integer(1)}),
            def<getDR>("getDR", {"self", "rf_mode"}, {none()}, {{"rf_mode", "Union[RFMode, CellRFMode, int]"}}),
            def<getXXXDR>("__getXXXDR", {"self", "key"}),
            def<getCOMDR>("getCOMDR", {"self"}),
            def<getELEDR>("getELEDR", {"self"}),
            def<getBoardCOMDR>("_getBoardCOMDR", {"self", "mode", "board_idx"}, {}, {{"mode", "Union[RFMode, int]"}}),
            def<getBoardELEDR>("_getBoardELEDR", {"self", "mode", "board_idx"}, {}, {{"mode", "Union[RFMode, int]"}}),
            def<getTC>("_getTC", {"self"}),
            def<appendComDictToList>("__appendComDictToList", {"self", "comDict", "min", "max"}),
            def<searchComStepDR>("_searchComStepDR", {"self", "board", "rf_mode_str", "min", "max", "polar"}, {none()}),
            def<getComData>("_getComData", {"self", "rf_mode_str", "board", "chip", "channel", "gain", "phase", "com_list"},
                            {}, {{"channel", "list"}, {"gain", "list"}, {"phase", "list"}, {"com_list", "list"}}),
        })
        .create();
}

}  // namespace tabulor
