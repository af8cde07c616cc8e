"""Dual beamformer gains, beam steering and the harmonic check."""

import math

import pytest

from quorvex.BrenkPublic import RetCode
from quorvex.BrenkUtils import RetType
from quorvex.brenkdev import Twinra
from tests.support.logs import messages
from tests.support.twinra import FAILED, result, started_zendrel


@pytest.fixture
def zendrel(fake_instrument, caplog):
    return started_zendrel(fake_instrument, caplog)


# UD gains: 4 attenuation steps per dB below 20 dB


@pytest.mark.parametrize("method, gain_db, sent", [
    ("setRxUdGain", 20, "RX_USER_ATT 0"),
    ("setRxUdGain", 0, "RX_USER_ATT 80"),
    ("setTxUdGain", 5, "TX_USER_ATT 60"),
])
def test_gain_is_sent_as_attenuation_step(zendrel, fake_instrument, caplog, method, gain_db, sent):
    reply = RetType(data="OK")
    fake_instrument.script({sent.split(" ")[0]: reply})
    assert getattr(zendrel, method)(gain_db=gain_db) is reply
    assert fake_instrument.sent == [sent] and caplog.records == []


@pytest.mark.parametrize("method, gain_db, message", [
    ("setRxUdGain", 21, "Invalid RX gain: 21 dB (step -4). Valid range: 0-80 steps"),
    ("setTxUdGain", -1, "Invalid TX gain: -1 dB (step 84). Valid range: 0-80 steps"),
])
def test_gain_outside_the_steps_is_refused(zendrel, fake_instrument, caplog, method, gain_db, message):
    assert result(getattr(zendrel, method)(gain_db)) == (RetCode.ERROR_INVALID_PARAMETER, message, None)
    assert fake_instrument.sent == []
    assert messages(caplog, "Device") == [("ERROR", message)]


@pytest.mark.parametrize("method, command, log", [
    ("setRxUdGain", "RX_USER_ATT", "Failed to set RX gain: 5 dB (error: 11)"),
    ("setTxUdGain", "TX_USER_ATT", "Failed to set TX gain: 5 dB (error: 11)"),
])
def test_refused_gain_returns_the_devices_record(zendrel, fake_instrument, caplog, method, command, log):
    fake_instrument.script({command: FAILED})
    assert getattr(zendrel, method)(5) is FAILED
    assert messages(caplog, "Device") == [("ERROR", log)]


def test_gain_limit_is_the_modules_constant_at_the_call(zendrel, fake_instrument, monkeypatch):
    monkeypatch.setattr(Twinra, "_MAX_GAIN_DB", 40)
    assert zendrel.setTxUdGain(11).RetMsg == "Invalid TX gain: 11 dB (step -4). Valid range: 0-40 steps"
    fake_instrument.script({"TX_USER_ATT": "OK"})
    zendrel.setTxUdGain(0)
    assert fake_instrument.sent == ["TX_USER_ATT 40"]


# Beam steering by theta and phi


@pytest.fixture
def max_theta(zendrel):
    """Replaces the max-theta geometry of the object: returns `value` and records the lookups."""

    class MaxTheta:
        value = 45
        lookups = []

    def lookup(az_max, el_max, phi):
        MaxTheta.lookups.append((az_max, el_max, phi))
        return MaxTheta.value

    zendrel._get_max_theta_at_phi = lookup
    return MaxTheta


@pytest.mark.parametrize("args, phi, sent", [
    ((10, -90), 270, "SETBEAM 0,10,270"),
    ((10, 360), 0, "SETBEAM 0,10,0"),
    ((10, -360), 0, "SETBEAM 0,10,0"),
    ((10, 725), 5, "SETBEAM 0,10,5"),
    ((45, 20), 20, "SETBEAM 0,45,20"),
    ((0, 20, 5), 20, "SETBEAM 5,0,20"),
])
def test_beam_is_sent_with_the_reduced_phi(zendrel, fake_instrument, caplog, max_theta, args, phi, sent):
    fake_instrument.script({"SETBEAM": "OK"})
    assert zendrel.setBeam(*args).RetCode is RetCode.OK
    assert max_theta.lookups == [(60, 30, phi)]
    assert fake_instrument.sent == [sent]
    assert messages(caplog, "Device") == [("DEBUG", f"Set beam command: {sent[8:]}")]


@pytest.mark.parametrize("theta, phi, value, message", [
    (46, 20, 45, "Invalid theta angle: 46 (max theta=45 at phi=20)"),
    (42, -340, 41.5, "Invalid theta angle: 42 (max theta=41.5 at phi=20)"),
    (-1, 45, 45.0, "Invalid theta angle: -1 (max theta=45.0 at phi=45)"),
])
def test_theta_outside_the_window_is_refused(zendrel, fake_instrument, caplog, max_theta, theta, phi, value,
                                             message):
    max_theta.value = value
    assert result(zendrel.setBeam(theta, phi)) == (RetCode.ERROR_BF_BEAM, message, None)
    assert len(max_theta.lookups) == 1 and fake_instrument.sent == []
    assert messages(caplog, "Device") == [("ERROR", message)]


def test_beam_limits_are_read_from_the_object_at_the_call(zendrel, fake_instrument, max_theta):
    zendrel._az_max, zendrel._el_max = 70, 10
    fake_instrument.script({"SETBEAM": "OK"})
    zendrel.setBeam(1, 2)
    assert max_theta.lookups == [(70, 10, 2)]


def test_beam_with_the_base_geometry(zendrel, fake_instrument):
    fake_instrument.script({"SETBEAM": "OK"})
    assert zendrel.setBeam(29, -270).RetCode is RetCode.OK
    assert zendrel.setBeam(30, 90).RetMsg == "Invalid theta angle: 30 (max theta=29.999999999999996 at phi=90)"
    assert fake_instrument.sent == ["SETBEAM 0,29,90"]


@pytest.mark.parametrize("call, reads", [
    pytest.param(lambda z: z.setBeam(10, 20), ["_az_max", "_el_max"], id="theta-window"),
    pytest.param(lambda z: z.setAzElBeam(70, 0), ["_az_max", "_az_max", "_el_max"], id="refused-angles"),
])
def test_beam_limits_are_read_left_to_right(zendrel, fake_instrument, call, reads):
    seen = []

    class Recording(type(zendrel)):
        def __getattribute__(self, name):
            if name in ("_az_max", "_el_max"):
                seen.append(name)
            return super().__getattribute__(name)

    zendrel.__class__ = Recording
    fake_instrument.script({"SETBEAM": RetType(data="OK")})
    call(zendrel)
    assert seen == reads


# Beam steering by azimuth and elevation


@pytest.fixture
def to_thetaphi(zendrel):
    """Replaces the azimuth/elevation conversion of the object: returns `value` and records the calls."""

    class ToThetaPhi:
        value = (12.5, 45.5)
        calls = []

    def convert(azimuth, elevation):
        ToThetaPhi.calls.append((azimuth, elevation))
        return ToThetaPhi.value

    zendrel._convert_azel_to_thetaphi = convert
    return ToThetaPhi


@pytest.mark.parametrize("args, value, sent", [
    ((60, -30), (12.5, 45.5), "SETBEAM 0,12,46"),
    ((-60.0, 30.0, 7), (2.5, -2.5), "SETBEAM 7,2,-2"),
    ((0, 0, -1), (0.49, 359.5), "SETBEAM -1,0,360"),
    ((1, 2), (3, 4), "SETBEAM 0,3,4"),
])
def test_azimuth_elevation_beam_is_rounded_half_to_even(zendrel, fake_instrument, caplog, to_thetaphi, args, value,
                                                        sent):
    to_thetaphi.value = value
    fake_instrument.script({"SETBEAM": "OK"})
    assert zendrel.setAzElBeam(*args).RetCode is RetCode.OK
    assert to_thetaphi.calls == [(float(args[0]), float(args[1]))]
    assert all(type(angle) is float for angle in to_thetaphi.calls[0])
    assert fake_instrument.sent == [sent]
    assert messages(caplog, "Device") == [
        ("INFO", "Convert azimuth=%.2f, elevation=%.2f to theta=%.2f, phi=%.2f" % (*args[:2], *value)),
        ("DEBUG", f"Set beam command: {sent[8:]}"),
    ]


@pytest.mark.parametrize("azimuth, elevation, message", [
    (60.5, 0, "Invalid angles: az=60.5, el=0.0 (max az=60, max el=30)"),
    (-70, 0, "Invalid angles: az=-70.0, el=0.0 (max az=60, max el=30)"),
    (0, -30.25, "Invalid angles: az=0.0, el=-30.25 (max az=60, max el=30)"),
    (math.inf, 0, "Invalid angles: az=inf, el=0.0 (max az=60, max el=30)"),
])
def test_angles_outside_the_window_are_refused(zendrel, fake_instrument, caplog, to_thetaphi, azimuth, elevation,
                                               message):
    assert result(zendrel.setAzElBeam(azimuth, elevation)) == (RetCode.ERROR_BF_BEAM, message, None)
    assert to_thetaphi.calls == [] and fake_instrument.sent == []
    assert messages(caplog, "Device") == [("ERROR", message)]


def test_refused_beam_logs_the_unrounded_angles_truncated(zendrel, fake_instrument, caplog, to_thetaphi, max_theta):
    fake_instrument.script({"SETBEAM": FAILED})
    to_thetaphi.value = (12.5, -45.5)
    assert zendrel.setAzElBeam(1, 2, 3) is FAILED
    assert zendrel.setBeam(10, -90, 4) is FAILED
    assert fake_instrument.sent == ["SETBEAM 3,12,-46", "SETBEAM 4,10,270"]
    errors = [text for level, text in messages(caplog, "Device") if level == "ERROR"]
    assert errors == ["Failed to set beam: theta=12, phi=-45 gain=3 (error: 11)",
                      "Failed to set beam: theta=10, phi=270 gain=4 (error: 11)"]


@pytest.mark.parametrize("angles, value, error", [
    pytest.param((math.nan, 0), (math.nan, 0.0), ValueError, id="nan-passes-the-window"),
    pytest.param((0, 0), (math.inf, 0.0), OverflowError, id="infinite-theta"),
    pytest.param((0, 0), (1.0, 2.0, 3.0), ValueError, id="three-values"),
    pytest.param((0, 0), "ab", TypeError, id="text-angles"),
])
def test_bad_conversion_result_raises_before_anything_is_sent(zendrel, fake_instrument, to_thetaphi, angles, value,
                                                               error):
    to_thetaphi.value = value
    with pytest.raises(error):
        zendrel.setAzElBeam(*angles)
    assert len(to_thetaphi.calls) == 1 and fake_instrument.sent == []


# Harmonic check

WORKED = "Harmonic warning <LO:24000000,IF:3000000> by IF range: (2880000.0, 3120000.0)"


@pytest.mark.parametrize("args, message", [
    ((24000000, 3000000, 100000), WORKED),
    ((24000000.7, 3000000.9, 100000), WORKED),
    ((24000000, 2880000, 100000), "Harmonic warning <LO:24000000,IF:2880000> by IF range: (2880000.0, 3120000.0)"),
    ((22000000, 6000000, 2000000),
     "Harmonic warning <LO:22000000,IF:6000000> by IF range: (3480000.0, 7520000.0)"),
    ((8000000, 1000000, 3000000),
     "Harmonic warning <LO:8000000,IF:1000000> by IF range: (-2020000.0, 4020000.0)"),
    ((24000001, 3120000, 100000),
     "Harmonic warning <LO:24000001,IF:3120000> by IF range: (2880000.125, 3120000.125)"),
    ((10 ** 17 + 1, 10 ** 17, -20000),
     "Harmonic warning <LO:100000000000000001,IF:100000000000000000> by IF range: (1e+17, 1e+17)"),
])
def test_harmonic_match_answers_true_with_the_first_range(zendrel, fake_instrument, caplog, args, message):
    assert result(zendrel.checkHarmonic(*args)) == (RetCode.OK, message, True)
    assert messages(caplog, "Device") == [("WARNING", message)]
    assert fake_instrument.sent == []


@pytest.mark.parametrize("args", [
    (22000000, 8000000, 0),
    (24000000, 3000000, -20001),
    (24000000, 2879999, 100000),
    (10 ** 17 + 1, 10 ** 17 + 1, -20000),  # the range is the float 1e17: compared exactly, not as doubles
])
def test_harmonic_miss_answers_false_silently(zendrel, fake_instrument, caplog, args):
    assert result(zendrel.checkHarmonic(*args)) == (RetCode.OK, "", False)
    assert caplog.records == [] and fake_instrument.sent == []
