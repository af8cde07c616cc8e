// Beam-pattern tables: stored beams by RF mode and beam id, their defaults from the gain ranges
// of the operating frequency, and the beam table file of a frequency and kit.
#include "table_files.hpp"
#include "tabulor.hpp"

#include <utility>
#include <vector>

using namespace rt;

namespace tabulor {
namespace {

RT_PRIVATE_NAMES_OF("BeamPatternTableManager")

// Channel k of a record (counted from 1) as board entry b and its channel j, n channels to an
// entry: b = (k - 1) // n + 1, j = (k - 1) % n + 1, floored as the interpreter's.
struct Seat {
    // Both board and channel count from 1.
    long long board, channel;
};
Seat seat_of(long long k, long long n) {
    // Raised before dividing, with the interpreter's own message, since C++ division by zero is
    // undefined.
    if (n == 0) raise(ZeroDivisionError, "integer division or modulo by zero");
    long long q = (k - 1) / n, r = (k - 1) % n;
    // Python's // and % floor toward minus infinity while C++ truncates toward zero, so a nonzero
    // remainder whose sign differs from n moves the quotient down one and the remainder up by n.
    // With n = 4, k = 5 gives q = 1, r = 0 and seat {2, 1}, while k = 4 gives {1, 4}. With n = -4
    // and k = 2, truncation gives q = 0, r = 1, corrected to q = -1, r = -3 and seat {0, -2}, as
    // Python's 1 // -4 and 1 % -4.
    if (r != 0 && (r < 0) != (n < 0)) {
        --q;
        r += n;
    }
    return {q + 1, r + 1};
}

// self.__path, the file of the loaded table; a manager that has chosen none (no table loaded
// yet, or a name refused for it) has none to read or write.
Ref table_path(Obj self) {
    // __init__ sets the path to "" outside web mode, and file_path returns "" for a refused name.
    // Both count as no file chosen here and raise FileNotFoundError, which the callers' try_except
    // turns into their failure result.
    Ref path = self.attr("__path"_p);
    if (!path) raise(FileNotFoundError, "no beam table file chosen");
    return path;
}

// The path of the table file of the manager's serial number, frequency and kit, as text; "" for
// a serial number, frequency text or kit name refused for a file name (logged).
Ref file_path(Obj self) {
    Ref freq = self.attr("__freq"_p);
    // A whole frequency loses its fraction, so 28.0 becomes "28" while 28.5 stays "28.5".
    Ref freq_text = freq % 1.0 == 0 ? to_str(to_int(freq)) : to_str(freq);
    Ref omnira = self.attr("__omnira"_p);
    // An empty kit name leaves the kit part out of the file name entirely.
    bool no_kit = len(omnira) == 0;
    // A kit name that is not text cannot be joined to "_": TypeError, as joining the name raises it.
    if (!no_kit) static_cast<void>("_"_s + omnira);
    Ref sn = to_str(self.attr("__sn"_p));
    // The kit slot holds "" when there is no kit, so all three parts go through the same check.
    Ref parts[] = {sn, freq_text, no_kit ? Ref(""_s) : Ref(omnira)};
    for (Ref& part : parts) {
        // Each part is replaced by the form file_name_part returns; a null result stops at the
        // first refused part.
        Ref checked = file_name_part(part);
        if (checked.is_null()) {
            error(self.attr("__logger"_p), "Refused name for a beam table file: %r"_s, part);
            // The empty path makes the next table_path call raise, so loading or saving then fails
            // through its own exception handler.
            return ""_s;
        }
        part = checked;
    }
    Ref kit = no_kit ? Ref(""_s) : "_"_s + parts[2];
    // With serial A1, frequency 28.0 and no kit, this gives Beam_Configuration_A1_28GHz.json; kit
    // K adds "_K" before ".json".
    Ref name = "Beam_Configuration_"_s + parts[0] + "_"_s + parts[1] + "GHz"_s + kit + ".json"_s;
    // The name is joined under __defaultDir, which only a manager outside web mode has; load calls
    // this only outside web mode.
    return to_str(self.attr("__defaultDir"_p) / name);
}

// value == BeamType.BEAM.value: the "beam_type" of a BEAM record.
bool is_beam_value(Obj value) { return value == "BeamType"_g.attr("BEAM"_s).attr("value"_s); }

// The caller's beam check of gain and angles: self.__func_beam_checking(mode, db, theta, phi, None),
// the values looked up in this order.
Ref beam_check(Obj self, Obj mode, Obj config) {
    Ref check = self.attr("__func_beam_checking"_p);
    Ref db = config["db"_s];
    Ref theta = config["theta"_s];
    // setBeamPattern unpacks the check's RetData as the accepted (gain, theta, phi).
    return check(mode, db, theta, config["phi"_s], none());
}

// {} filled as the default record of the kind and mode.
Ref default_record(Obj self, Obj beam_type, Obj mode) {
    Ref beam = dict();
    // The record goes through the instance's method lookup, so whichever __generateDefaultBeam the
    // instance resolves to fills it in place.
    self.method("__generateDefaultBeam"_p, beam, beam_type, mode);
    return beam;
}

// The channel list of an older CHANNEL record re-nested by board into beam["channel_config"];
// a failure result for a list that does not hold each channel of the layout, a null Ref otherwise.
Ref convert_channels(Obj self, Obj name, Obj v, Obj record, Obj beam) {
    Ref channels = record["channel_config"_s];
    Ref config = dict();
    // The empty board map goes into beam before it is filled; boards added below reach beam
    // through that same dict.
    beam.set_item("channel_config"_s, config);
    Ref total = self.attr("__totalCH"_p);
    // count is every channel of the layout, and n is the channels per board entry that seat_of
    // uses.
    long long count = as_long(total), n = as_long(self.attr("__num_channel_per_ic"_p));
    Py_ssize_t found = len(channels);
    // The length must equal the layout's channel count. When the lengths match, a number listed
    // twice leaves another one missing, which the search below catches.
    if (found != count) {
        Ref message = format("%s BeamID:%d: count of channel_config(%d) not match with channel count(%d)"_s, name,
                             record["beamId"_s], integer(found), total);
        return logged(error, self.attr("__logger"_p), result(code("ERROR_BF_BEAM_FILE"_s), message));
    }
    Ref board;
    for (long long k = 1; k <= count; ++k) {
        auto [b, j] = seat_of(k, n);
        Ref number = integer(k);
        Ref entry;
        // Linear search for the record whose "channel" equals k; when a number repeats, the first
        // match wins.
        for (Ref candidate : iterate(channels)) {
            if (candidate["channel"_s] == number) {
                entry = candidate;
                break;
            }
        }
        if (entry.is_null()) {
            Ref message = format("Can not find channel seq: %d"_s, number);
            return logged(error, self.attr("__logger"_p), result(code("ERROR_BF_BEAM_FILE"_s), message));
        }
        // A new board map starts at each board's first channel; common_db stays None for converted
        // records.
        if (j == 1) board = dict({{"common_db"_s, none()}});
        // The board's maximum common-arm gain and element limit cap the channel's gain.
        Ref com_max = self.attr("__COMDR"_p)[v][b - 1][1];
        // __COMDR and __ELEDR are indexed first by the mode's value, then by the zero-based board
        // index b - 1.
        Ref limit = com_max + self.attr("__ELEDR"_p)[v][b - 1];
        Ref db = entry["db"_s];
        // Example: a common-arm maximum of 10 and an element limit of 5 give a limit of 15, so a
        // stored db of 18 is saved as 15 while 12 stays 12; when the two are equal, db is kept.
        board.set_item(numbered<"channel_">(j),
                       dict({{"sw"_s, entry["sw"_s]}, {"db"_s, limit < db ? limit : db}, {"deg"_s, entry["deg"_s]}}));
        // A board is stored only once its last channel, j == n, is filled.
        if (j == n) config.set_item(numbered<"board_">(b), board);
    }
    // Null means the conversion filled beam completely.
    return Ref();
}

// An older file's document in the current layout; a failure result for a channel list that
// does not fit the layout, a null Ref otherwise.
Ref convert(Obj self, Obj table, Obj version) {
    Ref logger = self.attr("__logger"_p);
    // Versions compare as text, so "v1.0.9" counts as older than "v1.1.0".
    if (version < "v1.1.0"_s) {
        // Files before v1.1.0 kept gain and angles in the record itself.
        for (Ref mode : iterate("RFMode"_g)) {
            for (Ref record : iterate(table[mode.attr("name"_s) + "_beam_list"_s])) {
                // With no kit name, records get no beam_type here and only lose the old fields, so
                // the loop below skips them.
                if (self.attr("__omnira"_p) != ""_s) {
                    record.set_item("beam_type"_s, "BeamType"_g.attr("BEAM"_s).attr("value"_s));
                    record.set_item("beam_config"_s, dict({{"db"_s, record["db"_s]},
                                                           {"theta"_s, record["theta"_s]},
                                                           {"phi"_s, record["phi"_s]}}));
                }
                // Removed for every record, kit or not; the values survive only in the new
                // beam_config.
                for (Obj key : {"db"_s, "theta"_s, "phi"_s, "channel_switch"_s}) record.del_item(key);
            }
        }
    }
    // The old lowercase key gives way to the current header fields, which are read from the
    // manager's own state.
    table.del_item("version"_s);
    table.set_item("VERSION"_s, "v"_s + "BTField"_g.attr("_version"_s).attr("value"_s));
    table.set_item("DEV_TYPE"_s, self.attr("__devtype"_p));
    table.set_item("FREQ"_s, self.attr("__freq"_p));
    table.set_item("OMNIRA_NAME"_s, self.attr("__omnira"_p));
    for (Ref mode : iterate("RFMode"_g)) {
        Ref name = mode.attr("name"_s);
        Ref v = mode.attr("value"_s);
        // Each mode's list is popped and replaced at the end by a map under the mode's name.
        Ref records = table.method("pop"_s, name + "_beam_list"_s);
        // These defaults are built only for the debug lines below; converted records are not
        // filled from them.
        Ref default_beam = default_record(self, "BeamType"_g.attr("BEAM"_s), mode);
        Ref default_channel = default_record(self, "BeamType"_g.attr("CHANNEL"_s), mode);
        debug(logger, "[%s] Default beam config: %s"_s, name, default_beam);
        debug(logger, "[%s] Default channel config: %s"_s, name, default_channel);
        Ref beams = dict();
        for (Ref record : iterate(records)) {
            // Ids become text keys, the form getBeamPattern looks up with "%d".
            Ref beam_id = to_str(record["beamId"_s]);
            Ref beam_type = record.method("get"_s, "beam_type"_s);
            // A record without a beam_type is dropped from the converted table.
            if (beam_type.is_none()) continue;
            Ref beam = dict({{"beam_description"_s, ""_s}, {"beam_type"_s, beam_type}});
            if (is_beam_value(beam_type)) {
                beam.set_item("beam_config"_s, record["beam_config"_s]);
            } else {
                Ref refusal = convert_channels(self, name, v, record, beam);
                // Returning midway leaves the document half converted, but load stores it in
                // _BeamTable only after conversion succeeds.
                if (!refusal.is_null()) return refusal;
            }
            debug(logger, "Transfer config: [%s][%s] %s"_s, name, beam_id, record);
            beams.set_item(beam_id, beam);
        }
        table.set_item(name, beams);
    }
    return Ref();
}

// __init__(self, sn, devtype, num_beam, rf_layout, check_funcs, is_web_mode=False)
Ref init(Obj self, Obj sn, Obj devtype, Obj num_beam, Obj rf_layout, Obj check_funcs, Obj is_web_mode) {
    self.set_attr("__logger"_p, "logging"_g.method("getLogger"_s, "BeamTbl"_s));
    self.set_attr("__web_mode"_p, is_web_mode);
    self.set_attr("__func_beam_checking"_p, none());
    self.set_attr("__func_ic_gain_checking"_p, none());
    // check_funcs is a pair: the beam check first, the IC gain check second. With None, both
    // checks stay None.
    if (!check_funcs.is_none()) {
        self.set_attr("__func_beam_checking"_p, check_funcs[0]);
        self.set_attr("__func_ic_gain_checking"_p, check_funcs[1]);
    }
    // Only a manager outside web mode gets a default directory and an empty path; _load fills in
    // the path later.
    if (!self.attr("__web_mode"_p)) {
        self.set_attr("__defaultDir"_p, "Path"_g("_Utils"_g.method("_get_files_dir"_s)) / "BeamTable"_s);
        self.set_attr("__path"_p, ""_s);
    }
    self.set_attr("__sn"_p, sn);
    self.set_attr("__devtype"_p, devtype);
    self.set_attr("__num_beam"_p, num_beam);
    // freq and the gain-range maps stay empty until _updateFreq or _load supplies them.
    self.set_attr("__freq"_p, none());
    self.set_attr("__DR"_p, dict());
    self.set_attr("__COMDR"_p, dict());
    self.set_attr("__ELEDR"_p, dict());
    self.set_attr("__omnira"_p, ""_s);
    // rf_layout may be the (boards, ICs per board, channels per IC) triple or a callable returning
    // it; anything without exactly three items fails to unpack.
    auto [boards, ics, channels] = unpack<3>("callable"_g(rf_layout) ? rf_layout() : Ref(rf_layout));
    self.set_attr("__num_board"_p, boards);
    self.set_attr("__num_ic_per_board"_p, ics);
    self.set_attr("__num_channel_per_ic"_p, channels);
    // Example: 2 boards with 1 IC each and 4 channels per IC give 8 channels.
    self.set_attr("__totalCH"_p,
                  self.attr("__num_board"_p) * self.attr("__num_ic_per_board"_p) * self.attr("__num_channel_per_ic"_p));
    // None marks a manager with no table loaded; getBeamPattern and _getBatchBeamPattern report it
    // as not ready.
    self.set_attr("_BeamTable"_s, none());
    return none();
}

// _updateFreq(self, freq, DR, comDR, eleDR)
Ref updateFreq(Obj self, Obj freq, Obj DR, Obj comDR, Obj eleDR) {
    // DR is indexed by mode name, while __COMDR and __ELEDR are indexed by mode value and then
    // zero-based board index, as generateDefaultBeam reads them.
    self.set_attr("__freq"_p, freq);
    self.set_attr("__DR"_p, DR);
    self.set_attr("__COMDR"_p, comDR);
    self.set_attr("__ELEDR"_p, eleDR);
    return none();
}

// _updateOmnira(self, kitName)
Ref updateOmnira(Obj self, Obj kitName) {
    // Only the state changes; the file path is recomputed at the next _load.
    self.set_attr("__omnira"_p, kitName);
    return none();
}

// _load(self, freq, omnira="", callback=None)
Ref load(Obj self, Obj freq, Obj omnira, Obj callback) {
    Ref logger = self.attr("__logger"_p);
    // The 1.1f spec shows a frequency of 28 as 28.0.
    info(logger, "Loading Beam Table by: %sGHz, OMNIRA_NAME: '%s'"_s,
         format_spec(freq, "1.1f"_s), omnira);
    // The old table is dropped first, so a load that fails before storing a document leaves none;
    // getBatchBeamPattern puts it back for its own reloads.
    self.set_attr("_BeamTable"_s, none());
    self.set_attr("__freq"_p, freq);
    self.set_attr("__omnira"_p, omnira);
    // The path follows the new frequency and kit name.
    if (!self.attr("__web_mode"_p)) self.set_attr("__path"_p, file_path(self));
    // With a callback, no file is read. The manager's state goes to the callback as keywords, with
    // check_funcs as None, and the callback's result is returned as is.
    if (!callback.is_none()) {
        Ref devtype = self.attr("__devtype"_p);
        Ref num_beam = self.attr("__num_beam"_p);
        Ref num_board = self.attr("__num_board"_p);
        Ref num_ic = self.attr("__num_ic_per_board"_p);
        Ref rf_layout = tuple(num_board, num_ic, self.attr("__num_channel_per_ic"_p));
        return callback(kw<"func_name">("_load"_s), kw<"freq">(freq), kw<"omnira">(omnira), kw<"devtype">(devtype),
                        kw<"num_beam">(num_beam), kw<"rf_layout">(rf_layout), kw<"check_funcs">(none()));
    }
    return try_except(
        [&]() -> Ref {
            // Raises for an empty path, which the except branch turns into ERROR_BF_BEAM.
            Ref path = table_path(self);
            if (!"os"_g.attr("path"_s).method("exists"_s, path)) {
                Ref directory = self.attr("__defaultDir"_p);
                // When the file is missing, the directory is created with its parents if needed,
                // then a table with empty mode maps is written and returned.
                if (!directory.method("is_dir"_s))
                    directory.method("mkdir"_s, kw<"parents">(boolean(true)), kw<"exist_ok">(boolean(true)));
                return self.method("__generateDefaultBeamTableFile"_p);
            }
            // The writer writes UTF-8, whatever the locale.
            Ref table = with("open"_g(path, kw<"encoding">("utf-8"_s)),
                             [&](Obj file) { return "json"_g.method("load"_s, file); });
            // A context manager that swallows the reader's error leaves no document.
            if (table.is_null())
                raise(UnboundLocalError, "cannot access local variable 'table' where it is not associated with a value");
            // A VERSION key marks the current layout. Without it, the older lowercase "version" is
            // read and the document is converted in place.
            Ref version = table.method("get"_s, "VERSION"_s);
            if (!version.is_none()) {
                info(logger, "Beam Table version: %s"_s, version);
            } else {
                version = table.method("get"_s, "version"_s);
                info(logger, "Beam Table version: %s"_s, version);
                Ref refusal = convert(self, table, version);
                if (!refusal.is_null()) return refusal;
            }
            self.set_attr("_BeamTable"_s, table);
            info(logger, "Loaded Beam Table from: %s"_s, self.attr("__path"_p));
            Ref current = "BTField"_g.attr("_version"_s).attr("value"_s);
            // The current value has no "v", so it is prefixed before comparing with the file's
            // version.
            if (version != "v"_s + current) info(logger, "Upgrade Beam Table version to %s"_s, current);
            // Each load from a file that reaches this point writes the table back, so a converted
            // or upgraded document is stored in the current layout.
            Ref saved = self.method("_saveToBeamTableFile"_s, none());
            // The table is returned as data only if saving succeeded; otherwise the save's failure
            // is returned, and _BeamTable still keeps the table.
            if (ok(saved)) return result(kw<"data">(self.attr("_BeamTable"_s)));
            return saved;
        },
        [&](Obj) {
            // Any exception in reading, converting or creating becomes ERROR_BF_BEAM.
            return logged(exception, self.attr("__logger"_p),
                          result(code("ERROR_BF_BEAM"_s), "BeamTable loading exception"_s));
        });
}

// __generateDefaultBeamTableFile(self)
Ref generateDefaultBeamTableFile(Obj self) {
    Ref logger = self.attr("__logger"_p);
    info(logger, "Generate Beam Table: %s"_s, self.attr("__path"_p));
    return try_except(
        [&] {
            // A new table holds the header fields and one empty beam map per RF mode, keyed by
            // mode name.
            self.set_attr("_BeamTable"_s, dict({{"VERSION"_s, "v"_s + "BTField"_g.attr("_version"_s).attr("value"_s)},
                                                {"SN"_s, self.attr("__sn"_p)},
                                                {"DEV_TYPE"_s, self.attr("__devtype"_p)},
                                                {"FREQ"_s, self.attr("__freq"_p)},
                                                {"OMNIRA_NAME"_s, self.attr("__omnira"_p)}}));
            for (Ref member : iterate("RFMode"_g)) self.attr("_BeamTable"_s).set_item(member.attr("name"_s), dict());
            self.method("_saveToBeamTableFile"_s);
            return result(kw<"data">(self.attr("_BeamTable"_s)));
        },
        [&](Obj) {
            return logged(exception, self.attr("__logger"_p),
                          result(code("ERROR_BF_BEAM"_s), "BeamTable generating exception"_s));
        });
}

// __generateDefaultBeam(self, beam, beam_type, mode)
Ref generateDefaultBeam(Obj self, Obj beam, Obj beam_type, Obj mode) {
    // Exactly a dict, since the record is filled in place and the caller keeps the object.
    require_exact_type(beam, types::dict, "beam");
    beam.set_item("beam_description"_s, ""_s);
    beam.set_item("beam_type"_s, beam_type.attr("value"_s));
    // This is an identity test against the member, so beam_type must be a BeamType member here,
    // not its value.
    if (beam_type.is("BeamType"_g.attr("BEAM"_s))) {
        // A beam record takes the second item of the mode's DR range as its gain and points at
        // theta 0, phi 0.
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
    // Example with 8 channels and n = 4: board_1 and board_2 each get channel_1 to channel_4 with
    // sw 0, deg 0 and the board's element gain. Each board's common_db is the second item of its
    // __COMDR pair.
    for (long long k = 1; k <= total; ++k) {
        auto [b, j] = seat_of(k, n);
        if (j == 1) board = dict({{"common_db"_s, self.attr("__COMDR"_p)[v][b - 1][1]}});
        board.set_item(numbered<"channel_">(j),
                       dict({{"sw"_s, integer(0)}, {"db"_s, self.attr("__ELEDR"_p)[v][b - 1]}, {"deg"_s, integer(0)}}));
        // A board is stored when its last channel is filled.
        if (j == n) config.set_item(numbered<"board_">(b), board);
    }
    return none();
}

// _saveToBeamTableFile(self, callback=None, new_table=None)
Ref saveToBeamTableFile(Obj self, Obj callback, Obj new_table) {
    if (!callback.is_none()) {
        // new_table is forwarded only when given, so the callback sees that keyword only then.
        if (new_table.is_none()) return callback(kw<"func_name">("_saveToBeamTableFile"_s));
        return callback(kw<"func_name">("_saveToBeamTableFile"_s), kw<"new_table">(new_table));
    }
    return try_except(
        [&] {
            Ref logger = self.attr("__logger"_p);
            debug(logger, "Saving beam file to %s"_s, self.attr("__path"_p));
            // An explicit table is saved in place of _BeamTable without replacing it.
            Ref table = new_table.is_none() ? self.attr("_BeamTable"_s) : Ref(new_table);
            // Raised inside the try, so it becomes ERROR_BF_BEAM_FILE.
            if (table.is_none()) raise(ValueError, "no beam table to save");
            // Encoded whole before any file is touched.
            Ref json = "json"_g;
            // json_as_it_came and indented_json decide whether the fast encoder runs. A null text
            // falls back to json.dumps with the same indent, keeping non-ASCII as is.
            Ref text = json_as_it_came(json) ? indented_json(table, 2) : Ref();
            if (text.is_null())
                text = json.method("dumps"_s, table, kw<"ensure_ascii">(boolean(false)), kw<"indent">(integer(2)));
            // The text is encoded as UTF-8, the encoding load reads with.
            Ref data = text.method("encode"_s, "utf-8"_s);
            // Mode "xb" creates a new file and raises FileExistsError rather than opening an
            // existing one.
            replace_file(logger, table_path(self), data,
                         [](Obj file, Obj opener) { return "open"_g(file, "xb"_s, kw<"opener">(opener)); });
            return result();
        },
        [&](Obj) {
            return logged(exception, self.attr("__logger"_p),
                          result(code("ERROR_BF_BEAM_FILE"_s), "BeamFile saving exception"_s));
        });
}

// getBeamIdStorage(self)
Ref getBeamIdStorage(Obj self) { return result(kw<"data">(self.attr("__num_beam"_p))); }

// getBeamPattern(self, mode, beamId)
Ref getBeamPattern(Obj self, Obj given_mode, Obj beamId) {
    // A manager with no table answers with a failure result, not an exception.
    if (self.attr("_BeamTable"_s).is_none())
        return logged(error, self.attr("__logger"_p), result(code("ERROR_BF_BEAM"_s), "BeamTable is not ready"_s));
    // An int or an RFMode member both give the member.
    Ref mode = int_as_member<"RFMode">(given_mode);
    Ref beams = self.attr("_BeamTable"_s)[mode.attr("name"_s)];
    // Ids run from 1 to __num_beam inclusive: with 64, both 0 and 65 are refused.
    if (!(1 <= beamId && beamId <= self.attr("__num_beam"_p))) {
        Ref message = format("Invaid beam id: %d"_s, beamId);
        return logged(error, self.attr("__logger"_p), result(code("ERROR_BF_BEAM"_s), message));
    }
    // Stored beams are keyed by the id's decimal text, so 7 looks up "7".
    Ref beam = beams.method("get"_s, format("%d"_s, beamId));
    // An unset id reads as a fresh default CHANNEL record, built on each call and not stored.
    if (beam.is_none()) beam = default_record(self, "BeamType"_g.attr("CHANNEL"_s), mode);
    return result(kw<"data">(beam));
}

// setBeamPattern(self, mode, beamId, beamType, config=None, description=None, save=True)
Ref setBeamPattern(Obj self, Obj given_mode, Obj beamId, Obj given_beamType, Obj config, Obj description, Obj save) {
    // These checks run before the try_except below, so what they raise reaches the caller instead
    // of becoming SetBeamPattern's failure result.
    if (!config.is_none()) require_exact_type(config, types::dict, "config");
    if (!description.is_none()) require_exact_type(description, types::str, "description");
    Ref logger = self.attr("__logger"_p);
    return try_except(
        [&]() -> Ref {
            Ref mode = int_as_member<"RFMode">(given_mode);
            // Going through getBeamPattern checks the table and the id, and yields a default
            // record for an unset id.
            Ref found = self.method("getBeamPattern"_s, mode, beamId);
            if (!ok(found)) return found;
            Ref stored = found.attr("RetData"_s);
            Ref beamType = int_as_member<"BeamType">(given_beamType);
            Ref type_value = beamType.attr("value"_s);
            bool is_beam = beamType.is("BeamType"_g.attr("BEAM"_s));
            // The working record is a copy of the stored levels it changes until it is stored, so a
            // refused update leaves the table as it was; a null record removes the beam.
            Ref beam;
            // Changing a channel record to BEAM starts from the default beam record.
            if (is_beam && !stored.method("get"_s, "channel_config"_s).is_none()) {
                beam = default_record(self, beamType, mode);
            } else if (!is_beam && !stored.method("get"_s, "beam_config"_s).is_none()) {
                if (config.is_none())
                    debug(logger, "Skip check beam:%d due to original type is beam_config"_s, beamId);
                else
                    beam = default_record(self, beamType, mode);
            } else {
                // For the same type, this is a shallow copy, and its nested maps are copied again
                // below before they change.
                beam = types::dict(stored);
            }
            if (!beam.is_null()) {
                if (!description.is_none()) beam.set_item("beam_description"_s, description);
                beam.set_item("beam_type"_s, type_value);
                if (is_beam) {
                    // The check takes the given config, or the working record's own beam_config
                    // when none is given.
                    Ref checked = beam_check(self, mode, config.is_none() ? beam["beam_config"_s] : Ref(config));
                    if (!ok(checked)) return checked;
                    auto [gain, theta, phi] = unpack<3>(checked.attr("RetData"_s));
                    // The nested map is copied before the checked values go in, so the stored
                    // record's map stays untouched.
                    Ref beam_config = types::dict(beam["beam_config"_s]);
                    beam.set_item("beam_config"_s, beam_config);
                    beam_config.set_item("db"_s, gain);
                    beam_config.set_item("theta"_s, theta);
                    beam_config.set_item("phi"_s, phi);
                } else {
                    if (config.is_none()) {
                        debug(logger, "Skip assign channel config, just checking original gains"_s);
                    } else if (config) {
                        Ref boards = types::dict(beam["channel_config"_s]);
                        beam.set_item("channel_config"_s, boards);
                        for (Ref item : iterate(config.method("items"_s))) {
                            auto [key, changes] = unpack<2>(item);
                            Ref board = types::dict(boards[key]);
                            boards.set_item(key, board);
                            for (Ref change : iterate(changes.method("items"_s))) {
                                auto [name, value] = unpack<2>(change);
                                board.set_item(name, value);
                            }
                        }
                    }
                    // A channel check that cannot run refuses the update: the stored beam stays.
                    Ref refusal = try_except(
                        [&]() -> Ref {
                            // Every board entry of the merged record is checked; a failed check
                            // and an exception during checking both count as refusals.
                            Ref checked = self.method("__validateChannelConfig"_p, beam, mode);
                            if (ok(checked)) return Ref();
                            Ref message = format("BeamID_%d: Checking channel config failed: %s"_s, beamId,
                                                 checked.attr("RetMsg"_s));
                            return logged(error, self.attr("__logger"_p), result(code("ERROR_BF_BEAM"_s), message));
                        },
                        [&](Obj) {
                            return logged(exception, self.attr("__logger"_p),
                                          result(code("ERROR_BF_BEAM"_s), "Invalid channel config"_s));
                        });
                    if (!refusal.is_null()) return refusal;
                }
            }
            // A null beam is logged as None.
            info(logger, "Set/update beam:%d pattern -> %s"_s, beamId, beam.is_null() ? none() : beam);
            Ref beams = self.attr("_BeamTable"_s)[mode.attr("name"_s)];
            // A null record deletes the id's key; otherwise the checked copy replaces the stored
            // record.
            if (beam.is_null())
                beams.del_item(to_str(beamId));
            else
                beams.set_item(to_str(beamId), beam);
            // With save false, the change stays in memory, as merge_batch uses it.
            if (save) self.method("_saveToBeamTableFile"_s);
            return result();
        },
        [&](Obj) {
            return logged(exception, self.attr("__logger"_p),
                          result(code("ERROR_BF_BEAM"_s), "SetBeamPattern exception"_s));
        });
}

// __validateChannelConfig(self, config, mode)
Ref validateChannelConfig(Obj self, Obj config, Obj mode) {
    Ref logger = self.attr("__logger"_p);
    // There is one check per board entry from 1 to __num_board, each with its n channel gains in
    // channel order.
    long long boards = as_long(self.attr("__num_board"_p)), n = as_long(self.attr("__num_channel_per_ic"_p));
    for (long long b = 1; b <= boards; ++b) {
        Ref board = config["channel_config"_s][numbered<"board_">(b)];
        Ref common = board["common_db"_s];
        Ref gains = list();
        for (long long j = 1; j <= n; ++j) append(gains, board[numbered<"channel_">(j)]["db"_s]);
        Ref number = integer(b);
        debug(logger, "Checking board_%d gain list: %s with common gain: %s"_s, number, gains, common);
        // The gain check gets the mode, the zero-based board index, the gain list and the board's
        // common gain; the first refused board stops the loop.
        Ref checked = self.attr("__func_ic_gain_checking"_p)(mode, integer(b - 1), gains, common);
        if (!ok(checked)) {
            Ref message = format("Checking board_%d gain list failed"_s, number);
            return logged(error, self.attr("__logger"_p), result(code("ERROR_BF_BEAM"_s), message));
        }
        debug(logger, "Checked  board_%d gain list: %s"_s, number, gains);
    }
    return result();
}

// _getBatchBeamPattern(self, mode_filter=BTModeFilter.ALL, callback=None)
Ref getBatchBeamPattern(Obj self, Obj given_mode_filter, Obj callback) {
    Ref mode_filter = int_as_member<"BTModeFilter">(given_mode_filter);
    Ref logger = self.attr("__logger"_p);
    info(logger, "getBatchBeamPattern with filter: %s"_s, mode_filter);
    if (!callback.is_none()) {
        info(logger, "calling _load()"_s);
        // A failed reload keeps the table the manager had, unsaved changes included.
        Ref table = self.attr("_BeamTable"_s);
        bool reloaded = false;
        // The finally step restores the saved table when _load raises or returns a failure, since
        // _load drops the table first.
        Ref ret = try_finally(
            [&] {
                Ref freq = self.attr("__freq"_p);
                Ref loaded = self.method("_load"_s, freq, self.attr("__omnira"_p), callback);
                reloaded = ok(loaded);
                return loaded;
            },
            [&] {
                if (!reloaded) self.set_attr("_BeamTable"_s, table);
            });
        if (!reloaded) return ret;
        // The callback's RetData becomes the table.
        self.set_attr("_BeamTable"_s, ret.attr("RetData"_s));
    } else if (self.attr("_BeamTable"_s).is_none()) {
        return logged(error, self.attr("__logger"_p), result(code("ERROR_BF_BEAM"_s), "BeamTable is not ready"_s));
    }
    Ref beams = dict();
    // The result holds the table's own mode maps, not copies, so changing them changes the table.
    if (contains(mode_filter, "BTModeFilter"_g.attr("TX"_s))) beams.set_item("TX"_s, self.attr("_BeamTable"_s)["TX"_s]);
    if (contains(mode_filter, "BTModeFilter"_g.attr("RX"_s))) beams.set_item("RX"_s, self.attr("_BeamTable"_s)["RX"_s]);
    return result(kw<"data">(beams));
}

// for mode, beam_id, record in the batch's beams of RF modes: visit(mode, beam_id, record)
// until it returns a result, which is returned; a null Ref when every beam was visited.
template <class Visit>
Ref each_batch_beam(Obj batch_config, Visit&& visit) {
    // Keys that are not RFMode member names, such as header fields, are skipped.
    for (Ref item : iterate(batch_config.method("items"_s))) {
        auto [key, beams] = unpack<2>(item);
        if (!contains("RFMode"_g.attr("__members__"_s), key)) continue;
        // The member is looked up by name, so a key "TX" gives the member of that name.
        Ref mode = "RFMode"_g[key];
        for (Ref entry : iterate(beams.method("items"_s))) {
            auto [beam_id, record] = unpack<2>(entry);
            Ref ret = visit(mode, beam_id, record);
            if (!ret.is_null()) return ret;
        }
    }
    return Ref();
}

// The batch applied beam by beam through setBeamPattern, unsaved; the first refusal is returned
// (a null Ref when all beams were applied). A refusal or an exception leaves every mode map of
// the table with the entries it had before the first beam.
Ref merge_batch(Obj self, Obj batch_config) {
    std::vector<std::pair<Ref, Ref>> kept;  // mode maps of the table, with their entries before
    bool applied = false;
    return try_finally(
        [&] {
            Ref refusal = each_batch_beam(batch_config, [&](Obj mode, Obj beam_id, Obj record) -> Ref {
                // A BEAM record passes its beam_config; any other type passes its channel_config.
                Ref config = record[is_beam_value(record["beam_type"_s]) ? "beam_config"_s : "channel_config"_s];
                Ref table = self.attr("_BeamTable"_s);
                // A table that is not a dict, or a missing mode map, leaves nothing to snapshot.
                Ref beams = isinstance(table, types::dict) ? table.method("get"_s, mode.attr("name"_s)) : none();
                bool new_map = isinstance(beams, types::dict);
                // Each map is snapshotted once, by identity, before its first beam changes it.
                for (auto& [map, entries] : kept) new_map = new_map && !map.is(beams);
                // The snapshot is a shallow copy of the entries; setBeamPattern stores copies
                // rather than changing the recorded beam objects.
                if (new_map) kept.emplace_back(beams, types::dict(beams));
                // Batch ids are text keys, while setBeamPattern takes the integer.
                Ref id = to_int(beam_id);
                Ref beam_type = record["beam_type"_s];
                Ref ret = self.method("setBeamPattern"_s, mode, id, beam_type, config,
                                      kw<"description">(record["beam_description"_s]), kw<"save">(boolean(false)));
                return ok(ret) ? Ref() : ret;
            });
            applied = refusal.is_null();
            return refusal;
        },
        [&] {
            // After a refusal or an exception, each snapshotted map is cleared and refilled in
            // place, so anything holding the same dict sees it restored.
            if (applied) return;
            for (auto& [map, entries] : kept) {
                map.method("clear"_s);
                map.method("update"_s, entries);
            }
        });
}

// _setBatchBeamPattern(self, batch_config, option, callback)
Ref setBatchBeamPattern(Obj self, Obj batch_config, Obj given_option, Obj callback) {
    require_exact_type(batch_config, types::dict, "batch_config");
    Ref option = int_as_member<"BTSetOption">(given_option);
    info(self.attr("__logger"_p), "setBatchBeamPattern with option: %s"_s, option);
    Ref ret = result();
    // SAVE returns before VALIDATE and GET are looked at.
    if (contains(option, "BTSetOption"_g.attr("SAVE"_s))) {
        if (contains(option, "BTSetOption"_g.attr("REPLACE_ALL"_s))) {
            // Every mode map is looked up before the first is replaced.
            std::vector<std::pair<Ref, Ref>> maps;
            for (Ref mode : iterate("RFMode"_g)) {
                Ref name = mode.attr("name"_s);
                maps.emplace_back(name, batch_config[name]);
            }
            // The batch's maps become the table's maps themselves, without any check.
            for (auto& [name, beams] : maps) self.attr("_BeamTable"_s).set_item(name, beams);
        } else {
            Ref refusal = merge_batch(self, batch_config);
            if (!refusal.is_null()) return refusal;
        }
        // The table is saved through the callback when one is given, with the whole table passed
        // as new_table.
        Ref saved = self.method("_saveToBeamTableFile"_s, callback, self.attr("_BeamTable"_s));
        if (!ok(saved)) return saved;
        return result(kw<"data">(self.attr("_BeamTable"_s)));
    }
    // VALIDATE checks each batch beam without touching the table.
    if (contains(option, "BTSetOption"_g.attr("VALIDATE"_s))) {
        Ref refusal = each_batch_beam(batch_config, [&](Obj mode, Obj, Obj record) -> Ref {
            Ref checked = is_beam_value(record["beam_type"_s]) ? beam_check(self, mode, record["beam_config"_s])
                                                               : self.method("__validateChannelConfig"_p, record, mode);
            return ok(checked) ? Ref() : checked;
        });
        if (!refusal.is_null()) return refusal;
        ret = result();
    }
    // GET hands back the batch itself; with VALIDATE also set, it comes back only when every beam
    // passed.
    if (contains(option, "BTSetOption"_g.attr("GET"_s))) ret.set_attr("RetData"_s, batch_config);
    return ret;
}

}  // namespace

Ref make_BeamPatternTableManager() {
    // Binds each function to its method name and parameters. The second list gives the trailing
    // defaults and the third gives annotations, with beamId's entry also naming to_int_parameter.
    return ClassStatement("BeamPatternTableManager")
        .def({
            def<init>("__init__", {"self", "sn", "devtype", "num_beam", "rf_layout", "check_funcs", "is_web_mode"},
                      {boolean(false)}),
            def<updateFreq>("_updateFreq", {"self", "freq", "DR", "comDR", "eleDR"}),
            def<updateOmnira>("_updateOmnira", {"self", "kitName"}),
            def<load>("_load", {"self", "freq", "omnira", "callback"}, {str(""), none()}),
            def<generateDefaultBeamTableFile>("__generateDefaultBeamTableFile", {"self"}),
            def<generateDefaultBeam>("__generateDefaultBeam", {"self", "beam", "beam_type", "mode"}),
            def<saveToBeamTableFile>("_saveToBeamTableFile", {"self", "callback", "new_table"}, {none(), none()}),
            def<getBeamIdStorage>("getBeamIdStorage", {"self"}),
            def<getBeamPattern>("getBeamPattern", {"self", "mode", "beamId"}, {}, {{"mode", "Union[RFMode, int]"}}),
            def<setBeamPattern>("setBeamPattern",
                                {"self", "mode", "beamId", "beamType", "config", "description", "save"},
                                {none(), none(), boolean(true)},
                                {{"mode", "Union[RFMode, int]"},
                                 {"beamId", "int", to_int_parameter},
                                 {"beamType", "Union[BeamType, int]"}}),
            def<validateChannelConfig>("__validateChannelConfig", {"self", "config", "mode"}),
            def<getBatchBeamPattern>("_getBatchBeamPattern", {"self", "mode_filter", "callback"},
                                     {"BTModeFilter"_g.attr("ALL"_s), none()},
                                     {{"mode_filter", "Union[BTModeFilter, int]"}, {"callback", "Callable"}}),
            def<setBatchBeamPattern>(
                "_setBatchBeamPattern", {"self", "batch_config", "option", "callback"}, {},
                {{"batch_config", "dict"}, {"option", "Union[BTSetOption, int]"}, {"callback", "Callable"}}),
        })
        .create();
}

}  // namespace tabulor
