"""CalibrationTableManager: its sources, the search of the files directory, the frequency list,
the location check, the version query and the loading of the JSON twin."""

import json
import logging
from pathlib import Path

import pytest

from quorvex.BrenkPublic import RetCode
from quorvex.brenkdev import Tabulor as T
from tests.support.cali_csv import SN, CaliCsv
from tests.support.logs import messages

CTM = T.CalibrationTableManager
POLAR_FREQS = [26.5, 27.0, 27.5, 28.0, 28.5, 29.0, 29.5]


def layout():
    return (2, 1, 4)


def touch(directory, *names):
    for name in names:
        (directory / name).write_text("")


def manager(freq=28, sn=SN, **kw):
    return CTM(sn, freq, layout, **kw)


def test_file_mode_construction(files_dir, caplog):
    rf = [2, 2, 4]
    m = CTM(sn=SN, freq=28, rf_layout=lambda: rf)
    expected = {
        "_CalibrationTableManager__logger": logging.getLogger("CaliTbl"),
        "sn": SN,
        "_CalibrationTableManager__freq": 28,
        "_freq_list": [],
        "_CalibrationTableManager__support_polar": False,
        "_CalibrationTableManager__allOffset": None,
        "_CalibrationTableManager__allXXXDR": None,
        "_CalibrationTableManager__allComDataMap": {},
        "_num_board": 2,
        "_num_ic_per_board": 2,
        "_num_channel_per_ic": 4,
        "_cali_table_ver_limit": "2.0.0",
        "_CalibrationTableManager__web_mode": False,
        "_CaliTable": {},
        "defaultDir": Path(files_dir),
        "path_cali": "",
    }
    assert list(vars(m).items()) == list(expected.items())
    assert m._CaliTable is not manager()._CaliTable
    # Nothing found is no error.
    assert messages(caplog, "CaliTbl") == []


def test_file_mode_without_the_files_directory(files_dir):
    CaliCsv().write(files_dir)
    m = manager(fetchCsvFromFile=False)
    assert not hasattr(m, "defaultDir") and not hasattr(m, "path_cali")
    assert m._CaliTable == {} and m.getFrequencyList().RetData == []


@pytest.mark.parametrize("result, error", [((1, 2), "not enough values to unpack (expected 3, got 2)"),
                                           ((1, 2, 3, 4), "too many values to unpack (expected 3)"),
                                           (None, "cannot unpack non-iterable NoneType object")])
def test_layout_must_give_three_values(files_dir, result, error):
    with pytest.raises((ValueError, TypeError)) as caught:
        CTM(SN, 28, lambda: result)
    assert str(caught.value) == error


def test_polarization_mode_serves_the_built_in_table(files_dir, caplog):
    CaliCsv(fcenter="27").write(files_dir)
    CaliCsv(fcenter="27").write(files_dir, f"{SN}_27GHz.json")
    first, second = manager(support_polar=True), manager(support_polar=True, is_web_mode=True)
    for m in (first, second):
        assert m._CaliTable is T.fennid_cali
        assert not hasattr(m, "defaultDir") and not hasattr(m, "_CalibrationTableManager__db")
        assert m.getFrequencyList().RetData == POLAR_FREQS
        assert m.getFrequencyList(force_refresh=True).RetData == POLAR_FREQS
        assert m.queryCaliTableVer().RetData == "3.0.0"
        assert m.checkCaliTableLocation().RetData is True
        # No file is searched or read: the table and its fixed frequencies stay.
        ret = m.parseRawJson()
        assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_CALI_PARSE, "cali file error")
        m._CalibrationTableManager__allXXXDR = {"cached": 1}
        ret = m.parse(27)
        assert ret.RetCode is RetCode.OK and ret.RetData is None
        assert m._CalibrationTableManager__freq == 27 and m._CalibrationTableManager__allXXXDR is None
        assert m._CaliTable is T.fennid_cali and m._freq_list == POLAR_FREQS
    assert all(type(f) is float for f in first._freq_list)
    assert messages(caplog, "CaliTbl") == []


@pytest.mark.parametrize(
    "names, found, freqs",
    [
        ([f"{SN}_28GHz.csv", f"{SN}_27.5GHz.csv"], f"{SN}_28GHz.csv", [27.5, 28.0]),
        ([f"{SN}_27GHz.csv"], False, [27.0]),
        ([f"{SN}_28.0GHz.csv", f"{SN}_28GHz.json", f"{SN}_29GHz.csv.bak"], f"{SN}_28.0GHz.csv", [28.0]),
        # A device whose serial number begins with this one, and a name without "_" after it.
        ([f"{SN}9_28GHz.csv", f"{SN}28GHz.csv", f"X{SN}_28GHz.csv"], False, []),
        # Another "_" part is still this device's file.
        ([f"{SN}_old_26GHz.csv"], False, [26.0]),
    ],
)
def test_search_lists_the_frequencies_of_this_device(files_dir, names, found, freqs):
    touch(files_dir, *names)
    m = manager()
    assert m._freq_list == freqs
    assert m._searchCaliFile() == (found and str(files_dir / found))


def test_search_of_two_files_with_one_frequency(files_dir):
    touch(files_dir, f"{SN}_28GHz.csv", f"{SN}_old_28GHz.csv", f"{SN}_27GHz.csv")
    m = manager()
    assert m._freq_list == [27.0, 28.0, 28.0]
    assert m._searchCaliFile() in {str(files_dir / f"{SN}_28GHz.csv"), str(files_dir / f"{SN}_old_28GHz.csv")}


@pytest.mark.parametrize("name", ["abc", "nan", "inf", "-Infinity", ""])
def test_search_skips_a_name_without_a_finite_frequency(files_dir, caplog, name):
    touch(files_dir, f"{SN}_{name}GHz.csv", f"{SN}_28GHz.csv")
    m = manager()
    assert m._freq_list == [28.0]
    assert m.checkCaliTableLocation().RetData is True
    assert m.parse(28).RetCode is not RetCode.ERROR_BF_CALI_PATH
    skipped = f"Cali file {files_dir / f'{SN}_{name}GHz.csv'} skipped: its frequency is not a finite number"
    assert messages(caplog, "CaliTbl").count(("WARNING", skipped)) == 3


@pytest.mark.parametrize("sn, present", [("K[1]", "K[1]_28GHz.csv"), ("K*", "K*_28GHz.csv"), ("K?", "K?_28GHz.csv")])
def test_search_takes_pattern_characters_literally(tmp_path, monkeypatch, sn, present):
    files = tmp_path / "fi[l]es*"
    files.mkdir()
    monkeypatch.setenv("QUORVEX_FILES_DIR", str(files))
    touch(files, present, "K1_27GHz.csv", "KX_26GHz.csv", "K[1]x_25GHz.csv")
    m = manager(sn=sn)
    assert m._freq_list == [28.0]
    assert m._searchCaliFile() == str(files / present)


def test_search_in_the_working_directory(tmp_path, monkeypatch, caplog):
    # The names are the files directory joined with each file name as paths join: "." adds nothing.
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("QUORVEX_FILES_DIR", ".")
    CaliCsv().write(tmp_path)
    m = manager()
    assert m._searchCaliFile() == f"{SN}_28GHz.csv"
    assert m.parse(28).RetCode is RetCode.OK and m.path_cali == f"{SN}_28GHz.csv"
    assert messages(caplog, "CaliTbl")[0] == ("INFO", f"Cali file path: {SN}_28GHz.csv")


@pytest.mark.parametrize("sn", ["../files/" + SN, f"sub/{SN}", ".", "..", f"{SN}\0"])
def test_a_serial_number_that_leaves_the_directory_finds_no_file(files_dir, sn):
    (files_dir / "sub").mkdir()
    touch(files_dir, f"{SN}_28GHz.csv", f"sub/{SN}_28GHz.csv", "._28GHz.csv", ".._28GHz.csv")
    m = manager(sn=sn)
    assert m._freq_list == [] and m._searchCaliFile() is False
    assert m.checkCaliTableLocation().RetData is False
    assert m.parse(28).RetCode is RetCode.ERROR_BF_CALI_PATH


def test_frequency_list_is_refreshed_only_on_request(files_dir):
    touch(files_dir, f"{SN}_28GHz.csv")
    m = manager()
    ret = m.getFrequencyList()
    assert ret.RetCode is RetCode.OK and ret.RetData is m._freq_list and ret.RetData == [28.0]
    touch(files_dir, f"{SN}_29GHz.csv")
    assert m.getFrequencyList().RetData == [28.0]
    kept = m._freq_list
    assert m.getFrequencyList(True).RetData == [28.0, 29.0]
    assert kept == [28.0] and m._freq_list is not kept


def test_location_check(files_dir):
    m = manager()
    assert m.checkCaliTableLocation().RetData is False
    touch(files_dir, f"{SN}_27GHz.csv")
    ret = m.checkCaliTableLocation()
    # Any frequency counts; the list is searched again.
    assert ret.RetCode is RetCode.OK and ret.RetData is True and m._freq_list == [27.0]


def test_version_query(files_dir, caplog):
    m = manager()
    ret = m.queryCaliTableVer()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_CALI_INCOMPLTE, "Can not found any calibration table")
    assert messages(caplog, "CaliTbl") == []
    CaliCsv(ver="3.1.0").write(files_dir)
    assert m.parse(28).RetCode is RetCode.OK
    ret = m.queryCaliTableVer()
    assert ret.RetCode is RetCode.OK and ret.RetData == "3.1.0"


def test_raw_json_without_a_twin(files_dir, caplog):
    touch(files_dir, f"{SN}_28GHz.csv")
    m = manager()
    table = m._CaliTable
    ret = m.parseRawJson()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_BF_CALI_PARSE, "cali file error")
    assert m._CaliTable is table and m._freq_list == []
    assert messages(caplog, "CaliTbl") == []


def test_raw_json_loads_the_twin_unchecked(files_dir, capsys):
    twin = {"VER": "1.0.0", "SN": "another", "FCENTER": "30", "DR": {"RX": [-5.0, 10], "TX": [1, 2]}}
    (files_dir / f"{SN}_28GHz.json").write_text(json.dumps(twin))
    touch(files_dir, f"{SN}_27GHz.json", f"{SN}_26GHz.csv")
    m = manager()
    m._CalibrationTableManager__allXXXDR = cache = {"COMDR": []}
    ret = m.parseRawJson()
    assert ret.RetCode is RetCode.OK and ret.RetData is None
    assert repr(m._CaliTable) == repr(twin)  # types too: 10 stays an integer
    assert capsys.readouterr().out == f"{twin}\n"
    assert m.getFrequencyList().RetData == [27.0, 28.0]
    assert m._CalibrationTableManager__allXXXDR is cache and m._CalibrationTableManager__freq == 28


def test_raw_json_that_does_not_decode_keeps_the_table(files_dir):
    (files_dir / f"{SN}_28GHz.json").write_text("{broken")
    m = manager()
    table = m._CaliTable
    with pytest.raises(json.JSONDecodeError):
        m.parseRawJson()
    assert m._CaliTable is table
