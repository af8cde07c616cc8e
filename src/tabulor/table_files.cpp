#include "table_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>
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

// os.lstat(path) or os.stat(path), as `function` says; None where there is no file.
Ref file_status(Obj os, Obj function, Obj path) {
    return try_except([&] { return os.method(function, path); }, [](Obj) { return none(); }, FileNotFoundError);
}

// os.fchown(fd, owner, group); false where the process may not give them: refused to a user, or
// an owner that a user namespace does not map (EINVAL).
bool owner_given(Obj os, Obj fd, Obj owner, Obj group) {
    Ref given = try_except(
        [&] {
            os.method("fchown"_s, fd, owner, group);
            return boolean(true);
        },
        [](Obj) { return boolean(false); }, OSError);
    return given.is(boolean(true));
}

// The owner and group of the replaced file given to the staged one where the process may give
// them (root may; a user may give a group of their own): a refusal leaves the saving user's.
// Whether the staged file now has the replaced file's group.
bool keep_owner(Obj os, Obj fd, Obj old) {
    Ref group = old.attr("st_gid"_s);
    if (!owner_given(os, fd, old.attr("st_uid"_s), group)) owner_given(os, fd, integer(-1), group);
    return os.method("fstat"_s, fd).attr("st_gid"_s) == group;
}

// A file's POSIX access ACL as the kernel stores it in its extended attribute: a version, then
// entries of tag, permission bits and id, little-endian.
class AccessAcl {
public:
    // The extended attribute that holds it.
    static Obj attribute() { return "system.posix_acl_access"_s; }

    explicit AccessAcl(std::string data) : data_(std::move(data)) {}

    // Whether the data hold what this reads: the version and whole entries.
    bool readable() const {
        return data_.size() >= header && (data_.size() - header) % entry == 0 && field(0, 4) == version;
    }
    // The permission bits of the entry of `tag`, or none.
    std::optional<unsigned> bits(unsigned tag) const {
        for (std::size_t at = header; at < data_.size(); at += entry) {
            if (field(at, 2) == tag) return field(at + 2, 2);
        }
        return std::nullopt;
    }
    void set_bits(unsigned tag, unsigned value) {
        for (std::size_t at = header; at < data_.size(); at += entry) {
            if (field(at, 2) != tag) continue;
            data_[at + 2] = static_cast<char>(value & 0xff);
            data_[at + 3] = static_cast<char>(value >> 8);
        }
    }
    const std::string& data() const { return data_; }

    static constexpr unsigned group_obj = 0x04;  // the tag of the owning group's entry

private:
    static constexpr std::size_t header = 4, entry = 8;
    static constexpr unsigned version = 2;

    unsigned field(std::size_t at, std::size_t size) const {
        unsigned value = 0;
        for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(data_[at + i]);
        return value;
    }

    std::string data_;
};

// The access ACL of the file at `path`; none where it has none, or its file system keeps none.
// Asked for only where the file lists it: most have none, and the error of asking would cost a
// save more than the list does.
std::optional<AccessAcl> access_acl(Obj os, Obj path) {
    Obj attribute = AccessAcl::attribute();
    Ref data = try_except(
        [&] {
            return contains(os.method("listxattr"_s, path), attribute) ? os.method("getxattr"_s, path, attribute)
                                                                        : none();
        },
        [](Obj) { return none(); }, OSError);
    if (data.is_none()) return std::nullopt;
    AccessAcl acl(bytes_data(data));
    if (!acl.readable()) return std::nullopt;
    return acl;
}

// The replaced file's owner and group, permission bits and ACL given to the staged one. Where its
// group cannot be kept, the group the staged file has gets only what other users had.
void keep_rights(Obj os, Obj fd, Obj path, Obj old) {
    bool group_kept = keep_owner(os, fd, old);
    std::optional<AccessAcl> acl = access_acl(os, path);
    // The permission bits alone: a setuid, setgid or sticky bit is no table's to pass on.
    long long mode = as_long(old.attr("st_mode"_s)) & 0777;
    unsigned other = mode & 07;
    // With an ACL, the mode's group bits are its mask: the owning group has what both allow.
    unsigned group = (mode >> 3 & 07) & (acl ? acl->bits(AccessAcl::group_obj).value_or(07) : 07);
    if (!group_kept) group = other;
    os.method("fchmod"_s, fd, integer((mode & 0700) | group << 3 | other));
    if (!acl) return;
    if (!group_kept) acl->set_bits(AccessAcl::group_obj, other);
    // Best effort: an ACL naming a user that a user namespace does not map cannot be set, and the
    // file keeps the mode above, which gives no one more than the ACL did.
    try_except(
        [&] {
            os.method("setxattr"_s, fd, AccessAcl::attribute(), bytes_of(acl->data()));
            return none();
        },
        [](Obj) { return none(); }, OSError);
}

}  // namespace

void replace_file(Obj given_path, Obj data, Ref (*open)(Obj staged, Obj opener)) {
    Obj os = os_module;
    Ref path = given_path;
    Ref old = file_status(os, "lstat"_s, path);
    // A link stays a link: the file it leads to is replaced, as a write through it would replace
    // its content.
    if (!old.is_none() && S_ISLNK(as_long(old.attr("st_mode"_s)))) {
        path = os.attr("path"_s).method("realpath"_s, path);
        old = file_status(os, "stat"_s, path);
    }
    Ref directory = os.attr("path"_s).method("dirname"_s, path);
    // Made its owner's alone, until it has taken the replaced file's rights (a new table's are
    // those open() gives).
    Ref mode = old.is_none() ? integer(0666) : old.attr("st_mode"_s) & 0700;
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
                if (!old.is_none()) keep_rights(os, fd, path, old);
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
