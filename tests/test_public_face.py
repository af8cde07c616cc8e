"""The public face of every class: its base, its methods in class-body order with the signatures
a caller sees, and the names the interpreter reports for the class and its methods."""

import inspect

import pytest

from quorvex.BrenkPublic import UD_SN_TYPE, UDState, VeltState
from quorvex.brenkdev import Convix, Korrix, Tabulor, Tarvix, Twinra
from quorvex.brenkdev.device import Device

# Module, class, bases, then each method as the class body writes it (class-private names short).
FACES = [
    (Tabulor, "BeamPatternTableManager", (object,), [
        "__init__(self, sn, devtype, num_beam, rf_layout, check_funcs, is_web_mode=False)",
        "_updateFreq(self, freq, DR, comDR, eleDR)",
        "_updateOmnira(self, kitName)",
        "_load(self, freq, omnira='', callback=None)",
        "__generateDefaultBeamTableFile(self)",
        "__generateDefaultBeam(self, beam, beam_type, mode)",
        "_saveToBeamTableFile(self, callback=None, new_table=None)",
        "getBeamIdStorage(self)",
        "getBeamPattern(self, mode: 'Union[RFMode, int]', beamId)",
        "setBeamPattern(self, mode: 'Union[RFMode, int]', beamId: 'int', beamType: 'Union[BeamType, int]', "
        "config=None, description=None, save=True)",
        "__validateChannelConfig(self, config, mode)",
        "_getBatchBeamPattern(self, mode_filter: 'Union[BTModeFilter, int]' = <BTModeFilter.ALL: 3>, "
        "callback: 'Callable' = None)",
        "_setBatchBeamPattern(self, batch_config: 'dict', option: 'Union[BTSetOption, int]', callback: 'Callable')",
    ]),
    (Tabulor, "CalibrationTableManager", (object,), [
        "__init__(self, sn, freq, rf_layout, support_polar=False, is_web_mode=False, fetchCsvFromFile=True)",
        "_searchCaliFile(self, extension='.csv')",
        "__updateDict(self, srcDict, key, value)",
        "__basicCheck(self, table)",
        "parse(self, freq, fileObject=None, exportToJson=False)",
        "parseRawJson(self)",
        "checkCaliTableLocation(self)",
        "getFrequencyList(self, force_refresh=False)",
        "queryCaliTableVer(self)",
        "_getBoardsOffset(self, boards, rf_mode_str='TX', chip=1)",
        "getDR(self, rf_mode: 'Union[RFMode, CellRFMode, int]' = None)",
        "__getXXXDR(self, key)",
        "getCOMDR(self)",
        "getELEDR(self)",
        "_getBoardCOMDR(self, mode: 'Union[RFMode, int]', board_idx)",
        "_getBoardELEDR(self, mode: 'Union[RFMode, int]', board_idx)",
        "_getTC(self)",
        "__appendComDictToList(self, comDict, min, max)",
        "_searchComStepDR(self, board, rf_mode_str, min, max, polar=None)",
        "_getComData(self, rf_mode_str, board, chip, channel: 'list', gain: 'list', phase: 'list', com_list: 'list')",
    ]),
    (Tabulor, "OmniraTableManager", (object,), [
        "__init__(self, devtype, total_ch, path='files/', num_polar=1, support_dev=[], is_web_mode=False)",
        "_getOmniraTablePath(self)",
        "parse(self)",
        "_selectOmnira(self, kitName)",
        "getOmniraList(self, force_refresh=False, callback=None)",
        "getOmniraInfo(self, kitName=None, local=False)",
        "__checkOmniraField(self, field_name, field)",
        "setOmniraInfo(self, kitName, spacing, steeringH, steeringV, offsetTx, offsetRx, custom=1, callback=None, "
        "dev_type=None, newKitName=None)",
        "__renameOmnira(self, oldName, newName, callback=None)",
        "deleteOmniraInfo(self, kitName, callback=None, check=True)",
        "__writeCSVRow(self, writer, table, field)",
        "saveOmniraFile(self, kitName=None, callback=None, check=True, context=None)",
        "__checkOmniraTimeFormat(self, time_str)",
        "computeOmniraFullName(self, kitName)",
    ]),
    (Tabulor, "UDDeltaFreqTableManager", (object,), [
        "__init__(self, sn)",
        "parse(self)",
        "getUDDeltaFreq(self)",
    ]),
    (Tabulor, "BrenkTableDBError", (Exception,), [
        "__init__(self, code, msg)",
    ]),
    (Tabulor, "_BrenkTableDB", (object,), [
        "__init__(self, table_name, temp: 'dict')",
        "__returnDB(self, db_info)",
        "getTableList(self, name)",
        "setOmniraName(self, name)",
        "setFreq(self, freq)",
        "cleanQueryCache(self)",
        "query(self, key: 'Union[str, list]' = '', category='GENERAL', applySetting=True)",
    ]),
    (Convix, "UDConverter", (Device,), [
        "__init__(self, *parent)",
        "_initDevStruct(self)",
        "_initDevCmd(self)",
        "getRecommendLO(self, freq_rf, freq_if, bandwidth)",
        "getInjectionLO(self, freq_rf, freq_if)",
        "getUDFreqLimit(self)",
        "getUDFreqRange(self)",
        "getUDFreq(self)",
        "_sendUDFreqCmd(self, freq_ud, freq_rf, freq_if, forceSend=False)",
        "setUDFreq(self, freq_ud: 'Union[int, float]', freq_rf: 'Union[int, float]' = 0, "
        "freq_if: 'Union[int, float]' = 0, bandwidth: 'Union[int, float]' = 100000, forceSend=False)",
        "getHarmonic(self, freq_ud: 'Union[int, float]', freq_if: 'Union[int, float]', "
        "bandwidth: 'Union[int, float]')",
        "__checkSupportedRef(self, source_name, freq)",
        "_getRefConfigList(self)",
        "getRefFrequencyList(self, source: 'Union[UD_REF, int]')",
        "getRefConfig(self, returnIntSource=False)",
        "_convertToRefEnum(self, source: 'UD_REF', ref_freq=0)",
        "_setRefConfig(self, source: 'UD_REF', type_idx)",
        "setRefSource(self, source: 'Union[UD_REF, int]', ext_ref_freq=0, timeout=0)",
        "getOutputReference(self)",
        "setOutputReference(self, output: 'bool', ref_freq=0)",
        "_transformFWState(self, value)",
        "_convertUDState(self, state)",
        "getUDState(self, item: 'Union[VeltState, int]' = <VeltState.ALL: 7>, returnIntState=False)",
        "getFullRefSourceStatus(self)",
    ]),
    (Korrix, "Korrin", (Convix.UDConverter,), [
        "__init__(self, *parent)",
        "_initDevCmd(self)",
        "querySN(self, sn_type=<UD_SN_TYPE.TARVEL: 1>)",
        "getLOConfig(self, returnIntValue=False)",
        "setLOConfig(self, config)",
    ]),
    (Tarvix, "Tarvel", (Convix.UDConverter,), [
        "__init__(self, *parent)",
        "_initDevCmd(self)",
        "_initDevStruct(self)",
        "queryStaticIP(self)",
        "resetStaticIP(self, reboot=False)",
        "getUDFreq(self)",
        "_sendUDFreqCmd(self, freq_ud, freq_rf, freq_if, forceSend=False)",
        "getUDState(self, item: 'Union[UDState, int]' = <UDState.NO_SET: -1>)",
        "setUDState(self, newState, item: 'Union[UDState, int]' = <UDState.NO_SET: -1>)",
        "__checkUDState(self, state_str, item_get=<UDState.NO_SET: -1>)",
    ]),
    (Twinra, "Zendrel", (Device,), [
        "__init__(self, *parent)",
        "_initDevCmd(self)",
        "setLoFreq(self, lo_freq: 'int' = 21000000)",
        "getLoFreq(self)",
        "getLoStatus(self)",
        "setRfFreq(self, rf_freq: 'int' = 28000000)",
        "getRfFreq(self)",
        "setRefSource(self, source: 'int' = 0)",
        "getRefSource(self)",
        "setAzElBeam(self, azimuth: 'float', elevation: 'float', gain: 'int' = 0) -> 'RetType'",
        "setBeam(self, theta: 'int', phi: 'int', gain: 'int' = 0)",
        "setTRx(self, trx: 'int')",
        "getTRx(self)",
        "setRxUdGain(self, gain_db: 'int')",
        "setTxUdGain(self, gain_db: 'int')",
        "checkHarmonic(self, lo_freq: 'int', if_freq: 'int', bandwidth: 'int')",
    ]),
]

METHODS = [(module, name, line) for module, name, _, lines in FACES for line in lines]

# Defaults read from module names while the class is made: the member itself, or for Zendrel the
# plain integer it converts its member to.
DEFAULTS = [
    (Tabulor.BeamPatternTableManager, "_getBatchBeamPattern", "mode_filter", Tabulor.BTModeFilter.ALL),
    (Convix.UDConverter, "getUDState", "item", VeltState.ALL),
    (Korrix.Korrin, "querySN", "sn_type", UD_SN_TYPE.TARVEL),
    (Tarvix.Tarvel, "getUDState", "item", UDState.NO_SET),
    (Tarvix.Tarvel, "setUDState", "item", UDState.NO_SET),
    (Tarvix.Tarvel, "__checkUDState", "item_get", UDState.NO_SET),
    (Twinra.Zendrel, "setRefSource", "source", 0),
]


def method_name(line):
    return line[:line.index("(")]


def stored(cls, name):
    """The key a method has in its class: a class-private name in the interpreter's private form."""
    if name.startswith("__") and not name.endswith("__"):
        return "_" + cls.__name__.lstrip("_") + name
    return name


def methods_in_body(cls):
    # Methods only: a class docstring or the __dict__ and __weakref__ descriptors are no method.
    return [name for name, value in vars(cls).items() if inspect.isroutine(value) or isinstance(value, property)]


@pytest.mark.parametrize("module, name, bases, lines", FACES, ids=[face[1] for face in FACES])
def test_class(module, name, bases, lines):
    cls = getattr(module, name)
    assert (cls.__module__, cls.__qualname__, cls.__name__) == (module.__name__, name, name)
    assert cls.__bases__ == bases
    names = [method_name(line) for line in lines]
    assert methods_in_body(cls) == [stored(cls, n) for n in names]
    assert not any(hasattr(cls, n) for n in names if stored(cls, n) != n)


@pytest.mark.parametrize("module, name, line", METHODS,
                         ids=[f"{name}.{method_name(line)}" for _, name, line in METHODS])
def test_method(module, name, line):
    cls = getattr(module, name)
    short = method_name(line)
    method = vars(cls)[stored(cls, short)]
    assert short + str(inspect.signature(method)) == line
    assert (method.__name__, method.__qualname__, method.__module__) == (short, f"{name}.{short}", module.__name__)


@pytest.mark.parametrize("cls, name, parameter, expected", DEFAULTS,
                         ids=[f"{cls.__name__}.{name}" for cls, name, _, _ in DEFAULTS])
def test_default_taken_from_a_module_name(cls, name, parameter, expected):
    default = inspect.signature(vars(cls)[stored(cls, name)]).parameters[parameter].default
    assert type(default) is type(expected) and default == expected
