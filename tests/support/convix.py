"""UDConverter objects over the fake instrument, set up as the converter models set them up."""

from quorvex.BrenkPublic import DevInterface
from quorvex.brenkdev.Convix import UDConverter
from quorvex.brenkdev.device import BrenkDevType

# What a converter answers while it starts: versions, LO capability and range in Hz, state.
START_UP = {
    "GET_FW_VER": "2.1.3",
    "GET_HW_VER": "HW-A1",
    "GET_LO_CAPABILITY": "24000000000,44000000000",
    "GET_LO_RANGE": "26000000000,40000000000",
    "GET_ALL_STATUS": "0,0,0",
}


def make_converter(fake, replies=None, devtype=BrenkDevType.DEV_CONVERTER, cls=UDConverter, link=DevInterface.LAN):
    """A converter built and structured over `fake`, which answers START_UP updated by `replies`."""
    fake.script({**START_UP, **(replies or {})})
    converter = cls("SN0001", devtype, fake, "", link)
    converter._initDevStruct()
    return converter


def started_converter(fake, caplog, **options):
    """A converter from make_converter(fake, **options), with its start-up's sends and log records dropped."""
    converter = make_converter(fake, **options)
    fake.forget()
    caplog.clear()
    return converter
