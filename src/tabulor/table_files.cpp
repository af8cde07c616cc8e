#include "table_files.hpp"

using namespace rt;

namespace tabulor {

namespace {

struct JsonWriting {
    Ref module, dump, dumps, encoder, encode, iterencode, encoder_module, make_iterencode, encode_string;
};

// Taken at the first check, as the standard library made them.
const JsonWriting& json_writing() {
    static const JsonWriting* const original = [] {
        Ref json = import_module("json");
        Ref encoder = json.attr("JSONEncoder"_s);
        Ref encoder_module = import_module("json.encoder");
        return new JsonWriting{json,
                               json.attr("dump"_s),
                               json.attr("dumps"_s),
                               encoder,
                               encoder.attr("encode"_s),
                               encoder.attr("iterencode"_s),
                               encoder_module,
                               encoder_module.attr("_make_iterencode"_s),
                               encoder_module.attr("encode_basestring"_s)};
    }();
    return *original;
}

}  // namespace

bool json_as_it_came(Obj json) {
    const JsonWriting& w = json_writing();
    return json.is(w.module) && json.attr("dump"_s).is(w.dump) && json.attr("dumps"_s).is(w.dumps) &&
           json.attr("JSONEncoder"_s).is(w.encoder) && w.encoder.attr("encode"_s).is(w.encode) &&
           w.encoder.attr("iterencode"_s).is(w.iterencode) &&
           w.encoder_module.attr("_make_iterencode"_s).is(w.make_iterencode) &&
           w.encoder_module.attr("encode_basestring"_s).is(w.encode_string);
}

bool fits_a_file(Obj text) {
    static PyObject* const nul = check(PyUnicode_FromOrdinal(0));
    return !contains(text, "/"_s) && !contains(text, nul) && text != "."_s && text != ".."_s;
}

}  // namespace tabulor
