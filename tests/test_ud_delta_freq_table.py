"""The UD delta-frequency table: the <sn>.csv file in the files directory."""

import builtins
import os

import pytest

from quorvex.BrenkPublic import RetCode
from quorvex.brenkdev import Tabulor as T
from tests.support.logs import assert_logged_exception, messages
from tests.support.texts import Forged
from tests.support.users import OTHER, as_user, needs_root

SN = "TVA-0042"
NO_FILE = (RetCode.WARNING, "Delta csv not exist, skip it")
NO_VALUE = (RetCode.WARNING, "No delta freq info, skip it")
BROKEN = (RetCode.ERROR, "Exception while delta csv parsing")


@pytest.fixture
def opened(monkeypatch):
    """Every file that the code under test opens, to check that it was closed."""
    files = []
    real_open = builtins.open

    def recording_open(*args, **kwargs):
        files.append(real_open(*args, **kwargs))
        return files[-1]

    monkeypatch.setattr(builtins, "open", recording_open)
    return files


def code_and_message(ret):
    return ret.RetCode, ret.RetMsg


@pytest.mark.parametrize("content, value", [
    (f"{SN}\n# bench setup\n250,x\n", 250),
    ("7\nnot a number\n", 7),            # later rows are not read
    (" 42 \n", 42),
    ("-5,", -5),
    ('"17"\n', 17),
    ("\n\n1_000\r\n", 1000),
    (f"{SN},ignored\n#\n0\n", 0),
])
def test_value_row(files_dir, caplog, opened, content, value):
    (files_dir / f"{SN}.csv").write_text(content)
    manager = T.UDDeltaFreqTableManager(SN)
    ret = manager.parse()
    assert code_and_message(ret) == (RetCode.OK, "") and ret.RetData is None
    got = manager.getUDDeltaFreq()
    assert got.RetCode is RetCode.OK and got.RetData == value and type(got.RetData) is int
    assert messages(caplog, "UDDeltaTbl") == [
        ("INFO", f"Delta csv path: {files_dir / f'{SN}.csv'}"), ("INFO", f"Update delta freq to {value}")]
    assert [f.closed for f in opened] == [True]


@pytest.mark.parametrize("content, expected", [
    ("", NO_VALUE),
    (f"{SN}\n# comment\n\n#another,1\n", NO_VALUE),
    (",5\n", BROKEN),                    # empty first cell
    ("   \n", BROKEN),
    ("12.5\n", BROKEN),
    (" #5\n", BROKEN),                   # no comment: the cell does not begin with #
    (f"{SN.lower()}\n5\n", BROKEN),      # the serial row only in its exact case
    ("5\x00\n", BROKEN),                 # refused by the CSV reader
    (b"\xff\xfe\x00", BROKEN),           # cannot be decoded
])
def test_file_without_a_usable_value_row_keeps_the_value(files_dir, caplog, opened, content, expected):
    path = files_dir / f"{SN}.csv"
    path.write_text("300\n")
    manager = T.UDDeltaFreqTableManager(SN)
    manager.parse()
    (path.write_bytes if isinstance(content, bytes) else path.write_text)(content)
    caplog.clear()

    assert code_and_message(manager.parse()) == expected
    assert manager.getUDDeltaFreq().RetData == 300
    level = "WARNING" if expected is NO_VALUE else "ERROR"
    assert messages(caplog, "UDDeltaTbl") == [("INFO", f"Delta csv path: {path}"), (level, expected[1])]
    if expected is BROKEN:
        assert_logged_exception(caplog, "UDDeltaTbl", expected[1])
    assert all(f.closed for f in opened) and len(opened) == 2


def test_interrupted_reading_still_closes_the_file(files_dir, monkeypatch, opened):
    (files_dir / f"{SN}.csv").write_text("5\n")

    def interrupted(file):
        raise KeyboardInterrupt

    monkeypatch.setattr(T.csv, "reader", interrupted)
    with pytest.raises(KeyboardInterrupt):
        T.UDDeltaFreqTableManager(SN).parse()
    assert [f.closed for f in opened] == [True]


def test_no_file(files_dir, caplog):
    manager = T.UDDeltaFreqTableManager(sn=SN)
    assert code_and_message(manager.parse()) == NO_FILE
    assert messages(caplog, "UDDeltaTbl") == [("WARNING", NO_FILE[1])]
    got = manager.getUDDeltaFreq()
    assert (got.RetCode, got.RetData) == (RetCode.OK, 0)


def test_each_parse_reads_the_file_afresh(files_dir):
    path = files_dir / f"{SN}.csv"
    path.write_text("11\n")
    manager = T.UDDeltaFreqTableManager(SN)
    manager.parse()
    path.write_text("12\n")
    manager.parse()
    assert manager.getUDDeltaFreq().RetData == 12
    path.unlink()
    assert code_and_message(manager.parse()) == NO_FILE
    assert manager.getUDDeltaFreq().RetData == 12


def test_directory_of_that_name_is_an_error_not_an_exception(files_dir, caplog, opened):
    (files_dir / f"{SN}.csv").mkdir()
    assert code_and_message(T.UDDeltaFreqTableManager(SN).parse()) == BROKEN
    assert_logged_exception(caplog, "UDDeltaTbl", BROKEN[1])
    assert opened == []


@pytest.mark.parametrize("sn", ["A[1]", "A*", "A?", "[A]1"])
def test_pattern_characters_of_the_serial_number_stand_for_themselves(files_dir, caplog, sn):
    for name in ("A1", "A2", "A"):
        (files_dir / f"{name}.csv").write_text("1\n")
    manager = T.UDDeltaFreqTableManager(sn)
    assert code_and_message(manager.parse()) == NO_FILE and manager.getUDDeltaFreq().RetData == 0
    (files_dir / f"{sn}.csv").write_text("250\n")
    assert manager.parse().RetCode is RetCode.OK and manager.getUDDeltaFreq().RetData == 250


def test_a_files_directory_with_pattern_characters_is_searched(tmp_path, monkeypatch):
    files = tmp_path / "run[1]" / "files*"
    files.mkdir(parents=True)
    (files / f"{SN}.csv").write_text("250\n")
    monkeypatch.setenv("QUORVEX_FILES_DIR", str(files))
    manager = T.UDDeltaFreqTableManager(SN)
    assert manager.parse().RetCode is RetCode.OK and manager.getUDDeltaFreq().RetData == 250


@needs_root
@pytest.mark.parametrize("directory, sn", [("run[1]", SN), ("files", "A[1]"), ("files", SN)])
def test_a_directory_that_may_be_entered_but_not_listed_gives_its_file(tmp_path, directory, sn):
    files = tmp_path / directory
    files.mkdir()
    (files / f"{sn}.csv").write_text("250\n")
    for entered_not_listed in (files, tmp_path):   # the files directory and the one holding it
        entered_not_listed.chmod(0o711)

    def parse():
        os.environ["QUORVEX_FILES_DIR"] = directory   # reached from tmp_path
        manager = T.UDDeltaFreqTableManager(sn)
        return manager.parse().RetCode.name, manager.getUDDeltaFreq().RetData

    assert as_user(parse, OTHER, OTHER, cwd=tmp_path) == ("OK", 250)


def test_a_link_without_target_is_found_and_cannot_be_read(files_dir, caplog):
    (files_dir / f"{SN}.csv").symlink_to(files_dir / "gone.csv")
    assert code_and_message(T.UDDeltaFreqTableManager(SN).parse()) == BROKEN
    assert_logged_exception(caplog, "UDDeltaTbl", BROKEN[1])


@pytest.mark.parametrize("sn", ["../" + SN, f"sub/{SN}", ".", "..", f"{SN}\0"])
def test_a_serial_number_that_leaves_the_directory_finds_no_file(files_dir, tmp_path, caplog, sn):
    (files_dir / "sub").mkdir()
    for path in (tmp_path / f"{SN}.csv", files_dir / f"sub/{SN}.csv", files_dir / "..csv", files_dir / "...csv"):
        path.write_text("5\n")
    manager = T.UDDeltaFreqTableManager(sn)
    assert code_and_message(manager.parse()) == NO_FILE and manager.getUDDeltaFreq().RetData == 0
    assert messages(caplog, "UDDeltaTbl") == [("WARNING", NO_FILE[1])]


def test_the_file_is_found_by_the_text_checked(files_dir, tmp_path):
    (tmp_path / "forged.csv").write_text("666\n")
    (files_dir / f"{SN}.csv").write_text("250\n")
    manager = T.UDDeltaFreqTableManager(Forged(SN, "../forged"))
    assert manager.parse().RetCode is RetCode.OK and manager.getUDDeltaFreq().RetData == 250


def test_files_directory_is_taken_at_construction(files_dir, tmp_path, monkeypatch):
    (files_dir / f"{SN}.csv").write_text("9\n")
    manager = T.UDDeltaFreqTableManager(SN)
    monkeypatch.setenv("QUORVEX_FILES_DIR", str(tmp_path))
    assert manager.parse().RetCode is RetCode.OK and manager.getUDDeltaFreq().RetData == 9
    assert manager._UDDeltaFreqTableManager__defaultDir == files_dir
    assert list(vars(manager)) == ["_UDDeltaFreqTableManager__logger", "_UDDeltaFreqTableManager__sn",
                                   "_UDDeltaFreqTableManager__defaultDir", "_UDDeltaFreqTableManager__delta_freq"]
    assert manager._UDDeltaFreqTableManager__logger.name == "UDDeltaTbl"


def test_serial_number_that_is_not_text_raises(files_dir):
    with pytest.raises(TypeError):
        T.UDDeltaFreqTableManager(42).parse()


def test_a_manager_that_suppresses_the_error_ends_the_block(files_dir, monkeypatch):
    (files_dir / f"{SN}.csv").write_text("not a number\n")

    class Forgiving:
        def __init__(self, path):
            self.file = open(path)

        def __enter__(self):
            return self.file

        def __exit__(self, *exc_info):
            self.file.close()
            return True  # swallows the block's ValueError

    monkeypatch.setattr(T, "open", Forgiving, raising=False)
    manager = T.UDDeltaFreqTableManager(SN)
    # As in Python: the with statement ends, the method falls off its end and returns None.
    assert manager.parse() is None
    assert manager.getUDDeltaFreq().RetData == 0
