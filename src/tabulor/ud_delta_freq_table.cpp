// The UD delta-frequency value of a converter box, read from "<sn>.csv" in the files directory.
#include "table_files.hpp"
#include "tabulor.hpp"

using namespace rt;

namespace tabulor {
namespace {

RT_PRIVATE_NAMES_OF("UDDeltaFreqTableManager")

// __init__(self, sn)
Ref init(Obj self, Obj sn) {
    self.set_attr("__logger"_p, "logging"_g.method("getLogger"_s, "UDDeltaTbl"_s));
    self.set_attr("__sn"_p, sn);
    self.set_attr("__defaultDir"_p, "Path"_g("_Utils"_g.method("_get_files_dir"_s)));
    self.set_attr("__delta_freq"_p, integer(0));
    return none();
}

// parse(self)
Ref parse(Obj self) {
    Ref logger = self.attr("__logger"_p);
    Ref sn = self.attr("__sn"_p);
    // A serial number that is not text cannot be joined with ".csv": TypeError, as joining the
    // search text raises it. A text is joined from its checked copy alone, and one that cannot be
    // part of a file name finds no file.
    static_cast<void>(sn + ".csv"_s);
    Ref part = file_name_part(sn);
    Ref path;
    if (!part.is_null()) {
        // The one entry of that name, of any kind (a link without target too): asked for directly,
        // so a "[", "*" or "?" in the directory or the serial number stands for itself, and a
        // directory that may be entered but not listed still gives its file.
        Ref candidate = to_str("Path"_g(self.attr("__defaultDir"_p), part + ".csv"_s));
        if ("os"_g.attr("path"_s).method("lexists"_s, candidate)) path = candidate;
    }
    if (path.is_null()) return logged(warning, logger, result(code("WARNING"_s), "Delta csv not exist, skip it"_s));
    info(logger, "Delta csv path: %s"_s, path);
    return try_except(
        [&] {
            Ref returned = with("open"_g(path), [&](Obj file) -> Ref {
                for (Ref row : iterate("csv"_g.method("reader"_s, file))) {
                    if (len(row) == 0) continue;
                    Ref cell = row[0];
                    // The file may name its device, and carry comments, above the value.
                    if (cell == sn || cell.method("startswith"_s, "#"_s)) continue;
                    Ref delta = to_int(cell);
                    self.set_attr("__delta_freq"_p, delta);
                    info(logger, "Update delta freq to %d"_s, delta);
                    return result();
                }
                return logged(warning, logger, result(code("WARNING"_s), "No delta freq info, skip it"_s));
            });
            // A context manager that swallows the block's error ends the block: the method returns None.
            return returned.is_null() ? none() : returned;
        },
        [&](Obj) { return logged(exception, logger, result(code("ERROR"_s), "Exception while delta csv parsing"_s)); });
}

// getUDDeltaFreq(self)
Ref getUDDeltaFreq(Obj self) { return result(kw<"data">(self.attr("__delta_freq"_p))); }

}  // namespace

Ref make_UDDeltaFreqTableManager() {
    return ClassStatement("UDDeltaFreqTableManager", {},
                          "Provides the delta frequency between LO and IF of a UD converter box. The toolkit "
                          "requires the difference of the LO and IF frequencies to exceed it for the EVM "
                          "performance in a loop-back setup; only the dual-converter boxes use it.")
        .def({
            def<init>("__init__", {"self", "sn"}),
            def<parse>("parse", {"self"}),
            def<getUDDeltaFreq>("getUDDeltaFreq", {"self"}),
        })
        .create();
}

}  // namespace tabulor
