// What the table managers share of their files: caller names that become part of a file name,
// and files replaced whole.
#pragma once

#include "runtime/runtime.hpp"

namespace tabulor {

// Whether a text given by a caller (a serial number, a kit name, a frequency's text) can be part
// of a file name in a table directory: a path separator would lead out of it, a NUL cut the name
// short, and "." and ".." name directories. Anything but a str fits no file name.
bool fits_a_file(rt::Obj text);

// Whether `json` is the interpreter's json module with its writing functions as they came
// (dump, dumps, JSONEncoder with encode and iterencode, and the pure-Python encoder they run
// with an indent): then rt::indented_json gives the text they would write.
bool json_as_it_came(rt::Obj json);
// Takes the json functions as they are when the module loads (the first check would otherwise
// import json, which another thread waiting for the same constant could deadlock).
void take_json_constants();

// The path of a new file in `directory` for one save to write: a name no one can guess, so no
// other save shares it and nothing can be planted there, hidden and without a table suffix, so
// no search for table files finds it.
rt::Ref staged_path(rt::Obj os, rt::Obj directory);
// The permission bits of the file at `path`; None when there is none.
rt::Ref mode_of(rt::Obj os, rt::Obj path);
// An opener for open() that creates the file with the bits `mode` (None: those open() gives), so
// the staged file is never open to more users than the file it replaces.
rt::Ref creating_with(rt::Obj os, rt::Obj mode);
// The entries of `directory` flushed to disk, so a rename in it outlasts a power cut.
void sync_directory(rt::Obj os, rt::Obj directory);

// The file at `path` replaced whole by `data`: whatever runs at the same time, it holds one
// whole old or new content. The data go to a file of this save's own (staged_path), which
// open(staged, opener) creates and opens exclusively ("x" or "xb", as the caller's data needs),
// are flushed to disk with the mode of the file they replace (a new file keeps the mode open
// gives it), and the file is renamed over `path`. On failure the staged file is removed and the
// old file stays as it was.
template <class Open>
void replace_file(rt::Obj path, rt::Obj data, Open&& open) {
    using namespace rt;
    // The interpreter's own os: the replace is ours, not a use of the module's globals.
    Ref os = import_module("os");
    Ref directory = os.attr("path"_s).method("dirname"_s, path);
    Ref mode = mode_of(os, path);
    Ref staged = staged_path(os, directory);
    Ref file = open(staged, creating_with(os, mode));
    bool replaced = false;
    try_finally(
        [&] {
            with(file, [&](Obj opened) {
                opened.method("write"_s, data);
                opened.method("flush"_s);
                Ref fd = opened.method("fileno"_s);
                // The bits the umask took at the creation.
                if (!mode.is_none()) os.method("fchmod"_s, fd, mode);
                os.method("fsync"_s, fd);
            });
            os.method("replace"_s, staged, path);
            replaced = true;
            return none();
        },
        [&] {
            if (!replaced) os.method("unlink"_s, staged);
        });
    sync_directory(os, directory);
}

}  // namespace tabulor
