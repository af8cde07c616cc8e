// Antenna-kit descriptions, one CSV file per kit: "OMNIRA_<kit name>.csv" in the files directory.
#include "table_files.hpp"
#include "tabulor.hpp"

#include <optional>

using namespace rt;

namespace tabulor {
namespace {

RT_PRIVATE_NAMES_OF("OmniraTableManager")

// Taken when the module loads: a kit file's rows are encoded in memory before the file is touched.
Constant StringIO([] { return imported("io", "StringIO"); });

// OmniraField.<member>.name
Ref field(Obj member) { return "OmniraField"_g.attr(member).attr("name"_s); }

// The names of the OmniraField members: the row keys of a kit file and the keys of a kit record.
struct Fields {
    Ref omnira_name = field("OMNIRA_NAME"_s);
    Ref dev_type = field("DEV_TYPE"_s);
    Ref type = field("TYPE"_s);
    Ref spacing = field("SPACING"_s);
    Ref steering_h = field("STEERING_H"_s);
    Ref steering_v = field("STEERING_V"_s);
    Ref offset_tx = field("OFFSET_TX"_s);
    Ref offset_rx = field("OFFSET_RX"_s);
};

// [float(x) for x in values]
Ref floats(Obj values) {
    Ref result = list();
    for (Ref x : iterate(values)) append(result, to_float(x));
    return result;
}

// Offsets as a record holds them: a list of ints, or per key of a mapping a list of ints.
Ref offsets(Obj values) {
    if (isinstance(values, types::list)) return int_list(values);
    Ref result = dict();
    for (Ref item : iterate(values.method("items"_s))) {
        auto [key, steps] = unpack<2>(item);
        result.set_item(key, int_list(steps));
    }
    return result;
}

// The error result, logged, of a save or delete whose kit name cannot be part of a file name.
Ref unfit_name(Obj self, Obj text) {
    return logged(error, self.attr("__logger"_p),
                  result(code("ERROR_BF_OMNIRA"_s), format("Invalid Omnira name for a file: %r"_s, text)));
}

// The file of the kit whose name is `part` (a file_name_part).
Ref kit_path(Obj self, Obj part) { return self.attr("__defaultDir"_p) / ("OMNIRA_"_s + part + ".csv"_s); }

// The error result for a kit name the kit list lacks; null when it is listed.
Ref unlisted(Obj self, Obj kitName) {
    if (contains(self.method("getOmniraList"_s).attr("RetData"_s), kitName)) return Ref();
    return logged(error, self.attr("__logger"_p),
                  result(code("ERROR_BF_OMNIRA"_s), format("%s not exist in list"_s, kitName)));
}

// The error result for a kit that may not be deleted: not listed, or not custom; null otherwise.
Ref undeletable(Obj self, Obj kitName) {
    Ref refusal = unlisted(self, kitName);
    if (!refusal.is_null() || self.attr("_OmniraTable"_s)[kitName][field("TYPE"_s)] == 1) return refusal;
    return logged(error, self.attr("__logger"_p),
                  result(code("ERROR_BF_OMNIRA"_s), format("%s must be customized Omnira for deletion"_s, kitName)));
}

// The rows of one kit file stored into `kit`: the kit name, or null when the file is rejected.
// The field names are taken at the first row of the parse: a module without them rejects each
// file that has rows.
Ref read_kit(Obj self, Obj logger, std::optional<Fields>& fields, Obj path, Obj kit) {
    Ref name = ""_s;
    bool accepted = true;
    with("open"_g(path), [&](Obj file) {
        for (Ref row : iterate("csv"_g.method("reader"_s, file))) {
            if (!row) continue;
            const Fields& f = fields ? *fields : fields.emplace();
            Ref key = row[0];
            if (key == f.omnira_name) {
                name = row[1];
            } else if (key == f.dev_type) {
                Ref dev_type = to_int(row[1]);
                if (!contains(self.attr("__supportDevs"_p), dev_type)) {
                    warning(logger, "Skip %s, due to dev type(%d) not match"_s, path, dev_type);
                    accepted = false;
                    return;
                }
                kit.set_item(key, dev_type);
            } else if (key == f.type) {
                Ref type = to_int(row[1]);
                if (type > 1) {
                    error(logger, "Unknown custom type: %d"_s, type);
                    accepted = false;
                    return;
                }
                kit.set_item(key, type);
            } else if (key == f.spacing || contains(f.steering_h, key) || contains(f.steering_v, key)) {
                Ref start = to_float(row[1]);
                kit.set_item(key, list(start, to_float(row[2])));
            } else if (contains(f.offset_tx, key) || contains(f.offset_rx, key)) {
                Ref values = slice(row, 1);
                Ref channels = self.attr("__totol_ch"_p);
                if (len(values) != channels) {
                    error(logger, "%s: number of channel:%d not equal to %s"_s, key, integer(len(values)), channels);
                    accepted = false;
                    return;
                }
                kit.set_item(key, int_list(values));
            }
        }
    });
    if (!name) {
        error(logger, "Skip %s due to unknown file"_s, path);
        return Ref();
    }
    return accepted ? name : Ref();
}

// Whether a local rename can write the new file before it deletes the old one: the old kit's file
// is on disk. Without it the delete would fail after the save and leave the new file beside the
// one the kit was read from, one more on every parse. What this cannot tell (a name too long for
// the file system, say) is left to the delete, which reports it as its own failure.
bool old_file_on_disk(Obj self, Obj oldName) {
    return bool(try_except(
        [&] {
            if (self.attr("__web_mode"_p)) return boolean(false);
            Ref part = file_name_part(to_str(oldName));
            return boolean(!part.is_null() && kit_path(self, part).method("is_file"_s));
        },
        [](Obj) { return boolean(false); }));
}

// The kit file written whole: every row encoded first, then a file beside it written, flushed and
// renamed over the old one, so a failed save leaves the old file as it was.
void write_kit_file(Obj self, Obj path, Obj kitName, Obj kit) {
    Ref text = StringIO();
    Ref writer = "csv"_g.method("writer"_s, text);
    Ref members = as_list("OmniraField"_g);
    writer.method("writerow"_s, list(members[0].attr("name"_s), kitName));
    for (Py_ssize_t i = 1; i < len(members); ++i) self.method("__writeCSVRow"_p, writer, kit, members[i].attr("name"_s));
    replace_file(self.attr("__logger"_p), path, text.method("getvalue"_s), [](Obj file, Obj opener) {
        return "open"_g(file, "x"_s, kw<"newline">(""_s), kw<"opener">(opener));
    });
}

// __init__(self, devtype, total_ch, path="files/", num_polar=1, support_dev=[], is_web_mode=False)
Ref init(Obj self, Obj devtype, Obj total_ch, Obj, Obj num_polar, Obj support_dev, Obj is_web_mode) {
    self.set_attr("__logger"_p, "logging"_g.method("getLogger"_s, "OmniraTbl"_s));
    self.set_attr("__devtype"_p, devtype);
    self.set_attr("_num_polarization"_s, num_polar);
    self.set_attr("__supportDevs"_p, support_dev);
    self.set_attr("__totol_ch"_p, total_ch);
    self.set_attr("_omnira_name"_s, ""_s);
    self.set_attr("__web_mode"_p, is_web_mode);
    self.set_attr("_OmniraTable"_s, dict());
    // In web mode the caller keeps the kits: the manager has no files directory.
    if (!is_web_mode) self.set_attr("__defaultDir"_p, "Path"_g("_Utils"_g.method("_get_files_dir"_s)));
    Fields f;
    Ref two = integer(2);
    Ref channels = total_ch * self.attr("_num_polarization"_s);
    self.set_attr("__fieldlimit"_p, dict({{f.spacing, two}, {f.steering_h, two}, {f.steering_v, two},
                                          {f.offset_tx, channels}, {f.offset_rx, channels}}));
    return none();
}

// _getOmniraTablePath(self)
Ref getOmniraTablePath(Obj self) {
    Ref glob = "glob"_g;
    // The directory's own name is no pattern.
    Ref pattern = to_str("Path"_g(glob.method("escape"_s, to_str(self.attr("__defaultDir"_p))), "OMNIRA_*.csv"_s));
    Ref paths = glob.method("glob"_s, pattern);
    paths.method("sort"_s);
    return paths;
}

// parse(self)
Ref parse(Obj self) {
    if (self.attr("__web_mode"_p)) return result();
    Ref logger = self.attr("__logger"_p);
    Ref paths = self.method("_getOmniraTablePath"_s);
    if (len(paths) == 0) {
        Ref message = format("'%s' does not exist any Omnira table"_s, self.attr("__defaultDir"_p));
        return logged(error, logger, result(code("ERROR_BF_NO_OMNIRA"_s), message));
    }
    self.set_attr("_OmniraTable"_s, dict());
    std::optional<Fields> fields;  // made by the first row read; an accepted file has one
    for (Ref path : iterate(paths)) {
        Ref kit = dict();
        Ref name = try_except([&] { return read_kit(self, logger, fields, path, kit); },
                              [&](Obj) {
                                  exception(logger, "exception"_s);
                                  return Ref();
                              });
        if (name.is_null()) continue;
        self.attr("_OmniraTable"_s).set_item(name, kit);
        info(logger, "Parsing ("_s + name + ")"_s + path + " done"_s);
        if (!(kit.method("get"_s, fields->type) == 1)) continue;
        Ref parts = name.method("split"_s, "_"_s);
        if (len(parts) >= 2 && self.method("__checkOmniraTimeFormat"_p, parts[-1])) {
            debug(logger, "Valid custom Omnira name"_s);
            continue;
        }
        info(logger, "Invalid custom Omnira name(old format): %s"_s, name);
        bool renamed = false;
        if (!file_name_part(name).is_null()) {
            Ref new_name = self.method("computeOmniraFullName"_s, name);
            self.attr("_OmniraTable"_s).set_item(new_name, kit);
            info(logger, " -> new custom Omnira name(new format): %s"_s, new_name);
            renamed = ok(self.method("__renameOmnira"_p, name, new_name));
        } else {
            unfit_name(self, name);
        }
        if (!renamed) error(logger, "Rename file failed"_s);
    }
    if (len(self.attr("_OmniraTable"_s)) == 0)
        return logged(error, logger, result(code("ERROR_BF_NO_OMNIRA"_s), "No available Omnira table here"_s));
    return result();
}

// _selectOmnira(self, kitName)
Ref selectOmnira(Obj self, Obj kitName) {
    if (kitName != ""_s && self.attr("_OmniraTable"_s).method("get"_s, kitName).is_none()) {
        Ref message = format("There is NOT matched Omnira name: %s"_s, kitName);
        return logged(error, self.attr("__logger"_p), result(code("ERROR_BF_NO_OMNIRA"_s), message));
    }
    self.set_attr("_omnira_name"_s, kitName);
    return result();
}

// getOmniraList(self, force_refresh=False, callback=None)
Ref getOmniraList(Obj self, Obj force_refresh, Obj callback) {
    if (callback) {
        Ref devtype = self.attr("__devtype"_p);
        Ref total_ch = self.attr("__totol_ch"_p);
        Ref ret = callback(devtype, total_ch, self.attr("__supportDevs"_p));
        if (!ok(ret)) return ret;
        self.set_attr("_OmniraTable"_s, ret.attr("RetData"_s));
    }
    if (force_refresh || len(self.attr("_OmniraTable"_s)) == 0) self.method("parse"_s);
    return result(kw<"data">(as_list(self.attr("_OmniraTable"_s))));
}

// getOmniraInfo(self, kitName=None, local=False)
Ref getOmniraInfo(Obj self, Obj kitName, Obj local) {
    Ref ret = result();
    // Whatever goes wrong, even while it is logged, ends in the result: the method raises nothing.
    try_except(
        [&] {
            if (kitName) {
                ret.set_attr("RetData"_s, self.attr("_OmniraTable"_s)[kitName]);
            } else if (local) {
                ret.set_attr("RetData"_s, self.attr("_OmniraTable"_s));
            } else if (self.attr("_omnira_name"_s) == ""_s) {
                ret.set_attr("RetCode"_s, code("ERROR_BF_OMNIRA"_s));
                ret.set_attr("RetMsg"_s, "Fail to getOmniraInfo, please call selectOmnira() first"_s);
                error(self.attr("__logger"_p), ret.attr("RetMsg"_s));
            } else {
                ret.set_attr("RetData"_s, self.attr("_OmniraTable"_s)[self.attr("_omnira_name"_s)]);
            }
            return Ref();
        },
        [&](Obj) {
            return try_except(
                [&] {
                    ret.set_attr("RetCode"_s, code("ERROR_BF_OMNIRA"_s));
                    ret.set_attr("RetMsg"_s, "getOmniraInfo exception"_s);
                    exception(self.attr("__logger"_p), ret.attr("RetMsg"_s));
                    return Ref();
                },
                [](Obj) { return Ref(); }, BaseException);
        },
        BaseException);
    return ret;
}

// __checkOmniraField(self, field_name, field)
Ref checkOmniraField(Obj self, Obj field_name, Obj field) {
    bool mapping = isinstance(field, types::dict);
    Py_ssize_t count = 0;
    if (mapping) {
        for (Ref values : iterate(field.method("values"_s))) count += len(values);
    } else {
        count = len(field);
    }
    if (count == self.attr("__fieldlimit"_p)[field_name]) return boolean(true);
    error(self.attr("__logger"_p),
          mapping ? "setOmniraInfo: Wrong counts:%d of value for dict field: %s"_s
                  : "setOmniraInfo: Wrong counts:%d of value for field: %s"_s,
          integer(count), field_name);
    return boolean(false);
}

// setOmniraInfo(self, kitName, spacing, steeringH, steeringV, offsetTx, offsetRx, custom=1, callback=None,
//               dev_type=None, newKitName=None)
Ref setOmniraInfo(Obj self, Obj kitName, Obj spacing, Obj steeringH, Obj steeringV, Obj offsetTx, Obj offsetRx,
                  Obj custom, Obj callback, Obj dev_type, Obj newKitName) {
    require_exact_type(kitName, types::str, "kitName");
    require_exact_type(spacing, types::list, "spacing");
    require_exact_type(steeringH, types::list, "steeringH");
    require_exact_type(steeringV, types::list, "steeringV");
    Ref ret = result(code("ERROR_BF_OMNIRA"_s), "Omnira field checking failed"_s);
    return try_except(
        [&]() -> Ref {
            Ref logger = self.attr("__logger"_p);
            Fields f;
            Ref kit = dict({{f.dev_type, dev_type.is_none() ? self.attr("__devtype"_p) : Ref(dev_type)}, {f.type, custom}});
            if (dev_type.is_none()) {
                Ref failed = list();
                auto counted = [&](Obj name, Obj values) { return bool(self.method("__checkOmniraField"_p, name, values)); };
                // Of the three pairs, only the first with a wrong count is named.
                if (!counted(f.spacing, spacing))
                    append(failed, f.spacing);
                else if (!counted(f.steering_h, steeringH))
                    append(failed, f.steering_h);
                else if (!counted(f.steering_v, steeringV))
                    append(failed, f.steering_v);
                if (!counted(f.offset_tx, offsetTx)) append(failed, f.offset_tx);
                if (!counted(f.offset_rx, offsetRx)) append(failed, f.offset_rx);
                if (failed) {
                    ret.set_attr("RetMsg"_s, ret.attr("RetMsg"_s) + ": "_s + to_str(failed));
                    return ret;
                }
            }
            kit.set_item(f.spacing, floats(spacing));
            kit.set_item(f.steering_h, floats(steeringH));
            kit.set_item(f.steering_v, floats(steeringV));
            kit.set_item(f.offset_tx, offsets(offsetTx));
            kit.set_item(f.offset_rx, offsets(offsetRx));
            Ref name = kitName;
            Ref stored = self.attr("_OmniraTable"_s).method("get"_s, kitName);
            if (stored.is_none()) {
                if (custom == 1) {
                    debug(logger, "Set new Omnira"_s);
                    if (callback) name = self.method("computeOmniraFullName"_s, kitName);
                } else {
                    debug(logger, "WEB-QVX loaded official Omnira"_s);
                }
                self.attr("_OmniraTable"_s).set_item(name, kit);
            } else if (custom == 1) {
                if (newKitName.is_none()) {
                    debug(logger, "Exist the same Omnira -> just update"_s);
                    stored.method("update"_s, kit);
                } else {
                    name = self.method("computeOmniraFullName"_s, newKitName);
                    self.attr("_OmniraTable"_s).set_item(name, kit);
                    ret = self.method("__renameOmnira"_p, kitName, name, callback);
                    if (!ok(ret)) {
                        error(logger, "Rename file failed"_s);
                        return ret;
                    }
                }
            } else {
                warning(logger, "Duplicated official Omnira case -> skip it"_s);
            }
            return result(kw<"data">(name));
        },
        [&](Obj) {
            ret.set_attr("RetMsg"_s, "exception"_s);
            return logged(exception, self.attr("__logger"_p), ret);
        });
}

// __renameOmnira(self, oldName, newName, callback=None)
Ref renameOmnira(Obj self, Obj oldName, Obj newName, Obj callback) {
    debug(self.attr("__logger"_p), "Rename Omnira -> delete old then add new one"_s);
    if (callback || !old_file_on_disk(self, oldName)) {
        Ref ret = self.method("deleteOmniraInfo"_s, oldName, callback);
        if (!ok(ret)) return ret;
        return self.method("saveOmniraFile"_s, newName, callback, boolean(false));
    }
    // The new file first, so a failed save loses nothing; the delete's checks before it.
    Ref refusal = try_except([&] { return undeletable(self, oldName); }, [&](Obj) {
        return logged(exception, self.attr("__logger"_p), result(code("ERROR_BF_OMNIRA"_s), "exception"_s));
    });
    if (!refusal.is_null()) return refusal;
    Ref ret = self.method("saveOmniraFile"_s, newName, none(), boolean(false));
    if (!ok(ret)) return ret;
    return self.method("deleteOmniraInfo"_s, oldName);
}

// deleteOmniraInfo(self, kitName, callback=None, check=True)
Ref deleteOmniraInfo(Obj self, Obj kitName, Obj callback, Obj check) {
    return try_except(
        [&]() -> Ref {
            if (check) {
                Ref refusal = undeletable(self, kitName);
                if (!refusal.is_null()) return refusal;
                self.attr("_OmniraTable"_s).del_item(kitName);
            }
            Ref logger = self.attr("__logger"_p);
            if (callback) {
                info(logger, "Forward to deleting Omnira"_s);
                return callback(kw<"func_name">("deleteOmniraInfo"_s), kw<"kitName">(kitName),
                                kw<"check">(boolean(false)));
            }
            Ref text = to_str(kitName);
            Ref part = file_name_part(text);
            if (part.is_null()) return unfit_name(self, text);
            Ref path = kit_path(self, part);
            path.method("unlink"_s);
            info(logger, "Deleted %s"_s, path);
            return result();
        },
        [&](Obj) {
            return logged(exception, self.attr("__logger"_p), result(code("ERROR_BF_OMNIRA"_s), "exception"_s));
        });
}

// __writeCSVRow(self, writer, table, field)
Ref writeCSVRow(Obj, Obj writer, Obj table, Obj field) {
    Ref value = table[field];
    writer.method("writerow"_s, is_exactly(value, types::list) ? list(field) + value : list(field, value));
    return none();
}

// saveOmniraFile(self, kitName=None, callback=None, check=True, context=None)
Ref saveOmniraFile(Obj self, Obj kitName, Obj callback, Obj check, Obj context) {
    return try_except(
        [&]() -> Ref {
            Ref logger = self.attr("__logger"_p);
            Ref name = kitName;
            if (check) {
                if (name.is_none()) {
                    if (self.attr("_omnira_name"_s) == ""_s) {
                        Ref message = "Fail to save, please call selectOmnira() first or assign omnira name"_s;
                        return logged(error, logger, result(code("ERROR_BF_OMNIRA"_s), message));
                    }
                    name = self.attr("_omnira_name"_s);
                }
                Ref refusal = unlisted(self, name);
                if (!refusal.is_null()) return refusal;
            }
            if (callback) {
                info(logger, "Forward to saving Omnira"_s);
                Ref ret = callback(kw<"func_name">("saveOmniraFile"_s), kw<"kitName">(name), kw<"check">(boolean(false)),
                                   kw<"context">(self.attr("_OmniraTable"_s)[name]));
                return ok(ret) ? result() : ret;
            }
            Ref text = to_str(name);
            Ref part = file_name_part(text);
            if (part.is_null()) return unfit_name(self, text);
            Ref path = to_str(kit_path(self, part));
            info(logger, "Ready to save %s"_s, path);
            write_kit_file(self, path, name, context.is_none() ? self.attr("_OmniraTable"_s)[name] : Ref(context));
            return result();
        },
        [&](Obj) {
            return logged(exception, self.attr("__logger"_p), result(code("ERROR_BF_OMNIRA"_s), "exception"_s));
        });
}

// __checkOmniraTimeFormat(self, time_str)
Ref checkOmniraTimeFormat(Obj, Obj time_str) {
    return try_except(
        [&] {
            // The offset's sign separates the date and time from the offset.
            Obj sign = "+"_s;
            Ref parts = time_str.method("split"_s, sign);
            if (len(parts) == 1) {
                sign = "-"_s;
                parts = time_str.method("split"_s, sign);
            }
            Ref time = "time"_g;
            // The last two digits, the hundredths, are not examined.
            time.method("strptime"_s, slice(parts[0], 0, -2), "%Y%m%d%H%M%S"_s);
            time.method("strptime"_s, sign + parts[1], "%z"_s);
            return boolean(true);
        },
        [](Obj) { return boolean(false); });
}

// computeOmniraFullName(self, kitName)
Ref computeOmniraFullName(Obj, Obj kitName) {
    // One reading of the clock for the date, the time and the offset.
    Ref now = "datetime"_g.method("now"_s).method("astimezone"_s);
    Ref moment = now.method("strftime"_s, "%Y%m%d%H%M%S%f"_s);
    Ref offset = now.method("strftime"_s, "%z"_s);
    // Of the microseconds, the hundredths stay.
    return kitName + "_"_s + slice(moment, 0, -4) + offset;
}

}  // namespace

Ref make_OmniraTableManager() {
    return ClassStatement("OmniraTableManager")
        .def({
            def<init>("__init__", {"self", "devtype", "total_ch", "path", "num_polar", "support_dev", "is_web_mode"},
                      {str("files/"), integer(1), list(), boolean(false)}),
            def<getOmniraTablePath>("_getOmniraTablePath", {"self"}),
            def<parse>("parse", {"self"}),
            def<selectOmnira>("_selectOmnira", {"self", "kitName"}),
            def<getOmniraList>("getOmniraList", {"self", "force_refresh", "callback"}, {boolean(false), none()}),
            def<getOmniraInfo>("getOmniraInfo", {"self", "kitName", "local"}, {none(), boolean(false)}),
            def<checkOmniraField>("__checkOmniraField", {"self", "field_name", "field"}),
            def<setOmniraInfo>("setOmniraInfo",
                               {"self", "kitName", "spacing", "steeringH", "steeringV", "offsetTx", "offsetRx", "custom",
                                "callback", "dev_type", "newKitName"},
                               {integer(1), none(), none(), none()}),
            def<renameOmnira>("__renameOmnira", {"self", "oldName", "newName", "callback"}, {none()}),
            def<deleteOmniraInfo>("deleteOmniraInfo", {"self", "kitName", "callback", "check"}, {none(), boolean(true)}),
            def<writeCSVRow>("__writeCSVRow", {"self", "writer", "table", "field"}),
            def<saveOmniraFile>("saveOmniraFile", {"self", "kitName", "callback", "check", "context"},
                                {none(), none(), boolean(true), none()}),
            def<checkOmniraTimeFormat>("__checkOmniraTimeFormat", {"self", "time_str"}),
            def<computeOmniraFullName>("computeOmniraFullName", {"self", "kitName"}),
        })
        .create();
}

}  // namespace tabulor
