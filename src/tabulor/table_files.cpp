#include "table_files.hpp"

#include <fcntl.h>

using namespace rt;

namespace tabulor {

namespace {

// Taken when the module loads (take_file_constants). The interpreter's own os: the replace is
// ours, not a use of the module's globals.
Slot os_module;
Slot partial;  // functools.partial

struct JsonWriting {
    Ref module, dump, dumps, encoder, encode, iterencode, encoder_module, make_iterencode, encode_string;
    bool pristine;  // each of them the standard library's own when taken
};

// Whether `f` is the function or class of that module and qualified name.
bool defined_as(Obj f, Obj module, Obj qualname) {
    return getattr(f, "__module__"_s, Py_None) == module && getattr(f, "__qualname__"_s, Py_None) == qualname;
}

// Taken when the module loads (take_file_constants).
const JsonWriting& json_writing() {
    static const JsonWriting* const original = [] {
        Ref json = import_module("json");
        Ref encoder = json.attr("JSONEncoder"_s);
        Ref encoder_module = import_module("json.encoder");
        auto* w = new JsonWriting{json,
                                  json.attr("dump"_s),
                                  json.attr("dumps"_s),
                                  encoder,
                                  encoder.attr("encode"_s),
                                  encoder.attr("iterencode"_s),
                                  encoder_module,
                                  encoder_module.attr("_make_iterencode"_s),
                                  encoder_module.attr("encode_basestring"_s),
                                  false};
        w->pristine = defined_as(w->dump, "json"_s, "dump"_s) && defined_as(w->dumps, "json"_s, "dumps"_s) &&
                      defined_as(encoder, "json.encoder"_s, "JSONEncoder"_s) &&
                      defined_as(w->encode, "json.encoder"_s, "JSONEncoder.encode"_s) &&
                      defined_as(w->iterencode, "json.encoder"_s, "JSONEncoder.iterencode"_s) &&
                      defined_as(w->make_iterencode, "json.encoder"_s, "_make_iterencode"_s) &&
                      defined_as(w->encode_string, "_json"_s, "encode_basestring"_s);
        return w;
    }();
    return *original;
}

}  // namespace

void take_file_constants() {
    json_writing();
    os_module.set(import_module("os"));
    partial.set(imported("functools", "partial"));
}

bool json_as_it_came(Obj json) {
    const JsonWriting& w = json_writing();
    return w.pristine && json.is(w.module) && json.attr("dump"_s).is(w.dump) && json.attr("dumps"_s).is(w.dumps) &&
           json.attr("JSONEncoder"_s).is(w.encoder) && w.encoder.attr("encode"_s).is(w.encode) &&
           w.encoder.attr("iterencode"_s).is(w.iterencode) &&
           w.encoder_module.attr("_make_iterencode"_s).is(w.make_iterencode) &&
           w.encoder_module.attr("encode_basestring"_s).is(w.encode_string);
}

bool fits_a_file(Obj text) {
    // The characters themselves, whatever a str subclass says of them: they make the path.
    PyObject* t = text.get();
    if (!PyUnicode_Check(t)) return false;
    int kind = PyUnicode_KIND(t);
    const void* data = PyUnicode_DATA(t);
    Py_ssize_t n = PyUnicode_GET_LENGTH(t);
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c == '/' || c == 0) return false;
    }
    return PyUnicode_CompareWithASCIIString(t, ".") != 0 && PyUnicode_CompareWithASCIIString(t, "..") != 0;
}

namespace {

// The entries of `directory` flushed to disk.
void flush_directory(Obj os, Obj directory) {
    Ref fd = os.method("open"_s, directory ? Ref(directory) : Ref("."_s), integer(O_RDONLY | O_DIRECTORY));
    try_finally(
        [&] {
            os.method("fsync"_s, fd);
            return none();
        },
        [&] { os.method("close"_s, fd); });
}

}  // namespace

void replace_file(Obj path, Obj data, Ref (*open)(Obj staged, Obj opener)) {
    Obj os = os_module.get();
    Ref directory = os.attr("path"_s).method("dirname"_s, path);
    Ref mode = try_except([&] { return os.method("stat"_s, path).attr("st_mode"_s) & 07777; },
                          [](Obj) { return none(); }, PyExc_FileNotFoundError);
    Ref name = ".saving-"_s + os.method("urandom"_s, integer(8)).method("hex"_s) + ".tmp"_s;
    Ref staged = os.attr("path"_s).method("join"_s, directory, name);
    Ref opener = partial.get()(os.attr("open"_s), kw<"mode">(mode.is_none() ? integer(0666) : mode & 0777));
    Ref file = open(staged, opener);
    bool replaced = false;
    try_finally(
        [&] {
            with(file, [&](Obj opened) {
                opened.method("write"_s, data);
                opened.method("flush"_s);
                Ref fd = opened.method("fileno"_s);
                // The bits the umask took when the file was made.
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
    flush_directory(os, directory);
}

}  // namespace tabulor
