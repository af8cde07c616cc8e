"""The table-database client: request records, batches, replies and errors; against a scripted
queryer and against the SQLite stand-in."""

import json
import sqlite3
import sys
from collections import OrderedDict

import pytest

from quorvex.BrenkPublic import RetCode
from quorvex.brenkdev import Tabulor as T
from quorvex.db.BrenkDBQueryer import DBQueryer
from tests.support.db import MODULE, ScriptedDB, ok, refused
from tests.support.logs import assert_logged_exception, messages
from tests.support.numbers import UnequalInt

SERVER_ERROR = (RetCode.ERROR_DB_SERVER, "DB server connection error")


@pytest.fixture
def db(monkeypatch):
    return ScriptedDB(monkeypatch)


@pytest.fixture
def template():
    return {"sn": "SN-7", "frequency": 28}


@pytest.fixture
def client(db, template):
    return T._BrenkTableDB("calibration", template)


def code_and_message(ret):
    return ret.RetCode, ret.RetMsg


# Construction


def test_construction_loads_the_queryer_and_keeps_the_template_itself(db, template):
    client = T._BrenkTableDB(temp=template, table_name="calibration")
    assert db.table_names == ["calibration"]
    assert list(vars(client)) == ["_BrenkTableDB__logger", "_BrenkTableDB__db", "_BrenkTableDB__template",
                                  "_BrenkTableDB__query_unsend"]
    assert client._BrenkTableDB__logger.name == "TblDB"
    assert client._BrenkTableDB__template is template and client._BrenkTableDB__query_unsend == {}


@pytest.mark.parametrize("temp, given", [
    (None, "NoneType"), ([], "list"), (OrderedDict(sn="SN-7"), "collections.OrderedDict"),
    (type("Sub", (dict,), {})(), "Sub"),
])
def test_template_must_be_exactly_a_dictionary(db, temp, given):
    with pytest.raises(TypeError) as caught:
        T._BrenkTableDB("calibration", temp)
    assert str(caught.value) == f"Argument 'temp' has incorrect type (expected dict, got {given})"
    assert db.table_names == []


@pytest.mark.parametrize("module", ["missing", "without DBQueryer", "DBQueryer raises"])
def test_unloadable_queryer_gives_server_errors_and_keeps_template_and_queue(monkeypatch, caplog, template, module):
    ScriptedDB(monkeypatch)
    if module == "missing":
        monkeypatch.setitem(sys.modules, MODULE, None)
    elif module == "without DBQueryer":
        monkeypatch.delattr(sys.modules[MODULE], "DBQueryer")
    else:
        monkeypatch.setattr(sys.modules[MODULE], "DBQueryer", lambda table_name: 1 / 0)

    client = T._BrenkTableDB("calibration", template)
    assert_logged_exception(caplog, "TblDB", "Dynamically import DB lib failed")
    for call in (lambda: client.query("VER"), lambda: client.query("VER", "GENERAL", False),
                 lambda: client.getTableList("Freq")):
        with pytest.raises(T.BrenkTableDBError) as caught:
            call()
        assert code_and_message(caught.value.ret) == SERVER_ERROR
    assert client.setFreq(27.5).RetCode is RetCode.OK
    assert client.setOmniraName("KIT").RetCode is RetCode.OK
    assert client.cleanQueryCache() is None
    assert template == {"sn": "SN-7", "frequency": 27.5, "OMNIRA_NAME": "KIT"}


# Request records


@pytest.mark.parametrize("args, kwargs, category, keys", [
    (("VER",), {}, "GENERAL", ["VER"]),
    ((), {}, "GENERAL", [""]),
    ((["DR", "TX"],), {}, "GENERAL", ["DR.TX"]),
    (([["TX", "COMDR"], ["TX", "ELEDR"], ["TX", "COMSTEPDR"]], "BOARD_1"), {}, "BOARD_1",
     ["TX.COMDR", "TX.ELEDR", "TX.COMSTEPDR"]),
    (([],), {}, "GENERAL", []),
    ((("DR", "TX"),), {}, "GENERAL", [("DR", "TX")]),
    ((), {"key": "TX", "category": 7, "applySetting": 1}, 7, ["TX"]),
])
def test_request_record_and_single_send(db, client, caplog, args, kwargs, category, keys):
    db.reply(ok({"k": 1, "l": 2}))
    assert client.query(*args, **kwargs).RetData == {"k": 1, "l": 2}
    [(payload, keywords)] = db.calls
    assert keywords == {}
    assert list(payload.items()) == [("sn", "SN-7"), ("frequency", 28), ("category", category), ("query", keys)]
    assert messages(caplog, "TblDB") == [("DEBUG", "[Query]: %s" % (payload,))]


@pytest.mark.parametrize("key", [[["TX", "A"], "B"], ["A", 1]])
def test_key_that_cannot_be_joined_is_neither_queued_nor_sent(db, client, key):
    client.query("first", "BOARD_1", False)
    with pytest.raises(TypeError, match="^sequence item [01]: expected str instance"):
        client.query(key)
    assert list(client._BrenkTableDB__query_unsend) == ["query-0"] and db.calls == []


# Replies


@pytest.mark.parametrize("data, expected", [
    ({"VER": "3.0.0"}, "3.0.0"),
    ({"TX.COMDR": {"inner": [1, 2]}}, {"inner": [1, 2]}),   # only the outer level
    (OrderedDict(only=5), 5),
    ({}, {}),
    ({"a": 1, "b": 2}, {"a": 1, "b": 2}),
    ([1], [1]),
    ("text", "text"),
])
def test_one_entry_answer_is_unwrapped(db, client, data, expected):
    db.reply(ok(data))
    ret = client.query("VER")
    assert ret.RetCode is RetCode.OK and ret.RetData == expected and type(ret.RetData) is type(expected)


@pytest.mark.parametrize("code", [0, 0.0, False, UnequalInt(0)])
def test_codes_equal_to_zero_are_success(db, client, code):
    db.reply({"code": code, "data": [28.0], "message": "unread"})
    assert client.query().RetData == [28.0]


@pytest.mark.parametrize("reply, expected", [
    ("any text at all", SERVER_ERROR),
    ("", SERVER_ERROR),
    (refused(5, "no such table"), (RetCode.ERROR_DB_FEEDBACK, "no such table")),
    ({"code": "0", "message": "text zero"}, (RetCode.ERROR_DB_FEEDBACK, "text zero")),
])
def test_refused_and_unreachable_replies_raise_the_error_record(db, client, reply, expected):
    db.reply(reply)
    with pytest.raises(T.BrenkTableDBError) as caught:
        client.query("VER")
    assert code_and_message(caught.value.ret) == expected
    assert caught.value.args == (expected[1],) and str(caught.value) == expected[1]


@pytest.mark.parametrize("reply, error", [
    (42, TypeError), ({"data": 1}, KeyError), ({"code": 0}, KeyError), ({"code": 1}, KeyError),
])
def test_malformed_replies_pass_the_lookup_error(db, client, reply, error):
    db.reply(reply)
    with pytest.raises(error):
        client.query("VER")


def test_error_record_construction():
    error = T.BrenkTableDBError(msg="gone", code=RetCode.ERROR_DB_SERVER)
    assert isinstance(error, Exception) and error.args == ("gone",)
    assert code_and_message(error.ret) == (RetCode.ERROR_DB_SERVER, "gone")


def test_error_class_replaced_by_something_that_is_no_exception(db, client, monkeypatch):
    class Record:
        def __init__(self, code, msg):
            self.msg = msg

    monkeypatch.setattr(T, "BrenkTableDBError", Record)
    db.reply("unreachable")
    # What a raise statement gives for an object that is no exception.
    with pytest.raises(TypeError, match="^exceptions must derive from BaseException$"):
        client.query("VER")


def test_send_failure_passes_unchanged(db, client):
    db.reply(ConnectionResetError("peer"))
    with pytest.raises(ConnectionResetError, match="peer"):
        client.query("VER")


# Batches


def test_batch_is_sent_once_and_placed_by_request_name(db, client, caplog):
    first = client.query([["TX", "OFFSET_CHIP_1"]], "BOARD_1", False)
    second = client.query([["TX", "OFFSET_CHIP_1"]], "BOARD_2", applySetting=False)
    assert (first.RetCode, first.RetData) == (RetCode.OK, None) and second.RetData is None
    assert db.calls == [] and messages(caplog, "TblDB") == []

    db.reply(ok({"query-2": {"k": 3}, "query-1": {"k": 2}, "query-0": {"k": 1}}))
    ret = client.query([["TX", "OFFSET_CHIP_1"]], "BOARD_3")
    assert ret.RetCode is RetCode.OK and ret.RetData == [{"k": 1}, {"k": 2}, {"k": 3}]
    [(batch, keywords)] = db.calls
    assert keywords == {"queryCmd": "getMultiData"}
    assert list(batch) == ["query-0", "query-1", "query-2"]
    assert [record["category"] for record in batch.values()] == ["BOARD_1", "BOARD_2", "BOARD_3"]
    # Only the sending request is logged, not the queued ones.
    assert messages(caplog, "TblDB") == [("DEBUG", "[Query]: %s" % (batch["query-2"],))]
    assert client._BrenkTableDB__query_unsend == {}

    # Numbering starts again with the next batch.
    client.query("a", "BOARD_1", False)
    db.reply(ok({"query-0": 1, "query-1": 2}))
    assert client.query("b").RetData == [1, 2]
    assert list(db.calls[-1][0]) == ["query-0", "query-1"]


@pytest.mark.parametrize("answer, message", [
    ({"query-0": 1}, "Batch answer is not a mapping of request names (got int)"),   # unwrapped: one entry
    ({"query-0": 1, "query-2": 2},
     "Batch answer does not match the requests sent: missing ['query-1'], unexpected ['query-2']"),
    ({"query-0": 1, "query-1": 2, "query-x": 3},
     "Batch answer does not match the requests sent: missing [], unexpected ['query-x']"),
    ([1, 2], "Batch answer is not a mapping of request names (got list)"),
])
def test_batch_answer_must_hold_exactly_the_requests_sent(db, client, answer, message):
    client.query("a", "BOARD_1", False)
    db.reply(ok(answer))
    with pytest.raises(T.BrenkTableDBError) as caught:
        client.query("b", "BOARD_2")
    assert code_and_message(caught.value.ret) == (RetCode.ERROR_DB_FEEDBACK, message)
    assert client._BrenkTableDB__query_unsend == {}


@pytest.mark.parametrize("reply", ["unreachable", refused(3, "busy"), TimeoutError("slow")])
def test_failed_batch_is_not_sent_again(db, client, reply):
    client.query("a", "BOARD_1", False)
    db.reply(reply)
    with pytest.raises((T.BrenkTableDBError, TimeoutError)):
        client.query("b", "BOARD_2")
    db.reply(ok({"c": 3}))
    assert client.query("c", "BOARD_3").RetData == 3
    assert db.calls[-1] == ({"sn": "SN-7", "frequency": 28, "category": "BOARD_3", "query": ["c"]}, {})


def test_cleaned_queue_sends_the_next_request_alone(db, client):
    client.query("a", "BOARD_1", False)
    client.query("b", "BOARD_2", False)
    assert client.cleanQueryCache() is None
    db.reply(ok({"c": 3}))
    assert client.query("c").RetData == 3
    assert db.calls == [({"sn": "SN-7", "frequency": 28, "category": "GENERAL", "query": ["c"]}, {})]


# Template and list requests


def test_template_changes_reach_later_requests_and_the_callers_dictionary(db, client, template):
    client.query("a", "BOARD_1", False)
    assert client.setFreq(27.5).RetCode is RetCode.OK
    assert client.setOmniraName("KIT-1").RetCode is RetCode.OK
    client.setOmniraName(name="KIT-2")
    assert template == {"sn": "SN-7", "frequency": 27.5, "OMNIRA_NAME": "KIT-2"}
    db.reply(ok({"query-0": 1, "query-1": 2}))
    client.query("b", "BOARD_2")
    batch = db.calls[0][0]
    assert (batch["query-0"]["frequency"], "OMNIRA_NAME" in batch["query-0"]) == (28, False)
    assert list(batch["query-1"]) == ["sn", "frequency", "OMNIRA_NAME", "category", "query"]
    assert batch["query-1"]["frequency"] == 27.5


def test_table_list_sends_the_template_with_the_list_command(db, client, template):
    db.reply(ok([27.5, 28.0]))
    assert client.getTableList(name="Freq").RetData == [27.5, 28.0]
    assert db.calls == [(template, {"queryCmd": "getFreqList"})]
    with pytest.raises(TypeError):
        client.getTableList(5)
    assert len(db.calls) == 1


# The SQLite stand-in


CALIBRATION = {
    "VER": "3.0.0",
    "SN": "SN-7",
    "FCENTER": "28",
    "DR": {"RX": [-5.0, 10.0], "TX": [-9.5, 5.0]},
    "BOARD_1": {"TX": {"OFFSET_CHIP_1": {"CHANNEL_1": 3, "CHANNEL_2": -1}, "COMDR": [-9.5, -2.0], "ELEDR": [7.0],
                       "TC": ["8", "3"], "DATA_CHIP_1": {"COM_3": {"2_55_90": [1, 2, 0.5, -0.25]}}}},
    "BOARD_2": {"TX": {"OFFSET_CHIP_1": {"CHANNEL_1": 4, "CHANNEL_2": 0}}},
}


@pytest.fixture
def stored(files_dir, template):
    """The calibration table of SN-7 stored at 28 and 27.5 GHz in the default database file."""
    DBQueryer("calibration").storeTable("SN-7", 28, CALIBRATION)
    DBQueryer("calibration").storeTable("SN-7", 27.5, {**CALIBRATION, "VER": "2.5.0"})
    return T._BrenkTableDB("calibration", template)


@pytest.mark.parametrize("args, expected", [
    (("VER",), "3.0.0"),
    (("DR",), {"RX": [-5.0, 10.0], "TX": [-9.5, 5.0]}),
    ((["DR", "TX"],), [-9.5, 5.0]),
    (([["TX", "OFFSET_CHIP_1"]], "BOARD_1"), {"CHANNEL_1": 3, "CHANNEL_2": -1}),
    (([["TX", "COMDR"], ["TX", "ELEDR"]], "BOARD_1"), {"TX.COMDR": [-9.5, -2.0], "TX.ELEDR": [7.0]}),
    (([["TX", "TC"]], "BOARD_1"), ["8", "3"]),
    (([["TX", "DATA_CHIP_1", "COM_3", "2_55_90"]], "BOARD_1"), [1, 2, 0.5, -0.25]),
])
def test_stand_in_answers_the_calibration_keys(stored, args, expected):
    ret = stored.query(*args)
    assert ret.RetCode is RetCode.OK and repr(ret.RetData) == repr(expected)


def test_stand_in_answers_batches_lists_and_frequency_changes(stored, files_dir):
    stored.query([["TX", "OFFSET_CHIP_1"]], "BOARD_1", False)
    assert stored.query([["TX", "OFFSET_CHIP_1"]], "BOARD_2").RetData == [
        {"TX.OFFSET_CHIP_1": {"CHANNEL_1": 3, "CHANNEL_2": -1}},
        {"TX.OFFSET_CHIP_1": {"CHANNEL_1": 4, "CHANNEL_2": 0}},
    ]
    assert stored.getTableList("Freq").RetData == [27.5, 28.0]
    stored.setFreq(27.5)
    assert stored.query("VER").RetData == "2.5.0"
    stored.setFreq(28.0)   # the same frequency as the stored 28
    assert stored.query("VER").RetData == "3.0.0"
    assert [p.name for p in files_dir.iterdir()] == ["tables.db"]


@pytest.mark.parametrize("call, message", [
    (lambda c: (c.setFreq(29), c.query("VER")), "No calibration table of SN-7 at 29 GHz"),
    (lambda c: c.query("REALVER"), "No entry 'REALVER' in GENERAL"),
    (lambda c: c.query([["RX", "COMDR"]], "BOARD_1"), "No entry 'RX.COMDR' in BOARD_1"),
    (lambda c: c.query([["TX", "COMDR", "deeper"]], "BOARD_1"), "No entry 'TX.COMDR.deeper' in BOARD_1"),
    (lambda c: c.query(("VER",)), "Bad key ('VER',)"),
    (lambda c: c.getTableList("Board"), "Unknown command 'getBoardList'"),
])
def test_stand_in_refuses_what_it_does_not_hold(stored, call, message):
    with pytest.raises(T.BrenkTableDBError) as caught:
        call(stored)
    assert caught.value.ret.RetCode is RetCode.ERROR_DB_FEEDBACK and str(caught.value) == message


def test_stand_in_refuses_the_whole_batch_for_one_bad_request(stored):
    stored.query("VER", "GENERAL", False)
    with pytest.raises(T.BrenkTableDBError, match="^No entry 'NOPE' in GENERAL$"):
        stored.query("NOPE")


@pytest.mark.parametrize("content", [None, b"not a database at all, just some bytes" * 4, b""])
def test_stand_in_that_cannot_open_its_file_answers_with_text(files_dir, monkeypatch, template, content):
    path = files_dir / "elsewhere.db"
    if content is not None:
        path.write_bytes(content)
    monkeypatch.setenv("QUORVEX_TABLE_DB", str(path))
    reply = DBQueryer("calibration").queryDB({**template, "category": "GENERAL", "query": ["VER"]})
    assert type(reply) is str and str(path) in reply
    with pytest.raises(T.BrenkTableDBError) as caught:
        T._BrenkTableDB("calibration", template).query("VER")
    assert code_and_message(caught.value.ret) == SERVER_ERROR
    assert not path.exists() or path.read_bytes() == content   # nothing created or changed


def test_stand_in_path_from_the_environment(files_dir, tmp_path, monkeypatch):
    path = tmp_path / "other.db"
    monkeypatch.setenv("QUORVEX_TABLE_DB", str(path))
    DBQueryer("calibration").storeTable("SN-7", 28, {"VER": "1"})
    DBQueryer("calibration").storeTable("SN-7", 28, {"VER": "2"})   # replaces
    DBQueryer("other").storeTable("SN-7", 30, {"VER": "3"})
    assert list(files_dir.iterdir()) == []
    with sqlite3.connect(path) as db:
        assert db.execute("SELECT name, sn, frequency FROM tables ORDER BY name").fetchall() == [
            ("calibration", "SN-7", 28.0), ("other", "SN-7", 30.0)]
    queryer = DBQueryer("calibration")
    assert queryer.queryDB({"sn": "SN-7", "frequency": 28}, queryCmd="getFreqList") == {"code": 0, "data": [28.0]}
    assert queryer.queryDB({"sn": "SN-7", "frequency": 28.0, "category": "GENERAL", "query": ["VER"]}) == \
        {"code": 0, "data": {"VER": "2"}}


# Entries that only a walk through the whole table finds: names with a dot or the separator of
# the stored paths, empty names and dictionaries, values that JSON turns into other types.
AWKWARD = {
    "VER": "3.0.0",
    "a.b": 1,
    "": {"": [1, {"in": 2}], "empty": {}},
    "BOARD_1": {"TX": {"x\x1fy": {"z": 2}, "k": 3}, 7: "integer name", "t": (1, 2.5), "nan": float("nan")},
    "deep": {"a": {"b": {"c": {"d": "4"}}}, "e": None},
}


# Top-level names that hold the separator, beside the entries their parts name.
SEPARATED = {"A": {"B": 1}, "A\x1fB": 2, "A.B": 3, "C": {"D": [4]}}


def walked(table, category, key):
    """The reply of a queryer that walks the whole table as JSON gives it back."""
    value = json.loads(json.dumps(table))
    for name in ([] if category == "GENERAL" else [category]) + key.split("."):
        if not isinstance(value, dict) or name not in value:
            return {"code": 404, "message": f"No entry {key!r} in {category}"}
        value = value[name]
    return {"code": 0, "data": {key: value}}


def dotted_keys(value, prefix=""):
    for name, inner in value.items():
        yield prefix + str(name)
        if isinstance(inner, dict):
            yield from dotted_keys(inner, prefix + str(name) + ".")


@pytest.mark.parametrize("table, category", [
    *((AWKWARD, category) for category in ["GENERAL", "BOARD_1", "", "deep", "a.b", "deep\x1fa", "missing"]),
    *((SEPARATED, category) for category in ["GENERAL", "A", "A\x1fB", "C"]),
])
def test_stand_in_answers_every_key_as_a_walk_of_the_whole_table(files_dir, table, category):
    queryer = DBQueryer("calibration")
    queryer.storeTable("SN-7", 28, table)
    scope = table if category == "GENERAL" else table.get(category, {})
    keys = [*dotted_keys(scope if isinstance(scope, dict) else {}), "", "a.b", "deep.e.f", "TX.x\x1fy.z",
            "TX.x\x1fy", "TX.k.z", "t.0", "b.c.d.e", "deep\x1fa", "a\x1fb", "A\x1fB", "A.B", "C.D.0"]
    for key in keys:
        record = {"sn": "SN-7", "frequency": 28, "category": category, "query": [key]}
        assert repr(queryer.queryDB(record)) == repr(walked(table, category, key)), (category, key)


def test_stand_in_keeps_one_connection_and_replaces_a_table_whole(files_dir, monkeypatch):
    opened = []
    connect = sqlite3.connect
    monkeypatch.setattr(sqlite3, "connect", lambda *args, **kwargs: opened.append(args) or connect(*args, **kwargs))
    queryer = DBQueryer("calibration")
    queryer.storeTable("SN-7", 28, {"VER": "1", "BOARD_1": {"TX": {"COMDR": [1.0]}, "RX": {}}})
    queryer.storeTable("SN-7", 28.0, {"BOARD_1": {"RX": {"COMDR": [2.0]}}})
    record = {"sn": "SN-7", "frequency": 28, "category": "GENERAL", "query": ["BOARD_1"]}
    assert queryer.queryDB(record) == {"code": 0, "data": {"BOARD_1": {"RX": {"COMDR": [2.0]}}}}
    assert queryer.queryDB({**record, "query": ["VER"]}) == {"code": 404, "message": "No entry 'VER' in GENERAL"}
    assert queryer.queryDB(record, queryCmd="getFreqList") == {"code": 0, "data": [28.0]}
    assert len(opened) == 1


def test_stand_in_reads_a_file_put_in_place_of_its_own(files_dir):
    path = files_dir / "tables.db"
    queryer = DBQueryer("calibration")
    queryer.storeTable("SN-7", 28, {"VER": "1"})
    record = {"sn": "SN-7", "frequency": 28, "category": "GENERAL", "query": ["VER"]}
    assert queryer.queryDB(record)["data"] == {"VER": "1"}
    path.unlink()
    assert type(queryer.queryDB(record)) is str and not path.exists()
    DBQueryer("calibration").storeTable("SN-7", 28, {"VER": "2"})
    assert queryer.queryDB(record)["data"] == {"VER": "2"}
    DBQueryer("calibration").storeTable("SN-7", 28, {"VER": "3"})
    assert queryer.queryDB(record)["data"] == {"VER": "3"}


def test_stand_in_opens_its_file_again_after_a_failure(files_dir):
    path = files_dir / "tables.db"
    path.write_bytes(b"not a database at all, just some bytes" * 4)
    queryer = DBQueryer("calibration")
    record = {"sn": "SN-7", "frequency": 28, "category": "GENERAL", "query": ["VER"]}
    assert type(queryer.queryDB(record)) is str
    path.unlink()
    DBQueryer("calibration").storeTable("SN-7", 28, {"VER": "3.0.0"})
    assert queryer.queryDB(record) == {"code": 0, "data": {"VER": "3.0.0"}}


@pytest.mark.parametrize("table", [[1, 2], "text", None])
def test_stand_in_stores_only_dictionaries(files_dir, table):
    with pytest.raises(TypeError, match="^A table is a dictionary"):
        DBQueryer("calibration").storeTable("SN-7", 28, table)
