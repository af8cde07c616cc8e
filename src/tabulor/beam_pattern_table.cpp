// Beam-pattern tables: stored beams by RF mode and beam id, their defaults from the gain ranges
// of the operating frequency, and the beam table file of a frequency and kit.
#include "tabulor.hpp"

#include <string>
#include <vector>

using namespace rt;

namespace tabulor {
namespace {

RT_PRIVATE_NAMES_OF("BeamPatternTableManager")

// prefix + str(n) for the numbered keys of channel records ("board_3", "channel_1"): each made
// once and kept, as the record keys are looked up again and again.
template <detail::Literal Prefix>
Obj numbered(long long n) {
    static std::vector<PyObject*> keys;
    while (static_cast<long long>(keys.size()) < n)
        keys.push_back(detail::intern((Prefix.text + std::to_string(keys.size() + 1)).c_str()));
    return keys[n - 1];
}

// A failure result, logged with its message as log(logger, message) before it is returned.
template <class Log>
Ref failure(const Log& log, Obj self, Obj name, Obj message) {
    return logged(log, self.attr("__logger"_p), result(code(name), message));
}

// self.__path, the file of the loaded table; a manager that has chosen none (no table loaded
// yet, or a name refused for it) has none to read or write.
Ref table_path(Obj self) {
    Ref path = self.attr("__path"_p);
    if (!path) raise(PyExc_FileNotFoundError, "no beam table file chosen");
    return path;
}

// The text written to `path` as a whole or not at all: encoded first, written to a file beside
// it, flushed to disk and renamed over the old file.
void write_replacing(Obj path, Obj text) {
    Ref data = text.method("encode"_s, "utf-8"_s);
    Ref temp = path + ".tmp"_s;
    Ref os = "os"_g;
    Ref file = "open"_g(temp, "wb"_s);
    bool replaced = false;
    try_finally(
        [&] {
            with(file, [&](Obj f) {
                f.method("write"_s, data);
                f.method("flush"_s);
                os.method("fsync"_s, f.method("fileno"_s));
            });
            os.method("replace"_s, temp, path);
            replaced = true;
            return none();
        },
        [&] {
            if (!replaced) os.method("unlink"_s, temp);
        });
}

// __init__(self, sn, devtype, num_beam, rf_layout, check_funcs, is_web_mode=False)
Ref init(Obj self, Obj sn, Obj devtype, Obj num_beam, Obj rf_layout, Obj check_funcs, Obj is_web_mode) {
    self.set_attr("__logger"_p, "logging"_g.method("getLogger"_s, "BeamTbl"_s));
    self.set_attr("__web_mode"_p, is_web_mode);
    self.set_attr("__func_beam_checking"_p, Py_None);
    self.set_attr("__func_ic_gain_checking"_p, Py_None);
    if (!check_funcs.is_none()) {
        self.set_attr("__func_beam_checking"_p, check_funcs[0]);
        self.set_attr("__func_ic_gain_checking"_p, check_funcs[1]);
    }
    if (!self.attr("__web_mode"_p)) {
        self.set_attr("__defaultDir"_p, "Path"_g("_Utils"_g.method("_get_files_dir"_s)) / "BeamTable"_s);
        self.set_attr("__path"_p, ""_s);
    }
    self.set_attr("__sn"_p, sn);
    self.set_attr("__devtype"_p, devtype);
    self.set_attr("__num_beam"_p, num_beam);
    self.set_attr("__freq"_p, Py_None);
    self.set_attr("__DR"_p, dict());
    self.set_attr("__COMDR"_p, dict());
    self.set_attr("__ELEDR"_p, dict());
    self.set_attr("__omnira"_p, ""_s);
    auto [boards, ics, channels] = unpack<3>("callable"_g(rf_layout) ? rf_layout() : Ref(rf_layout));
    self.set_attr("__num_board"_p, boards);
    self.set_attr("__num_ic_per_board"_p, ics);
    self.set_attr("__num_channel_per_ic"_p, channels);
    self.set_attr("__totalCH"_p,
                  self.attr("__num_board"_p) * self.attr("__num_ic_per_board"_p) * self.attr("__num_channel_per_ic"_p));
    self.set_attr("_BeamTable"_s, Py_None);
    return none();
}

// _updateFreq(self, freq, DR, comDR, eleDR)
Ref updateFreq(Obj self, Obj freq, Obj DR, Obj comDR, Obj eleDR) {
    self.set_attr("__freq"_p, freq);
    self.set_attr("__DR"_p, DR);
    self.set_attr("__COMDR"_p, comDR);
    self.set_attr("__ELEDR"_p, eleDR);
    return none();
}

// _updateOmnira(self, kitName)
Ref updateOmnira(Obj self, Obj kitName) {
    self.set_attr("__omnira"_p, kitName);
    return none();
}

// __generateDefaultBeamTableFile(self)
Ref generateDefaultBeamTableFile(Obj self) {
    info(self.attr("__logger"_p), "Generate Beam Table: %s"_s, self.attr("__path"_p));
    return try_except(
        [&] {
            self.set_attr("_BeamTable"_s, dict({{"VERSION"_s, "v"_s + "BTField"_g.attr("_version"_s).attr("value"_s)},
                                                {"SN"_s, self.attr("__sn"_p)},
                                                {"DEV_TYPE"_s, self.attr("__devtype"_p)},
                                                {"FREQ"_s, self.attr("__freq"_p)},
                                                {"OMNIRA_NAME"_s, self.attr("__omnira"_p)}}));
            for (Ref member : iterate("RFMode"_g)) self.attr("_BeamTable"_s).set_item(member.attr("name"_s), dict());
            self.method("_saveToBeamTableFile"_s);
            return result(kw<"data">(self.attr("_BeamTable"_s)));
        },
        [&](Obj) { return failure(exception, self, "ERROR_BF_BEAM"_s, "BeamTable generating exception"_s); });
}

// __generateDefaultBeam(self, beam, beam_type, mode)
Ref generateDefaultBeam(Obj self, Obj beam, Obj beam_type, Obj mode) {
    require_exact_type(beam, &PyDict_Type, "beam");
    beam.set_item("beam_description"_s, ""_s);
    beam.set_item("beam_type"_s, beam_type.attr("value"_s));
    if (beam_type.is("BeamType"_g.attr("BEAM"_s))) {
        beam.set_item("beam_config"_s, dict({{"db"_s, self.attr("__DR"_p)[mode.attr("name"_s)][1]},
                                             {"theta"_s, integer(0)},
                                             {"phi"_s, integer(0)}}));
        return none();
    }
    Ref config = dict();
    beam.set_item("channel_config"_s, config);
    Ref v = mode.attr("value"_s);
    long long n = as_long(self.attr("__num_channel_per_ic"_p));
    long long total = as_long(self.attr("__totalCH"_p));
    Ref board;
    for (long long k = 1; k <= total; ++k) {
        long long b = (k - 1) / n + 1, j = (k - 1) % n + 1;
        if (j == 1) board = dict({{"common_db"_s, self.attr("__COMDR"_p)[v][b - 1][1]}});
        board.set_item(numbered<"channel_">(j),
                       dict({{"sw"_s, integer(0)}, {"db"_s, self.attr("__ELEDR"_p)[v][b - 1]}, {"deg"_s, integer(0)}}));
        if (j == n) config.set_item(numbered<"board_">(b), board);
    }
    return none();
}

// _saveToBeamTableFile(self, callback=None, new_table=None)
Ref saveToBeamTableFile(Obj self, Obj callback, Obj new_table) {
    if (!callback.is_none()) {
        if (new_table.is_none()) return callback(kw<"func_name">("_saveToBeamTableFile"_s));
        return callback(kw<"func_name">("_saveToBeamTableFile"_s), kw<"new_table">(new_table));
    }
    return try_except(
        [&] {
            debug(self.attr("__logger"_p), "Saving beam file to %s"_s, self.attr("__path"_p));
            Ref table = new_table.is_none() ? self.attr("_BeamTable"_s) : Ref(new_table);
            if (table.is_none()) raise(PyExc_ValueError, "no beam table to save");
            write_replacing(table_path(self), "json"_g.method("dumps"_s, table, kw<"ensure_ascii">(Py_False),
                                                              kw<"indent">(integer(2))));
            return result();
        },
        [&](Obj) { return failure(exception, self, "ERROR_BF_BEAM_FILE"_s, "BeamFile saving exception"_s); });
}

// getBeamIdStorage(self)
Ref getBeamIdStorage(Obj self) { return result(kw<"data">(self.attr("__num_beam"_p))); }

// getBeamPattern(self, mode, beamId)
Ref getBeamPattern(Obj self, Obj mode_arg, Obj beamId) {
    if (self.attr("_BeamTable"_s).is_none()) return failure(error, self, "ERROR_BF_BEAM"_s, "BeamTable is not ready"_s);
    Ref mode = is_int(mode_arg) ? "RFMode"_g(mode_arg) : Ref(mode_arg);
    Ref beams = self.attr("_BeamTable"_s)[mode.attr("name"_s)];
    if (!(1 <= beamId && beamId <= self.attr("__num_beam"_p)))
        return failure(error, self, "ERROR_BF_BEAM"_s, format("Invaid beam id: %d"_s, beamId));
    Ref beam = beams.method("get"_s, format("%d"_s, beamId));
    if (beam.is_none()) {
        beam = dict();
        self.method("__generateDefaultBeam"_p, beam, "BeamType"_g.attr("CHANNEL"_s), mode);
    }
    return result(kw<"data">(beam));
}

}  // namespace

Ref make_BeamPatternTableManager() {
    return ClassStatement("BeamPatternTableManager")
        .def({
            def<init>("__init__", {"self", "sn", "devtype", "num_beam", "rf_layout", "check_funcs", "is_web_mode"},
                      {boolean(false)}),
            def<updateFreq>("_updateFreq", {"self", "freq", "DR", "comDR", "eleDR"}),
            def<updateOmnira>("_updateOmnira", {"self", "kitName"}),
            def<generateDefaultBeamTableFile>("__generateDefaultBeamTableFile", {"self"}),
            def<generateDefaultBeam>("__generateDefaultBeam", {"self", "beam", "beam_type", "mode"}),
            def<saveToBeamTableFile>("_saveToBeamTableFile", {"self", "callback", "new_table"}, {none(), none()}),
            def<getBeamIdStorage>("getBeamIdStorage", {"self"}),
            def<getBeamPattern>("getBeamPattern", {"self", "mode", "beamId"}, {}, {{"mode", "Union[RFMode, int]"}}),
        })
        .create();
}

}  // namespace tabulor
