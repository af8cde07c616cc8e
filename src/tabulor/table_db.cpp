// The table-database client and its exception.
#include "tabulor.hpp"

using namespace rt;

namespace tabulor {
namespace {

RT_PRIVATE_NAMES_OF("_BrenkTableDB")

// __init__(self, code, msg)
Ref error_init(Obj self, Obj code, Obj msg) {
    self.set_attr("ret"_s, result(code, msg));
    super_(self).method("__init__"_s, msg);
    return none();
}

// raise BrenkTableDBError(RetCode.ERROR_DB_SERVER, "DB server connection error")
[[noreturn]] void raise_server_error() {
    raise("BrenkTableDBError"_g(code("ERROR_DB_SERVER"_s), "DB server connection error"_s));
}

// raise BrenkTableDBError(RetCode.ERROR_DB_FEEDBACK, msg=message)
[[noreturn]] void raise_feedback_error(Obj message) {
    raise("BrenkTableDBError"_g(code("ERROR_DB_FEEDBACK"_s), kw<"msg">(message)));
}

// The queryer, or the server error for a client whose queryer could not be loaded: its
// callers return that error's record rather than fail on a missing queryer.
Ref queryer(Obj self) {
    Ref db = self.attr("__db"_p);
    if (db.is_none()) raise_server_error();
    return db;
}

// f"query-{count}"
Ref request_name(Py_ssize_t count) { return "query-"_s + to_str(integer(count)); }

// __init__(self, table_name, temp: "dict")
Ref init(Obj self, Obj table_name, Obj temp) {
    require_exact_type(temp, types::dict, "temp");
    Ref logger = "logging"_g.method("getLogger"_s, "TblDB"_s);
    self.set_attr("__logger"_p, logger);
    Ref db = try_except(
        [&] { return "importlib"_g.method("import_module"_s, "quorvex.db.BrenkDBQueryer"_s).method("DBQueryer"_s, table_name); },
        [&](Obj) {
            exception(logger, "Dynamically import DB lib failed"_s);
            return none();
        });
    self.set_attr("__db"_p, db);
    self.set_attr("__template"_p, temp);
    self.set_attr("__query_unsend"_p, dict());
    return none();
}

// __returnDB(self, db_info)
Ref returnDB(Obj, Obj db_info) {
    if (is_exactly(db_info, types::str)) raise_server_error();
    if (!(db_info["code"_s] == 0)) raise_feedback_error(db_info["message"_s]);
    Ref data = db_info["data"_s];
    // The answer to a single key is that key's value.
    if (is_a(data, types::dict) && own_len(data) == 1) data = own_values(data)[0];
    return result(kw<"data">(data));
}

// getTableList(self, name)
Ref getTableList(Obj self, Obj name) {
    Ref db = queryer(self);
    Ref reply = db.method("queryDB"_s, self.attr("__template"_p), kw<"queryCmd">("get"_s + name + "List"_s));
    return self.method("__returnDB"_p, reply);
}

// setOmniraName(self, name)
Ref setOmniraName(Obj self, Obj name) {
    self.attr("__template"_p).set_item("OmniraField"_g.attr("OMNIRA_NAME"_s).attr("name"_s), name);
    return result();
}

// setFreq(self, freq)
Ref setFreq(Obj self, Obj freq) {
    self.attr("__template"_p).set_item("frequency"_s, freq);
    return result();
}

// cleanQueryCache(self)
Ref cleanQueryCache(Obj self) {
    self.attr("__query_unsend"_p).method("clear"_s);
    return none();
}

// The answers of a sent batch in queue order. The answer must hold exactly the names sent:
// anything else would put answers at the wrong requests.
Ref batch_answers(Obj self, Obj queue, Obj reply) {
    Ref answer = self.method("__returnDB"_p, reply).attr("RetData"_s);
    if (!is_a(answer, types::dict))
        raise_feedback_error(format("Batch answer is not a mapping of request names (got %s)"_s, type_name(answer)));
    Ref missing = list();
    for (Ref name : iterate(queue))
        if (!contains(answer, name)) append(missing, name);
    Ref unexpected = list();
    for (Ref name : iterate(answer))
        if (!contains(queue, name)) append(unexpected, name);
    if (len(missing) || len(unexpected))
        raise_feedback_error(
            format("Batch answer does not match the requests sent: missing %s, unexpected %s"_s, missing, unexpected));
    Ref answers = list();
    for (Ref name : iterate(queue)) append(answers, answer[name]);
    return answers;
}

// query(self, key: "Union[str, list]" = "", category="GENERAL", applySetting=True)
Ref query(Obj self, Obj key, Obj category, Obj applySetting) {
    Ref db = queryer(self);
    Ref record = self.attr("__template"_p).method("copy"_s);
    Ref keys = list();
    record.set_item("category"_s, category);
    record.set_item("query"_s, keys);
    if (is_a(key, types::list)) {
        // Each inner list is one dotted key; a flat list is one dotted key as a whole.
        for (Ref part : iterate(key)) {
            if (!is_a(part, types::list)) {
                append(keys, join("."_s, key));
                break;
            }
            append(keys, join("."_s, part));
        }
    } else {
        append(keys, key);
    }
    Ref queue = self.attr("__query_unsend"_p);
    Py_ssize_t count = len(queue);
    if (!applySetting) {
        queue.set_item(request_name(count), record);
        return result();
    }
    debug(self.attr("__logger"_p), "[Query]: %s"_s, record);
    if (count == 0) return self.method("__returnDB"_p, db.method("queryDB"_s, record));
    queue.set_item(request_name(count), record);
    // A batch is sent once: its requests never go out again with the next one.
    return try_finally(
        [&] {
            Ref reply = db.method("queryDB"_s, queue, kw<"queryCmd">("getMultiData"_s));
            return result(kw<"data">(batch_answers(self, queue, reply)));
        },
        [&] { queue.method("clear"_s); });
}

}  // namespace

Ref make_BrenkTableDBError() {
    return ClassStatement("BrenkTableDBError", {Exception})
        .def(def<error_init>("__init__", {"self", "code", "msg"}))
        .create();
}

Ref make_BrenkTableDB() {
    return ClassStatement("_BrenkTableDB", {},
                          "Loads the database query module dynamically and packs query information into a payload.")
        .def({
            def<init>("__init__", {"self", "table_name", "temp"}, {}, {{"temp", "dict"}}),
            def<returnDB>("__returnDB", {"self", "db_info"}),
            def<getTableList>("getTableList", {"self", "name"}),
            def<setOmniraName>("setOmniraName", {"self", "name"}),
            def<setFreq>("setFreq", {"self", "freq"}),
            def<cleanQueryCache>("cleanQueryCache", {"self"}),
            def<query>("query", {"self", "key", "category", "applySetting"}, {""_s, "GENERAL"_s, boolean(true)},
                       {{"key", "Union[str, list]"}}),
        })
        .create();
}

}  // namespace tabulor
