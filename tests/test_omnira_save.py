"""Saving, deleting and renaming kits: the kit files and the save and delete callbacks."""

import os
import resource
import subprocess
import sys

import pytest

from quorvex.BrenkPublic import RetCode
from quorvex.BrenkUtils import RetType
from quorvex.brenkdev import Tabulor as T
from tests.support.logs import assert_logged, assert_logged_exception, messages
from tests.support.omnira import (CHANNELS, DEV, LOGGER, STAMP, Recorder, clock, kit_files, kit_text,  # noqa: F401
                                  manager, record, write_kit)
from tests.support.texts import Forged
from tests.support.users import GROUP, OTHER, OWNER, STRANGER, as_user, needs_root

NOT_SELECTED = "Fail to save, please call selectOmnira() first or assign omnira name"
as_root = pytest.mark.skipif(os.geteuid() == 0, reason="permissions do not bite for root")


def result(ret):
    return ret.RetCode, ret.RetMsg, ret.RetData


@pytest.fixture
def kits(manager, files_dir):
    """The manager with an official kit (Official) and a custom one (Mine) listed, each with its file."""
    write_kit(files_dir, "Official")
    write_kit(files_dir, "Mine_" + STAMP, 1)
    manager.getOmniraList()
    return manager


@pytest.fixture
def read_only(files_dir):
    files_dir.chmod(0o555)
    yield
    files_dir.chmod(0o755)


# Saving


def test_save_writes_the_kit_file(kits, files_dir, caplog):
    kits._OmniraTable["Official"]["SPACING"] = [1e-05, 15]
    path = files_dir / "OMNIRA_Official.csv"
    assert result(kits.saveOmniraFile("Official")) == (RetCode.OK, "", None)
    assert path.read_bytes() == kit_text("Official").replace("0.5,0.5", "1e-05,15").encode()
    assert messages(caplog, LOGGER)[-1] == ("INFO", f"Ready to save {path}")
    assert kit_files(files_dir) == ["OMNIRA_Mine_" + STAMP + ".csv", "OMNIRA_Official.csv"]


def test_save_writes_cells_as_text(manager, files_dir):
    kit = {"DEV_TYPE": (1, 2), "TYPE": True, "SPACING": ["a,b", 'say "x"'], "STEERING_H": [-0.0, 2.5],
           "STEERING_V": [], "OFFSET_TX": {"H": [1, 2]}, "OFFSET_RX": "1,2"}
    assert manager.saveOmniraFile(7, check=False, context=kit).RetCode is RetCode.OK
    assert (files_dir / "OMNIRA_7.csv").read_bytes() == (
        'OMNIRA_NAME,7\r\nDEV_TYPE,"(1, 2)"\r\nTYPE,True\r\nSPACING,"a,b","say ""x"""\r\nSTEERING_H,-0.0,2.5\r\n'
        'STEERING_V\r\nOFFSET_TX,"{\'H\': [1, 2]}"\r\nOFFSET_RX,"1,2"\r\n').encode()
    assert manager._OmniraTable == {} and kit["SPACING"] == ["a,b", 'say "x"']


def test_saved_kit_reads_back(kits, files_dir):
    kits._OmniraTable["New"] = record()
    kits.saveOmniraFile("New")
    assert kits.getOmniraList(True).RetData == ["Mine_" + STAMP, "New", "Official"]
    assert kits._OmniraTable["New"] == record()


def test_save_the_selected_kit(kits, files_dir):
    kits._selectOmnira("Official")
    kits._OmniraTable["Official"]["TYPE"] = 0.0
    assert kits.saveOmniraFile().RetCode is RetCode.OK
    assert b"\r\nTYPE,0.0\r\n" in (files_dir / "OMNIRA_Official.csv").read_bytes()
    callback = Recorder()
    assert kits.saveOmniraFile(callback=callback).RetCode is RetCode.OK
    assert callback.calls == [dict(func_name="saveOmniraFile", kitName="Official", check=False,
                                   context=kits._OmniraTable["Official"])]
    assert callback.calls[0]["context"] is kits._OmniraTable["Official"]


@pytest.mark.parametrize("args, message", [
    ({}, NOT_SELECTED),
    ({"kitName": "Other"}, "Other not exist in list"),
    ({"kitName": ""}, " not exist in list"),
])
def test_save_refused_by_its_checks(manager, files_dir, caplog, args, message):
    write_kit(files_dir, "Official")
    callback = Recorder()
    assert result(manager.saveOmniraFile(callback=callback, **args)) == (RetCode.ERROR_BF_OMNIRA, message, None)
    assert messages(caplog, LOGGER)[-1] == ("ERROR", message)
    assert callback.calls == [] and kit_files(files_dir) == ["OMNIRA_Official.csv"]
    assert list(manager._OmniraTable) == ([] if args == {} else ["Official"])   # the list is read only for a name


@pytest.mark.parametrize("case", ["unknown name", "field missing", "web mode", "forwarded unknown name",
                                  "callback raises", "callback answers None", "directory in the way"])
def test_save_failure_is_a_result(kits, files_dir, caplog, case):
    before = {name: (files_dir / name).read_bytes() for name in kit_files(files_dir)}
    name, callback, manager = "Official", None, kits
    if case == "unknown name":
        name = "Other"
    elif case == "field missing":
        del kits._OmniraTable[name]["OFFSET_RX"]
    elif case == "web mode":
        manager = T.OmniraTableManager(DEV, CHANNELS, is_web_mode=True)
        manager._OmniraTable[name] = record()
    elif case == "forwarded unknown name":
        name, callback = "Other", Recorder()
    elif case == "callback raises":
        callback = Recorder(RetType(data=1)).calls.pop           # refuses keyword arguments
    elif case == "callback answers None":
        callback = lambda **kw: None  # noqa: E731
    else:
        name = "Dir"
        (files_dir / "OMNIRA_Dir.csv").mkdir()
        before["OMNIRA_Dir.csv"] = None
    kits._OmniraTable["Dir"] = record()
    got = manager.saveOmniraFile(name, callback, False)
    assert result(got) == (RetCode.ERROR_BF_OMNIRA, "exception", None)
    assert_logged_exception(caplog, LOGGER, "exception")
    assert {n: None if (files_dir / n).is_dir() else (files_dir / n).read_bytes() for n in kit_files(files_dir)} == before


def test_failed_write_leaves_the_old_file(kits, files_dir):
    before = (files_dir / "OMNIRA_Official.csv").read_bytes()
    kits._OmniraTable["Official"]["STEERING_H"] = ["\udc80", 1.0]    # cannot be encoded
    assert kits.saveOmniraFile("Official").RetMsg == "exception"
    assert (files_dir / "OMNIRA_Official.csv").read_bytes() == before
    assert kit_files(files_dir) == ["OMNIRA_Mine_" + STAMP + ".csv", "OMNIRA_Official.csv"]


@pytest.mark.parametrize("planted", ["symlink", "file"])
def test_save_leaves_planted_names_alone_and_keeps_the_mode(kits, files_dir, tmp_path, planted):
    path = files_dir / "OMNIRA_Official.csv"
    path.chmod(0o640)
    outside = tmp_path / "outside"
    outside.write_text("not for the kit")
    beside = files_dir / "OMNIRA_Official.csv.tmp"
    if planted == "symlink":
        beside.symlink_to(outside)
    else:
        beside.write_text("planted")
    kits._OmniraTable["Official"]["TYPE"] = 1
    assert kits.saveOmniraFile("Official").RetCode is RetCode.OK
    assert path.read_bytes() == kit_text("Official", 1).encode() and not path.is_symlink()
    assert path.stat().st_mode & 0o7777 == 0o640
    assert outside.read_text() == "not for the kit"
    assert beside.is_symlink() if planted == "symlink" else beside.read_text() == "planted"
    assert kit_files(files_dir) == ["OMNIRA_Mine_" + STAMP + ".csv", "OMNIRA_Official.csv", beside.name]


def test_a_kit_file_that_is_a_link_stays_one(kits, files_dir, tmp_path):
    path = files_dir / "OMNIRA_Official.csv"
    target = tmp_path / "kits" / path.name
    target.parent.mkdir()
    path.rename(target)
    path.symlink_to(target)
    kits._OmniraTable["Official"]["TYPE"] = 1
    assert kits.saveOmniraFile("Official").RetCode is RetCode.OK
    assert path.is_symlink() and target.read_bytes() == kit_text("Official", 1).encode()
    assert os.listdir(target.parent) == [target.name]


@needs_root
@pytest.mark.parametrize("case, saver", [
    ("planted link", 0),          # by STRANGER, in a directory where every user makes files
    ("read only", OTHER),         # OWNER's kit, which OTHER reads through its group
    ("written in place", OTHER),  # OWNER's kit, which OTHER writes through its group
])
def test_a_kit_saved_where_other_users_make_files(kits, files_dir, tmp_path, case, saver):
    path = files_dir / "OMNIRA_Official.csv"
    old = path.read_bytes()
    files_dir.chmod(0o1777 if case == "planted link" else 0o777)
    if case == "planted link":
        kept = tmp_path / "elsewhere" / "secret.csv"
        kept.parent.mkdir()
        kept.write_bytes(old)
        path.unlink()
        path.symlink_to(kept)
        os.lchown(path, STRANGER, STRANGER)
    else:
        kept = path
        os.chown(path, OWNER, GROUP)
        path.chmod(0o640 if case == "read only" else 0o660)
    before = kept.stat()

    def save():
        os.environ["QUORVEX_FILES_DIR"] = "files"   # reached from tmp_path
        return result(T.OmniraTableManager(DEV, CHANNELS).saveOmniraFile("Official", check=False, context=record(1)))

    tmp_path.chmod(0o755)
    saved = case == "written in place"
    expected = (RetCode.OK, "", None) if saved else (RetCode.ERROR_BF_OMNIRA, "exception", None)
    assert as_user(save, saver, saver, [GROUP], cwd=tmp_path) == expected
    assert kept.read_bytes() == (kit_text("Official", 1).encode() if saved else old)
    after = kept.stat()
    assert (after.st_ino, after.st_uid, after.st_gid, after.st_mode) == (before.st_ino, before.st_uid, before.st_gid,
                                                                        before.st_mode)
    # Nothing staged is left, here or where the link leads.
    assert {*os.listdir(files_dir), *os.listdir(kept.parent)} == {"OMNIRA_Mine_" + STAMP + ".csv",
                                                                  "OMNIRA_Official.csv", kept.name}


def test_save_cut_short_leaves_the_old_file(kits, files_dir):
    before = (files_dir / "OMNIRA_Official.csv").read_bytes()
    script = """
from quorvex.brenkdev import Tabulor as T
kit = {"DEV_TYPE": 7, "TYPE": 0, "SPACING": [0.5, 0.5], "STEERING_H": [0, 1], "STEERING_V": [0, 1],
       "OFFSET_TX": list(range(5000)), "OFFSET_RX": [0]}
print(T.OmniraTableManager(7, 4).saveOmniraFile("Official", check=False, context=kit).RetMsg)
"""
    hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
    # Files grow to 4 kB at most in the child: the write stops half way, as on a full disk.
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=False,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (4096, hard)), timeout=60)
    assert child.stdout == "exception\n" and "File too large" in child.stderr, child.stderr
    assert (files_dir / "OMNIRA_Official.csv").read_bytes() == before
    assert kit_files(files_dir) == ["OMNIRA_Mine_" + STAMP + ".csv", "OMNIRA_Official.csv"]


@as_root
def test_save_in_a_read_only_directory(kits, files_dir, read_only):
    # The kit file is the user's to write: it is written in place.
    path = files_dir / "OMNIRA_Official.csv"
    inode = path.stat().st_ino
    kits._OmniraTable["Official"]["TYPE"] = 1
    assert kits.saveOmniraFile("Official").RetCode is RetCode.OK
    assert path.read_bytes() == kit_text("Official", 1).encode() and path.stat().st_ino == inode


def test_save_with_context(manager, files_dir):
    manager._OmniraTable["Kit"] = record()
    assert manager.saveOmniraFile("Other", check=False, context=record(1)).RetCode is RetCode.OK
    assert (files_dir / "OMNIRA_Other.csv").read_bytes() == kit_text("Other", 1).encode()
    callback = Recorder()
    manager.saveOmniraFile("Kit", callback, False, record(1))
    assert callback.calls[0]["context"] is manager._OmniraTable["Kit"]     # the table's record, not the argument


def test_forwarded_save_result(kits, caplog):
    answer = RetType(RetCode.OK, "stored", {"id": 1})
    got = kits.saveOmniraFile("Official", Recorder(answer))
    assert got is not answer and result(got) == (RetCode.OK, "", None)
    assert_logged(caplog, LOGGER, "INFO", "Forward to saving Omnira")
    failure = RetType(RetCode.ERROR_DB_SERVER, "down")
    assert kits.saveOmniraFile("Official", Recorder(failure)) is failure


# Deleting


def test_delete_a_custom_kit(kits, files_dir, caplog):
    name = "Mine_" + STAMP
    assert result(kits.deleteOmniraInfo(name)) == (RetCode.OK, "", None)
    assert list(kits._OmniraTable) == ["Official"] and kit_files(files_dir) == ["OMNIRA_Official.csv"]
    assert messages(caplog, LOGGER)[-1] == ("INFO", f"Deleted {files_dir / f'OMNIRA_{name}.csv'}")


@pytest.mark.parametrize("name, kind, message", [
    ("Official", 0, "Official must be customized Omnira for deletion"),
    ("Official", "1", "Official must be customized Omnira for deletion"),
    ("Official", 2, "Official must be customized Omnira for deletion"),
    ("Other", 1, "Other not exist in list"),
])
def test_delete_refused(kits, files_dir, caplog, name, kind, message):
    kits._OmniraTable["Official"]["TYPE"] = kind
    callback = Recorder()
    assert result(kits.deleteOmniraInfo(name, callback)) == (RetCode.ERROR_BF_OMNIRA, message, None)
    assert messages(caplog, LOGGER)[-1] == ("ERROR", message)
    assert list(kits._OmniraTable) == ["Mine_" + STAMP, "Official"] and callback.calls == []


def test_delete_counts_one_as_custom_numerically(kits, files_dir):
    kits._OmniraTable["Official"]["TYPE"] = 1.0
    assert kits.deleteOmniraInfo("Official").RetCode is RetCode.OK
    assert kit_files(files_dir) == ["OMNIRA_Mine_" + STAMP + ".csv"]


@pytest.mark.parametrize("case", ["no file", "no type", "web mode"])
def test_delete_failure_is_a_result(kits, files_dir, caplog, case):
    manager = kits
    if case == "no file":
        kits._OmniraTable["Unsaved"] = record(1)
    elif case == "no type":
        kits._OmniraTable["Unsaved"] = {}
    else:
        manager = T.OmniraTableManager(DEV, CHANNELS, is_web_mode=True)
        manager._OmniraTable["Unsaved"] = record(1)
    assert result(manager.deleteOmniraInfo("Unsaved")) == (RetCode.ERROR_BF_OMNIRA, "exception", None)
    assert_logged_exception(caplog, LOGGER, "exception")
    assert ("Unsaved" in manager._OmniraTable) == (case == "no type")
    assert len(kit_files(files_dir)) == 2


def test_delete_without_check_only_removes_the_file(kits, files_dir):
    assert kits.deleteOmniraInfo("Official", check=False).RetCode is RetCode.OK
    assert kit_files(files_dir) == ["OMNIRA_Mine_" + STAMP + ".csv"] and "Official" in kits._OmniraTable


@pytest.mark.parametrize("answer", [RetType(), RetType(RetCode.ERROR_DB_SERVER, "down"), "not a result"])
def test_forwarded_delete(kits, files_dir, caplog, answer):
    name = "Mine_" + STAMP
    callback = Recorder(answer)
    assert kits.deleteOmniraInfo(kitName=name, callback=callback) is answer
    assert list(kits._OmniraTable) == ["Official"] and len(kit_files(files_dir)) == 2
    assert callback.calls == [dict(func_name="deleteOmniraInfo", kitName=name, check=False)]
    assert messages(caplog, LOGGER)[-1] == ("INFO", "Forward to deleting Omnira")


# Names that cannot be file names


@pytest.mark.parametrize("name", ["x/../../escape", "a/b", "nul\x00", ".", ".."])
def test_name_unfit_for_a_file_is_refused(manager, files_dir, tmp_path, caplog, name):
    (files_dir / "OMNIRA_x").mkdir()
    message = f"Invalid Omnira name for a file: {name!r}"
    saved = manager.saveOmniraFile(name, check=False, context=record())
    deleted = manager.deleteOmniraInfo(name, check=False)
    assert result(saved) == result(deleted) == (RetCode.ERROR_BF_OMNIRA, message, None)
    assert messages(caplog, LOGGER) == [("ERROR", message)] * 2
    assert sorted(p.name for p in tmp_path.rglob("*")) == ["OMNIRA_x", "files"]


def test_the_file_is_named_by_the_text_checked(manager, files_dir, tmp_path):
    name = Forged("K1", "../forged")
    assert manager.saveOmniraFile(name, check=False, context=record()).RetCode is RetCode.OK
    assert sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*")) == ["files", "files/OMNIRA_K1.csv"]
    (tmp_path / "forged.csv").write_text("kept")
    assert manager.deleteOmniraInfo(name, check=False).RetCode is RetCode.OK
    assert sorted(p.name for p in tmp_path.iterdir()) == ["files", "forged.csv"] and kit_files(files_dir) == []


def test_forwarding_takes_any_name(manager):
    manager._OmniraTable["a/b"] = record(1)
    callback = Recorder()
    assert manager.saveOmniraFile("a/b", callback).RetCode is RetCode.OK
    assert manager.deleteOmniraInfo("a/b", callback).RetCode is RetCode.OK
    assert [call["kitName"] for call in callback.calls] == ["a/b", "a/b"]


# Renaming (a custom kit moved to a new name)


def move(manager, callback=None, name="Mine_" + STAMP):
    return manager.setOmniraInfo(name, [1, 2], [3, 4], [5, 6], [0] * 4, [1] * 4, callback=callback, newKitName="Moved")


def test_rename_writes_the_new_file_and_deletes_the_old(kits, files_dir, caplog, clock):
    got = move(kits)
    assert result(got) == (RetCode.OK, "", "Moved_" + STAMP)
    assert list(kits._OmniraTable) == ["Official", "Moved_" + STAMP]
    assert kit_files(files_dir) == ["OMNIRA_Moved_" + STAMP + ".csv", "OMNIRA_Official.csv"]
    assert b"\r\nSPACING,1.0,2.0\r\n" in (files_dir / f"OMNIRA_Moved_{STAMP}.csv").read_bytes()
    assert messages(caplog, LOGGER)[-3:] == [
        ("DEBUG", "Rename Omnira -> delete old then add new one"),
        ("INFO", f"Ready to save {files_dir / f'OMNIRA_Moved_{STAMP}.csv'}"),
        ("INFO", f"Deleted {files_dir / f'OMNIRA_Mine_{STAMP}.csv'}")]


@pytest.mark.parametrize("blocker", ["directory", pytest.param("read-only", marks=as_root)])
def test_failed_rename_keeps_the_old_kit(kits, files_dir, caplog, clock, request, blocker):
    if blocker == "directory":
        (files_dir / f"OMNIRA_Moved_{STAMP}.csv").mkdir()
    else:
        request.getfixturevalue("read_only")
    old = files_dir / f"OMNIRA_Mine_{STAMP}.csv"
    before = old.read_bytes()
    got = move(kits)
    assert result(got) == (RetCode.ERROR_BF_OMNIRA, "exception", None)
    assert messages(caplog, LOGGER)[-1] == ("ERROR", "Rename file failed")
    assert old.read_bytes() == before
    assert list(kits._OmniraTable) == ["Mine_" + STAMP, "Official", "Moved_" + STAMP]


def test_rename_of_an_official_kit_is_refused(kits, files_dir, caplog, clock):
    before = {name: (files_dir / name).read_bytes() for name in kit_files(files_dir)}
    got = move(kits, name="Official")
    assert result(got) == (RetCode.ERROR_BF_OMNIRA, "Official must be customized Omnira for deletion", None)
    assert {name: (files_dir / name).read_bytes() for name in kit_files(files_dir)} == before
    assert not any(m.startswith("Ready to save") for _, m in messages(caplog, LOGGER))
    assert kits._OmniraTable["Official"] == record()


def test_rename_of_an_unsaved_kit(manager, files_dir, clock):
    manager._OmniraTable["Unsaved"] = record(1)
    got = move(manager, name="Unsaved")
    assert result(got) == (RetCode.ERROR_BF_OMNIRA, "exception", None)
    assert list(manager._OmniraTable) == ["Moved_" + STAMP] and kit_files(files_dir) == []


@pytest.mark.parametrize("delete_answer, calls", [
    (RetType(), ["deleteOmniraInfo", "saveOmniraFile"]),
    (RetType(RetCode.ERROR_DB_SERVER, "down"), ["deleteOmniraInfo"]),
])
def test_rename_through_callbacks(kits, files_dir, clock, delete_answer, calls):
    seen = []

    def callback(**kw):
        seen.append(kw)
        return delete_answer if kw["func_name"] == "deleteOmniraInfo" else RetType()

    got = move(kits, callback)
    assert [call["func_name"] for call in seen] == calls
    assert seen[0] == dict(func_name="deleteOmniraInfo", kitName="Mine_" + STAMP, check=False)
    if len(calls) == 2:
        assert result(got) == (RetCode.OK, "", "Moved_" + STAMP)
        assert seen[1]["kitName"] == "Moved_" + STAMP and seen[1]["context"] is kits._OmniraTable["Moved_" + STAMP]
    else:
        assert got is delete_answer
    assert len(kit_files(files_dir)) == 2
