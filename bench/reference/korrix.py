"""The board converter driver as plain Python."""

from quorvex.BrenkPublic import RetCode, UD_LO_CONFIG, UD_SN_TYPE
from quorvex.BrenkUtils import RetType, _RspType as RspType

from .convix import PyUDConverter


class PyKorrin(PyUDConverter):
    def __init__(self, *parent):
        super().__init__(*parent)
        self._logger.debug("%s init" % "Korrix")
        self._dfu_support = True
        self._initDevStruct()
        self._ref_external["supported_freq"].append(100000)

    def _initDevCmd(self):
        super()._initDevCmd()
        self._cmd_list["_qSN"] = ("GET_TARVEL_SN", RspType.RSP_STRING)
        self._cmd_list["_qModSN"] = ("GET_MODULE_SN", RspType.RSP_STRING)
        self._cmd_list["_getLOConfig"] = ("GET_LO_CONFIG", RspType.RSP_STRING)
        self._cmd_list["_setLOConfig"] = ("SET_LO_CONFIG", RspType.RSP_STRING)
        self._cmd_list["_queryStaticIP"] = ("GET_STATIC_IP", RspType.RSP_STRING)

    def querySN(self, sn_type=UD_SN_TYPE.TARVEL):
        sn_type = UD_SN_TYPE(sn_type)
        sn_dict = {}
        if UD_SN_TYPE.TARVEL in sn_type:
            ret = self._qSN()
            if ret.RetCode is not RetCode.OK:
                return ret
            sn_dict[UD_SN_TYPE.TARVEL.name] = ret.RetData
        if UD_SN_TYPE.VELT in sn_type:
            ret = self._qModSN()
            if ret.RetCode is not RetCode.OK:
                return ret
            sn_dict[UD_SN_TYPE.VELT.name] = ret.RetData
        if len(sn_dict) == 1:
            return RetType(data=list(sn_dict.values())[0])
        return RetType(data=sn_dict)

    def getLOConfig(self, returnIntValue=False):
        ret = self._getLOConfig()
        if ret.RetCode is not RetCode.OK:
            return ret
        lo = int(ret.RetData)
        if not returnIntValue:
            lo = UD_LO_CONFIG(lo)
        ret.RetData = {"lo": lo}
        self._logger.info("Get LO config: %s" % ret.RetData)
        return ret

    def setLOConfig(self, config):
        config = UD_LO_CONFIG(config)
        self._logger.info("Setting LO config to %s" % config)
        ret = self._setLOConfig(str(config.value))
        if ret.RetCode is not RetCode.OK:
            return ret
        return RetType()
