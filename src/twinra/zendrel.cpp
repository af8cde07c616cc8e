// Zendrel: the driver of the dual beamformer. Every setter checks its argument, then sends one
// command through the command table and returns the device's record; frequencies are kHz.
#include "toolkit/commands.hpp"
#include "toolkit/harmonic.hpp"
#include "toolkit/results.hpp"
#include "toolkit/startup.hpp"
#include "twinra.hpp"

using namespace rt;
using toolkit::error_result;
using toolkit::ok;
using toolkit::result;

namespace twinra {
namespace {

// ret = self.<key>(text); a failure is logged as failure % (values..., ret.RetCode); ret returned.
template <class... A>
Ref send(Obj self, Obj key, Obj text, Obj failure, const A&... values) {
    // The key names an entry of the command table that _initDevCmd fills; it is called as a method
    // of self with the text as its one argument, and its record is what every setter returns.
    Ref ret = self.method(key, text);
    if (ok(ret)) return ret;
    Ref logger = self.attr("_logger"_s);
    // The result code goes after the caller's values, so it fills the last %d of each failure
    // text: set_frequency passes one value, giving (freq, RetCode), while send_beam passes theta,
    // phi and gain, giving four.
    error(logger, failure, values..., ret.attr("RetCode"_s));
    return ret;
}

// setLoFreq and setRfFreq: the frequency is sent when it lies within the object's limits.
Ref set_frequency(Obj self, Obj freq, Obj lower, Obj upper, Obj key, Obj failure) {
    // Both limits are inclusive: for setRfFreq, 26000000 and 29000000 pass while 29000001 is
    // refused, and a refused value sends nothing.
    if (freq < self.attr(lower) || freq > self.attr(upper)) {
        Ref low = self.attr(lower);
        Ref message = format("Invalid frequency: %d (%d - %d)"_s, freq, low, self.attr(upper));
        return error_result(self.attr("_logger"_s), "ERROR_UD_FREQ"_s, message);
    }
    // The frequency goes out as its decimal text, and only the frequency is named if the device
    // refuses it.
    return send(self, key, to_str(freq), failure, freq);
}

// getLoFreq and getRfFreq: the reading, as the device reported it.
Ref get_frequency(Obj self, Obj key, Obj log_text) {
    Ref ret = self.method(key);
    // A failed reading is returned as it came and logs nothing here; a good one is returned
    // unchanged after its data is logged.
    if (!ok(ret)) return ret;
    Ref logger = self.attr("_logger"_s);
    debug(logger, log_text, ret.attr("RetData"_s));
    return ret;
}

// setRefSource and setTRx: the value is sent when it is the value of a member of `enumeration`.
Ref set_enumerated(Obj self, Obj value, Obj enumeration, Obj invalid, Obj key, Obj failure) {
    // The valid list is rebuilt from the enumeration on each call, in member order: for
    // _TRX_STATE, STANDBY is 0 and auto() numbers TX, RX and SLEEP 1, 2 and 3, so setTRx(4) is
    // refused with a message naming [0, 1, 2, 3].
    Ref valid_values = list();
    for (Ref member : iterate(enumeration)) append(valid_values, member.attr("value"_s));
    if (!contains(valid_values, value)) {
        Ref message = format(invalid, value, valid_values);
        return error_result(self.attr("_logger"_s), "ERROR_INVALID_PARAMETER"_s, message);
    }
    return send(self, key, to_str(value), failure, value);
}

// getLoStatus, getRefSource and getTRx: the reading unchanged; the member it names is logged. The
// enumeration is the module global as it stands after a successful reading.
Ref get_enumerated(Obj self, Obj key, Ref (*enumeration)(), Obj log_text) {
    Ref ret = self.method(key);
    if (!ok(ret)) return ret;
    Ref logger = self.attr("_logger"_s);
    // A reading that names no member, say 5 for _LO_STATUS, makes the enumeration call raise
    // ValueError, which this method does not catch.
    debug(logger, log_text, enumeration()(to_int(ret.attr("RetData"_s))).attr("name"_s));
    return ret;
}

// abs(angle) > self.<limit>
bool beyond(Obj self, Obj angle, Obj limit) {
    // The limit holds on both sides of zero and is inclusive: with _az_max 60, azimuths -60 and 60
    // pass, while 60.5 and -61 do not.
    Ref size = abs_(angle);
    return size > self.attr(limit);
}

// The beam text "<gain>,<theta>,<phi>" sent; a failure names the angles as given.
Ref send_beam(Obj self, Obj gain, Obj theta, Obj phi, Obj given_theta, Obj given_phi) {
    // Gain comes first: gain 0, theta 13 and phi 45 give "0,13,45".
    Ref beam = format("%s,%s,%s"_s, gain, theta, phi);
    debug(self.attr("_logger"_s), "Set beam command: %s"_s, beam);
    // The failure text formats the unrounded angles with %d, which truncates them: a theta of 12.6
    // is logged as 12.
    return send(self, "_setBeam"_s, beam, "Failed to set beam: theta=%d, phi=%d gain=%d (error: %d)"_s, given_theta,
                given_phi, gain);
}

// setRxUdGain and setTxUdGain: the gain is sent as its attenuation step, 4 steps a dB below the
// largest step.
Ref set_gain(Obj self, Obj gain_db, Obj invalid, Obj key, Obj failure) {
    Ref max_gain = "_MAX_GAIN_DB"_g;
    Ref gain_step = max_gain - gain_db * 4;
    // With _MAX_GAIN_DB 80 the step is 80 - 4 x gain_db, so only 0 to 20 dB fit: 5 dB sends step
    // 60, 20 dB sends 0, and 21 dB (step -4) or -1 dB (step 84) is refused.
    if (gain_step < 0 || gain_step > max_gain) {
        Ref message = format(invalid, gain_db, gain_step, max_gain);
        return error_result(self.attr("_logger"_s), "ERROR_INVALID_PARAMETER"_s, message);
    }
    return send(self, key, to_str(gain_step), failure, gain_db);
}

// __init__(self, *parent)
Ref init(Obj self, Obj parent) {
    call_with(super_(self).attr("__init__"_s), parent);
    toolkit::debug_module_line(self, "%s init"_s);
    self.set_attr("_dfu_support"_s, boolean(true));
    self.set_attr("_fpga_support"_s, boolean(true));
    self.set_attr("_rf_freq_max"_s, integer(29000000));
    self.set_attr("_rf_freq_min"_s, integer(26000000));
    self.set_attr("_if_freq_max"_s, integer(8000000));
    self.set_attr("_if_freq_min"_s, integer(5000000));
    // The LO limits follow from the RF and IF limits once; the setters read only these.
    self.set_attr("_lo_freq_max"_s, self.attr("_rf_freq_max"_s) - self.attr("_if_freq_min"_s));
    // From the limits above, the LO may run from 26000000 - 8000000 = 18000000 to 29000000 -
    // 5000000 = 24000000 kHz, so setLoFreq's default of 21000000 lies inside.
    self.set_attr("_lo_freq_min"_s, self.attr("_rf_freq_min"_s) - self.attr("_if_freq_max"_s));
    self.set_attr("_az_max"_s, integer(60));
    // Angle limits in degrees: setAzElBeam tests them on the absolute angle, and setBeam passes
    // both to _get_max_theta_at_phi.
    self.set_attr("_el_max"_s, integer(30));
    Ref ret = self.method("queryFWVer"_s);
    // Only a good reply sets _fw_ver, parsed into a VER; a failed query leaves the attribute as it
    // stood.
    if (ok(ret)) self.set_attr("_fw_ver"_s, "VER"_g(ret.attr("RetData"_s)));
    return none();
}

// _initDevCmd(self)
Ref initDevCmd(Obj self) {
    // The parent's entries are made first, so an entry below with the same key replaces the
    // parent's.
    super_(self).method("_initDevCmd"_s);
    Ref rsp_string = "RspType"_g.attr("RSP_STRING"_s);
    // All twelve entries reach the table in one update call, each as (command text, RSP_STRING).
    toolkit::add_commands(self.attr("_cmd_list"_s), rsp_string,
                          {
                              {"_setLoFreq"_s, "SET_LO_FREQ"_s},
                              {"_getLoFreq"_s, "GET_LO_FREQ"_s},
                              {"_getLoStatus"_s, "GET_LO_STATUS"_s},
                              {"_setRfFreq"_s, "SET_RF_FREQ"_s},
                              {"_getRfFreq"_s, "GET_RF_FREQ"_s},
                              {"_setRefSource"_s, "SET_REF_CONFIG"_s},
                              {"_getRefSource"_s, "GET_REF_CONFIG"_s},
                              {"_setBeam"_s, "SETBEAM"_s},
                              {"_setTRx"_s, "TDD"_s},
                              {"_getTRx"_s, "TDD?"_s},
                              {"_setRxUdAtt"_s, "RX_USER_ATT"_s},
                              {"_setTxUdAtt"_s, "TX_USER_ATT"_s},
                          },
                          toolkit::Written::in_one_update);
    return none();
}

// setLoFreq(self, lo_freq: int = 21000000)
Ref setLoFreq(Obj self, Obj lo_freq) {
    return set_frequency(self, lo_freq, "_lo_freq_min"_s, "_lo_freq_max"_s, "_setLoFreq"_s,
                         "Failed to set lo frequency: %d (error: %d)"_s);
}

// getLoFreq(self)
Ref getLoFreq(Obj self) { return get_frequency(self, "_getLoFreq"_s, "Get lo frequency: %s kHz"_s); }

// getLoStatus(self)
Ref getLoStatus(Obj self) {
    return get_enumerated(self, "_getLoStatus"_s, [] { return "_LO_STATUS"_g; }, "LO status: %s"_s);
}

// setRfFreq(self, rf_freq: int = 28000000)
Ref setRfFreq(Obj self, Obj rf_freq) {
    return set_frequency(self, rf_freq, "_rf_freq_min"_s, "_rf_freq_max"_s, "_setRfFreq"_s,
                         "Failed to set RF frequency: %d (error: %d)"_s);
}

// getRfFreq(self)
Ref getRfFreq(Obj self) { return get_frequency(self, "_getRfFreq"_s, "Get RF frequency: %s kHz"_s); }

// setRefSource(self, source: int = _REF_SOURCE.INTERNAL)
Ref setRefSource(Obj self, Obj source) {
    // _REF_SOURCE numbers INTERNAL, EXTERNAL_10M and EXTERNAL_100M as 0, 1 and 2, so only those
    // three values are sent.
    return set_enumerated(self, source, "_REF_SOURCE"_g, "Invalid reference source value: %s. Valid values: %s"_s,
                          "_setRefSource"_s, "Failed to set reference source: %s (error: %d)"_s);
}

// getRefSource(self)
Ref getRefSource(Obj self) {
    return get_enumerated(self, "_getRefSource"_s, [] { return "_REF_SOURCE"_g; }, "Get reference source: %s"_s);
}

// setAzElBeam(self, azimuth: float, elevation: float, gain: int = 0) -> RetType
Ref setAzElBeam(Obj self, Obj azimuth, Obj elevation, Obj gain) {
    // The azimuth is tested first and the elevation only if it passes; either one beyond its limit
    // refuses the beam before any conversion.
    if (beyond(self, azimuth, "_az_max"_s) || beyond(self, elevation, "_el_max"_s)) {
        Ref az_max = self.attr("_az_max"_s);
        Ref message = format("Invalid angles: az=%s, el=%s (max az=%s, max el=%s)"_s, azimuth, elevation, az_max,
                             self.attr("_el_max"_s));
        return error_result(self.attr("_logger"_s), "ERROR_BF_BEAM"_s, message);
    }
    // The conversion must give back exactly two values, unpacked as theta and phi.
    auto [theta, phi] = unpack<2>(self.method("_convert_azel_to_thetaphi"_s, azimuth, elevation));
    info(self.attr("_logger"_s), "Convert azimuth=%.2f, elevation=%.2f to theta=%.2f, phi=%.2f"_s, azimuth, elevation,
         theta, phi);
    // Python's round gives an int and rounds halves to even: 12.5 becomes 12, and 13.5 becomes 14.
    Ref rounded_theta = "round"_g(theta);
    Ref rounded_phi = "round"_g(phi);
    return send_beam(self, gain, rounded_theta, rounded_phi, theta, phi);
}

// setBeam(self, theta: int, phi: int, gain: int = 0)
Ref setBeam(Obj self, Obj theta, Obj given_phi, Obj gain) {
    // For an integer phi, Python's % gives a value from 0 to 359: -30 becomes 330, and 400 becomes
    // 40.
    Ref phi = given_phi % 360;
    Ref az_max = self.attr("_az_max"_s);
    Ref max_theta = self.method("_get_max_theta_at_phi"_s, az_max, self.attr("_el_max"_s), phi);
    // Theta is checked against 0 and the maximum reported for this phi, both inclusive; phi needs
    // no check after the modulo.
    if (theta < 0 || theta > max_theta) {
        Ref message = format("Invalid theta angle: %s (max theta=%s at phi=%s)"_s, theta, max_theta, phi);
        return error_result(self.attr("_logger"_s), "ERROR_BF_BEAM"_s, message);
    }
    return send_beam(self, gain, theta, phi, theta, phi);
}

// setTRx(self, trx: int)
Ref setTRx(Obj self, Obj trx) {
    return set_enumerated(self, trx, "_TRX_STATE"_g, "Invalid TRx value: %s. Valid values: %s"_s, "_setTRx"_s,
                          "Failed to set TRx: %s (error: %d)"_s);
}

// getTRx(self)
Ref getTRx(Obj self) { return get_enumerated(self, "_getTRx"_s, [] { return "_TRX_STATE"_g; }, "Get TRx: %s"_s); }

// setRxUdGain(self, gain_db: int)
Ref setRxUdGain(Obj self, Obj gain_db) {
    return set_gain(self, gain_db, "Invalid RX gain: %s dB (step %s). Valid range: 0-%s steps"_s, "_setRxUdAtt"_s,
                    "Failed to set RX gain: %d dB (error: %d)"_s);
}

// setTxUdGain(self, gain_db: int)
Ref setTxUdGain(Obj self, Obj gain_db) {
    return set_gain(self, gain_db, "Invalid TX gain: %s dB (step %s). Valid range: 0-%s steps"_s, "_setTxUdAtt"_s,
                    "Failed to set TX gain: %d dB (error: %d)"_s);
}

// checkHarmonic(self, lo_freq: int, if_freq: int, bandwidth: int)
Ref checkHarmonic(Obj self, Obj lo_freq, Obj if_freq, Obj bandwidth) {
    // LO 24000000, IF 6000000 and bandwidth 400000 give a margin of 420000; the LO/8 range
    // 2580000-3420000 misses, but the LO/4 range 5580000-6420000 holds the IF, so data is True.
    return toolkit::check_harmonic(self.attr("_logger"_s), lo_freq, if_freq, bandwidth);
}

}  // namespace

Ref make_Zendrel() {
    // Defaults are computed once, here: setRefSource's default is int(_REF_SOURCE.INTERNAL), which
    // is 0. setTRx, both gain setters, setAzElBeam's angles and setBeam's theta and phi have no
    // default, so callers must give them.
    return ClassStatement(
               "Zendrel", {"Device"_g},
               "Driver of a dual beamformer: LO and RF frequency (kHz), reference\n"
               "source, TX/RX state, UD gains (dB) and beam steering (degrees).\n"
               "\n"
               "Zendrel(sn, devtype, link[, address, dev_interface, is_web_mode]) takes\n"
               "positional arguments only; it sets its frequency limits and reads the\n"
               "firmware version.")
        .def({
            def<init>("__init__", {"self", "*parent"}),
            def<initDevCmd>("_initDevCmd", {"self"}),
            def<setLoFreq>("setLoFreq", {"self", "lo_freq"}, {integer(21000000)}, {{"lo_freq", "int", to_int_parameter}}),
            def<getLoFreq>("getLoFreq", {"self"}),
            def<getLoStatus>("getLoStatus", {"self"}),
            def<setRfFreq>("setRfFreq", {"self", "rf_freq"}, {integer(28000000)}, {{"rf_freq", "int", to_int_parameter}}),
            def<getRfFreq>("getRfFreq", {"self"}),
            def<setRefSource>("setRefSource", {"self", "source"}, {to_int("_REF_SOURCE"_g.attr("INTERNAL"_s))},
                              {{"source", "int", to_int_parameter}}),
            def<getRefSource>("getRefSource", {"self"}),
            def<setAzElBeam>("setAzElBeam", {"self", "azimuth", "elevation", "gain"}, {integer(0)},
                             {{"azimuth", "float", to_float_parameter},
                              {"elevation", "float", to_float_parameter},
                              {"gain", "int", to_int_parameter},
                              {"return", "RetType"}}),
            def<setBeam>("setBeam", {"self", "theta", "phi", "gain"}, {integer(0)},
                         {{"theta", "int", to_int_parameter},
                          {"phi", "int", to_int_parameter},
                          {"gain", "int", to_int_parameter}}),
            def<setTRx>("setTRx", {"self", "trx"}, {}, {{"trx", "int", to_int_parameter}}),
            def<getTRx>("getTRx", {"self"}),
            def<setRxUdGain>("setRxUdGain", {"self", "gain_db"}, {}, {{"gain_db", "int", to_int_parameter}}),
            def<setTxUdGain>("setTxUdGain", {"self", "gain_db"}, {}, {{"gain_db", "int", to_int_parameter}}),
            def<checkHarmonic>("checkHarmonic", {"self", "lo_freq", "if_freq", "bandwidth"}, {},
                               {{"lo_freq", "int", to_int_parameter},
                                {"if_freq", "int", to_int_parameter},
                                {"bandwidth", "int", to_int_parameter}}),
        })
        .create();
}

}  // namespace twinra
