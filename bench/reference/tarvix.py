"""The box driver's timed operations as plain Python."""

import time

from quorvex.BrenkPublic import RetCode, UDFreq, UDState, UD_REF
from quorvex.BrenkUtils import VER, RetType, _RspType as RspType
from quorvex.brenkdev.device import BrenkDevType
from quorvex.brenkdev.Tabulor import UDDeltaFreqTableManager

from .convix import PyUDConverter


class PyTarvel(PyUDConverter):
    def __init__(self, *parent):
        super().__init__(*parent)
        self._logger.debug("%s init" % "Tarvix")
        if self.is_web_mode:
            self.connection.sendCmd(f"connect:{self.address}:{self._dev_interface.value}")
        else:
            self.connection.closeConnection()
            time.sleep(0.005)
            self.connection.initConnection()
        self._initDevStruct()
        self._delta_mgt = None
        if self._ud_type is BrenkDevType.DEV_UD_TVA or self._ud_type is BrenkDevType.DEV_UD_TVB:
            self._delta_mgt = UDDeltaFreqTableManager(self.sn)
            self._delta_mgt.parse()

    def _initDevCmd(self):
        super()._initDevCmd()
        del self._cmd_list["_qLoaderVer"]
        del self._cmd_list["_setDFUMode"]
        for k, t in [("_querySN", "QUERYSN?"), ("_qHWVer", "QUERYHWV?"), ("_qFWVer", "QUERYFWV?"), ("_qMAC", "QUERYMAC?"),
                     ("_resetIP", "RESET_STATIC_IP"), ("_resetIPReboot", "RESET_STATIC_IP_REBOOT"), ("_setLOFreq", "FREQ"),
                     ("_setLOFreqNS", "FREQ:NOSAVE"), ("_queryFreq", "QUERYFREQ?"), ("_getState", "UDGETSTATE"),
                     ("_setState", "UDSETSTATE")]:
            self._cmd_list[k] = (t, RspType.RSP_STRING)

    def _initDevStruct(self):
        self._cmd_ending = "\n"
        self.__state = {}
        super()._initDevStruct()

    def queryStaticIP(self):
        if self._fw_ver < VER("3.0.2.2"):
            msg = f"This FW ver: {self._fw_ver} not support query Static IP, please upgrade to v3.1.0 or later."
            self._logger.error(msg)
            return RetType(RetCode.ERROR_FW_NOT_SUPPORT, msg=msg)
        return self._queryStaticIP()

    def resetStaticIP(self, reboot=False):
        if self._fw_ver < VER("3.0.2.2"):
            msg = f"This FW ver: {self._fw_ver} not support query Static IP, please upgrade to v3.1.0 or later."
            self._logger.error(msg)
            return RetType(RetCode.ERROR_FW_NOT_SUPPORT, msg=msg)
        if reboot:
            return self._resetIPReboot()
        ret = self._resetIP()
        if ret.RetCode is not RetCode.OK and ret.RetData != 0:
            return ret
        return self._reboot()

    def getUDFreq(self):
        try:
            freq_dict = {UDFreq.UDFreq.name: 0, UDFreq.RFFreq.name: 0, UDFreq.IFFreq.name: 0}
            if self._fw_ver <= VER("2.1.3"):
                self._logger.warning("This FW ver not support query current frequency from UD")
                return RetType(data=freq_dict)
            ret = self._queryFreq()
            if ret.RetCode is not RetCode.OK:
                return ret
            freq_str = ret.RetData
            if len(freq_str) > 0:
                freq_dict[UDFreq.UDFreq.name] = int(freq_str)
            return RetType(data=freq_dict)
        except Exception:
            ret = RetType(RetCode.ERROR_CMD, "Exception")
            self._logger.exception(ret.RetMsg)
            return ret

    def _sendUDFreqCmd(self, freq_ud, freq_rf, freq_if, forceSend=False):
        if self._fw_ver <= VER("2.1.3"):
            return self._sendCMD("UDFREQ %d RFFREQ %d IFFREQ %d" % (freq_ud, freq_rf, freq_if), RspType.RSP_STRING)
        return self._setLOFreq(str(int(freq_ud)))

    def getUDState(self, item=UDState.NO_SET):
        if isinstance(item, int):
            item = UDState(item)
        ret = self._getState()
        if ret.RetCode is not RetCode.OK:
            return ret
        return self.__checkUDState(ret.RetData, item)

    def setUDState(self, newState, item=UDState.NO_SET):
        has_state = False
        try:
            if isinstance(item, int):
                item = UDState(item)
            state = {}
            has_state = True
            if item is UDState.NO_SET:
                state = newState
            else:
                state = self.__state.copy()
                if item is UDState.SOURCE_100M:
                    state[item.name] = UD_REF(newState).value
                else:
                    state[item.name] = newState
            parts = []
            for i in range(len(UDState) - 1):
                t = str(state[UDState(i).name])
                if not (len(t) == 1 and t in "0123456789"):
                    raise ValueError("digit")
                parts.append(t)
            ret = self._setState("".join(parts))
            return self.__checkUDState(ret.RetData)
        except Exception:
            ret = RetType(RetCode.ERROR_UD_STATE, "SetUDState exception")
            self._logger.exception(ret.RetMsg)
            if has_state:
                self._logger.error(state)
            return ret

    def __checkUDState(self, state_str, item_get=UDState.NO_SET):
        L = len(state_str)
        if L < len(UDState) or L > len(UDState) + 2:
            msg = f"Invalid state: {state_str}"
            self._logger.error(msg)
            return RetType(RetCode.ERROR_UD_STATE, msg)
        try:
            N = len(UDState) - 1
            elapsed = 0
            while elapsed < 3:
                for i in range(N):
                    self.__state[UDState(i).name] = int(state_str[i])
                r = int(state_str[N:])
                if RetCode(r) is not RetCode.OK:
                    return RetType(RetCode.ERROR_UD_STATE, f"Unknown UD state:{state_str[:N]}({state_str[N:]})")
                if self.__state["PLO_LOCK"] == 1:
                    return RetType(data=self.__state if item_get is UDState.NO_SET else self.__state[item_get.name])
                time.sleep(0.3)
                elapsed += 0.3
                state_str = self._getState().RetData
            msg = "PLO unlock for %.1fs" % elapsed
            self._logger.error(msg)
            return RetType(RetCode.ERROR_PLO_UNLOCK, msg)
        except Exception:
            ret = RetType(RetCode.ERROR_UD_STATE, "UD state checking exception")
            self._logger.exception(ret.RetMsg)
            return ret
