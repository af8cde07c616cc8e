#include "table_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <string_view>
#include <utility>

using namespace rt;

namespace tabulor {

namespace {

// Taken when the module loads. The interpreter's own os, fcntl, time and io: the save is ours, not a
// use of the module's globals.
Constant os_module([] { return import_module("os"); });
Constant partial([] { return imported("functools", "partial"); });
Constant fcntl_module([] { return import_module("fcntl"); });
Constant time_module([] { return import_module("time"); });
Constant io_open([] { return imported("io", "open"); });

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

// Whether two statuses are of one file.
bool same_file(Obj status, Obj other) {
    return status.attr("st_dev"_s) == other.attr("st_dev"_s) && status.attr("st_ino"_s) == other.attr("st_ino"_s);
}

// call(), or `instead` where it raises OSError of one of the error `numbers`.
template <class Call>
Ref unless_error(std::initializer_list<int> numbers, Call&& call, Ref instead = Ref()) {
    return try_except(call,
                      [&](Obj error) -> Ref {
                          Ref number = error.attr("errno"_s);
                          for (int expected : numbers) {
                              if (number == expected) return instead;
                          }
                          raise(error);
                      },
                      OSError);
}

// How many links a chain may hold, as the kernel allows a path.
constexpr int max_links = 40;

// Raises PermissionError (`refusal`) where the kernel's protection of sticky directories would
// refuse this process the file `file` (status `status`) in `directory`, whatever the system's
// setting: in a sticky directory that every user may write, only the files of this user or of the
// directory's owner are used. Another user's file there (a link that may lead anywhere, a file
// planted at a table's name) is no table of this save's.
void check_owner(Obj os, Obj file, Obj status, Obj directory, Obj refusal) {
    Ref holder = os.method("stat"_s, or_here(directory));
    long long shared = S_ISVTX | S_IWOTH;
    if ((as_long(holder.attr("st_mode"_s)) & shared) != shared) return;
    Ref owner = status.attr("st_uid"_s);
    if (owner == os.method("geteuid"_s) || owner == holder.attr("st_uid"_s)) return;
    raise(OSError(integer(EACCES), refusal, file));
}

// The table a save writes: `path`, or where the links it names lead (each link followed only
// where the kernel's rule lets this process follow it), and its status (None for no file yet).
// Only a regular file of this user or of its directory's owner, where that rule applies, is one.
// A null path where a link has changed since it was looked at (it is no link any more, or gone):
// the name is then looked at again.
std::pair<Ref, Ref> save_target(Obj os, Obj given_path) {
    Ref path = given_path;
    Ref status = file_status(os, path);
    for (int links = 0; !status.is_none() && S_ISLNK(as_long(status.attr("st_mode"_s))); ++links) {
        if (links == max_links) raise(OSError(integer(ELOOP), "Too many levels of symbolic links"_s, given_path));
        Ref directory = os.attr("path"_s).method("dirname"_s, path);
        check_owner(os, path, status, directory,
                    "Not following a link of another user in a sticky world-writable directory"_s);
        Ref target = unless_error({EINVAL, ENOENT}, [&] { return os.method("readlink"_s, path); });
        if (target.is_null()) return {};
        path = os.attr("path"_s).method("join"_s, directory, target);
        status = file_status(os, path);
    }
    if (status.is_none()) return {path, status};
    // A device or a FIFO would take the table's data, and a rename would replace the node.
    if (!S_ISREG(as_long(status.attr("st_mode"_s)))) raise(OSError(integer(EINVAL), "Not a regular file"_s, path));
    check_owner(os, path, status, os.attr("path"_s).method("dirname"_s, path),
                "Not writing a file of another user in a sticky world-writable directory"_s);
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

// Whether the call succeeds, or raises an exception of `type`.
template <class Call>
bool succeeds(Call&& call, Obj type = OSError) {
    Ref done = try_except(
        [&] {
            call();
            return boolean(true);
        },
        [](Obj) { return boolean(false); }, type);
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

// `data` written to the opened file from where it stands, the file cut where the data end (a table
// written over a longer one), and flushed to disk.
void write_out(Obj os, Obj opened, Obj data) {
    opened.method("write"_s, data);
    opened.method("flush"_s);
    opened.method("truncate"_s);
    os.method("fsync"_s, opened.method("fileno"_s));
}

// The staged file removed. One that cannot be (its directory has become unwritable) is left behind
// with a WARNING that names it: the error that stopped the save is the one that stands.
void remove_staged(Obj os, Obj logger, Obj staged) {
    try_except([&] { return os.method("unlink"_s, staged); },
               [&](Obj error) {
                   warning(logger, "Staged file %s left behind: %s"_s, staged, error);
                   return Ref(none());
               },
               OSError);
}

// Whether the table `path` (status `old`, None for a new one) was replaced by a staged file: false
// where it must be written in place, as the staged file cannot take its rights (a user saving
// another user's table) or its directory refuses the staged file.
bool save_staged(Obj os, Obj logger, Obj path, Obj old, Obj data, Ref (*open)(Obj file, Obj opener)) {
    Ref directory = os.attr("path"_s).method("dirname"_s, path);
    // Made its owner's alone, until it has taken the replaced file's rights (a new table's are
    // those open() gives).
    Ref mode = old.is_none() ? integer(0666) : old.attr("st_mode"_s) & 0700;
    Ref name = ".saving-"_s + os.method("urandom"_s, integer(8)).method("hex"_s) + ".tmp"_s;
    Ref staged = os.attr("path"_s).method("join"_s, directory, name);
    Ref opener = partial(os.attr("open"_s), kw<"mode">(mode));
    // A table that exists may still be written where its directory refuses the staged file.
    Ref file = old.is_none() ? open(staged, opener)
                             : try_except([&] { return open(staged, opener); }, [](Obj) { return Ref(); },
                                          PermissionError);
    if (file.is_null()) return false;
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
            if (!replaced) remove_staged(os, logger, staged);
        });
    if (rights_taken) flush_directory(os, directory);
    return rights_taken;
}

// How long a save in place waits for another save in place of the same table, and how often it
// asks, in seconds.
constexpr double lock_wait = 10, lock_poll = 0.01;

// The table's file `fd` locked for this save alone (an exclusive flock, which saves in place take
// in turn), waited for without the interpreter's lock; TimeoutError after lock_wait seconds.
void lock_table(Obj fd, Obj path) {
    Obj time = time_module;
    Ref flags = integer(LOCK_EX | LOCK_NB);
    double deadline = as_double(time.method("monotonic"_s)) + lock_wait;
    while (!succeeds([&] { fcntl_module.method("flock"_s, fd, flags); }, BlockingIOError)) {
        double left = deadline - as_double(time.method("monotonic"_s));
        if (left <= 0) raise(OSError(integer(ETIMEDOUT), "The table is locked by another process"_s, path));
        time.method("sleep"_s, real(std::min(lock_poll, left)));
    }
}

// Space for the new table of `size` bytes reserved in its file `fd` (`old_size` bytes long) before
// any of the old table is written over: the part past the old table, as the blocks that the table
// holds take the new data where the file system writes in place (ext4, XFS, tmpfs). So a disk that
// cannot hold the new table fails the save with the old one whole; so does a table past this
// process's file-size limit. Reserved by the kernel's own call: the C library's stand-in for a
// file system without one reads every block through `fd`, which may be open for writing only. A
// file system that cannot reserve space is written without.
void reserve(int fd, Obj path, long long size, long long old_size) {
    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    if (limit.rlim_cur != RLIM_INFINITY && static_cast<rlim_t>(size) > limit.rlim_cur) raise_os_error(EFBIG, path);
    if (size <= old_size) return;
    unless_error(
        {EOPNOTSUPP, ENOSYS, EINVAL},
        [&] {
            system_call([&] { return fallocate(fd, 0, old_size, size - old_size); }, path);
            return none();
        },
        none());
}

// The bytes that `data` takes in the opened file: a text as the file encodes it.
long long size_in(Obj opened, Obj data) {
    if (!is_a(data, types::str)) return len(data);
    return len(data.method("encode"_s, opened.attr("encoding"_s), opened.attr("errors"_s)));
}

// os.open(path, flags) of the table; a null descriptor where the name has become a link since it
// was looked at (the flags hold O_NOFOLLOW).
Ref open_unless_link(Obj os, Obj path, int flags) {
    return unless_error({ELOOP}, [&] { return os.method("open"_s, path, integer(flags)); });
}

// The table `path` opened to be written in place, never created, and for reading too where this
// process may read it: the descriptor (null where the name has become a link), and None or the
// error that refused reading.
std::pair<Ref, Ref> open_table(Obj os, Obj path) {
    // Non-blocking: a FIFO planted at the name never waits for a reader; and a terminal planted
    // there never becomes this process's controlling terminal.
    int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    Ref refusal = none();
    Ref fd = try_except([&] { return open_unless_link(os, path, flags | O_RDWR); },
                        [&](Obj error) {
                            refusal = error;
                            return Ref();
                        },
                        PermissionError);
    if (!refusal.is_none()) fd = open_unless_link(os, path, flags | O_WRONLY);
    return {fd, refusal};
}

// The bytes of the file `fd`, read from its start with the interpreter's own open(), which leaves
// `fd` open and at its start, to be written from there.
Ref contents(Obj os, Obj fd) {
    os.method("lseek"_s, fd, integer(0), integer(SEEK_SET));
    Ref bytes = with(io_open(fd, "rb"_s, kw<"closefd">(boolean(false))), [](Obj file) { return file.method("read"_s); });
    os.method("lseek"_s, fd, integer(0), integer(SEEK_SET));
    return bytes;
}

// The caller's file on a copy of `fd`: closing it, which flushes what it still holds, leaves `fd`
// open and locked, so a save stopped midway can be undone after that last flush.
Ref open_copy(Obj os, Obj fd, Ref (*open)(Obj file, Obj opener)) {
    Ref copy = os.method("dup"_s, fd);
    return try_except([&] { return open(copy, none()); },
                      [&](Obj error) -> Ref {
                          // Where open() has not closed it already.
                          succeeds([&] { os.method("close"_s, copy); });
                          raise(error);
                      },
                      BaseException);
}

// What a save in place may have changed of its table's file `fd` undone, as `before` held the old
// table of `old_size` bytes (`before` is the error that refused reading it where it could not be
// read):
// - the file cut to its old length where it has become longer, which gives the reserved space back
//   before the write-back needs it on a copy-on-write disk. Where the old bytes are not at hand
//   and the save's writes reached past the start, only the reserved space they did not reach is
//   cut: what they wrote stays, so a new table written whole stays whole;
// - the old bytes written back over what the save wrote over: from the start to where its writes
//   reached (they run from the start, and the caller's file, closed, has written all it held), or
//   the whole old table where the file has become shorter. No more: on a copy-on-write disk each
//   byte written back takes new space;
// - the file flushed to disk, where anything was done.
// By direct system calls, each made again at once when a signal interrupts it, so no signal
// handler stops the undo midway. OSError where it cannot be done, and the error that refused
// reading where the old bytes were needed.
void undo(int fd, Obj path, Obj before, off_t old_size) {
    struct stat now;
    uninterrupted_call([&] { return fstat(fd, &now); }, path);
    off_t reached = uninterrupted_call([&] { return lseek(fd, 0, SEEK_CUR); }, path);
    bool readable = is_a(before, types::bytes);
    off_t kept = readable || reached == 0 ? old_size : std::max(old_size, reached);
    bool cut = now.st_size > kept;
    if (cut) uninterrupted_call([&] { return ftruncate(fd, kept); }, path);
    off_t end = now.st_size < old_size ? old_size : std::min(old_size, reached);
    if (end > 0 && readable) {
        std::string_view old = bytes_data(before).substr(0, end);
        for (std::size_t done = 0; done < old.size();) {
            done += uninterrupted_call([&] { return pwrite(fd, old.data() + done, old.size() - done, done); }, path);
        }
    }
    if (cut || end > 0) uninterrupted_call([&] { return fsync(fd); }, path);
    if (end > 0 && !readable) raise(before);
}

// What step() raises, whatever it is; None where it runs through.
template <class Step>
Ref raised_by(Step&& step) {
    return try_except(
        [&] {
            step();
            return Ref(none());
        },
        [](Obj error) { return Ref(error); }, BaseException);
}

// How many times the ERROR of a table that could not be put back is handed to the logger where an
// exception (a signal handler's, a filter's) stops the call: a filter that always raises cannot
// hold the save.
constexpr int log_calls = 3;

// The table in its file `fd` put back (see undo) once a save in place has stopped, whatever
// `stopped` it; then raises what stopped it. The handlers of the signals that have arrived run
// first, all of them: each exception they raise is kept, carrying the one before as its context
// (`stopped` at the bottom), and the last is raised. Where the table cannot be put back, an ERROR
// says so (`partly_written`, then the reason), logged again where an exception stops the log call
// and written to standard error where the logger never takes it; and the exception raised carries
// it as a note. No signal is held back: the logger's filters and handlers run as they would
// outside a save.
[[noreturn]] void put_back(Obj logger, Obj path, Obj partly_written, int fd, Obj before, off_t old_size, Obj stopped) {
    Ref failure = raised_by([&] { undo(fd, path, before, old_size); });
    Ref last = stopped;
    // Whether step() ran through; what it raises is kept.
    auto ran = [&](auto&& step) {
        Ref raised = raised_by([&] {
            Handling handling(last);
            step();
        });
        if (!raised.is_none()) last = raised;
        return raised.is_none();
    };
    // A handler that raises leaves the others waiting, so they are checked again; at most once for
    // each signal number, so a handler that sends its own signal again cannot hold the save.
    auto run_handlers = [&] {
        for (int runs = 0; runs < NSIG && !ran(check_signals); ++runs) {
        }
    };
    run_handlers();
    if (failure.is_none()) Handling(last).reraise();
    // The reason is added at the first call that gets that far: forming it runs the handlers too.
    Ref message;
    bool taken = false;
    for (int calls = 0; calls < log_calls && !taken; ++calls) {
        if (calls > 0) run_handlers();
        taken = ran([&] {
            if (message.is_null()) message = partly_written + ": "_s + to_str(failure);
            error(logger, message);
        });
    }
    if (message.is_null()) message = partly_written;
    if (!taken) {
        // As logging's basic format gives it: the level, the logger's name where it has one.
        Ref name;
        ran([&] { name = logger.attr("name"_s); });
        bool named = !name.is_null() && is_a(name, types::str);
        Ref prefix = named ? "ERROR:"_s + exact_str(name) + ":"_s : Ref("ERROR:"_s);
        write_to_standard_error(prefix + message + "\n"_s);
    }
    ran([&] { last.method("add_note"_s, message); });
    Handling(last).reraise();
}

// Whether the table `path` (status `looked`) was written in place: opened, checked to be the file
// looked at, locked, read, then written over from its start into space reserved first, cut to its
// new length and flushed to disk; a save stopped once it has asked for the space puts the old
// table back. False where the name has come to hold another file (a staged save replaced it, or a
// link) by the open or once the lock was taken: nothing is written, and the save looks at the
// table again.
bool write_in_place(Obj os, Obj logger, Obj path, Obj looked, Obj data, Ref (*open)(Obj file, Obj opener)) {
    auto [fd, refusal] = open_table(os, path);
    if (fd.is_null()) return false;
    Ref written = try_finally(
        [&] {
            Ref opened = os.method("fstat"_s, fd);
            if (!S_ISREG(as_long(opened.attr("st_mode"_s))) || !same_file(opened, looked)) return boolean(false);
            lock_table(fd, path);
            Ref locked = file_status(os, path);
            if (locked.is_none() || !same_file(locked, opened)) return boolean(false);
            int descriptor = file_descriptor(fd);
            long long old_size = as_long(locked.attr("st_size"_s));
            Ref before = refusal.is_none() ? contents(os, fd) : refusal;
            // The ERROR's text, formed before anything is written: forming a text runs the signal
            // handlers, and one that raises here stops the save with the table whole.
            Ref partly_written =
                format("Table %s may be left partly written, the old table could not be put back"_s, path);
            Ref file = open_copy(os, fd, open);
            try_except(
                [&] {
                    with(file, [&](Obj copy) {
                        reserve(descriptor, path, size_in(copy, data), old_size);
                        write_out(os, copy, data);
                    });
                    return none();
                },
                [&](Obj error) -> Ref {
                    put_back(logger, path, partly_written, descriptor, before, old_size, error);
                },
                BaseException);
            return boolean(true);
        },
        [&] { os.method("close"_s, fd); });
    return written.is(boolean(true));
}

// How many times a save looks at the table, when a save in place finds it replaced each time.
constexpr int max_looks = 5;

}  // namespace

void replace_file(Obj logger, Obj given_path, Obj data, Ref (*open)(Obj file, Obj opener)) {
    Obj os = os_module;
    for (int looks = 0; looks < max_looks; ++looks) {
        auto [path, old] = save_target(os, given_path);
        if (path.is_null()) continue;
        if (save_staged(os, logger, path, old, data, open) || write_in_place(os, logger, path, old, data, open)) return;
    }
    raise(OSError(integer(ESTALE), "The table changed while it was saved"_s, given_path));
}

}  // namespace tabulor
