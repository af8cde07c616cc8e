"""Kit files: finding them, parsing them into the kit table, re-stamping old custom names, the kit list."""

import pytest

from quorvex.BrenkPublic import RetCode
from quorvex.BrenkUtils import RetType
from quorvex.brenkdev import Tabulor as T
from tests.support.logs import assert_logged, assert_logged_exception, messages
from tests.support.omnira import (CHANNELS, DEV, LOGGER, STAMP, Recorder, clock, kit_files, kit_text,  # noqa: F401
                                  manager, record, write_kit)

NO_KIT = "No available Omnira table here"


def no_table(files_dir):
    return f"'{files_dir}' does not exist any Omnira table"


def test_finder(manager, files_dir):
    for name in ["OMNIRA_b.csv", "OMNIRA_a.csv", "OMNIRA_.csv", "OMNIRA_B.csv", "OMNIRA.csv", "omnira_c.csv",
                 "OMNIRA_d.txt", "XOMNIRA_e.csv", "OMNIRA_f.csv.tmp"]:
        (files_dir / name).write_text("")
    assert manager._getOmniraTablePath() == [str(files_dir / n) for n in
                                             ["OMNIRA_.csv", "OMNIRA_B.csv", "OMNIRA_a.csv", "OMNIRA_b.csv"]]


def test_finder_takes_the_directory_name_literally(tmp_path, monkeypatch):
    files_dir = tmp_path / "kits[ab]"
    files_dir.mkdir()
    (files_dir / "OMNIRA_k.csv").write_text("")
    monkeypatch.setenv("QUORVEX_FILES_DIR", str(files_dir))
    assert T.OmniraTableManager(DEV, CHANNELS)._getOmniraTablePath() == [str(files_dir / "OMNIRA_k.csv")]


@pytest.mark.parametrize("text, name, expected", [
    (kit_text("Official"), "Official", record()),
    (kit_text("Lf", -1, "\n"), "Lf", record(-1)),
    ('"OMNIRA_NAME","My, ""Kit"""\r\n"SPACING"," 0.5","1e-05","9"\r\n', 'My, "Kit"', {"SPACING": [0.5, 1e-05]}),
    ("\n\nOMNIRA_NAME,a,ignored\nNOTE,x\n\nOMNIRA_NAME,b\nTYPE, 0 \n", "b", {"TYPE": 0}),
    ("OMNIRA_NAME,k\nSTEERING,1,2\nH,3,4\nTX,1,2,3,4\n_RX,5,6,7,8\n,5,6\n", "k",
     {"STEERING": [1.0, 2.0], "H": [3.0, 4.0], "TX": [1, 2, 3, 4], "_RX": [5, 6, 7, 8], "": [5.0, 6.0]}),
    ("OMNIRA_NAME,only\r\n", "only", {}),
    ("DEV_TYPE,9\rOMNIRA_NAME,cr\r", "cr", {"DEV_TYPE": 9}),
])
def test_parse_accepts(manager, files_dir, caplog, text, name, expected):
    path = files_dir / "OMNIRA_file.csv"
    path.write_bytes(text.encode())
    ret = manager.parse()
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, "", None)
    assert repr(manager._OmniraTable) == repr({name: expected})        # repr tells 1 from 1.0
    assert messages(caplog, LOGGER) == [("INFO", f"Parsing ({name}){path} done")]


@pytest.mark.parametrize("text, logged", [
    (kit_text("K").replace("DEV_TYPE,7", "DEV_TYPE,8"), [("WARNING", "Skip {path}, due to dev type(8) not match")]),
    ("DEV_TYPE,+8\nOMNIRA_NAME,K\n", [("WARNING", "Skip {path}, due to dev type(8) not match"),
                                       ("ERROR", "Skip {path} due to unknown file")]),
    ("OMNIRA_NAME,K\nTYPE,2\n", [("ERROR", "Unknown custom type: 2")]),
    ("OMNIRA_NAME,K\nOFFSET_TX,1,2,3\n", [("ERROR", "OFFSET_TX: number of channel:3 not equal to 4")]),
    ("OMNIRA_NAME,K\nRX,1,2,3,4,\n", [("ERROR", "RX: number of channel:5 not equal to 4")]),
    ("OMNIRA_NAME,K\nOFFSET_RX,\"{'H': [1, 2]}\"\n", [("ERROR", "OFFSET_RX: number of channel:1 not equal to 4")]),
    ("OMNIRA_NAME,\nTYPE,0\n", [("ERROR", "Skip {path} due to unknown file")]),
    ("TYPE,0\n", [("ERROR", "Skip {path} due to unknown file")]),
    ("OMNIRA_NAME\n", "exception"),
    ("OMNIRA_NAME,K\nSPACING,1\n", "exception"),
    ("OMNIRA_NAME,K\nSTEERING_V,1,x\n", "exception"),
    ("OMNIRA_NAME,K\n,,\n", "exception"),
    ("OMNIRA_NAME,K\nOFFSET_TX,1,2,x,4\n", "exception"),
    ("OMNIRA_NAME,K\nDEV_TYPE,7.0\n", "exception"),
    ("OMNIRA_NAME,K\nTYPE,True\n", "exception"),
    (b"OMNIRA_NAME,\xff\n", "exception"),
    ("OMNIRA_NAME,K\nDEV_TYPE,\"7\x00\"\n", "exception"),
])
def test_parse_rejects(manager, files_dir, caplog, text, logged):
    path = files_dir / "OMNIRA_file.csv"
    path.write_bytes(text if isinstance(text, bytes) else text.encode())
    ret = manager.parse()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_NO_OMNIRA, NO_KIT)
    assert manager._OmniraTable == {}
    if logged == "exception":
        assert messages(caplog, LOGGER) == [("ERROR", "exception"), ("ERROR", NO_KIT)]
        assert_logged_exception(caplog, LOGGER, "exception")
    else:
        assert messages(caplog, LOGGER) == [(level, m.format(path=path)) for level, m in logged] + [("ERROR", NO_KIT)]
    assert path.read_bytes() == (text if isinstance(text, bytes) else text.encode())


def test_one_bad_file_does_not_stop_the_others(manager, files_dir, caplog):
    (files_dir / "OMNIRA_a.csv").mkdir()
    (files_dir / "OMNIRA_b.csv").write_text("OMNIRA_NAME,K\nTYPE,0\n")
    write_kit(files_dir, "K", file_name="OMNIRA_c.csv")        # the same name: the later file wins
    (files_dir / "OMNIRA_d.csv").write_text("OMNIRA_NAME,Other\n")
    manager._OmniraTable["stale"] = record()
    assert manager.parse().RetCode is RetCode.OK
    assert list(manager._OmniraTable) == ["K", "Other"] and manager._OmniraTable["K"] == record()
    assert_logged_exception(caplog, LOGGER, "exception")
    assert [m for _, m in messages(caplog, LOGGER)][1:] == [
        f"Parsing (K){files_dir / 'OMNIRA_b.csv'} done", f"Parsing (K){files_dir / 'OMNIRA_c.csv'} done",
        f"Parsing (Other){files_dir / 'OMNIRA_d.csv'} done"]


def test_module_without_the_field_names_rejects_each_file(manager, files_dir, caplog, monkeypatch):
    # The rows are tested against OmniraField's names file by file: a file without rows needs none.
    write_kit(files_dir, "K")
    (files_dir / "OMNIRA_nothing.csv").write_text("\n")
    monkeypatch.setattr(T, "OmniraField", None)
    ret = manager.getOmniraList()
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, [])
    assert messages(caplog, LOGGER) == [("ERROR", "exception"),
                                        ("ERROR", f"Skip {files_dir / 'OMNIRA_nothing.csv'} due to unknown file"),
                                        ("ERROR", NO_KIT)]


@pytest.mark.parametrize("make", ["empty", "missing", "old single file"])
def test_no_kit_file_keeps_the_table(files_dir, caplog, make):
    if make == "missing":
        files_dir.rmdir()
    elif make == "old single file":
        write_kit(files_dir, "K", file_name="OMNIRA.csv")
    m = T.OmniraTableManager(DEV, CHANNELS, support_dev=[DEV])
    table = m._OmniraTable
    table["kept"] = record()
    ret = m.parse()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_NO_OMNIRA, no_table(files_dir))
    assert messages(caplog, LOGGER) == [("ERROR", no_table(files_dir))]
    assert m._OmniraTable is table


def test_empty_support_list_refuses_every_typed_kit(files_dir, caplog):
    write_kit(files_dir, "K")
    (files_dir / "OMNIRA_plain.csv").write_text("OMNIRA_NAME,plain\n")
    m = T.OmniraTableManager(DEV, CHANNELS)
    assert m.getOmniraList().RetData == ["plain"]
    assert_logged(caplog, LOGGER, "WARNING", f"Skip {files_dir / 'OMNIRA_K.csv'}, due to dev type(7) not match")


def test_web_mode_parse_reads_nothing(manager, files_dir):
    write_kit(files_dir, "K")
    web = T.OmniraTableManager(DEV, CHANNELS, support_dev=[DEV], is_web_mode=True)
    web._OmniraTable["kept"] = record()
    ret = web.parse()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, "") and list(web._OmniraTable) == ["kept"]


# Old custom names get a time stamp


def test_old_custom_names_are_stamped(manager, files_dir, caplog, clock):
    write_kit(files_dir, "KitA", 1)
    write_kit(files_dir, "My_Kit", 1, newline="\n")
    write_kit(files_dir, "Official", 0)
    write_kit(files_dir, "New_" + STAMP, 1)
    assert manager.parse().RetCode is RetCode.OK
    assert list(manager._OmniraTable) == ["KitA_" + STAMP, "My_Kit_" + STAMP, "New_" + STAMP, "Official"]
    assert kit_files(files_dir) == sorted(f"OMNIRA_{name}.csv" for name in manager._OmniraTable)
    for name in ["KitA_" + STAMP, "My_Kit_" + STAMP]:
        assert (files_dir / f"OMNIRA_{name}.csv").read_bytes() == kit_text(name, 1).encode()
    logged = messages(caplog, LOGGER)
    assert ("INFO", "Invalid custom Omnira name(old format): KitA") in logged
    assert ("INFO", " -> new custom Omnira name(new format): KitA_" + STAMP) in logged
    assert ("DEBUG", "Valid custom Omnira name") in logged
    assert not any(level == "ERROR" for level, _ in logged)

    caplog.clear()
    kits = dict(manager._OmniraTable)
    assert manager.getOmniraList(True).RetData == list(kits)      # read back as they are
    assert manager._OmniraTable == kits and not any("old format" in m for _, m in messages(caplog, LOGGER))


def test_stamped_entry_is_the_record_read(manager, files_dir, clock):
    write_kit(files_dir, "KitA", 1)
    manager._omnira_name = "KitA"
    manager.parse()
    assert manager._OmniraTable == {"KitA_" + STAMP: record(1)}
    assert manager._omnira_name == "KitA"


@pytest.mark.parametrize("name", ["a/b", "..", "."])
def test_name_unfit_for_a_file_is_not_stamped(manager, files_dir, caplog, clock, name):
    path = write_kit(files_dir, name, 1, file_name="OMNIRA_odd.csv")
    assert manager.parse().RetCode is RetCode.OK
    assert list(manager._OmniraTable) == [name] and kit_files(files_dir) == ["OMNIRA_odd.csv"]
    assert path.read_bytes() == kit_text(name, 1).encode()
    assert messages(caplog, LOGGER)[-2:] == [("ERROR", f"Invalid Omnira name for a file: {name!r}"),
                                             ("ERROR", "Rename file failed")]


def test_incomplete_custom_kit_keeps_its_file(manager, files_dir, caplog, clock):
    # Its stamped file cannot be written (fields are missing): the kit stays as it was read.
    path = files_dir / "OMNIRA_Part.csv"
    path.write_text("OMNIRA_NAME,Part\nTYPE,1\nSPACING,1,2\n")
    assert manager.parse().RetCode is RetCode.OK
    assert list(manager._OmniraTable) == ["Part", "Part_" + STAMP]
    assert kit_files(files_dir) == ["OMNIRA_Part.csv"] and path.read_text() == "OMNIRA_NAME,Part\nTYPE,1\nSPACING,1,2\n"
    assert_logged_exception(caplog, LOGGER, "exception")
    assert messages(caplog, LOGGER)[-1] == ("ERROR", "Rename file failed")


@pytest.mark.parametrize("name", ["KitA", "K" * 250], ids=["plain", "too long for a file name"])
def test_kit_read_from_a_file_of_another_name(manager, files_dir, caplog, clock, name):
    # The rename deletes by kit name: without OMNIRA_<name>.csv it fails, the parse goes on, and no
    # stamped file piles up.
    write_kit(files_dir, name, 1, file_name="OMNIRA_copy.csv")
    write_kit(files_dir, "Official", file_name="OMNIRA_other.csv")
    for _ in range(2):
        assert manager.getOmniraList(True).RetData == [f"{name}_{STAMP}", "Official"]
        assert kit_files(files_dir) == ["OMNIRA_copy.csv", "OMNIRA_other.csv"]
    assert_logged_exception(caplog, LOGGER, "exception")
    assert_logged(caplog, LOGGER, "ERROR", "Rename file failed")


# The kit list


def test_list_parses_on_demand(manager, files_dir, caplog):
    write_kit(files_dir, "KitB")
    write_kit(files_dir, "KitA")
    assert manager.getOmniraList().RetData == ["KitA", "KitB"]
    write_kit(files_dir, "KitC")
    assert manager.getOmniraList().RetData == ["KitA", "KitB"]          # filled: not read again
    ret = manager.getOmniraList(force_refresh=1)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, "", ["KitA", "KitB", "KitC"])
    assert len([m for _, m in messages(caplog, LOGGER) if m.startswith("Parsing")]) == 5


def test_list_without_kits(manager, caplog):
    ret = manager.getOmniraList()
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, [])
    assert messages(caplog, LOGGER) == [("ERROR", no_table(manager._OmniraTableManager__defaultDir))]


def test_list_callback(files_dir):
    support = [DEV]
    m = T.OmniraTableManager("dev", 16, support_dev=support)
    table = {"Web": record()}
    callback = Recorder(RetType(data=table))
    assert m.getOmniraList(callback=callback).RetData == ["Web"]
    assert callback.calls == [("dev", 16, support)] and callback.calls[0][2] is support
    assert m._OmniraTable is table


def test_failed_list_callback_is_returned_as_is(manager, files_dir, caplog):
    write_kit(files_dir, "KitA")
    manager.getOmniraList()
    table = manager._OmniraTable
    failure = RetType(RetCode.ERROR_DB_SERVER, "down", {"x": {}})
    assert manager.getOmniraList(True, Recorder(failure)) is failure
    assert manager._OmniraTable is table and list(table) == ["KitA"]


@pytest.mark.parametrize("from_callback, refresh, listed", [
    ({}, False, ["KitA"]),
    ({"Web": record()}, False, ["Web"]),
    ({"Web": record()}, True, ["KitA"]),
])
def test_kit_files_replace_a_callback_table(manager, files_dir, from_callback, refresh, listed):
    write_kit(files_dir, "KitA")
    assert manager.getOmniraList(refresh, Recorder(RetType(data=from_callback))).RetData == listed


def test_list_lets_exceptions_through(manager, files_dir):
    def broken(*args):
        raise LookupError("no service")

    with pytest.raises(LookupError):
        manager.getOmniraList(callback=broken)
    with pytest.raises(TypeError):
        manager.getOmniraList(callback=Recorder(RetType(data=5)))
