// The calibration CSV file read into the in-memory table along one of the paths of
// calibration_parse.hpp, the check of its header rows and its JSON twin.
#include "calibration_parse.hpp"
#include "table_files.hpp"

namespace tabulor::cali {

// Taken when the module loads: those the paths read (calibration_parse.hpp), then parse's own.
Constant strip_nul([] { return imported("operator", "methodcaller")("replace"_s, nul_text(), ""_s); });
Constant field_size_limit([] { return imported("_csv", "field_size_limit"); });

namespace {

Constant VER([] { return imported("BrenkUtils", "VER", 2); });  // versions compare by their numbers
// What parse reads and writes files through, as the standard library made it. While the module
// still uses these, parse may split a file's text and write the JSON twin itself, to the same
// result: a replacement, however equal, makes parse call it as the Python body does.
Constant io_open([] { return imported("io", "open"); });  // the builtins' open
Constant csv_module([] { return import_module("csv"); });
Constant csv_reader([] { return imported("_csv", "reader"); });  // csv.reader

// Whether the file parse finds is read through the module's csv and open as they came, and its
// rows are stored through the class's own __updateDict.
bool reads_as_it_came(Obj self) {
    Ref csv = "csv"_g;
    return "open"_g.is(io_open) && csv.is(csv_module) && csv.attr("reader"_s).is(csv_reader) &&
           finds_own<updateDict>(self, "__updateDict"_p);
}

// Whether the JSON twin is written by the module's json and open as they came: json.dump
// writes its text in pieces, one write may stand for them only where nobody sees the writes.
bool writes_as_it_came() { return "open"_g.is(io_open) && json_as_it_came("json"_g); }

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
                if (items.begin() != items.end()) raise(TypeError, "only a mapping merges into a stored level");
            }
            return none();
        },
        [&](Obj) -> Ref {
            exception(self.attr("__logger"_p), "__updateDict exception with key:%s, value:%r"_s, key, value);
            raise(Exception, "__updateDict exception");
        });
}

// __basicCheck(self, table)
Ref basicCheck(Obj self, Obj table) {
    Ref ret = result();
    auto reject = [&](Obj message) {
        ret.set_attr("RetMsg"_s, message);
        ret.set_attr("RetCode"_s, code("ERROR_BF_CALI_INCOMPLTE"_s));
        error(self.attr("__logger"_p), ret);
        return ret;
    };
    Ref version = VER(table["VER"_s]);
    if (version < VER(self.attr("_cali_table_ver_limit"_s)))
        return reject("Version of Cali table is too low, please upgrade it."_s);
    Ref sn = table["SN"_s];
    if (sn != self.attr("sn"_s)) return reject("Wrong SN!"_s);
    Ref center = to_float(table["FCENTER"_s]);
    if (center != self.attr("__freq"_p)) return reject("Wrong Freq"_s);
    return ret;
}

// parse(self, freq, fileObject=None, exportToJson=False)
Ref parse(Obj self, Obj freq, Obj fileObject, Obj exportToJson) {
    Ref logger = self.attr("__logger"_p);
    if (fileObject.is_none()) {
        self.set_attr("__freq"_p, freq);
        self.set_attr("__allOffset"_p, none());
        self.set_attr("__allXXXDR"_p, none());
        self.set_attr("__allComDataMap"_p, dict());
        // The built-in table wins over web mode and has no file to read.
        if (self.attr("__support_polar"_p)) return result();
        if (self.attr("__web_mode"_p)) return self.attr("__db"_p).method("setFreq"_s, self.attr("__freq"_p));
        Ref path = self.method("_searchCaliFile"_s);
        info(logger, "Cali file path: %s"_s, path);
        if (path.is(boolean(false)))
            return logged(error, logger, result(code("ERROR_BF_CALI_PATH"_s), "Can not find file for Cali table"_s));
        self.set_attr("path_cali"_s, path);
    }
    RowParser parser{self, dict(), logger, result()};
    self.set_attr("_CaliTable"_s, parser.table);
    Ref ret = try_except(
        [&] {
            if (!fileObject.is_none()) {
                parser.read(fileObject);
            } else {
                Ref path = self.attr("path_cali"_s);
                Ref text = reads_as_it_came(self) ? whole_text(path) : Ref();
                if (text.is_null() || !read_text(parser, text))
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
                "json"_g.method("dump"_s, table, file, kw<"indent">(integer(4)), kw<"ensure_ascii">(boolean(false)));
        });
    }
    return ret;
}

}  // namespace tabulor::cali
