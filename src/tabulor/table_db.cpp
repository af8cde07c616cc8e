// The table-database client and its exception.
#include "tabulor.hpp"

using namespace rt;

namespace tabulor {
namespace {

Slot BrenkTableDBError;

// __init__(self, code, msg)
Ref error_init(Obj self, Obj code, Obj msg) {
    self.set_attr("ret"_s, global("RetType"_s)(code, msg));
    super_of(BrenkTableDBError, self).method("__init__"_s, msg);
    return none();
}

// raise BrenkTableDBError(RetCode.ERROR_DB_SERVER, "DB server connection error")
[[noreturn]] void raise_server_error() {
    Ref error = global("BrenkTableDBError"_s);
    raise(error, error(global("RetCode"_s).attr("ERROR_DB_SERVER"_s), "DB server connection error"_s));
}

// raise BrenkTableDBError(RetCode.ERROR_DB_FEEDBACK, msg=message)
[[noreturn]] void raise_feedback_error(PyObject* message) {
    Ref error = global("BrenkTableDBError"_s);
    raise(error, error(global("RetCode"_s).attr("ERROR_DB_FEEDBACK"_s), kw("msg"_s, message)));
}

// The queryer, or the server error for a client whose queryer could not be loaded: its
// callers return that error's record rather than fail on a missing queryer.
Ref queryer(Obj self) {
    Ref db = self.attr("_BrenkTableDB__db"_s);
    if (db.is(Py_None)) raise_server_error();
    return db;
}

// ".".join(keys)
Ref dotted(PyObject* keys) { return Ref::steal(PyUnicode_Join("."_s, keys)); }

// f"query-{count}"
Ref request_name(Py_ssize_t count) { return Ref::steal(PyUnicode_FromFormat("query-%zd", count)); }

// __init__(self, table_name, temp: "dict")
Ref init(Obj self, Obj table_name, Obj temp) {
    require_exact_type(temp, &PyDict_Type, "temp");
    Ref logger = global("logging"_s).method("getLogger"_s, "TblDB"_s);
    self.set_attr("_BrenkTableDB__logger"_s, logger);
    Ref db = try_except(
        [&] {
            Ref module = global("importlib"_s).method("import_module"_s, "quorvex.db.BrenkDBQueryer"_s);
            return module.method("DBQueryer"_s, table_name);
        },
        [&](PyObject*) {
            exception(logger, "Dynamically import DB lib failed"_s);
            return none();
        });
    self.set_attr("_BrenkTableDB__db"_s, db);
    self.set_attr("_BrenkTableDB__template"_s, temp);
    self.set_attr("_BrenkTableDB__query_unsend"_s, dict());
    return none();
}

// __returnDB(self, db_info)
Ref returnDB(Obj, Obj db_info) {
    if (PyUnicode_CheckExact(db_info)) raise_server_error();
    if (!eq(db_info["code"_s], integer(0))) raise_feedback_error(db_info["message"_s]);
    Ref data = db_info["data"_s];
    if (PyDict_Check(data) && PyDict_GET_SIZE(data.get()) == 1) {
        // The answer to a single key is that key's value.
        Py_ssize_t position = 0;
        PyObject *key, *value;
        PyDict_Next(data, &position, &key, &value);
        data = Ref::borrow(value);
    }
    return global("RetType"_s)(kw("data"_s, data));
}

// getTableList(self, name)
Ref getTableList(Obj self, Obj name) {
    Ref db = queryer(self);
    Ref command = add(add("get"_s, name), "List"_s);
    Ref reply = db.method("queryDB"_s, self.attr("_BrenkTableDB__template"_s), kw("queryCmd"_s, command));
    return self.method("_BrenkTableDB__returnDB"_s, reply);
}

// setOmniraName(self, name)
Ref setOmniraName(Obj self, Obj name) {
    Ref key = global("OmniraField"_s).attr("OMNIRA_NAME"_s).attr("name"_s);
    self.attr("_BrenkTableDB__template"_s).set_item(key, name);
    return global("RetType"_s)();
}

// setFreq(self, freq)
Ref setFreq(Obj self, Obj freq) {
    self.attr("_BrenkTableDB__template"_s).set_item("frequency"_s, freq);
    return global("RetType"_s)();
}

// cleanQueryCache(self)
Ref cleanQueryCache(Obj self) {
    self.attr("_BrenkTableDB__query_unsend"_s).method("clear"_s);
    return none();
}

// The answers of a sent batch in queue order. The answer must hold exactly the names sent:
// anything else would put answers at the wrong requests.
Ref batch_answers(Obj self, PyObject* queue, PyObject* reply) {
    Ref answer = self.method("_BrenkTableDB__returnDB"_s, reply).attr("RetData"_s);
    if (!PyDict_Check(answer))
        raise_feedback_error(Ref::steal(PyUnicode_FromFormat("Batch answer is not a mapping of request names (got %s)",
                                                             Py_TYPE(answer.get())->tp_name)));
    Ref missing = list();
    for (Ref name : iterate(queue))
        if (!contains(answer, name)) append(missing, name);
    Ref unexpected = list();
    for (Ref name : iterate(answer))
        if (!contains(queue, name)) append(unexpected, name);
    if (len(missing) || len(unexpected))
        raise_feedback_error(format("Batch answer does not match the requests sent: missing %s, unexpected %s"_s,
                                    missing, unexpected));
    Ref answers = list();
    for (Ref name : iterate(queue)) append(answers, answer[name]);
    return answers;
}

// query(self, key: "Union[str, list]" = "", category="GENERAL", applySetting=True)
Ref query(Obj self, Obj key, Obj category, Obj applySetting) {
    Ref db = queryer(self);
    Ref record = self.attr("_BrenkTableDB__template"_s).method("copy"_s);
    Ref keys = list();
    record.set_item("category"_s, category);
    record.set_item("query"_s, keys);
    if (PyList_Check(key)) {
        // Each inner list is one dotted key; a flat list is one dotted key as a whole.
        for (Ref part : iterate(key)) {
            if (!PyList_Check(part)) {
                append(keys, dotted(key));
                break;
            }
            append(keys, dotted(part));
        }
    } else {
        append(keys, key);
    }
    Ref queue = self.attr("_BrenkTableDB__query_unsend"_s);
    Py_ssize_t count = len(queue);
    Ref RetType = global("RetType"_s);
    if (!applySetting.truth()) {
        queue.set_item(request_name(count), record);
        return RetType();
    }
    debug(self.attr("_BrenkTableDB__logger"_s), "[Query]: %s"_s, record);
    if (count == 0) return self.method("_BrenkTableDB__returnDB"_s, db.method("queryDB"_s, record));
    queue.set_item(request_name(count), record);
    // A batch is sent once: its requests never go out again with the next one.
    return try_finally(
        [&] {
            Ref reply = db.method("queryDB"_s, queue, kw("queryCmd"_s, "getMultiData"_s));
            return RetType(kw("data"_s, batch_answers(self, queue, reply)));
        },
        [&] { queue.method("clear"_s); });
}

}  // namespace

Ref make_BrenkTableDBError() {
    BrenkTableDBError.set(ClassStatement("BrenkTableDBError", {PyExc_Exception})
                              .def(def<error_init>("__init__", {"self", "code", "msg"}))
                              .create());
    return Ref::borrow(BrenkTableDBError);
}

Ref make_BrenkTableDB() {
    return ClassStatement("_BrenkTableDB", {},
                          "Loads the database query module dynamically and packs query information into a payload.")
        .def(def<init>("__init__", {"self", "table_name", "temp"}, {}, {{"temp", "dict"}}))
        .def(def<returnDB>("__returnDB", {"self", "db_info"}))
        .def(def<getTableList>("getTableList", {"self", "name"}))
        .def(def<setOmniraName>("setOmniraName", {"self", "name"}))
        .def(def<setFreq>("setFreq", {"self", "freq"}))
        .def(def<cleanQueryCache>("cleanQueryCache", {"self"}))
        .def(def<query>("query", {"self", "key", "category", "applySetting"},
                        {Ref::borrow(""_s), Ref::borrow("GENERAL"_s), boolean(true)}, {{"key", "Union[str, list]"}}))
        .create();
}

}  // namespace tabulor
