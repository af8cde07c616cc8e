#include "table_files.hpp"

#include <fcntl.h>

using namespace rt;

namespace tabulor {

namespace {

// Taken when the module loads. The interpreter's own os: the replace is ours, not a use of the
// module's globals.
Constant os_module([] { return import_module("os"); });
Constant partial([] { return imported("functools", "partial"); });

// Whether `f` is the function or class of that module and qualified name.
bool defined_as(Obj f, Obj module, Obj qualname) {
    return getattr(f, "__module__"_s, none()) == module && getattr(f, "__qualname__"_s, none()) == qualname;
}

// The json writing functions as the first load of the module found them.
Constant json_module([] { return import_module("json"); }, Constant::at_first_load);
Constant json_dump([] { return json_module.attr("dump"_s); }, Constant::at_first_load);
Constant json_dumps([] { return json_module.attr("dumps"_s); }, Constant::at_first_load);
Constant json_encoder([] { return json_module.attr("JSONEncoder"_s); }, Constant::at_first_load);
Constant json_encode([] { return json_encoder.attr("encode"_s); }, Constant::at_first_load);
Constant json_iterencode([] { return json_encoder.attr("iterencode"_s); }, Constant::at_first_load);
Constant encoder_module([] { return import_module("json.encoder"); }, Constant::at_first_load);
Constant make_iterencode([] { return encoder_module.attr("_make_iterencode"_s); }, Constant::at_first_load);
Constant encode_string([] { return encoder_module.attr("encode_basestring"_s); }, Constant::at_first_load);
// True when each of them was the standard library's own.
Constant json_pristine(
    [] {
        return Ref(boolean(defined_as(json_dump, "json"_s, "dump"_s) && defined_as(json_dumps, "json"_s, "dumps"_s) &&
                           defined_as(json_encoder, "json.encoder"_s, "JSONEncoder"_s) &&
                           defined_as(json_encode, "json.encoder"_s, "JSONEncoder.encode"_s) &&
                           defined_as(json_iterencode, "json.encoder"_s, "JSONEncoder.iterencode"_s) &&
                           defined_as(make_iterencode, "json.encoder"_s, "_make_iterencode"_s) &&
                           defined_as(encode_string, "_json"_s, "encode_basestring"_s)));
    },
    Constant::at_first_load);

}  // namespace

bool json_as_it_came(Obj json) {
    return json_pristine.is(boolean(true)) && json.is(json_module) && json.attr("dump"_s).is(json_dump) &&
           json.attr("dumps"_s).is(json_dumps) && json.attr("JSONEncoder"_s).is(json_encoder) &&
           json_encoder.attr("encode"_s).is(json_encode) && json_encoder.attr("iterencode"_s).is(json_iterencode) &&
           encoder_module.attr("_make_iterencode"_s).is(make_iterencode) &&
           encoder_module.attr("encode_basestring"_s).is(encode_string);
}

Ref file_name_part(Obj text) {
    if (!is_a(text, types::str)) return Ref();
    Ref name = exact_str(text);
    for (char32_t c : chars(name)) {
        if (c == '/' || c == 0) return Ref();
    }
    if (name == "."_s || name == ".."_s) return Ref();
    return name;
}

namespace {

// The entries of `directory` flushed to disk, where it can be opened: a directory its user may
// write but not read keeps the rename, which has been made, and the flush is left to the system.
void flush_directory(Obj os, Obj directory) {
    Ref fd = try_except(
        [&] { return os.method("open"_s, directory ? Ref(directory) : Ref("."_s), integer(O_RDONLY | O_DIRECTORY)); },
        [](Obj) { return none(); }, OSError);
    if (fd.is_none()) return;
    try_finally(
        [&] {
            os.method("fsync"_s, fd);
            return none();
        },
        [&] { os.method("close"_s, fd); });
}

// os.fchown(fd, owner, group); false where the process may not give them.
bool owner_given(Obj os, Obj fd, Obj owner, Obj group) {
    Ref given = try_except(
        [&] {
            os.method("fchown"_s, fd, owner, group);
            return boolean(true);
        },
        [](Obj) { return boolean(false); }, PermissionError);
    return given.is(boolean(true));
}

// The owner and group of the replaced file given to the staged one where the process may give
// them (root may; a user may give a group of their own): a refusal leaves the saving user's.
void keep_owner(Obj os, Obj fd, Obj old) {
    Ref group = old.attr("st_gid"_s);
    if (!owner_given(os, fd, old.attr("st_uid"_s), group)) owner_given(os, fd, integer(-1), group);
}

}  // namespace

void replace_file(Obj path, Obj data, Ref (*open)(Obj staged, Obj opener)) {
    Obj os = os_module;
    Ref directory = os.attr("path"_s).method("dirname"_s, path);
    Ref old = try_except([&] { return os.method("stat"_s, path); }, [](Obj) { return none(); }, FileNotFoundError);
    // The permission bits alone: a setuid, setgid or sticky bit is no table's to pass on.
    Ref mode = old.is_none() ? integer(0666) : old.attr("st_mode"_s) & 0777;
    Ref name = ".saving-"_s + os.method("urandom"_s, integer(8)).method("hex"_s) + ".tmp"_s;
    Ref staged = os.attr("path"_s).method("join"_s, directory, name);
    Ref opener = partial(os.attr("open"_s), kw<"mode">(mode));
    Ref file = open(staged, opener);
    bool replaced = false;
    try_finally(
        [&] {
            with(file, [&](Obj opened) {
                opened.method("write"_s, data);
                opened.method("flush"_s);
                Ref fd = opened.method("fileno"_s);
                if (!old.is_none()) {
                    keep_owner(os, fd, old);
                    // The bits the umask took when the file was made (and a change of owner may).
                    os.method("fchmod"_s, fd, mode);
                }
                os.method("fsync"_s, fd);
            });
            os.method("replace"_s, staged, path);
            replaced = true;
            return none();
        },
        [&] {
            if (!replaced) os.method("unlink"_s, staged);
        });
    flush_directory(os, directory);
}

}  // namespace tabulor
