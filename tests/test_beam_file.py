"""The beam table file: its JSON layout, the local save that replaces the file whole, the save
handed to a caller's callback, and the generation of an empty table."""

import errno
import json
import math
import multiprocessing
import os
import struct
import subprocess
import sys
import time
from multiprocessing.pool import ThreadPool
from pathlib import Path

import pytest

from quorvex.BrenkPublic import RetCode, RFMode
from quorvex.BrenkUtils import RetType
from quorvex.brenkdev import Tabulor as T
from tests.support.beam import DEVTYPE, P, SN, Calls, beam_record, default_channel, loaded, manager
from tests.support.logs import assert_logged_exception, messages, records
from tests.support.users import GROUP, OTHER, OWNER, as_user, needs_root, under_a_limit

GOLDEN = Path(__file__).parent / "data" / "beam_golden.json"
SAVE_FAILED = (RetCode.ERROR_BF_BEAM_FILE, "BeamFile saving exception")


def code_and_message(ret):
    return ret.RetCode, ret.RetMsg


def with_file(m, files_dir, name="Beam_Configuration_BF-0042_28GHz.json"):
    """Point the manager at a file of its table directory, as a load does; the directory is made."""
    directory = files_dir / "BeamTable"
    directory.mkdir(exist_ok=True)
    setattr(m, P + "path", str(directory / name))
    return directory / name


def dumped(table):
    return json.dumps(table, ensure_ascii=False, indent=2).encode("utf-8")


def test_golden_file(files_dir, caplog):
    m = loaded((2, 1, 2))
    m._BeamTable["OMNIRA_NAME"] = "Grid4"
    m._BeamTable["TX"]["1"] = beam_record(3.5, -12, 1e-05, description='Strahl "α" → 東\\\t')
    m._BeamTable["TX"]["2"] = default_channel((2, 1, 2), "TX")
    m._BeamTable["RX"]["64"] = beam_record(-3, 45.25, -30.0)
    path = with_file(m, files_dir)
    assert code_and_message(m._saveToBeamTableFile()) == (RetCode.OK, "")
    assert path.read_bytes() == GOLDEN.read_bytes()
    assert messages(caplog, "BeamTbl") == [("DEBUG", f"Saving beam file to {path}")]
    # Saving again gives the same bytes.
    m._saveToBeamTableFile()
    assert path.read_bytes() == GOLDEN.read_bytes()
    assert [p.name for p in path.parent.iterdir()] == [path.name]


@pytest.mark.parametrize("table", [
    {"f": [28.0, 27.5, 1e-05, 1e16, -0.0, 0.1 + 0.2, math.nan, math.inf, -math.inf], "i": [0, -7, 10 ** 30]},
    {"TX": {1: "a", 2.5: "b", True: "c", None: "d", -3: "e"}},
    {"empty": [[], {}, [{}], {"a": []}], "tuple": (1, (2, 3)), "none": [None, True, False]},
    {"text": "\x00\x1f\x7f\u2028 é 😀 \"\\/ \r\n", "": ""},
    {"enum": [RetCode.OK, RFMode.TX.value], "sub": type("L", (list,), {})([1, 2]),
     "dsub": type("D", (dict,), {})(k=1.5)},
], ids=["numbers", "keys", "containers", "text", "subclasses"])
def test_layout_is_the_interpreters_writer(files_dir, table):
    m = manager()
    path = with_file(m, files_dir)
    assert m._saveToBeamTableFile(None, table).RetCode is RetCode.OK
    assert path.read_bytes() == dumped(table)


def test_a_replaced_json_writes_the_file(files_dir, monkeypatch):
    calls = []

    class Recording:
        def __getattr__(self, name):
            return getattr(json, name)

        def dumps(self, value, **options):
            calls.append(options)
            return "written by the module's json"

    m = loaded()
    path = with_file(m, files_dir)
    monkeypatch.setattr(T, "json", Recording())
    assert m._saveToBeamTableFile().RetCode is RetCode.OK
    assert calls == [{"ensure_ascii": False, "indent": 2}]
    assert path.read_text() == "written by the module's json"


def test_new_table_is_written_but_not_stored(files_dir):
    m = loaded()
    own, content = m._BeamTable, json.dumps(m._BeamTable)
    path = with_file(m, files_dir)
    other = {"TX": {"3": beam_record(1.0)}}
    assert m._saveToBeamTableFile(new_table=other).RetCode is RetCode.OK
    assert path.read_bytes() == dumped(other)
    assert m._BeamTable is own and json.dumps(own) == content


@pytest.mark.parametrize("web", [False, True])
@pytest.mark.parametrize("new_table", [None, {"TX": {}}])
def test_save_through_callback(files_dir, caplog, web, new_table):
    m = loaded(web=web)
    own = m._BeamTable
    answer = RetType(RetCode.ERROR, "kept by caller")
    callback = Calls(answer)
    assert m._saveToBeamTableFile(callback, new_table) is answer
    expected = {"func_name": "_saveToBeamTableFile"}
    if new_table is not None:
        expected["new_table"] = new_table
    (args, kwargs), = callback.calls
    assert args == () and list(kwargs.items()) == list(expected.items())
    if new_table is not None:
        assert kwargs["new_table"] is new_table
    assert m._BeamTable is own
    assert list(files_dir.iterdir()) == [] and messages(caplog, "BeamTbl") == []


def test_callback_exception_reaches_the_caller(files_dir):
    with pytest.raises(ZeroDivisionError):
        loaded()._saveToBeamTableFile(callback=Calls(ZeroDivisionError()))


def test_argument_errors(files_dir):
    m = loaded()
    with pytest.raises(TypeError):
        m._saveToBeamTableFile(None, None, None)
    with pytest.raises(TypeError):
        m._saveToBeamTableFile(table={})


def cyclic():
    table = {"TX": {}}
    table["TX"]["1"] = table
    return table


@pytest.mark.parametrize("change", [
    lambda m: setattr(m, "_BeamTable", None),                               # nothing to write
    lambda m: m._BeamTable["TX"].update({"1": object()}),
    lambda m: m._BeamTable["TX"].update({(1, 2): {}}),                      # a key JSON cannot hold
    lambda m: setattr(m, "_BeamTable", cyclic()),
    lambda m: m._BeamTable["TX"].update({"1": beam_record(1, description="\ud800")}),  # no UTF-8 form
], ids=["no table", "object", "tuple key", "cycle", "lone surrogate"])
def test_failed_save_keeps_the_previous_file(files_dir, caplog, change):
    m = loaded()
    path = with_file(m, files_dir)
    m._saveToBeamTableFile()
    before = path.read_bytes()
    change(m)
    caplog.clear()
    assert code_and_message(m._saveToBeamTableFile()) == SAVE_FAILED
    assert path.read_bytes() == before and [p.name for p in path.parent.iterdir()] == [path.name]
    assert messages(caplog, "BeamTbl")[0] == ("DEBUG", f"Saving beam file to {path}")
    assert_logged_exception(caplog, "BeamTbl", "BeamFile saving exception")


def test_write_failing_half_way_keeps_the_previous_file(files_dir, caplog):
    m = loaded()
    path = with_file(m, files_dir)
    m._saveToBeamTableFile()
    before = path.read_bytes()
    for beam_id in range(1, 9):
        m._BeamTable["TX"][str(beam_id)] = default_channel((4, 1, 4), "TX")

    # Writes beyond 4 kB fail as on a full disk (EFBIG; the interpreter ignores SIGXFSZ).
    def save():
        assert code_and_message(m._saveToBeamTableFile()) == SAVE_FAILED
        assert_logged_exception(caplog, "BeamTbl", "BeamFile saving exception")

    under_a_limit(save, 4096)
    assert path.read_bytes() == before and [p.name for p in path.parent.iterdir()] == [path.name]


def save_repeatedly(path, table, rounds):
    """Saves `table` to `path` `rounds` times from a manager of its own: the result codes seen."""
    m = manager()
    setattr(m, P + "path", path)
    return {m._saveToBeamTableFile(None, table).RetCode.name for _ in range(rounds)}


# Pools whose end does not wait for their workers (daemon threads; processes it kills): a save
# that hangs fails the test at the deadline instead of hanging the test or pytest's exit.
@pytest.mark.parametrize("pool", [ThreadPool, multiprocessing.get_context("fork").Pool], ids=["threads", "processes"])
def test_concurrent_saves_leave_one_whole_table(files_dir, pool):
    tables = [{"TX": {str(i): beam_record(k, i, -i, "x" * 64) for i in range(1, 200)}} for k in range(3)]
    contents = [dumped(table) for table in tables]
    path = with_file(manager(), files_dir)
    path.write_bytes(contents[0])
    with pool(2) as workers:
        saves = [workers.apply_async(save_repeatedly, (str(path), table, 40)) for table in tables[1:]]
        deadline = time.monotonic() + 60
        # Whoever reads the file meanwhile finds one whole table.
        while not all(save.ready() for save in saves):
            assert path.read_bytes() in contents
            assert time.monotonic() < deadline, "the saves have not ended within 60 s"
    assert [save.get() for save in saves] == [{"OK"}, {"OK"}]
    assert path.read_bytes() in contents[1:] and [p.name for p in path.parent.iterdir()] == [path.name]


@pytest.mark.parametrize("planted", ["symlink", "file"])
@pytest.mark.parametrize("suffix", [".tmp", "~", ".new", ".json.tmp"])
def test_names_planted_beside_the_file_are_left_alone(files_dir, tmp_path, planted, suffix):
    m = loaded()
    path = with_file(m, files_dir)
    path.write_text("old")
    outside = tmp_path / "outside"
    outside.write_text("not for the table")
    beside = path.with_name(path.name + suffix)
    if planted == "symlink":
        beside.symlink_to(outside)
    else:
        beside.write_text("planted")
    assert m._saveToBeamTableFile().RetCode is RetCode.OK
    assert path.read_bytes() == dumped(m._BeamTable) and not path.is_symlink()
    assert outside.read_text() == "not for the table"
    assert beside.is_symlink() if planted == "symlink" else beside.read_text() == "planted"
    assert sorted(p.name for p in files_dir.joinpath("BeamTable").iterdir()) == sorted([path.name, beside.name])


@pytest.fixture
def umask():
    """Sets the process's umask for the test."""
    saved = os.umask(0o022)
    yield os.umask
    os.umask(saved)


@pytest.mark.parametrize("old_mode, mask, new_mode", [
    (0o640, 0o022, 0o640),
    (0o604, 0o077, 0o604),
    (0o600, 0o000, 0o600),
    (None, 0o027, 0o640),     # a new file: as open() makes it
    (None, 0o022, 0o644),
    (0o4755, 0o022, 0o755),   # a setuid, setgid or sticky bit is not passed on
    (0o6750, 0o000, 0o750),
    (0o1666, 0o022, 0o666),
])
def test_save_keeps_the_mode_of_the_file(files_dir, monkeypatch, umask, old_mode, mask, new_mode):
    created = []

    def recording_open(*args, **kwargs):
        file = open(*args, **kwargs)
        created.append(os.fstat(file.fileno()).st_mode & 0o7777)
        return file

    m = loaded()
    path = with_file(m, files_dir)
    if old_mode is not None:
        path.write_text("old")
        path.chmod(old_mode)
    umask(mask)
    monkeypatch.setattr(T, "open", recording_open, raising=False)
    assert m._saveToBeamTableFile().RetCode is RetCode.OK
    assert path.stat().st_mode & 0o7777 == new_mode and path.read_bytes() == dumped(m._BeamTable)
    # The staged file is never open to more users than the old one: until it has taken the old
    # file's rights it is its owner's alone.
    assert created == [new_mode & ~mask & (0o777 if old_mode is None else 0o700)]


@needs_root
def test_save_keeps_the_owner_and_group(files_dir):
    m = loaded()
    path = with_file(m, files_dir)
    path.write_text("old")
    path.chmod(0o600)
    os.chown(path, OWNER, GROUP)
    inode = path.stat().st_ino
    assert m._saveToBeamTableFile().RetCode is RetCode.OK
    saved = path.stat()
    assert (saved.st_uid, saved.st_gid, saved.st_mode & 0o7777) == (OWNER, GROUP, 0o600)
    assert path.read_bytes() == dumped(m._BeamTable) and saved.st_ino != inode   # replaced whole


def state(path):
    """What a save must keep of a table written in place: its file, owner, group and mode."""
    status = path.stat()
    return status.st_ino, status.st_uid, status.st_gid, status.st_mode & 0o7777


@needs_root
@pytest.mark.parametrize("refusal", [
    PermissionError(errno.EPERM, "Operation not permitted"),
    OSError(errno.EINVAL, "Invalid argument"),  # an owner that the user namespace does not map
], ids=["not permitted", "unmapped"])
def test_a_table_whose_owner_cannot_be_given_is_written_in_place(files_dir, monkeypatch, refusal):
    m = loaded()
    path = with_file(m, files_dir)
    path.write_text("old")
    os.chown(path, OWNER, GROUP)
    path.chmod(0o640)
    before = state(path)
    asked = []

    def fchown(fd, uid, gid):
        asked.append((uid, gid))
        raise refusal

    monkeypatch.setattr(os, "fchown", fchown)
    assert m._saveToBeamTableFile().RetCode is RetCode.OK
    assert asked == [(OWNER, GROUP)] and state(path) == before
    assert path.read_bytes() == dumped(m._BeamTable) and os.listdir(path.parent) == [path.name]


@needs_root
def test_a_save_in_place_that_cannot_open_the_table_leaves_it_whole(files_dir, monkeypatch, caplog):
    m = loaded()
    path = with_file(m, files_dir)
    path.write_text("old")
    os.chown(path, OWNER, GROUP)

    def refused(*args):
        raise PermissionError(errno.EPERM, "Operation not permitted")

    def open_no_descriptor(file, *args, **kwargs):
        if isinstance(file, int):
            raise RuntimeError("not this one")
        return open(file, *args, **kwargs)

    monkeypatch.setattr(os, "fchown", refused)
    monkeypatch.setattr(T, "open", open_no_descriptor, raising=False)
    assert code_and_message(m._saveToBeamTableFile()) == SAVE_FAILED
    assert path.read_text() == "old" and os.listdir(path.parent) == [path.name]
    assert isinstance(records(caplog, "BeamTbl")[-1].exc_info[1], RuntimeError)


# A POSIX access ACL as the kernel stores it: version 2, then (tag, permission bits, id) entries.
ACL = "system.posix_acl_access"
DEFAULT_ACL = "system.posix_acl_default"
USER_OBJ, USER, GROUP_OBJ, MASK, OTHER_BITS = 0x01, 0x02, 0x04, 0x10, 0x20
UNSET = 0xFFFFFFFF


def acl(*entries):
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *entry) for entry in entries)


def shared_with(user):
    """Owner rw, `user` rw, group r, mask rw, others nothing: ls shows -rw-rw----+."""
    return acl((USER_OBJ, 6, UNSET), (USER, 6, user), (GROUP_OBJ, 4, UNSET), (MASK, 6, UNSET), (OTHER_BITS, 0, UNSET))


SHARED_WITH_1000 = shared_with(1000)


def set_acl(path, name, value):
    try:
        os.setxattr(path, name, value)
    except OSError as error:
        pytest.skip(f"no ACL on this file system: {error}")


def acl_of(path):
    """The file's access ACL; None where it has none."""
    try:
        return os.getxattr(path, ACL)
    except OSError as error:
        assert error.errno == errno.ENODATA
        return None


@pytest.fixture
def acl_file(files_dir):
    """A beam manager and its table file, holding SHARED_WITH_1000 as its ACL."""
    m = loaded()
    path = with_file(m, files_dir)
    path.write_text("old")
    set_acl(path, ACL, SHARED_WITH_1000)
    return m, path


def test_save_keeps_the_acl(acl_file):
    m, path = acl_file
    assert m._saveToBeamTableFile().RetCode is RetCode.OK
    assert acl_of(path) == SHARED_WITH_1000 and path.stat().st_mode & 0o777 == 0o660
    assert path.read_bytes() == dumped(m._BeamTable)


def test_an_acl_that_cannot_be_set_is_kept_by_a_save_in_place(acl_file, monkeypatch):
    # An ACL naming a user that the user namespace does not map cannot be set on a new file.
    m, path = acl_file
    before = state(path)

    def refused(*args):
        raise OSError(errno.EINVAL, "Invalid argument")

    monkeypatch.setattr(os, "setxattr", refused)
    assert m._saveToBeamTableFile().RetCode is RetCode.OK
    assert acl_of(path) == SHARED_WITH_1000 and state(path) == before
    assert path.read_bytes() == dumped(m._BeamTable) and os.listdir(path.parent) == [path.name]


@pytest.mark.parametrize("old_acl", [None, SHARED_WITH_1000], ids=["no ACL", "an ACL of its own"])
def test_a_directory_default_acl_does_not_reach_a_replaced_table(acl_file, old_acl):
    # A table without an ACL gains none: the directory's default would let user 2000 write it.
    m, path = acl_file
    os.removexattr(path, ACL)
    path.chmod(0o660)
    if old_acl is not None:
        os.setxattr(path, ACL, old_acl)
    os.setxattr(path.parent, DEFAULT_ACL, shared_with(2000))
    assert m._saveToBeamTableFile().RetCode is RetCode.OK
    assert acl_of(path) == old_acl and path.stat().st_mode & 0o777 == 0o660
    assert path.read_bytes() == dumped(m._BeamTable)


def test_a_new_table_takes_the_directory_default_acl(acl_file):
    m, path = acl_file
    path.unlink()
    os.setxattr(path.parent, DEFAULT_ACL, shared_with(2000))
    assert m._saveToBeamTableFile().RetCode is RetCode.OK
    assert acl_of(path) == shared_with(2000)


def test_a_file_system_without_extended_attributes_saves_with_the_mode(files_dir, monkeypatch):
    m = loaded()
    path = with_file(m, files_dir)
    path.write_text("old")
    path.chmod(0o640)

    def unsupported(*args):
        raise OSError(errno.EOPNOTSUPP, "Operation not supported")

    monkeypatch.setattr(os, "listxattr", unsupported)
    assert m._saveToBeamTableFile().RetCode is RetCode.OK
    assert path.stat().st_mode & 0o777 == 0o640 and path.read_bytes() == dumped(m._BeamTable)


# Saves by another user: OTHER saves a table of OWNER, in a directory where both may make files.


@pytest.fixture
def shared_table(files_dir, tmp_path):
    """A beam manager whose table, BeamTable/table.json, the test makes; its directory is every
    user's to write, and the path is relative to tmp_path, where the user saving runs."""
    m = loaded()
    path = with_file(m, files_dir, "table.json")
    tmp_path.chmod(0o755)
    path.parent.chmod(0o777)
    setattr(m, P + "path", str(path.relative_to(tmp_path)))
    return m, path


@needs_root
@pytest.mark.parametrize("owner, mode, shared, groups, saved", [
    (OWNER, 0o640, False, [GROUP], False),   # read through its group only: the table stays OWNER's
    (OWNER, 0o660, False, [GROUP], True),    # written through its group, in place
    (OWNER, 0o600, True, [], True),          # written through its ACL, in place
    (OTHER, 0o640, False, [], True),         # OTHER's own table of a group that OTHER is not in
], ids=["read only", "written through the group", "written through the ACL", "a group of another"])
def test_a_table_that_another_user_saves_keeps_its_owner_and_rights(shared_table, tmp_path, owner, mode, shared,
                                                                    groups, saved):
    m, path = shared_table
    path.write_text("old")
    os.chown(path, owner, GROUP)
    path.chmod(mode)
    if shared:
        set_acl(path, ACL, shared_with(OTHER))
    table_acl = acl_of(path)
    linked = tmp_path / "linked.json"
    os.link(path, linked)
    before = state(path)
    got = as_user(lambda: m._saveToBeamTableFile().RetCode.name, OTHER, OTHER, groups, cwd=tmp_path)
    assert got == ("OK" if saved else "ERROR_BF_BEAM_FILE")
    assert state(path) == before and acl_of(path) == table_acl and os.listdir(path.parent) == [path.name]
    # Written in place, as each name of the file shows.
    content = dumped(m._BeamTable) if saved else b"old"
    assert path.read_bytes() == content and linked.read_bytes() == content


@needs_root
@pytest.mark.parametrize("swapped_in", ["link", "file"])
def test_a_table_replaced_during_a_save_in_place_is_looked_at_again(files_dir, tmp_path, monkeypatch, swapped_in):
    # Between the look at the table and its opening, its name comes to hold something else, in
    # OWNER's sticky directory that every user may write. The save looks again, with every rule of
    # a look: OTHER's link there is not followed, and root's file is a table of its own (staged).
    m = loaded()
    path = with_file(m, files_dir)
    path.write_text("old")
    os.chown(path, OWNER, GROUP)
    os.chown(path.parent, OWNER, OWNER)
    path.parent.chmod(0o1777)
    secret = tmp_path / "secret"
    secret.write_text("not for the table")

    def swapping_fchown(fd, uid, gid):
        swap = path.with_name("swap")
        if swapped_in == "link":
            swap.symlink_to(secret)
            os.lchown(swap, OTHER, OTHER)
        else:
            swap.write_text("new file")   # made while the table is there: a file of its own
        swap.replace(path)
        raise PermissionError(errno.EPERM, "Operation not permitted")

    monkeypatch.setattr(os, "fchown", swapping_fchown)
    got = code_and_message(m._saveToBeamTableFile())
    assert secret.read_text() == "not for the table"
    if swapped_in == "link":
        assert got == SAVE_FAILED and os.readlink(path) == str(secret)
    else:
        assert got == (RetCode.OK, "") and path.read_bytes() == dumped(m._BeamTable)
    assert os.listdir(path.parent) == [path.name]


# Tables that are links


@pytest.mark.parametrize("target", ["../../elsewhere/table.json", "{tmp}/elsewhere/table.json"],
                         ids=["relative", "absolute"])
def test_a_table_that_is_a_link_stays_one(files_dir, tmp_path, target):
    m = loaded()
    path = with_file(m, files_dir)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "table.json").write_text("old")
    (elsewhere / "table.json").chmod(0o640)
    path.symlink_to(target.format(tmp=tmp_path))
    assert m._saveToBeamTableFile().RetCode is RetCode.OK
    assert path.is_symlink() and os.readlink(path) == target.format(tmp=tmp_path)
    assert (elsewhere / "table.json").read_bytes() == dumped(m._BeamTable)
    assert (elsewhere / "table.json").stat().st_mode & 0o777 == 0o640
    # Staged beside the file it replaced, and gone.
    assert os.listdir(elsewhere) == ["table.json"] and os.listdir(path.parent) == [path.name]


@pytest.fixture
def secret(tmp_path):
    """root's file elsewhere, which a link planted at a table's name leads to."""
    path = tmp_path / "elsewhere" / "secret"
    path.parent.mkdir()
    path.write_text("root's")
    path.chmod(0o600)
    return path


@needs_root
@pytest.mark.parametrize("directory_mode, directory_owner, link_owner, followed", [
    (0o1777, 0, OTHER, False),         # planted by another user where every user may make files
    (0o1777, 0, 0, True),              # the saving user's own link
    (0o1777, OWNER, OWNER, True),      # the link of the directory's owner
    (0o0777, 0, OTHER, True),          # not sticky
    (0o1770, 0, OTHER, True),          # sticky, but not every user's to write
], ids=["planted", "own", "the directory owner's", "not sticky", "not world-writable"])
def test_a_link_is_followed_only_where_the_kernel_would_follow_it(files_dir, caplog, secret, directory_mode,
                                                                  directory_owner, link_owner, followed):
    m = loaded()
    path = with_file(m, files_dir)
    path.symlink_to(secret)
    os.lchown(path, link_owner, link_owner)
    os.chown(path.parent, directory_owner, directory_owner)
    path.parent.chmod(directory_mode)
    if followed:
        assert m._saveToBeamTableFile().RetCode is RetCode.OK
        assert secret.read_bytes() == dumped(m._BeamTable)
    else:
        assert_refused(m, caplog, path, secret)


def assert_refused(m, caplog, planted, secret):
    """The save refuses to follow the link `planted`: it writes nothing anywhere and logs why."""
    table = Path(getattr(m, P + "path"))
    assert code_and_message(m._saveToBeamTableFile()) == SAVE_FAILED
    assert secret.read_text() == "root's" and os.listdir(secret.parent) == [secret.name]
    assert table.is_symlink() and os.listdir(table.parent) == [table.name]
    assert os.listdir(planted.parent) == [planted.name]
    assert_logged_exception(caplog, "BeamTbl", "BeamFile saving exception")
    refusal = records(caplog, "BeamTbl")[-1].exc_info[1]
    assert isinstance(refusal, PermissionError) and refusal.filename == str(planted)


@needs_root
def test_a_chain_of_links_is_refused_at_a_planted_link(files_dir, tmp_path, caplog, secret):
    m = loaded()
    path = with_file(m, files_dir)
    shared = tmp_path / "shared"
    shared.mkdir()
    shared.chmod(0o1777)
    planted = shared / "next"
    planted.symlink_to(secret)
    os.lchown(planted, OTHER, OTHER)
    path.symlink_to(planted)     # root's own link, leading to the planted one
    assert_refused(m, caplog, planted, secret)


def test_a_directory_that_cannot_be_opened_keeps_the_saved_file(files_dir, monkeypatch):
    # A directory its user may write but not read: the rename is made, the flush left to the system.
    m = loaded()
    path = with_file(m, files_dir)
    real_open = os.open

    def open_no_directory(file, flags, *args, **kwargs):
        if flags & os.O_DIRECTORY:
            raise PermissionError(13, "Permission denied", file)
        return real_open(file, flags, *args, **kwargs)

    monkeypatch.setattr(os, "open", open_no_directory)
    assert m._saveToBeamTableFile().RetCode is RetCode.OK
    assert path.read_bytes() == dumped(m._BeamTable) and [p.name for p in path.parent.iterdir()] == [path.name]


@pytest.mark.parametrize("web, path", [
    (False, None),                       # no table file chosen yet
    (False, "files/BeamTable/x.json"),   # no table directory
    (True, None),
], ids=["no path", "no directory", "web mode"])
def test_save_without_a_file_to_write(files_dir, tmp_path, monkeypatch, caplog, web, path):
    monkeypatch.chdir(tmp_path)
    m = loaded(web=web)
    if path is not None:
        setattr(m, P + "path", str(tmp_path / path))
    before = sorted(tmp_path.rglob("*"))
    assert code_and_message(m._saveToBeamTableFile()) == SAVE_FAILED
    assert_logged_exception(caplog, "BeamTbl", "BeamFile saving exception")
    assert sorted(tmp_path.rglob("*")) == before


# Empty tables


def generate(m):
    return getattr(m, P + "generateDefaultBeamTableFile")()


def test_generated_table(files_dir, caplog):
    m = manager()
    setattr(m, P + "freq", 27.5)
    setattr(m, P + "omnira", "Grid4")
    path = with_file(m, files_dir)
    ret = generate(m)
    assert ret.RetCode is RetCode.OK and ret.RetData is m._BeamTable
    assert list(m._BeamTable.items()) == [("VERSION", "v2.0.0"), ("SN", SN), ("DEV_TYPE", DEVTYPE), ("FREQ", 27.5),
                                          ("OMNIRA_NAME", "Grid4"), ("TX", {}), ("RX", {})]
    assert path.read_bytes() == dumped(m._BeamTable)
    assert messages(caplog, "BeamTbl")[:2] == [("INFO", f"Generate Beam Table: {path}"),
                                               ("DEBUG", f"Saving beam file to {path}")]


def test_generation_succeeds_when_its_save_fails(files_dir, caplog):
    m = manager()
    setattr(m, P + "path", str(files_dir / "missing" / "table.json"))
    ret = generate(m)
    assert ret.RetCode is RetCode.OK and ret.RetData is m._BeamTable and list(m._BeamTable)[-2:] == ["TX", "RX"]
    assert_logged_exception(caplog, "BeamTbl", "BeamFile saving exception")


def test_generation_failure(files_dir, caplog, monkeypatch):
    m = manager()
    with_file(m, files_dir)
    monkeypatch.setattr(T, "RFMode", None)
    ret = generate(m)
    assert code_and_message(ret) == (RetCode.ERROR_BF_BEAM, "BeamTable generating exception")
    assert_logged_exception(caplog, "BeamTbl", "BeamTable generating exception")
    # The header stored before the failure stays.
    assert list(m._BeamTable) == ["VERSION", "SN", "DEV_TYPE", "FREQ", "OMNIRA_NAME"]
    assert list(files_dir.joinpath("BeamTable").iterdir()) == []


def test_generation_log_line_failure_is_raised(files_dir):
    with pytest.raises(AttributeError):
        generate(manager(web=True))



def test_json_replaced_before_the_module_loads_writes_the_file(tmp_path):
    script = f"""
import json
json.dumps = lambda value, **options: "written by the replaced dumps"
from quorvex.brenkdev.Tabulor import BeamPatternTableManager

m = BeamPatternTableManager("SN", "DEV", 4, (2, 1, 2), None)
m._BeamPatternTableManager__path = {str(tmp_path / "table.json")!r}
print(m._saveToBeamTableFile(None, {{"TX": {{}}}}).RetCode.name)
"""
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=False,
                            timeout=60)
    assert result.stdout.strip() == "OK", result.stderr
    assert (tmp_path / "table.json").read_text() == "written by the replaced dumps"
