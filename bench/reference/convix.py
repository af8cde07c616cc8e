"""The common converter driver's timed operations as plain Python."""

from enum import Enum, auto

from quorvex.BrenkPublic import DevInterface, RetCode, UDFreq, UD_PLO, UD_REF, VELT_SYS, VeltState
from quorvex.BrenkUtils import VER, RetType, _RspType as RspType
from quorvex.brenkdev.device import BrenkDevType, Device


class _Ref_Type(Enum):
    INTERNAL = 0
    INTERNAL_OUT_10M = auto()
    INTERNAL_OUT_100M = auto()
    EXTERNAL_IN_10M = auto()
    EXTERNAL_IN_100M = auto()


def check_harmonic(logger, lo_freq, if_freq, bandwidth):
    diff = bandwidth + 20000
    for low, high in [(lo_freq / d - diff, lo_freq / d + diff) for d in (8, 4, 2, 1)]:
        if low <= if_freq <= high:
            ret = RetType(msg="Harmonic warning <LO:%d,IF:%d> by IF range: %s" % (lo_freq, if_freq, (low, high)),
                          data=True)
            logger.warning(ret.RetMsg)
            return ret
    return RetType(data=False)


class PyUDConverter(Device):
    def __init__(self, *parent):
        super().__init__(*parent)
        self._logger.debug("%s init" % "Convix")

    def _initDevStruct(self):
        ret = self.queryFWVer()
        if ret.RetCode is RetCode.OK:
            self._fw_ver = VER(ret.RetData)
        self._ud_type = BrenkDevType(self.devtype)
        self._logger.info("%s: %s, FW: %s" % (self._ud_type.name, self.queryHWVer(), self._fw_ver))
        if not self._ud_type.name.startswith("DEV_UD_"):
            self._ud_limit_dict = {UDFreq.IFFreq.name: {"min": 1000000, "max": 8000000}}
            self._ud_range_dict = {UDFreq.IFFreq.name: {"min": 1000000, "max": 8000000}}
            self.getUDFreqLimit()
            self.getUDFreqRange()
            self._logger.debug("%s init done" % "Convix")
            self._ref_internal = {"output": False, "supported_freq": [10000, 100000], "freq": 10000}
            self._ref_external = {"supported_freq": [10000], "freq": 10000}
            self._ref = {"source": UD_REF.INTERNAL, UD_REF.INTERNAL.name: self._ref_internal,
                         UD_REF.EXTERNAL.name: self._ref_external}
        self._logger.info("Current state: %s" % self.getUDState())

    def _initDevCmd(self):
        super()._initDevCmd()
        self._cmd_list["_queryDevType"] = ("GET_DEVICE_TYPE", RspType.RSP_INT)
        for key, text in [("_getLOCapability", "GET_LO_CAPABILITY"), ("_getLORange", "GET_LO_RANGE"),
                          ("_setLOFreq", "SET_LO_FREQ"), ("_setLOFreqNS", "SET_LO_FREQ_NOSAVE"),
                          ("_queryFreq", "GET_LO_FREQ"), ("_getAllStatus", "GET_ALL_STATUS"),
                          ("_getSysStatus", "GET_SYS_STATUS"), ("_getLOStatus", "GET_LO_STATUS"),
                          ("_getRefStatus", "GET_REF_STATUS"), ("_getRefConfig", "GET_REF_CONFIG")]:
            self._cmd_list[key] = (text, RspType.RSP_STRING)

    def getInjectionLO(self, freq_rf, freq_if):
        return RetType(data={"LSI": float(freq_rf - freq_if), "HSI": float(freq_rf + freq_if)})

    def _lo_span(self, ret, spans, text):
        if ret.RetCode is not RetCode.OK:
            return ret
        freq = [int(x) for x in ret.RetData.split(",")]
        spans[UDFreq.UDFreq.name] = {"min": freq[0] / 1000, "max": freq[1] / 1000}
        spans[UDFreq.RFFreq.name] = {"min": freq[0] / 1000, "max": freq[1] / 1000}
        self._logger.debug(text % spans)
        return RetType(data=spans)

    def getUDFreqLimit(self):
        return self._lo_span(self._getLOCapability(), self._ud_limit_dict, "UDC freq capability range: %s")

    def getUDFreqRange(self):
        return self._lo_span(self._getLORange(), self._ud_range_dict, "Velt available freq range : %s")

    def getUDFreq(self):
        try:
            freq = {UDFreq.UDFreq.name: 0, UDFreq.RFFreq.name: 0, UDFreq.IFFreq.name: 0}
            ret = self._queryFreq()
            if ret.RetCode is not RetCode.OK:
                return ret
            if len(ret.RetData) > 0:
                freq[UDFreq.UDFreq.name] = int(ret.RetData) / 1000
            return RetType(data=freq)
        except Exception:
            ret = RetType(RetCode.ERROR_CMD, "Exception")
            self._logger.exception(ret.RetMsg)
            return ret

    def _sendUDFreqCmd(self, freq_ud, freq_rf, freq_if, forceSend=False):
        return self._setLOFreq(str(int(freq_ud * 1000)))

    def setUDFreq(self, freq_ud, freq_rf=0, freq_if=0, bandwidth=100000, forceSend=False):
        harmonic = RetType()
        if not forceSend:
            if freq_rf != freq_ud - freq_if and freq_rf != freq_ud + freq_if:
                ret = RetType(RetCode.ERROR_FREQ_EQUATION, "Frequency equation error !")
                self._logger.error(ret.RetMsg)
                return ret
            harmonic = self.getHarmonic(freq_ud, freq_if, bandwidth)
        rsp = self._sendUDFreqCmd(freq_ud, freq_rf, freq_if, forceSend)
        if rsp.RetCode is not RetCode.OK:
            return rsp
        if self._dev_interface is DevInterface.USB:
            reply, number = rsp.RetCode.name, rsp.RetCode.value
        else:
            reply = rsp.RetData
            number = int(reply.split(",")[-1])
        self._logger.info("[%s] Set freq to FW: %s" % (self.sn, reply))
        try:
            if number in (RetCode.OK.value, RetCode.WARNING.value, 255):
                if not harmonic.RetData:
                    return RetType()
                harmonic.RetCode = RetCode.WARNING_HARMONIC
                return harmonic
            if number == 254:
                return RetType(RetCode.ERROR_PLO_CRC, "PLO response CRC error")
            return RetType(RetCode(number))
        except Exception:
            self._logger.exception("Exception")
            return RetType(RetCode.ERROR_CMD, "exception")

    def getHarmonic(self, freq_ud, freq_if, bandwidth):
        return check_harmonic(self._logger, freq_ud, freq_if, bandwidth)

    def _getRefConfigList(self):
        ret = self._getRefConfig()
        if ret.RetCode is not RetCode.OK:
            return ret
        v = int(ret.RetData)
        if _Ref_Type(v) is _Ref_Type.INTERNAL:
            return RetType(data=[0, 0])
        return RetType(data=[UD_REF.EXTERNAL.value, v - 3] if v >= 3 else [UD_REF.INTERNAL.value, v])

    def getRefConfig(self, returnIntSource=False):
        ret = self._getRefConfigList()
        if ret.RetCode is not RetCode.OK:
            return ret
        config_src = UD_REF(ret.RetData[0])
        freq_idx = ret.RetData[1]
        freq = 0
        msg = "Get reference source from config: %s, and " % config_src
        if config_src is UD_REF.INTERNAL:
            if freq_idx == 0:
                msg += "not output"
            else:
                freq = self._ref_internal["supported_freq"][freq_idx - 1]
                self._ref_internal["freq"] = freq
                msg += "output %dkHz" % freq
        else:
            freq = self._ref_external["supported_freq"][freq_idx]
            self._ref_external["freq"] = freq
            msg += "accept %dkHz" % freq
        self._logger.info(msg)
        return RetType(data={"source": config_src.value if returnIntSource else config_src, "freq": freq})

    def getFullRefSourceStatus(self):
        status = {"source": UD_REF.INTERNAL, "output": False, "freq": 0}
        ret = self._getRefConfigList()
        if ret.RetCode is not RetCode.OK:
            return ret
        source = UD_REF(ret.RetData[0])
        n = ret.RetData[1]
        status["source"] = source
        if source is not UD_REF.INTERNAL:
            status["freq"] = self._ref_external["supported_freq"][n]
        elif n != 0:
            status["output"] = True
            status["freq"] = self._ref_internal["supported_freq"][n - 1]
        self._logger.info("Full ref source status: %s" % status)
        return RetType(data=status)

    def _transformFWState(self, value):
        if type(value) is list:
            return [16 - raw if raw & 16 == 16 else raw for raw in value]
        return 16 - value if value & 16 == 16 else value

    def _convertUDState(self, state):
        if not isinstance(state, int):
            pieces = state.split(",")
            state = int(pieces[0]) if len(pieces) == 1 else [int(x) for x in pieces]
        return self._transformFWState(state)

    def getUDState(self, item=VeltState.ALL, returnIntState=False):
        items = ((VeltState.SYSTEM, self._getSysStatus, VELT_SYS), (VeltState.PLO_LOCK, self._getLOStatus, UD_PLO),
                 (VeltState.REF_LOCK, self._getRefStatus, UD_REF))
        if isinstance(item, int):
            item = VeltState(item)
        state = {}
        if item is VeltState.ALL:
            ret = self._getAllStatus()
            if ret.RetCode is not RetCode.OK:
                return ret
            values = self._convertUDState(ret.RetData)
            for i, (member, _, enum) in enumerate(items):
                state[member.name] = enum(values[i])
            self._ref["source"] = state[VeltState.REF_LOCK.name]
        else:
            for member, command, enum in items:
                if member not in item:
                    continue
                ret = command()
                if ret.RetCode is not RetCode.OK:
                    return ret
                state[member.name] = enum(self._convertUDState(ret.RetData))
                if member is VeltState.REF_LOCK:
                    self._ref["source"] = state[member.name]
        if returnIntState:
            for key in state:
                state[key] = state[key].value
        self._logger.debug("UDC state: %s" % state)
        return RetType(data=state)
