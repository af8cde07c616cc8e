"""Loading the beam table of a frequency and kit: the file name, the load handed to a caller's
callback, a new empty table, current files, files of the older layout and their upgrade."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from quorvex.BrenkPublic import RetCode
from quorvex.BrenkUtils import RetType
from quorvex.brenkdev import Tabulor as T
from tests.support.beam import DEVTYPE, FREQ, P, SN, Calls, beam_record, default_channel, manager
from tests.support.logs import assert_logged_exception, messages
from tests.support.texts import Forged

LOAD_FAILED = (RetCode.ERROR_BF_BEAM, "BeamTable loading exception")
NAME = f"Beam_Configuration_{SN}_28GHz.json"


def code_and_message(ret):
    return ret.RetCode, ret.RetMsg


def dumped(table):
    return json.dumps(table, ensure_ascii=False, indent=2).encode("utf-8")


def table_file(files_dir, document, name=NAME):
    """A file of the table directory holding `document` (JSON text as it is, other values dumped)."""
    path = files_dir / "BeamTable" / name
    path.parent.mkdir(exist_ok=True)
    path.write_bytes(document if isinstance(document, bytes) else
                     (document if isinstance(document, str) else json.dumps(document)).encode("utf-8"))
    return path


def current(**modes):
    return {"VERSION": "v2.0.0", "SN": SN, "DEV_TYPE": DEVTYPE, "FREQ": FREQ, "OMNIRA_NAME": "",
            "TX": modes.get("TX", {}), "RX": modes.get("RX", {})}


# File names and the load request


@pytest.mark.parametrize("sn, freq, kit, name", [
    ("DEV-A", 28.0, "", "Beam_Configuration_DEV-A_28GHz.json"),
    ("DEV-A", 28, "", "Beam_Configuration_DEV-A_28GHz.json"),
    ("DEV-A", 27.5, "Grid4", "Beam_Configuration_DEV-A_27.5GHz_Grid4.json"),
    ("DEV-A", 26.25, "Kit 2 ü", "Beam_Configuration_DEV-A_26.25GHz_Kit 2 ü.json"),
    (42, 1e16, "", "Beam_Configuration_42_10000000000000000GHz.json"),
])
def test_file_name(files_dir, sn, freq, kit, name):
    m = manager(sn=sn)
    m._load(freq, kit, Calls())
    assert getattr(m, P + "path") == str(files_dir / "BeamTable" / name)


@pytest.mark.parametrize("web", [False, True])
def test_load_through_callback(files_dir, caplog, web):
    m = manager((2, 2, 4), num_beam=16, web=web)
    m._BeamTable = current()
    answer = RetType(data=current())
    callback = Calls(answer)
    freq, kit = 27.55, "Grid4"
    assert m._load(freq, omnira=kit, callback=callback) is answer
    (args, kwargs), = callback.calls
    assert args == () and list(kwargs.items()) == [
        ("func_name", "_load"), ("freq", freq), ("omnira", kit), ("devtype", DEVTYPE), ("num_beam", 16),
        ("rf_layout", (2, 2, 4)), ("check_funcs", None)]
    assert kwargs["freq"] is freq and kwargs["omnira"] is kit
    # The caller installs the table: the manager holds none until then.
    assert m._BeamTable is None
    assert (getattr(m, P + "freq"), getattr(m, P + "omnira")) == (freq, kit)
    assert messages(caplog, "BeamTbl") == [("INFO", "Loading Beam Table by: 27.6GHz, OMNIRA_NAME: 'Grid4'")]
    assert not (files_dir / "BeamTable").exists()
    assert (P + "path" in vars(m)) is not web


def test_callback_exception_reaches_the_caller(files_dir):
    with pytest.raises(ZeroDivisionError):
        manager()._load(FREQ, "", Calls(ZeroDivisionError()))


@pytest.mark.parametrize("freq, omnira, error", [
    (None, "", TypeError),
    ("28", "", ValueError),
    (FREQ, None, TypeError),
    (1j, "", TypeError),
])
def test_arguments_that_cannot_name_a_file_raise(files_dir, freq, omnira, error):
    with pytest.raises(error):
        manager()._load(freq, omnira)


def test_argument_counts(files_dir):
    m = manager()
    with pytest.raises(TypeError):
        m._load()
    with pytest.raises(TypeError):
        m._load(FREQ, "", None, None)
    with pytest.raises(TypeError):
        m._load(FREQ, kit="")


class Sly(float):
    """A frequency whose text leads out of the directory."""

    def __str__(self):
        return "../../27.5"


class Lying(str):
    """A serial number that says it holds no path separator."""

    def __str__(self):
        return self

    def __contains__(self, part):
        return False


@pytest.mark.parametrize("sn, freq, kit, refused", [
    ("../BF", FREQ, "", "../BF"), ("..", FREQ, "", ".."), (".", FREQ, "", "."), ("BF\0", FREQ, "", "BF\0"),
    (Lying("../BF"), FREQ, "", "../BF"),
    (SN, Sly(27.5), "", "../../27.5"),
    (SN, FREQ, "../../up", "../../up"), (SN, FREQ, "..", ".."), (SN, FREQ, "a/b", "a/b"), (SN, FREQ, "kit\0", "kit\0"),
])
def test_refused_names_reach_no_path(files_dir, tmp_path, caplog, sn, freq, kit, refused):
    m = manager(sn=sn)
    assert code_and_message(m._load(freq, kit)) == LOAD_FAILED
    assert ("ERROR", f"Refused name for a beam table file: {refused!r}") in messages(caplog, "BeamTbl")
    assert m._BeamTable is None
    assert code_and_message(m._saveToBeamTableFile(new_table={})) == (RetCode.ERROR_BF_BEAM_FILE,
                                                                     "BeamFile saving exception")
    assert list(files_dir.iterdir()) == [] and sorted(p.name for p in tmp_path.iterdir()) == ["files"]


class Forging(float):
    """A frequency whose text forges the file name."""

    def __str__(self):
        return Forged("27.5", "../../forged")


@pytest.mark.parametrize("sn, freq, name", [
    (Forged(SN, "../../forged"), FREQ, f"Beam_Configuration_{SN}_28GHz.json"),
    (SN, Forging(27.5), f"Beam_Configuration_{SN}_27.5GHz.json"),
], ids=["serial number", "frequency"])
def test_the_file_is_named_by_the_text_checked(files_dir, tmp_path, sn, freq, name):
    assert manager(sn=sn)._load(freq).RetCode is RetCode.OK
    assert sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*")) == [
        "files", "files/BeamTable", f"files/BeamTable/{name}"]


def test_a_kit_name_that_is_not_text_raises(files_dir):
    with pytest.raises(TypeError):
        manager()._load(FREQ, ["Grid4"])


# New and current tables


def test_first_load_makes_the_directory_and_an_empty_table(files_dir, caplog):
    m = manager()
    ret = m._load(27.5, "Grid4")
    path = files_dir / "BeamTable" / f"Beam_Configuration_{SN}_27.5GHz_Grid4.json"
    assert ret.RetCode is RetCode.OK and ret.RetData is m._BeamTable
    assert list(m._BeamTable.items()) == [("VERSION", "v2.0.0"), ("SN", SN), ("DEV_TYPE", DEVTYPE), ("FREQ", 27.5),
                                          ("OMNIRA_NAME", "Grid4"), ("TX", {}), ("RX", {})]
    assert path.read_bytes() == dumped(m._BeamTable)
    assert messages(caplog, "BeamTbl") == [
        ("INFO", "Loading Beam Table by: 27.5GHz, OMNIRA_NAME: 'Grid4'"),
        ("INFO", f"Generate Beam Table: {path}"),
        ("DEBUG", f"Saving beam file to {path}"),
    ]


@pytest.mark.parametrize("version, upgrade", [("v2.0.0", False), ("v2.1.0", True), (7, True)])
def test_current_file_is_loaded_and_rewritten(files_dir, caplog, version, upgrade):
    table = current(TX={"1": beam_record(2.5, description="wide ü")}, RX={"7": default_channel((4, 1, 4), "RX")})
    table["VERSION"] = version
    path = table_file(files_dir, table)
    m = manager()
    ret = m._load(FREQ)
    assert ret.RetCode is RetCode.OK and ret.RetData is m._BeamTable and m._BeamTable == table
    assert path.read_bytes() == dumped(table)
    expected = [("INFO", "Loading Beam Table by: 28.0GHz, OMNIRA_NAME: ''"),
                ("INFO", f"Beam Table version: {version}"),
                ("INFO", f"Loaded Beam Table from: {path}")]
    if upgrade:
        expected.append(("INFO", "Upgrade Beam Table version to 2.0.0"))
    assert messages(caplog, "BeamTbl") == expected + [("DEBUG", f"Saving beam file to {path}")]


def test_file_is_read_as_json_text(files_dir):
    text = '{"VERSION": "v2.0.0", "TX": {"1": {"db": NaN}, "1": {"db": -Infinity}}, "RX": {}, "FREQ": 28}'
    path = table_file(files_dir, text)
    m = manager()
    assert m._load(FREQ).RetCode is RetCode.OK
    assert list(m._BeamTable) == ["VERSION", "TX", "RX", "FREQ"] and m._BeamTable["TX"] == {"1": {"db": -float("inf")}}
    assert path.read_text(encoding="utf-8") == json.dumps(json.loads(text), ensure_ascii=False, indent=2)


def test_file_is_read_as_utf8_whatever_the_locale(files_dir):
    table = current(TX={"1": beam_record(1.0, description="Strahl ü 東")})
    table_file(files_dir, table)
    script = ("import sys, locale; from tests.support.beam import manager; m = manager(); ret = m._load(28.0); "
              "assert locale.getpreferredencoding(False) != 'UTF-8', locale.getpreferredencoding(False); "
              "sys.stdout.write(ascii(m._BeamTable['TX']['1']['beam_description']))")
    env = dict(os.environ, LC_ALL="C", LANG="C", PYTHONUTF8="0", PYTHONCOERCECLOCALE="0")
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True,
                          cwd=Path(__file__).parents[1], timeout=60)
    assert done.stdout == ascii("Strahl ü 東"), done.stderr


def test_failed_final_save_keeps_the_table(files_dir, caplog):
    # A lone surrogate reads from an escape but has no UTF-8 form to be written back.
    text = '{"VERSION": "v2.0.0", "TX": {"1": {"beam_description": "\\ud800"}}, "RX": {}}'
    path = table_file(files_dir, text)
    m = manager()
    assert code_and_message(m._load(FREQ)) == (RetCode.ERROR_BF_BEAM_FILE, "BeamFile saving exception")
    assert m._BeamTable["TX"]["1"]["beam_description"] == "\ud800"
    assert path.read_text(encoding="utf-8") == text


@pytest.mark.parametrize("content", [
    b'{"VERSION": "v2.0.0", "TX": {}',
    b"",
    b'[{"VERSION": "v2.0.0"}]',
    b'"v2.0.0"',
    b'{"TX": {}, "RX": {}}',
    '{"VERSION": "v2.0.0", "SN": "ü"}'.encode("latin-1"),
    b'\xef\xbb\xbf{"VERSION": "v2.0.0"}',
], ids=["truncated", "empty", "list", "text", "no version", "latin-1", "byte-order mark"])
def test_unreadable_file(files_dir, caplog, content):
    path = table_file(files_dir, content)
    m = manager()
    assert code_and_message(m._load(FREQ)) == LOAD_FAILED
    assert_logged_exception(caplog, "BeamTbl", "BeamTable loading exception")
    assert m._BeamTable is None and path.read_bytes() == content


class Swallowing:
    """A file whose context manager swallows the error of its block."""

    def __init__(self, file):
        self.file = file

    def __enter__(self):
        return self.file.__enter__()

    def __exit__(self, *exc_info):
        self.file.__exit__(*exc_info)
        return True


def test_file_whose_reader_error_is_swallowed(files_dir, caplog, monkeypatch):
    path = table_file(files_dir, b"{not json")
    monkeypatch.setattr(T, "open", lambda *args, **kwargs: Swallowing(open(*args, **kwargs)), raising=False)
    m = manager()
    assert code_and_message(m._load(FREQ)) == LOAD_FAILED
    assert_logged_exception(caplog, "BeamTbl", "BeamTable loading exception")
    assert m._BeamTable is None and path.read_bytes() == b"{not json"


def test_web_mode_without_callback(files_dir, caplog):
    m = manager(web=True)
    assert code_and_message(m._load(FREQ)) == LOAD_FAILED
    assert_logged_exception(caplog, "BeamTbl", "BeamTable loading exception")


def test_directory_that_cannot_be_made(files_dir, caplog):
    (files_dir / "BeamTable").write_text("in the way")
    m = manager()
    assert code_and_message(m._load(FREQ)) == LOAD_FAILED
    assert m._BeamTable is None and (files_dir / "BeamTable").read_text() == "in the way"


# Files of the older layout. Layout (2, 1, 2): four channels, two boards of two. The gain ranges
# cap channel gains at 12.0 on board 1 and at 15.0 on board 2 (TX), 22.0 and 25.0 (RX).

OLD_LAYOUT = (2, 1, 2)
COMDR = [[[-1, 10.0], [-1, 12.0]], [[-1, 20.0], [-1, 22.0]]]
ELEDR = [[2.0, 3.0], [2.0, 3.0]]


def old_manager():
    m = manager(OLD_LAYOUT)
    m._updateFreq(FREQ, {"TX": [-9, -4], "RX": [-11, -3]}, COMDR, ELEDR)
    return m


def old_channels(gains, order=(1, 2, 3, 4)):
    return [{"channel": k, "sw": k % 2, "db": gains[k - 1], "deg": 10 * k, "extra": "dropped"} for k in order]


def moved(record, version):
    """The record with the keys of files before v1.1.0."""
    if version < "v1.1.0":
        return {**record, "db": 1.5, "theta": 10, "phi": -20, "channel_switch": 1}
    return record


def old_file(version):
    tx = [
        {"beamId": 1, "beam_type": 0, "beam_config": {"db": -5, "theta": 1, "phi": 2}, "note": "dropped"},
        {"beamId": 2, "beam_type": 1, "channel_config": old_channels([20, 12, 1.0, 16.0], order=(4, 3, 2, 1))},
        {"beamId": 3, "beam_config": {"db": 0, "theta": 0, "phi": 0}},
        {"beamId": 1, "beam_type": 0, "beam_config": {"db": -6, "theta": 3, "phi": 4}},
    ]
    rx = [{"beamId": "9", "beam_type": None}, {"beamId": 4, "beam_type": 1, "channel_config": old_channels([0, 0, 0, 0])}]
    return {"SN": SN, "version": version, "TX_beam_list": [moved(r, version) for r in tx], "note": [1, 2],
            "RX_beam_list": [moved(r, version) for r in rx]}


def channels(board_1, board_2):
    def board(first, gains):
        return {"common_db": None, **{f"channel_{j}": {"sw": (first + j - 1) % 2, "db": gain, "deg": 10 * (first + j - 1)}
                                      for j, gain in enumerate(gains, 1)}}
    return {"beam_description": "", "beam_type": 1, "channel_config": {"board_1": board(1, board_1),
                                                                       "board_2": board(3, board_2)}}


def header(kit=""):
    return {"VERSION": "v2.0.0", "DEV_TYPE": DEVTYPE, "FREQ": FREQ, "OMNIRA_NAME": kit}


def converted_beam(db, theta, phi):
    return {"beam_description": "", "beam_type": 0, "beam_config": {"db": db, "theta": theta, "phi": phi}}


UPGRADES = {
    "v1.0.0 with a kit": ("v1.0.0", "Grid4", 6, {
        "SN": SN, "note": [1, 2], **header("Grid4"),
        "TX": {"1": converted_beam(1.5, 10, -20), "2": converted_beam(1.5, 10, -20), "3": converted_beam(1.5, 10, -20)},
        "RX": {"9": converted_beam(1.5, 10, -20), "4": converted_beam(1.5, 10, -20)},
    }),
    "v1.0.0 without a kit": ("v1.0.0", "", 4, {
        "SN": SN, "note": [1, 2], **header(),
        "TX": {"1": converted_beam(-6, 3, 4), "2": channels([12.0, 12], [1.0, 15.0])},
        "RX": {"4": channels([0, 0], [0, 0])},
    }),
    "v1.1.0": ("v1.1.0", "", 4, {
        "SN": SN, "note": [1, 2], **header(),
        "TX": {"1": converted_beam(-6, 3, 4), "2": channels([12.0, 12], [1.0, 15.0])},
        "RX": {"4": channels([0, 0], [0, 0])},
    }),
}


@pytest.mark.parametrize("version, kit, transferred, expected", UPGRADES.values(), ids=UPGRADES)
def test_older_file_is_upgraded(files_dir, caplog, version, kit, transferred, expected):
    name = f"Beam_Configuration_{SN}_28GHz{'_' + kit if kit else ''}.json"
    path = table_file(files_dir, old_file(version), name)
    m = old_manager()
    ret = m._load(FREQ, kit)
    assert ret.RetCode is RetCode.OK and ret.RetData is m._BeamTable
    assert path.read_bytes() == dumped(expected)
    assert json.dumps(m._BeamTable) == json.dumps(expected)
    logged = messages(caplog, "BeamTbl")
    assert logged[1] == ("INFO", f"Beam Table version: {version}")
    assert ("INFO", "Upgrade Beam Table version to 2.0.0") in logged
    assert ("DEBUG", "[RX] Default beam config: {'beam_description': '', 'beam_type': 0, "
                     "'beam_config': {'db': -3, 'theta': 0, 'phi': 0}}") in logged
    assert any(message.startswith("[TX] Default channel config: {'beam_description': '', 'beam_type': 1, ")
               for _, message in logged)
    transfers = [message for _, message in logged if message.startswith("Transfer config: ")]
    assert len(transfers) == transferred
    assert transfers[0].startswith("Transfer config: [TX][1] {'beamId': 1, 'beam_type': 0, ")


def test_integer_gain_equal_to_the_cap_stays_an_integer(files_dir):
    document = {"version": "v1.1.0", "TX_beam_list": [{"beamId": 5, "beam_type": 1,
                                                       "channel_config": old_channels([12, 12.5, 15, 14])}],
                "RX_beam_list": []}
    path = table_file(files_dir, document)
    old_manager()._load(FREQ)
    text = path.read_text()
    board_1 = json.loads(text)["TX"]["5"]["channel_config"]["board_1"]
    assert type(board_1["channel_1"]["db"]) is int and type(board_1["channel_2"]["db"]) is float
    assert '"db": 12,' in text and '"db": 12.0,' in text and '"db": 15,' in text
    assert list(json.loads(text)) == ["VERSION", "DEV_TYPE", "FREQ", "OMNIRA_NAME", "TX", "RX"]


def breaking(change):
    document = old_file("v1.0.0")
    change(document)
    return document


BROKEN = {
    "no list of a mode": (lambda d: d.pop("RX_beam_list"), LOAD_FAILED),
    "record without id": (lambda d: d["TX_beam_list"][0].pop("beamId"), LOAD_FAILED),
    "record without channel_switch": (lambda d: d["RX_beam_list"][1].pop("channel_switch"), LOAD_FAILED),
    "BEAM record without beam_config": (lambda d: d["TX_beam_list"][0].pop("beam_config"), LOAD_FAILED),
    "CHANNEL record without channel_config": (lambda d: d["RX_beam_list"][1].pop("channel_config"), LOAD_FAILED),
    "version not text": (lambda d: d.update(version=1), LOAD_FAILED),
    "channel entry without db": (lambda d: d["RX_beam_list"][1]["channel_config"][0].pop("db"), LOAD_FAILED),
    "channel entry without number before the match": (
        lambda d: d["RX_beam_list"][1]["channel_config"][0].pop("channel"), LOAD_FAILED),
    "three channels": (lambda d: d["RX_beam_list"][1]["channel_config"].pop(),
                       (RetCode.ERROR_BF_BEAM_FILE, "RX BeamID:4: count of channel_config(3) not match with channel count(4)")),
    "channel given twice": (lambda d: d["RX_beam_list"][1]["channel_config"][2].update(channel=2.0),
                            (RetCode.ERROR_BF_BEAM_FILE, "Can not find channel seq: 3")),
}


@pytest.mark.parametrize("change, result", BROKEN.values(), ids=BROKEN)
def test_older_file_that_does_not_fit(files_dir, caplog, change, result):
    document = breaking(change)
    path = table_file(files_dir, document)
    before = path.read_bytes()
    m = old_manager()
    assert code_and_message(m._load(FREQ)) == result
    if result == LOAD_FAILED:
        assert_logged_exception(caplog, "BeamTbl", "BeamTable loading exception")
    else:
        assert messages(caplog, "BeamTbl")[-1] == ("ERROR", result[1])
    assert m._BeamTable is None and path.read_bytes() == before


def test_older_file_logs_the_default_records_only_when_both_are_built(files_dir, caplog):
    table_file(files_dir, old_file("v1.1.0"))
    m = manager(OLD_LAYOUT)
    m._updateFreq(FREQ, {"TX": [-9, -4], "RX": [-11, -3]}, [row[:1] for row in COMDR], ELEDR)  # one board short
    assert code_and_message(m._load(FREQ)) == LOAD_FAILED
    assert not [message for _, message in messages(caplog, "BeamTbl") if "Default" in message]


def test_older_file_needs_the_gain_ranges(files_dir, caplog):
    table_file(files_dir, old_file("v1.1.0"))
    m = T.BeamPatternTableManager(SN, DEVTYPE, 64, OLD_LAYOUT, None)
    assert code_and_message(m._load(FREQ)) == LOAD_FAILED
    assert getattr(m, P + "freq") == FREQ
