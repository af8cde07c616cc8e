// What the table managers share of their files: caller names that become part of a file name,
// and files replaced whole.
#pragma once

#include "runtime/runtime.hpp"

namespace tabulor {

// Whether a name given by a caller can be part of a file name in a table directory: a path
// separator would lead out of it, a NUL cut the name short, and "." and ".." name directories.
bool fits_a_file(rt::Obj text);

// Whether `json` is the interpreter's json module with its writing functions as they came
// (dump, dumps, JSONEncoder with encode and iterencode, and the pure-Python encoder they run
// with an indent): then rt::indented_json gives the text they would write.
bool json_as_it_came(rt::Obj json);
// Takes the json functions as they are when the module loads (the first check would otherwise
// import json, which another thread waiting for the same constant could deadlock).
void take_json_constants();

// The file at `path` replaced whole by `data`: written to a file beside it that open(staged)
// opens (text or bytes, as the caller's data needs), flushed to disk and renamed over `path`. On
// failure the staged file is removed and the old file stays as it was.
template <class Open>
void replace_file(rt::Obj path, rt::Obj data, Open&& open) {
    using namespace rt;
    Ref staged = path + ".tmp"_s;
    Ref file = open(staged);
    // The interpreter's own os: the replace is ours, not a use of the module's globals.
    Ref os = import_module("os");
    bool replaced = false;
    try_finally(
        [&] {
            with(file, [&](Obj opened) {
                opened.method("write"_s, data);
                opened.method("flush"_s);
                os.method("fsync"_s, opened.method("fileno"_s));
            });
            os.method("replace"_s, staged, path);
            replaced = true;
            return none();
        },
        [&] {
            if (!replaced) os.method("unlink"_s, staged);
        });
}

}  // namespace tabulor
