// UDConverter: the common driver of the UD frequency converters. Frequencies are kHz at the
// methods and in the dictionaries, Hz on the wire.
#include "convix.hpp"
#include "ud_converter.hpp"
#include "toolkit/commands.hpp"
#include "toolkit/frequencies.hpp"
#include "toolkit/harmonic.hpp"
#include "toolkit/startup.hpp"

#include <cstddef>
#include <iterator>

using namespace rt;

namespace convix {
namespace {

// {UDFreq.IFFreq.name: {"min": 1000000, "max": 8000000}}: the IF span every converter starts with.
Ref if_span_dict() {
    // A new dictionary is made on each call, so the limit and range dictionaries of one converter
    // never share one; query_lo_span later adds the UD and RF keys to each.
    Ref spans = dict();
    spans.set_item("UDFreq"_g.attr("IFFreq"_s).attr("name"_s),
                   dict({{"min"_s, integer(1000000)}, {"max"_s, integer(8000000)}}));
    return spans;
}

// getUDFreqLimit and getUDFreqRange: the reply "<min Hz>,<max Hz>[,...]" becomes the UD and RF
// spans, in kHz, of the driver's own dictionary, which is returned as it is, not copied.
Ref query_lo_span(Obj self, Obj command, Obj dict_name, Obj log_text) {
    // A failed reply is returned unchanged and leaves the span dictionary as it was, so only the
    // IF span set in _initDevStruct remains.
    Ref ret = self.method(command);
    if (!ok(ret)) return ret;
    // Example: the reply "2000000,18000000" gives [2000000, 18000000] Hz, so lo_min is 2000 and
    // lo_max 18000 kHz; the reply needs at least two fields, and any after the second are ignored.
    Ref freq = int_list(ret.attr("RetData"_s).method("split"_s, ","_s));
    Ref lo_min = freq[0] / 1000;
    Ref lo_max = freq[1] / 1000;
    Ref ud_freq = "UDFreq"_g;
    Ref spans = self.attr(dict_name);
    // UD and RF get the same span, and the IF entry already in the dictionary is kept.
    spans.set_item(ud_freq.attr("UDFreq"_s).attr("name"_s), dict({{"min"_s, lo_min}, {"max"_s, lo_max}}));
    spans.set_item(ud_freq.attr("RFFreq"_s).attr("name"_s), dict({{"min"_s, lo_min}, {"max"_s, lo_max}}));
    debug(self.attr("_logger"_s), log_text, spans);
    return result(kw<"data">(spans));
}

// A raw state number with bit 4 set is an error state, numbered 16 - raw (0, -1, ... -15).
Ref interface_state(Obj raw) { return (raw & 16) == 16 ? 16 - raw : Ref(raw); }

// One state item: its VeltState member, the command that reads it alone and the enumeration
// of its values. The replies to "GET_ALL_STATUS" and the state dictionary keep this order.
struct StateItem {
    // A VeltState member name, looked up on VeltState each time it is used.
    Obj member;
    // The name of the method that reads this item alone.
    Obj command;
    // A function rather than a value, so the enumeration global is looked up only when a state is
    // read.
    Ref (*enumeration)();
};

// __init__(self, *parent)
Ref init(Obj self, Obj parent) {
    // The positional arguments go unchanged to the base class's __init__. UDConverter does not
    // call _initDevStruct itself; Korrin calls it after this.
    call_with(super_(self).attr("__init__"_s), parent);
    toolkit::debug_module_line(self, "%s init"_s);
    return none();
}

// _initDevStruct(self)
Ref initDevStruct(Obj self) {
    // Only a successful reply replaces _fw_ver, parsed into a VER.
    Ref ret = self.method("queryFWVer"_s);
    if (ok(ret)) self.set_attr("_fw_ver"_s, "VER"_g(ret.attr("RetData"_s)));
    // The name of this BrenkDevType member decides below whether the frequency and reference
    // structures are built.
    self.set_attr("_ud_type"_s, "BrenkDevType"_g(self.attr("devtype"_s)));
    Ref type_name = self.attr("_ud_type"_s).attr("name"_s);
    // hw_ver is the whole result of queryHWVer, logged as it is.
    Ref hw_ver = self.method("queryHWVer"_s);
    Ref logger = self.attr("_logger"_s);
    info(logger, "%s: %s, FW: %s"_s, type_name, hw_ver, self.attr("_fw_ver"_s));
    // The box types (DEV_UD_...) have neither these frequency nor these reference structures.
    if (!self.attr("_ud_type"_s).attr("name"_s).method("startswith"_s, "DEV_UD_"_s)) {
        // Both start with only the IF span. The two queries then add the UD and RF spans from the
        // converter, and a query that fails leaves just the IF span.
        self.set_attr("_ud_limit_dict"_s, if_span_dict());
        self.set_attr("_ud_range_dict"_s, if_span_dict());
        self.method("getUDFreqLimit"_s);
        self.method("getUDFreqRange"_s);
        toolkit::debug_module_line(self, "%s init done"_s);
        // The internal reference can output 10000 or 100000 kHz and starts with no output. The
        // external one accepts 10000 kHz, and Korrin appends 100000 after this method returns.
        self.set_attr("_ref_internal"_s, dict({{"output"_s, boolean(false)},
                                               {"supported_freq"_s, list(integer(10000), integer(100000))},
                                               {"freq"_s, integer(10000)}}));
        self.set_attr("_ref_external"_s, dict({{"supported_freq"_s, list(integer(10000))}, {"freq"_s, integer(10000)}}));
        Ref ud_ref = "UD_REF"_g;
        // _ref holds the current source and, under each UD_REF member name, the very dictionaries
        // stored in _ref_internal and _ref_external. A change made through either path, such as
        // __checkSupportedRef setting "freq", therefore shows in both.
        Ref ref = dict({{"source"_s, ud_ref.attr("INTERNAL"_s)}});
        ref.set_item(ud_ref.attr("INTERNAL"_s).attr("name"_s), self.attr("_ref_internal"_s));
        ref.set_item(ud_ref.attr("EXTERNAL"_s).attr("name"_s), self.attr("_ref_external"_s));
        self.set_attr("_ref"_s, ref);
    }
    logger = self.attr("_logger"_s);
    // With its defaults, getUDState reads every item in one query and also stores the reference
    // lock state as _ref["source"].
    info(logger, "Current state: %s"_s, self.method("getUDState"_s));
    return none();
}

// _initDevCmd(self)
Ref initDevCmd(Obj self) {
    // The base class's commands come first, then the integer and string replies are added to the
    // same _cmd_list.
    super_(self).method("_initDevCmd"_s);
    Ref rsp_string = "RspType"_g.attr("RSP_STRING"_s);
    Ref cmd_list = self.attr("_cmd_list"_s);
    // Each pair names a method and the firmware command it sends; the RspType given is the reply
    // type expected.
    toolkit::add_commands(cmd_list, "RspType"_g.attr("RSP_INT"_s), {{"_queryDevType"_s, "GET_DEVICE_TYPE"_s}});
    toolkit::add_commands(cmd_list, rsp_string,
                          {
                              {"_getLOCapability"_s, "GET_LO_CAPABILITY"_s},
                              {"_getLORange"_s, "GET_LO_RANGE"_s},
                              {"_setLOFreq"_s, "SET_LO_FREQ"_s},
                              {"_setLOFreqNS"_s, "SET_LO_FREQ_NOSAVE"_s},
                              {"_queryFreq"_s, "GET_LO_FREQ"_s},
                              {"_getAllStatus"_s, "GET_ALL_STATUS"_s},
                              {"_getSysStatus"_s, "GET_SYS_STATUS"_s},
                              {"_getLOStatus"_s, "GET_LO_STATUS"_s},
                              {"_getRefStatus"_s, "GET_REF_STATUS"_s},
                              {"_getRefConfig"_s, "GET_REF_CONFIG"_s},
                          });
    return none();
}

// getRecommendLO(self, freq_rf, freq_if, bandwidth)
Ref getRecommendLO(Obj, Obj, Obj, Obj) {
    // Always refuses, whatever the arguments.
    return result(code("ERROR_METHOD_NOT_SUPPORT"_s), "getRecommendLO is deprecated"_s);
}

// getInjectionLO(self, freq_rf, freq_if)
Ref getInjectionLO(Obj, Obj freq_rf, Obj freq_if) {
    // Example: freq_rf 2400000 and freq_if 70000 give LSI 2330000.0 and HSI 2470000.0, the LO
    // below and above the RF by the IF.
    return result(kw<"data">(dict({{"LSI"_s, to_float(freq_rf - freq_if)}, {"HSI"_s, to_float(freq_rf + freq_if)}})));
}

// getUDFreqLimit(self)
Ref getUDFreqLimit(Obj self) {
    return query_lo_span(self, "_getLOCapability"_s, "_ud_limit_dict"_s, "UDC freq capability range: %s"_s);
}

// getUDFreqRange(self)
Ref getUDFreqRange(Obj self) {
    // The same parsing as getUDFreqLimit, but reading _getLORange into _ud_range_dict.
    return query_lo_span(self, "_getLORange"_s, "_ud_range_dict"_s, "Velt available freq range : %s"_s);
}

// getUDFreq(self)
Ref getUDFreq(Obj self) {
    // Any exception in the query or conversion, such as a reply that is not a number, is logged
    // and becomes an ERROR_CMD result.
    return try_except(
        [&] {
            // An empty reply returns this starting dictionary without a UD frequency.
            Ref freq = toolkit::zero_freq_dict();
            Ref ret = self.method("_queryFreq"_s);
            if (!ok(ret)) return ret;
            Ref reply = ret.attr("RetData"_s);
            if (len(reply) > 0) {
                // Example: the reply "5800000000" in Hz gives 5800000 kHz.
                Ref ud_freq = to_int(reply) / 1000;
                freq.set_item("UDFreq"_g.attr("UDFreq"_s).attr("name"_s), ud_freq);
            }
            return result(kw<"data">(freq));
        },
        [&](Obj) { return logged(exception, self.attr("_logger"_s), result(code("ERROR_CMD"_s), "Exception"_s)); });
}

// _sendUDFreqCmd(self, freq_ud, freq_rf, freq_if, forceSend=False)
Ref sendUDFreqCmd(Obj self, Obj freq_ud, Obj, Obj, Obj) {
    // The product below would repeat a text a thousand times instead of converting it.
    if (is_a(freq_ud, types::str) || is_a(freq_ud, types::bytes) || is_a(freq_ud, types::bytearray))
        raise(TypeError,
              format("freq_ud must be a number, not %s"_s, freq_ud.attr("__class__"_s).attr("__name__"_s)));
    // Example: freq_ud 5800000.5 kHz becomes 5800000500 Hz and is sent as text; to_int drops any
    // fraction of a hertz. freq_rf, freq_if and forceSend are not used here.
    return self.method("_setLOFreq"_s, to_str(to_int(freq_ud * 1000)));
}

// setUDFreq(self, freq_ud: Union[int, float], freq_rf: Union[int, float] = 0, freq_if: Union[int, float] = 0,
//           bandwidth: Union[int, float] = 100000, forceSend=False)
Ref setUDFreq(Obj self, Obj freq_ud, Obj freq_rf, Obj freq_if, Obj bandwidth, Obj forceSend) {
    // With forceSend, no equation or harmonic check is made, and harmonic stays this plain result.
    Ref harmonic = result();
    if (!forceSend) {
        // Example: freq_ud 5800000 and freq_if 70000 allow only freq_rf 5730000 or 5870000. The
        // defaults freq_rf = freq_if = 0 pass only when freq_ud is 0, so a caller must give both
        // or set forceSend.
        if (!(freq_rf == freq_ud - freq_if || freq_rf == freq_ud + freq_if))
            return logged(error, self.attr("_logger"_s), result(code("ERROR_FREQ_EQUATION"_s), "Frequency equation error !"_s));
        // This is computed before sending. Its result only turns a successful reply into a
        // harmonic warning below.
        harmonic = self.method("getHarmonic"_s, freq_ud, freq_if, bandwidth);
    }
    Ref rsp = self.method("_sendUDFreqCmd"_s, freq_ud, freq_rf, freq_if, forceSend);
    if (!ok(rsp)) return rsp;
    // The firmware's result number ends the reply; a USB link delivers it as the result code.
    Ref reply, number;
    if (self.attr("_dev_interface"_s).is("DevInterface"_g.attr("USB"_s))) {
        reply = rsp.attr("RetCode"_s).attr("name"_s);
        number = rsp.attr("RetCode"_s).attr("value"_s);
    } else {
        reply = rsp.attr("RetData"_s);
        // Only the last comma field is read, so a reply ending ",3" gives 3.
        number = to_int(reply.method("split"_s, ","_s)[-1]);
    }
    Ref logger = self.attr("_logger"_s);
    info(logger, "[%s] Set freq to FW: %s"_s, self.attr("sn"_s), reply);
    // An exception here, such as one from RetCode(number), is logged and becomes ERROR_CMD.
    return try_except(
        [&] {
            // 255 is a success of its own, 254 a CRC error of the PLO's answer.
            if (number == code("OK"_s).attr("value"_s) || number == code("WARNING"_s).attr("value"_s) || number == 255) {
                // A harmonic result with no RetData means plain success. Otherwise the harmonic
                // result itself is returned with its code changed to WARNING_HARMONIC, keeping its
                // RetData.
                if (!harmonic.attr("RetData"_s)) return result();
                harmonic.set_attr("RetCode"_s, code("WARNING_HARMONIC"_s));
                return harmonic;
            }
            if (number == 254) return result(code("ERROR_PLO_CRC"_s), "PLO response CRC error"_s);
            // Any other number is returned as its own RetCode.
            return result("RetCode"_g(number));
        },
        [&](Obj) {
            exception(self.attr("_logger"_s), "Exception"_s);
            return result(code("ERROR_CMD"_s), "exception"_s);
        });
}

// getHarmonic(self, freq_ud: Union[int, float], freq_if: Union[int, float], bandwidth: Union[int, float])
Ref getHarmonic(Obj self, Obj freq_ud, Obj freq_if, Obj bandwidth) {
    // setUDFreq reads a truthy RetData from this check as a harmonic warning.
    return toolkit::check_harmonic(self.attr("_logger"_s), freq_ud, freq_if, bandwidth);
}

// _transformFWState(self, value)
Ref transformFWState(Obj, Obj value) {
    // Only an exact list is converted item by item; anything else goes through interface_state
    // directly. Example: raw 17 has bit 4 set and becomes -1, while raw 3 stays 3.
    if (!is_exactly(value, types::list)) return interface_state(value);
    Ref states = list();
    for (Ref raw : iterate(value)) append(states, interface_state(raw));
    return states;
}

// _convertUDState(self, state)
Ref convertUDState(Obj self, Obj state) {
    // An int passes straight through. A text such as "1,17,0" becomes [1, -1, 0], while "5"
    // becomes 5 rather than a one-item list.
    Ref value = state;
    if (!is_int(state)) {
        Ref pieces = state.method("split"_s, ","_s);
        value = len(pieces) == 1 ? to_int(pieces[0]) : int_list(pieces);
    }
    return self.method("_transformFWState"_s, value);
}

// getUDState(self, item: Union[VeltState, int] = VeltState.ALL, returnIntState=False)
Ref getUDState(Obj self, Obj given_item, Obj returnIntState) {
    // The order must match the fields of the GET_ALL_STATUS reply: system, PLO lock, then
    // reference lock.
    const StateItem state_items[] = {{"SYSTEM"_s, "_getSysStatus"_s, [] { return "VELT_SYS"_g; }},
                                     {"PLO_LOCK"_s, "_getLOStatus"_s, [] { return "UD_PLO"_g; }},
                                     {"REF_LOCK"_s, "_getRefStatus"_s, [] { return "UD_REF"_g; }}};
    Ref velt_state = "VeltState"_g;
    // An int item is first turned into its VeltState member.
    Ref item = int_as_member<"VeltState">(given_item);
    Ref state = dict();
    // ALL uses one GET_ALL_STATUS query, and values[i] pairs with state_items[i], so the reply
    // needs at least three fields.
    if (item.is(velt_state.attr("ALL"_s))) {
        Ref ret = self.method("_getAllStatus"_s);
        if (!ok(ret)) return ret;
        Ref values = self.method("_convertUDState"_s, ret.attr("RetData"_s));
        for (std::size_t i = 0; i < std::size(state_items); ++i) {
            Ref value = state_items[i].enumeration()(values[i]);
            state.set_item(velt_state.attr(state_items[i].member).attr("name"_s), value);
        }
        // Stores the UD_REF member read from the reference lock as the current source, which
        // getOutputReference and setOutputReference check against EXTERNAL.
        self.attr("_ref"_s).set_item("source"_s, state[velt_state.attr("REF_LOCK"_s).attr("name"_s)]);
    } else {
        // Otherwise each member is tested with item.__contains__, so an item containing several
        // members reads each one with its own query, in this table's order. The first failed query
        // returns its result and drops the items already read.
        for (const StateItem& it : state_items) {
            Ref member = velt_state.attr(it.member);
            if (!item.method("__contains__"_s, member)) continue;
            Ref ret = self.method(it.command);
            if (!ok(ret)) return ret;
            Ref value = it.enumeration()(self.method("_convertUDState"_s, ret.attr("RetData"_s)));
            state.set_item(member.attr("name"_s), value);
            // Every read of the reference lock refreshes the current source.
            if (it.member.is("REF_LOCK"_s)) self.attr("_ref"_s).set_item("source"_s, state[member.attr("name"_s)]);
        }
    }
    // Replaces each enumeration member with its value in place; the keys stay member names.
    if (returnIntState) {
        for (Ref key : iterate(state)) state.set_item(key, state[key].attr("value"_s));
    }
    debug(self.attr("_logger"_s), "UDC state: %s"_s, state);
    return result(kw<"data">(state));
}

}  // namespace

// Each function is bound under the Python name given here, with its parameter names, defaults for
// the trailing parameters and annotations. Those names are what self.method calls and subclass
// overrides resolve.
Ref make_UDConverter() {
    return ClassStatement(
               "UDConverter", {"Device"_g},
               "Driver of a UD frequency converter, over the caller's link to it.\n"
               "\n"
               "UDConverter(sn, devtype, link[, address, dev_interface, is_web_mode])\n"
               "takes positional arguments only and sends nothing: _initDevStruct()\n"
               "starts the converter, reading its versions, LO capability and range,\n"
               "and state. Frequencies are in kHz.")
        .def({
            def<init>("__init__", {"self", "*parent"}),
            def<initDevStruct>("_initDevStruct", {"self"}),
            def<initDevCmd>("_initDevCmd", {"self"}),
            def<getRecommendLO>("getRecommendLO", {"self", "freq_rf", "freq_if", "bandwidth"}),
            def<getInjectionLO>("getInjectionLO", {"self", "freq_rf", "freq_if"}),
            def<getUDFreqLimit>("getUDFreqLimit", {"self"}),
            def<getUDFreqRange>("getUDFreqRange", {"self"}),
            def<getUDFreq>("getUDFreq", {"self"}),
            def<sendUDFreqCmd>("_sendUDFreqCmd", {"self", "freq_ud", "freq_rf", "freq_if", "forceSend"}, {boolean(false)}),
            def<setUDFreq>("setUDFreq", {"self", "freq_ud", "freq_rf", "freq_if", "bandwidth", "forceSend"},
                           {integer(0), integer(0), integer(100000), boolean(false)},
                           {{"freq_ud", "Union[int, float]"}, {"freq_rf", "Union[int, float]"},
                            {"freq_if", "Union[int, float]"}, {"bandwidth", "Union[int, float]"}}),
            def<getHarmonic>("getHarmonic", {"self", "freq_ud", "freq_if", "bandwidth"}, {},
                             {{"freq_ud", "Union[int, float]"}, {"freq_if", "Union[int, float]"},
                              {"bandwidth", "Union[int, float]"}}),
            def<checkSupportedRef>("__checkSupportedRef", {"self", "source_name", "freq"}),
            def<getRefConfigList>("_getRefConfigList", {"self"}),
            def<getRefFrequencyList>("getRefFrequencyList", {"self", "source"}, {}, {{"source", "Union[UD_REF, int]"}}),
            def<getRefConfig>("getRefConfig", {"self", "returnIntSource"}, {boolean(false)}),
            def<convertToRefEnum>("_convertToRefEnum", {"self", "source", "ref_freq"}, {integer(0)}, {{"source", "UD_REF"}}),
            def<setRefConfig>("_setRefConfig", {"self", "source", "type_idx"}, {}, {{"source", "UD_REF"}}),
            def<setRefSource>("setRefSource", {"self", "source", "ext_ref_freq", "timeout"}, {integer(0), integer(0)},
                              {{"source", "Union[UD_REF, int]"}}),
            def<getOutputReference>("getOutputReference", {"self"}),
            def<setOutputReference>("setOutputReference", {"self", "output", "ref_freq"}, {integer(0)}, {{"output", "bool"}}),
            def<transformFWState>("_transformFWState", {"self", "value"}),
            def<convertUDState>("_convertUDState", {"self", "state"}),
            def<getUDState>("getUDState", {"self", "item", "returnIntState"}, {"VeltState"_g.attr("ALL"_s), boolean(false)},
                            {{"item", "Union[VeltState, int]"}}),
            def<getFullRefSourceStatus>("getFullRefSourceStatus", {"self"}),
        })
        .create();
}

}  // namespace convix
