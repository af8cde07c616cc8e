"""Device base class: the link to an instrument, its command table and replies."""

import logging
import math
from enum import Enum

from ..BrenkPublic import DevInterface, RetCode
from ..BrenkUtils import VER, RetType, _RspType


class BrenkDevType(Enum):
    """Device types; box types, and only those, have names beginning with DEV_UD_."""

    DEV_UD_TVA = 1
    DEV_UD_TVB = 2
    DEV_UD_TVC = 3
    DEV_CONVERTER = 10
    DEV_CONVERTER_BOARD = 11
    DEV_DUAL_BF = 20


class Device:
    """Base of every driver.

    A key of `_cmd_list` called on the object (`dev._qFWVer()`,
    `dev._setLOFreq("24000000")`) sends the key's command text, with the
    argument after a blank, ended by `_cmd_ending`, and returns a RetType.
    Every driver logs through the logger named "Device".
    """

    def __init__(self, sn, devtype, connection, address="",
                 dev_interface=DevInterface.LAN, is_web_mode=False):
        self._logger = logging.getLogger("Device")
        self.sn = sn
        self.devtype = devtype
        self._dev_interface = dev_interface
        self.is_web_mode = is_web_mode
        self.connection = connection
        self.address = address
        self._fw_ver = VER("0.0.0")
        self._cmd_ending = "\r\n"
        self._dfu_support = False
        self._fpga_support = False
        self._initDevCmd()

    def _initDevCmd(self):
        self._cmd_list = {
            "_qLoaderVer": ("GET_LOADER_VER", _RspType.RSP_STRING),
            "_setDFUMode": ("SET_DFU_MODE", _RspType.RSP_STRING),
            "_queryStaticIP": ("QUERY_STATIC_IP", _RspType.RSP_STRING),
            "_querySN": ("GET_SN", _RspType.RSP_STRING),
            "_qHWVer": ("GET_HW_VER", _RspType.RSP_STRING),
            "_qFWVer": ("GET_FW_VER", _RspType.RSP_STRING),
            "_qMAC": ("GET_MAC", _RspType.RSP_STRING),
        }

    def __getattr__(self, name):
        # Only reached when normal lookup fails; object.__getattribute__ keeps a
        # missing _cmd_list from recursing back here.
        try:
            cmd_list = object.__getattribute__(self, "_cmd_list")
        except AttributeError:
            cmd_list = {}
        if name not in cmd_list:
            raise AttributeError(
                f"{type(self).__name__!r} object has no attribute {name!r}",
                name=name, obj=self)

        def send(arg=None):
            text, rsp_type = self._cmd_list[name]
            if arg is not None:
                text = f"{text} {arg}"
            return self._sendCMD(text, rsp_type)

        return send

    def _sendCMD(self, text, rsp_type):
        reply = self.connection.sendCmd(text + self._cmd_ending)
        if isinstance(reply, RetType):
            return reply
        if rsp_type is _RspType.RSP_INT:
            try:
                return RetType(data=int(reply))
            except ValueError:
                return RetType(RetCode.ERROR_CMD, f"Invalid integer reply: {reply!r}")
        return RetType(data=reply.rstrip("\r\n"))

    def queryFWVer(self):
        return self._qFWVer()

    def queryHWVer(self):
        ret = self._qHWVer()
        return ret.RetData if ret.RetCode is RetCode.OK else ret

    def _reboot(self):
        return self._sendCMD("REBOOT", _RspType.RSP_STRING)

    def _get_max_theta_at_phi(self, az_max, el_max, phi):
        """Largest theta (degrees) inside the window |az| <= az_max, |el| <= el_max."""
        cos_phi = abs(math.cos(math.radians(phi)))
        sin_phi = abs(math.sin(math.radians(phi)))
        # Along a phi cut, tan(az) = tan(theta)*|cos(phi)| and sin(el) = sin(theta)*|sin(phi)|.
        az = math.radians(az_max)
        theta_az = math.atan2(math.sin(az), math.cos(az) * cos_phi)
        sin_el = math.sin(math.radians(el_max))
        theta_el = math.asin(sin_el / sin_phi) if sin_el < sin_phi else math.pi / 2
        return math.degrees(min(theta_az, theta_el))

    def _convert_azel_to_thetaphi(self, azimuth, elevation):
        """(theta, phi) in degrees; azimuth turns in the x-z plane, elevation towards y."""
        az = math.radians(azimuth)
        el = math.radians(elevation)
        x = math.cos(el) * math.sin(az)
        y = math.sin(el)
        z = math.cos(el) * math.cos(az)
        theta = math.degrees(math.acos(max(-1.0, min(1.0, z))))
        phi = math.degrees(math.atan2(y, x))
        return theta, phi
