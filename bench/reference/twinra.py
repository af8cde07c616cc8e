"""The dual beamformer driver as plain Python."""

from quorvex.BrenkPublic import RetCode
from quorvex.BrenkUtils import VER, RetType, _RspType as RspType
from quorvex.brenkdev.device import Device
from quorvex.brenkdev.Twinra import _LO_STATUS, _REF_SOURCE, _TRX_STATE

from .convix import check_harmonic

_MAX_GAIN_DB = 80

class PyZendrel(Device):
    def __init__(self, *parent):
        super().__init__(*parent)
        self._logger.debug("%s init" % "Twinra")
        self._dfu_support = True
        self._fpga_support = True
        self._rf_freq_max = 29000000
        self._rf_freq_min = 26000000
        self._if_freq_max = 8000000
        self._if_freq_min = 5000000
        self._lo_freq_max = self._rf_freq_max - self._if_freq_min
        self._lo_freq_min = self._rf_freq_min - self._if_freq_max
        self._az_max = 60
        self._el_max = 30
        ret = self.queryFWVer()
        if ret.RetCode is RetCode.OK:
            self._fw_ver = VER(ret.RetData)

    def _initDevCmd(self):
        super()._initDevCmd()
        self._cmd_list.update({key: (text, RspType.RSP_STRING) for key, text in [
            ("_setLoFreq", "SET_LO_FREQ"), ("_getLoFreq", "GET_LO_FREQ"), ("_getLoStatus", "GET_LO_STATUS"),
            ("_setRfFreq", "SET_RF_FREQ"), ("_getRfFreq", "GET_RF_FREQ"), ("_setRefSource", "SET_REF_CONFIG"),
            ("_getRefSource", "GET_REF_CONFIG"), ("_setBeam", "SETBEAM"), ("_setTRx", "TDD"), ("_getTRx", "TDD?"),
            ("_setRxUdAtt", "RX_USER_ATT"), ("_setTxUdAtt", "TX_USER_ATT")]})

    def _refuse(self, code, message):
        self._logger.error(message)
        return RetType(code, message)

    def _send(self, ret, failure, *values):
        if ret.RetCode is not RetCode.OK:
            self._logger.error(failure % (*values, ret.RetCode))
        return ret

    def setLoFreq(self, lo_freq=21000000):
        lo_freq = int(lo_freq)
        if lo_freq < self._lo_freq_min or lo_freq > self._lo_freq_max:
            return self._refuse(RetCode.ERROR_UD_FREQ,
                                f"Invalid frequency: {lo_freq} ({self._lo_freq_min} - {self._lo_freq_max})")
        return self._send(self._setLoFreq(str(lo_freq)), "Failed to set lo frequency: %d (error: %d)", lo_freq)

    def getLoFreq(self):
        ret = self._getLoFreq()
        if ret.RetCode is RetCode.OK:
            self._logger.debug("Get lo frequency: %s kHz" % ret.RetData)
        return ret

    def getLoStatus(self):
        ret = self._getLoStatus()
        if ret.RetCode is RetCode.OK:
            self._logger.debug("LO status: %s" % _LO_STATUS(int(ret.RetData)).name)
        return ret

    def setRefSource(self, source=int(_REF_SOURCE.INTERNAL)):
        source = int(source)
        valid = [m.value for m in _REF_SOURCE]
        if source not in valid:
            return self._refuse(RetCode.ERROR_INVALID_PARAMETER,
                                "Invalid reference source value: %s. Valid values: %s" % (source, valid))
        return self._send(self._setRefSource(str(source)), "Failed to set reference source: %s (error: %d)", source)

    def setBeam(self, theta, phi, gain=0):
        theta, phi, gain = int(theta), int(phi), int(gain)
        phi = phi % 360
        max_theta = self._get_max_theta_at_phi(self._az_max, self._el_max, phi)
        if theta < 0 or theta > max_theta:
            return self._refuse(RetCode.ERROR_BF_BEAM, f"Invalid theta angle: {theta} (max theta={max_theta} at phi={phi})")
        beam = f"{gain},{theta},{phi}"
        self._logger.debug("Set beam command: %s" % beam)
        return self._send(self._setBeam(beam), "Failed to set beam: theta=%d, phi=%d gain=%d (error: %d)", theta, phi,
                          gain)

    def setAzElBeam(self, azimuth, elevation, gain=0):
        azimuth, elevation, gain = float(azimuth), float(elevation), int(gain)
        if abs(azimuth) > self._az_max or abs(elevation) > self._el_max:
            return self._refuse(RetCode.ERROR_BF_BEAM, f"Invalid angles: az={azimuth}, el={elevation} "
                                                       f"(max az={self._az_max}, max el={self._el_max})")
        theta, phi = self._convert_azel_to_thetaphi(azimuth, elevation)
        self._logger.info("Convert azimuth=%.2f, elevation=%.2f to theta=%.2f, phi=%.2f" % (azimuth, elevation, theta,
                                                                                              phi))
        beam = f"{gain},{round(theta)},{round(phi)}"
        self._logger.debug("Set beam command: %s" % beam)
        return self._send(self._setBeam(beam), "Failed to set beam: theta=%d, phi=%d gain=%d (error: %d)", theta, phi,
                          gain)

    def setTRx(self, trx):
        trx = int(trx)
        valid = [m.value for m in _TRX_STATE]
        if trx not in valid:
            return self._refuse(RetCode.ERROR_INVALID_PARAMETER, "Invalid TRx value: %s. Valid values: %s" % (trx, valid))
        return self._send(self._setTRx(str(trx)), "Failed to set TRx: %s (error: %d)", trx)

    def getTRx(self):
        ret = self._getTRx()
        if ret.RetCode is RetCode.OK:
            self._logger.debug("Get TRx: %s" % _TRX_STATE(int(ret.RetData)).name)
        return ret

    def setRxUdGain(self, gain_db):
        gain_db = int(gain_db)
        step = _MAX_GAIN_DB - gain_db * 4
        if step < 0 or step > _MAX_GAIN_DB:
            return self._refuse(RetCode.ERROR_INVALID_PARAMETER,
                                f"Invalid RX gain: {gain_db} dB (step {step}). Valid range: 0-{_MAX_GAIN_DB} steps")
        return self._send(self._setRxUdAtt(str(step)), "Failed to set RX gain: %d dB (error: %d)", gain_db)

    def checkHarmonic(self, lo_freq, if_freq, bandwidth):
        return check_harmonic(self._logger, int(lo_freq), int(if_freq), int(bandwidth))
