// UDConverter: the common driver of the UD frequency converters. Frequencies are kHz at the
// methods and in the dictionaries, Hz on the wire.
#include "convix.hpp"
#include "ud_converter.hpp"

#include <cstddef>
#include <iterator>

using namespace rt;

namespace convix {
namespace {

Slot UDConverter;

// __name__.split(".")[-1]: "Convix" in the start-up log lines.
Ref module_short_name() { return global("__name__"_s).method("split"_s, "."_s)[integer(-1)]; }

// [int(x) for x in iterable]
Ref int_list(PyObject* iterable) {
    Ref result = list();
    for (Ref x : iterate(iterable)) append(result, to_int(x));
    return result;
}

// {UDFreq.IFFreq.name: {"min": 1000000, "max": 8000000}}: the IF span every converter starts with.
Ref if_span_dict() {
    Ref spans = dict();
    spans.set_item(global("UDFreq"_s).attr("IFFreq"_s).attr("name"_s),
                   dict({{"min", integer(1000000)}, {"max", integer(8000000)}}));
    return spans;
}

// getUDFreqLimit and getUDFreqRange: the reply "<min Hz>,<max Hz>[,...]" becomes the UD and RF
// spans, in kHz, of the driver's own dictionary, which is returned as it is, not copied.
Ref query_lo_span(Obj self, PyObject* command, PyObject* dict_name, PyObject* log_text) {
    Ref ret = self.method(command);
    if (!ok(ret)) return ret;
    Ref freq = int_list(ret.attr("RetData"_s).method("split"_s, ","_s));
    Ref lo_min = truediv(freq[integer(0)], integer(1000));
    Ref lo_max = truediv(freq[integer(1)], integer(1000));
    Ref ud_freq = global("UDFreq"_s);
    Ref spans = self.attr(dict_name);
    spans.set_item(ud_freq.attr("UDFreq"_s).attr("name"_s), dict({{"min", lo_min}, {"max", lo_max}}));
    spans.set_item(ud_freq.attr("RFFreq"_s).attr("name"_s), dict({{"min", lo_min}, {"max", lo_max}}));
    debug(self.attr("_logger"_s), log_text, spans);
    return global("RetType"_s)(kw("data"_s, spans));
}

// A raw state number with bit 4 set is an error state, numbered 16 - raw (0, -1, ... -15).
Ref interface_state(PyObject* raw) {
    Ref bit4 = integer(16);
    return eq(bit_and(raw, bit4), bit4) ? sub(bit4, raw) : Ref::borrow(raw);
}

// One state item: its VeltState member, the command that reads it alone and the enumeration
// of its values. The replies to "GET_ALL_STATUS" and the state dictionary keep this order.
struct StateItem {
    PyObject* member;
    PyObject* command;
    PyObject* enumeration;
};

// __init__(self, *parent)
Ref init(Obj self, Obj parent) {
    call_with(super_of(UDConverter, self).attr("__init__"_s), parent);
    debug(self.attr("_logger"_s), "%s init"_s, module_short_name());
    return none();
}

// _initDevStruct(self)
Ref initDevStruct(Obj self) {
    Ref ret = self.method("queryFWVer"_s);
    if (ok(ret)) self.set_attr("_fw_ver"_s, global("VER"_s)(ret.attr("RetData"_s)));
    self.set_attr("_ud_type"_s, global("BrenkDevType"_s)(self.attr("devtype"_s)));
    Ref type_name = self.attr("_ud_type"_s).attr("name"_s);
    Ref hw_ver = self.method("queryHWVer"_s);
    info(self.attr("_logger"_s), "%s: %s, FW: %s"_s, type_name, hw_ver, self.attr("_fw_ver"_s));
    // The box types (DEV_UD_...) have neither these frequency nor these reference structures.
    if (!self.attr("_ud_type"_s).attr("name"_s).method("startswith"_s, "DEV_UD_"_s).truth()) {
        self.set_attr("_ud_limit_dict"_s, if_span_dict());
        self.set_attr("_ud_range_dict"_s, if_span_dict());
        self.method("getUDFreqLimit"_s);
        self.method("getUDFreqRange"_s);
        debug(self.attr("_logger"_s), "%s init done"_s, module_short_name());
        self.set_attr("_ref_internal"_s, dict({{"output", boolean(false)},
                                               {"supported_freq", list(integer(10000), integer(100000))},
                                               {"freq", integer(10000)}}));
        self.set_attr("_ref_external"_s, dict({{"supported_freq", list(integer(10000))}, {"freq", integer(10000)}}));
        Ref ud_ref = global("UD_REF"_s);
        Ref ref = dict({{"source", ud_ref.attr("INTERNAL"_s)}});
        ref.set_item(ud_ref.attr("INTERNAL"_s).attr("name"_s), self.attr("_ref_internal"_s));
        ref.set_item(ud_ref.attr("EXTERNAL"_s).attr("name"_s), self.attr("_ref_external"_s));
        self.set_attr("_ref"_s, ref);
    }
    info(self.attr("_logger"_s), "Current state: %s"_s, self.method("getUDState"_s));
    return none();
}

// _initDevCmd(self)
Ref initDevCmd(Obj self) {
    super_of(UDConverter, self).method("_initDevCmd"_s);
    Ref rsp_string = global("RspType"_s).attr("RSP_STRING"_s);
    Ref cmd_list = self.attr("_cmd_list"_s);
    cmd_list.set_item("_queryDevType"_s, tuple("GET_DEVICE_TYPE"_s, global("RspType"_s).attr("RSP_INT"_s)));
    cmd_list.set_item("_getLOCapability"_s, tuple("GET_LO_CAPABILITY"_s, rsp_string));
    cmd_list.set_item("_getLORange"_s, tuple("GET_LO_RANGE"_s, rsp_string));
    cmd_list.set_item("_setLOFreq"_s, tuple("SET_LO_FREQ"_s, rsp_string));
    cmd_list.set_item("_setLOFreqNS"_s, tuple("SET_LO_FREQ_NOSAVE"_s, rsp_string));
    cmd_list.set_item("_queryFreq"_s, tuple("GET_LO_FREQ"_s, rsp_string));
    cmd_list.set_item("_getAllStatus"_s, tuple("GET_ALL_STATUS"_s, rsp_string));
    cmd_list.set_item("_getSysStatus"_s, tuple("GET_SYS_STATUS"_s, rsp_string));
    cmd_list.set_item("_getLOStatus"_s, tuple("GET_LO_STATUS"_s, rsp_string));
    cmd_list.set_item("_getRefStatus"_s, tuple("GET_REF_STATUS"_s, rsp_string));
    cmd_list.set_item("_getRefConfig"_s, tuple("GET_REF_CONFIG"_s, rsp_string));
    return none();
}

// getRecommendLO(self, freq_rf, freq_if, bandwidth)
Ref getRecommendLO(Obj, Obj, Obj, Obj) {
    return global("RetType"_s)(ret_code("ERROR_METHOD_NOT_SUPPORT"_s), "getRecommendLO is deprecated"_s);
}

// getInjectionLO(self, freq_rf, freq_if)
Ref getInjectionLO(Obj, Obj freq_rf, Obj freq_if) {
    Ref injection = dict({{"LSI", to_float(sub(freq_rf, freq_if))}, {"HSI", to_float(add(freq_rf, freq_if))}});
    return global("RetType"_s)(kw("data"_s, injection));
}

// getUDFreqLimit(self)
Ref getUDFreqLimit(Obj self) {
    return query_lo_span(self, "_getLOCapability"_s, "_ud_limit_dict"_s, "UDC freq capability range: %s"_s);
}

// getUDFreqRange(self)
Ref getUDFreqRange(Obj self) {
    return query_lo_span(self, "_getLORange"_s, "_ud_range_dict"_s, "Velt available freq range : %s"_s);
}

// getUDFreq(self)
Ref getUDFreq(Obj self) {
    return try_except(
        [&] {
            Ref ud_freq = global("UDFreq"_s);
            Ref freq = dict();
            for (PyObject* member : {"UDFreq"_s, "RFFreq"_s, "IFFreq"_s})
                freq.set_item(ud_freq.attr(member).attr("name"_s), integer(0));
            Ref ret = self.method("_queryFreq"_s);
            if (!ok(ret)) return ret;
            Ref reply = ret.attr("RetData"_s);
            if (len(reply) > 0)
                freq.set_item(ud_freq.attr("UDFreq"_s).attr("name"_s), truediv(to_int(reply), integer(1000)));
            return global("RetType"_s)(kw("data"_s, freq));
        },
        [&](PyObject*) {
            Ref ret = global("RetType"_s)(ret_code("ERROR_CMD"_s), "Exception"_s);
            exception(self.attr("_logger"_s), ret.attr("RetMsg"_s));
            return ret;
        });
}

// _sendUDFreqCmd(self, freq_ud, freq_rf, freq_if, forceSend=False)
Ref sendUDFreqCmd(Obj self, Obj freq_ud, Obj, Obj, Obj) {
    // The product below would repeat a text a thousand times instead of converting it.
    if (PyUnicode_Check(freq_ud.get()) || PyBytes_Check(freq_ud.get()) || PyByteArray_Check(freq_ud.get()))
        raise(PyExc_TypeError,
              format("freq_ud must be a number, not %s"_s, freq_ud.attr("__class__"_s).attr("__name__"_s)));
    return self.method("_setLOFreq"_s, to_str(to_int(mul(freq_ud, integer(1000)))));
}

// setUDFreq(self, freq_ud: Union[int, float], freq_rf: Union[int, float] = 0, freq_if: Union[int, float] = 0,
//           bandwidth: Union[int, float] = 100000, forceSend=False)
Ref setUDFreq(Obj self, Obj freq_ud, Obj freq_rf, Obj freq_if, Obj bandwidth, Obj forceSend) {
    Ref harmonic = global("RetType"_s)();
    if (!forceSend.truth()) {
        if (!eq(freq_rf, sub(freq_ud, freq_if)) && !eq(freq_rf, add(freq_ud, freq_if))) {
            Ref ret = global("RetType"_s)(ret_code("ERROR_FREQ_EQUATION"_s), "Frequency equation error !"_s);
            error(self.attr("_logger"_s), ret.attr("RetMsg"_s));
            return ret;
        }
        harmonic = self.method("getHarmonic"_s, freq_ud, freq_if, bandwidth);
    }
    Ref rsp = self.method("_sendUDFreqCmd"_s, freq_ud, freq_rf, freq_if, forceSend);
    if (!ok(rsp)) return rsp;
    // The firmware's result number ends the reply; a USB link delivers it as the result code.
    Ref reply, number;
    if (self.attr("_dev_interface"_s).is(global("DevInterface"_s).attr("USB"_s))) {
        reply = rsp.attr("RetCode"_s).attr("name"_s);
        number = rsp.attr("RetCode"_s).attr("value"_s);
    } else {
        reply = rsp.attr("RetData"_s);
        number = to_int(reply.method("split"_s, ","_s)[integer(-1)]);
    }
    info(self.attr("_logger"_s), "[%s] Set freq to FW: %s"_s, self.attr("sn"_s), reply);
    return try_except(
        [&] {
            // 255 is a success of its own, 254 a CRC error of the PLO's answer.
            if (eq(number, ret_code("OK"_s).attr("value"_s)) || eq(number, ret_code("WARNING"_s).attr("value"_s)) ||
                eq(number, integer(255))) {
                if (!harmonic.attr("RetData"_s).truth()) return global("RetType"_s)();
                harmonic.set_attr("RetCode"_s, ret_code("WARNING_HARMONIC"_s));
                return harmonic;
            }
            if (eq(number, integer(254)))
                return global("RetType"_s)(ret_code("ERROR_PLO_CRC"_s), "PLO response CRC error"_s);
            return global("RetType"_s)(global("RetCode"_s)(number));
        },
        [&](PyObject*) {
            exception(self.attr("_logger"_s), "Exception"_s);
            return global("RetType"_s)(ret_code("ERROR_CMD"_s), "exception"_s);
        });
}

// getHarmonic(self, freq_ud: Union[int, float], freq_if: Union[int, float], bandwidth: Union[int, float])
Ref getHarmonic(Obj self, Obj freq_ud, Obj freq_if, Obj bandwidth) {
    Ref margin = add(bandwidth, integer(20000));
    // The IF must keep clear of LO/8, LO/4, LO/2 and LO; every span is made before any is tested.
    struct Span {
        Ref lower, upper;
    };
    const long long divisors[] = {8, 4, 2, 1};
    Span spans[std::size(divisors)];
    for (std::size_t i = 0; i < std::size(divisors); ++i) {
        Ref centre = truediv(freq_ud, integer(divisors[i]));
        spans[i] = {sub(centre, margin), add(centre, margin)};
    }
    for (const Span& span : spans) {
        if (!le(span.lower, freq_if) || !le(freq_if, span.upper)) continue;
        Ref message = format("Harmonic warning <LO:%d,IF:%d> by IF range: %s"_s, freq_ud, freq_if,
                             tuple(span.lower, span.upper));
        Ref ret = global("RetType"_s)(kw("msg"_s, message), kw("data"_s, boolean(true)));
        warning(self.attr("_logger"_s), ret.attr("RetMsg"_s));
        return ret;
    }
    return global("RetType"_s)(kw("data"_s, boolean(false)));
}

// _transformFWState(self, value)
Ref transformFWState(Obj, Obj value) {
    if (!PyList_CheckExact(value.get())) return interface_state(value);
    Ref result = list();
    for (Ref raw : iterate(value)) append(result, interface_state(raw));
    return result;
}

// _convertUDState(self, state)
Ref convertUDState(Obj self, Obj state) {
    Ref value = Ref::borrow(state);
    if (!is_int(state)) {
        Ref pieces = state.method("split"_s, ","_s);
        value = len(pieces) == 1 ? to_int(pieces[integer(0)]) : int_list(pieces);
    }
    return self.method("_transformFWState"_s, value);
}

// getUDState(self, item: Union[VeltState, int] = VeltState.ALL, returnIntState=False)
Ref getUDState(Obj self, Obj given, Obj returnIntState) {
    const StateItem state_items[] = {{"SYSTEM"_s, "_getSysStatus"_s, "VELT_SYS"_s},
                                     {"PLO_LOCK"_s, "_getLOStatus"_s, "UD_PLO"_s},
                                     {"REF_LOCK"_s, "_getRefStatus"_s, "UD_REF"_s}};
    Ref velt_state = global("VeltState"_s);
    Ref item = is_int(given) ? velt_state(given) : Ref::borrow(given);
    Ref state = dict();
    if (item.is(velt_state.attr("ALL"_s))) {
        Ref ret = self.method("_getAllStatus"_s);
        if (!ok(ret)) return ret;
        Ref values = self.method("_convertUDState"_s, ret.attr("RetData"_s));
        for (std::size_t i = 0; i < std::size(state_items); ++i) {
            Ref value = global(state_items[i].enumeration)(values[integer(i)]);
            state.set_item(velt_state.attr(state_items[i].member).attr("name"_s), value);
        }
        self.attr("_ref"_s).set_item("source"_s, state[velt_state.attr("REF_LOCK"_s).attr("name"_s)]);
    } else {
        for (const StateItem& it : state_items) {
            Ref member = velt_state.attr(it.member);
            if (!item.method("__contains__"_s, member).truth()) continue;
            Ref ret = self.method(it.command);
            if (!ok(ret)) return ret;
            Ref value = global(it.enumeration)(self.method("_convertUDState"_s, ret.attr("RetData"_s)));
            state.set_item(member.attr("name"_s), value);
            // Every read of the reference lock refreshes the current source.
            if (it.member == "REF_LOCK"_s) self.attr("_ref"_s).set_item("source"_s, state[member.attr("name"_s)]);
        }
    }
    if (returnIntState.truth()) {
        for (Ref key : iterate(state)) state.set_item(key, state[key].attr("value"_s));
    }
    debug(self.attr("_logger"_s), "UDC state: %s"_s, state);
    return global("RetType"_s)(kw("data"_s, state));
}

}  // namespace

Ref make_UDConverter() {
    UDConverter.set(
        ClassStatement("UDConverter", {global("Device"_s)})
            .def(def<init>("__init__", {"self", "*parent"}))
            .def(def<initDevStruct>("_initDevStruct", {"self"}))
            .def(def<initDevCmd>("_initDevCmd", {"self"}))
            .def(def<getRecommendLO>("getRecommendLO", {"self", "freq_rf", "freq_if", "bandwidth"}))
            .def(def<getInjectionLO>("getInjectionLO", {"self", "freq_rf", "freq_if"}))
            .def(def<getUDFreqLimit>("getUDFreqLimit", {"self"}))
            .def(def<getUDFreqRange>("getUDFreqRange", {"self"}))
            .def(def<getUDFreq>("getUDFreq", {"self"}))
            .def(def<sendUDFreqCmd>("_sendUDFreqCmd", {"self", "freq_ud", "freq_rf", "freq_if", "forceSend"},
                                    {boolean(false)}))
            .def(def<setUDFreq>("setUDFreq", {"self", "freq_ud", "freq_rf", "freq_if", "bandwidth", "forceSend"},
                                {integer(0), integer(0), integer(100000), boolean(false)},
                                {{"freq_ud", "Union[int, float]"}, {"freq_rf", "Union[int, float]"},
                                 {"freq_if", "Union[int, float]"}, {"bandwidth", "Union[int, float]"}}))
            .def(def<getHarmonic>("getHarmonic", {"self", "freq_ud", "freq_if", "bandwidth"}, {},
                                  {{"freq_ud", "Union[int, float]"}, {"freq_if", "Union[int, float]"},
                                   {"bandwidth", "Union[int, float]"}}))
            .def(def<checkSupportedRef>("__checkSupportedRef", {"self", "source_name", "freq"}))
            .def(def<getRefConfigList>("_getRefConfigList", {"self"}))
            .def(def<getRefFrequencyList>("getRefFrequencyList", {"self", "source"}, {},
                                          {{"source", "Union[UD_REF, int]"}}))
            .def(def<getRefConfig>("getRefConfig", {"self", "returnIntSource"}, {boolean(false)}))
            .def(def<convertToRefEnum>("_convertToRefEnum", {"self", "source", "ref_freq"}, {integer(0)},
                                       {{"source", "UD_REF"}}))
            .def(def<setRefConfig>("_setRefConfig", {"self", "source", "type_idx"}, {}, {{"source", "UD_REF"}}))
            .def(def<setRefSource>("setRefSource", {"self", "source", "ext_ref_freq", "timeout"},
                                   {integer(0), integer(0)}, {{"source", "Union[UD_REF, int]"}}))
            .def(def<getOutputReference>("getOutputReference", {"self"}))
            .def(def<setOutputReference>("setOutputReference", {"self", "output", "ref_freq"}, {integer(0)},
                                         {{"output", "bool"}}))
            .def(def<transformFWState>("_transformFWState", {"self", "value"}))
            .def(def<convertUDState>("_convertUDState", {"self", "state"}))
            .def(def<getUDState>("getUDState", {"self", "item", "returnIntState"},
                                 {global("VeltState"_s).attr("ALL"_s), boolean(false)},
                                 {{"item", "Union[VeltState, int]"}}))
            .def(def<getFullRefSourceStatus>("getFullRefSourceStatus", {"self"}))
            .create());
    return Ref::borrow(UDConverter);
}

}  // namespace convix
