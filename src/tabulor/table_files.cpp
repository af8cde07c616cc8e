#include "table_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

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

// A directory as os.path.dirname gives it, "." for that of a bare name.
Ref or_here(Obj directory) { return directory ? Ref(directory) : Ref("."_s); }

// The entries of `directory` flushed to disk, where it can be opened: a directory its user may
// write but not read keeps the rename, which has been made, and the flush is left to the system.
void flush_directory(Obj os, Obj directory) {
    Ref fd = try_except(
        [&] { return os.method("open"_s, or_here(directory), integer(O_RDONLY | O_DIRECTORY)); },
        [](Obj) { return none(); }, OSError);
    if (fd.is_none()) return;
    try_finally(
        [&] {
            os.method("fsync"_s, fd);
            return none();
        },
        [&] { os.method("close"_s, fd); });
}

// os.lstat(path); None where there is no file.
Ref file_status(Obj os, Obj path) {
    return try_except([&] { return os.method("lstat"_s, path); }, [](Obj) { return none(); }, FileNotFoundError);
}

// How many links a chain may hold, as the kernel allows a path.
constexpr int max_links = 40;

// Raises PermissionError where the kernel's protected-symlinks rule would not let this process
// follow the link `link` (status `status`) in `directory`, whatever the system's setting: in a
// sticky directory that every user may write, only the links of this user or of the directory's
// owner are followed. Another user's link there may lead anywhere, and a save must not write
// where it leads.
void check_may_follow(Obj os, Obj link, Obj status, Obj directory) {
    Ref holder = os.method("stat"_s, or_here(directory));
    long long shared = S_ISVTX | S_IWOTH;
    if ((as_long(holder.attr("st_mode"_s)) & shared) != shared) return;
    Ref owner = status.attr("st_uid"_s);
    if (owner == os.method("geteuid"_s) || owner == holder.attr("st_uid"_s)) return;
    raise(OSError(integer(EACCES), "Not following a link of another user in a sticky world-writable directory"_s,
                  link));
}

// The table a save replaces: `path`, or where the links it names lead (each link followed only
// where the kernel's rule lets this process follow it), and its status (None for no file yet).
std::pair<Ref, Ref> save_target(Obj os, Obj given_path) {
    Ref path = given_path;
    Ref status = file_status(os, path);
    for (int links = 0; !status.is_none() && S_ISLNK(as_long(status.attr("st_mode"_s))); ++links) {
        if (links == max_links) raise(OSError(integer(ELOOP), "Too many levels of symbolic links"_s, given_path));
        Ref directory = os.attr("path"_s).method("dirname"_s, path);
        check_may_follow(os, path, status, directory);
        path = os.attr("path"_s).method("join"_s, directory, os.method("readlink"_s, path));
        status = file_status(os, path);
    }
    return {path, status};
}

// Whether the file of `fd` has the owner and group of `old`.
bool owned_as(Obj os, Obj fd, Obj old) {
    Ref now = os.method("fstat"_s, fd);
    return now.attr("st_uid"_s) == old.attr("st_uid"_s) && now.attr("st_gid"_s) == old.attr("st_gid"_s);
}

// The extended attribute that holds a file's POSIX access ACL.
Obj access_acl_attribute() { return "system.posix_acl_access"_s; }

// Whether `file` (a path or a descriptor) lists an access ACL; false on a file system without
// extended attributes. Listed first: most files have none, and the error of asking for a missing
// one would cost a save more than the list does.
bool lists_acl(Obj os, Obj file) {
    Ref listed = try_except(
        [&] { return boolean(contains(os.method("listxattr"_s, file), access_acl_attribute())); },
        [](Obj) { return boolean(false); }, OSError);
    return listed.is(boolean(true));
}

// Whether the call succeeds, or raises an OSError.
template <class Call>
bool succeeds(Call&& call) {
    Ref done = try_except(
        [&] {
            call();
            return boolean(true);
        },
        [](Obj) { return boolean(false); }, OSError);
    return done.is(boolean(true));
}

// Gives the staged file of `fd` the replaced file's owner and group, permission bits and ACL;
// whether it has them all. It has no ACL where the replaced file had none: not one inherited from
// its directory's default ACL, which would give users rights that they had not had.
bool take_rights(Obj os, Obj fd, Obj path, Obj old) {
    if (!owned_as(os, fd, old)) {
        succeeds([&] { os.method("fchown"_s, fd, old.attr("st_uid"_s), old.attr("st_gid"_s)); });
        if (!owned_as(os, fd, old)) return false;
    }
    Obj attribute = access_acl_attribute();
    Ref acl = lists_acl(os, path) ? os.method("getxattr"_s, path, attribute) : none();
    if (acl.is_none() && lists_acl(os, fd) && !succeeds([&] { os.method("removexattr"_s, fd, attribute); }))
        return false;
    // The permission bits alone: a setuid, setgid or sticky bit is no table's to pass on.
    os.method("fchmod"_s, fd, old.attr("st_mode"_s) & 0777);
    return acl.is_none() || succeeds([&] { os.method("setxattr"_s, fd, attribute, acl); });
}

// `data` written to the opened file and flushed to disk.
void write_out(Obj os, Obj opened, Obj data) {
    opened.method("write"_s, data);
    opened.method("flush"_s);
    os.method("fsync"_s, opened.method("fileno"_s));
}

// The table `path` (status `old`) written in place: opened for writing without creating it or
// following a link, checked to be the file looked at, then emptied, written and flushed to disk.
void write_in_place(Obj os, Obj path, Obj old, Obj data, Ref (*open)(Obj file, Obj opener)) {
    // Non-blocking: a FIFO planted at the name fails to open rather than waiting for a reader.
    Ref fd = os.method("open"_s, path, integer(O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    Ref file;
    try_finally(
        [&] {
            Ref now = os.method("fstat"_s, fd);
            if (!S_ISREG(as_long(now.attr("st_mode"_s))) || now.attr("st_dev"_s) != old.attr("st_dev"_s) ||
                now.attr("st_ino"_s) != old.attr("st_ino"_s))
                raise(OSError(integer(ESTALE), "The table changed while it was saved"_s, path));
            file = open(fd, none());
            return none();
        },
        [&] {
            if (file.is_null()) os.method("close"_s, fd);
        });
    // Emptied only once it is open for the write: a failure before leaves the table as it was.
    with(file, [&](Obj opened) {
        os.method("ftruncate"_s, fd, integer(0));
        write_out(os, opened, data);
    });
}

}  // namespace

void replace_file(Obj given_path, Obj data, Ref (*open)(Obj file, Obj opener)) {
    Obj os = os_module;
    auto [path, old] = save_target(os, given_path);
    Ref directory = os.attr("path"_s).method("dirname"_s, path);
    // Made its owner's alone, until it has taken the replaced file's rights (a new table's are
    // those open() gives).
    Ref mode = old.is_none() ? integer(0666) : old.attr("st_mode"_s) & 0700;
    Ref name = ".saving-"_s + os.method("urandom"_s, integer(8)).method("hex"_s) + ".tmp"_s;
    Ref staged = os.attr("path"_s).method("join"_s, directory, name);
    Ref file = open(staged, partial(os.attr("open"_s), kw<"mode">(mode)));
    bool replaced = false, rights_taken = true;
    try_finally(
        [&] {
            with(file, [&](Obj opened) {
                if (!old.is_none()) rights_taken = take_rights(os, opened.method("fileno"_s), path, old);
                if (rights_taken) write_out(os, opened, data);
            });
            if (!rights_taken) return none();
            os.method("replace"_s, staged, path);
            replaced = true;
            return none();
        },
        [&] {
            if (!replaced) os.method("unlink"_s, staged);
        });
    if (!rights_taken) return write_in_place(os, path, old, data, open);
    flush_directory(os, directory);
}

}  // namespace tabulor
