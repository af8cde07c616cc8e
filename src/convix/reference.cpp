// UDConverter's reference clock: the source with its confirmation poll, the reference output
// and the converter's reference option (the _Ref_Type number). Frequencies are kHz.
#include "ud_converter.hpp"

#include <limits>

using namespace rt;

namespace convix {
namespace {

// The confirmation poll runs until the time counted reaches the timeout. A timeout that is not a
// number fails here, before anything is sent, with the TypeError of the poll's own test; a NaN or
// infinite one is refused, as NaN and infinity would never end the poll.
bool bounded(PyObject* timeout) {
    if (is_nan(timeout)) return false;
    ge(real(0.0), timeout);
    const double infinity = std::numeric_limits<double>::infinity();
    return lt(real(-infinity), timeout) && lt(timeout, real(infinity));
}

}  // namespace

// __checkSupportedRef(self, source_name, freq)
Ref checkSupportedRef(Obj self, Obj source_name, Obj freq) {
    Ref ref = self.attr("_ref"_s)[source_name];
    long long index = 0;
    for (Ref supported : iterate(ref["supported_freq"_s])) {
        ++index;
        if (!eq(supported, freq)) continue;
        ref.set_item("freq"_s, freq);
        return global("RetType"_s)(kw("data"_s, integer(index)));
    }
    return global("RetType"_s)(ret_code("ERROR_FREQ_RANGE"_s),
                               kw("msg"_s, format("%s reference source freq is not supported!"_s, source_name)));
}

// _getRefConfigList(self)
Ref getRefConfigList(Obj self) {
    Ref ret = self.method("_getRefConfig"_s);
    if (!ok(ret)) return ret;
    Ref v = to_int(ret.attr("RetData"_s));
    Ref ref_type = global("_Ref_Type"_s);
    if (ref_type(v).is(ref_type.attr("INTERNAL"_s)))
        return global("RetType"_s)(kw("data"_s, list(integer(0), integer(0))));
    // [source value, index]: the output counted from 1 for the internal source, the input from 0 for the external.
    Ref ud_ref = global("UD_REF"_s);
    Ref three = integer(3);
    Ref pair = ge(v, three) ? list(ud_ref.attr("EXTERNAL"_s).attr("value"_s), sub(v, three))
                            : list(ud_ref.attr("INTERNAL"_s).attr("value"_s), v);
    return global("RetType"_s)(kw("data"_s, pair));
}

// getRefFrequencyList(self, source: Union[UD_REF, int])
Ref getRefFrequencyList(Obj self, Obj given) {
    Ref source = is_int(given) ? global("UD_REF"_s)(given) : Ref::borrow(given);
    return global("RetType"_s)(kw("data"_s, self.attr("_ref"_s)[source.attr("name"_s)]["supported_freq"_s]));
}

// getRefConfig(self, returnIntSource=False)
Ref getRefConfig(Obj self, Obj returnIntSource) {
    Ref ret = self.method("_getRefConfigList"_s);
    if (!ok(ret)) return ret;
    Ref pair = ret.attr("RetData"_s);
    Ref config_src = global("UD_REF"_s)(pair[integer(0)]);
    Ref freq_idx = pair[integer(1)];
    Ref freq = integer(0);
    Ref msg = format("Get reference source from config: %s, and "_s, config_src);
    if (config_src.is(global("UD_REF"_s).attr("INTERNAL"_s))) {
        if (eq(freq_idx, integer(0))) {
            msg = add(msg, "not output"_s);
        } else {
            Ref internal = self.attr("_ref_internal"_s);
            freq = internal["supported_freq"_s][sub(freq_idx, integer(1))];
            internal.set_item("freq"_s, freq);
            msg = add(msg, format("output %dkHz"_s, freq));
        }
    } else {
        Ref external = self.attr("_ref_external"_s);
        freq = external["supported_freq"_s][freq_idx];
        external.set_item("freq"_s, freq);
        msg = add(msg, format("accept %dkHz"_s, freq));
    }
    info(self.attr("_logger"_s), msg);
    Ref source = returnIntSource.truth() ? config_src.attr("value"_s) : config_src;
    return global("RetType"_s)(kw("data"_s, dict({{"source", source}, {"freq", freq}})));
}

// _convertToRefEnum(self, source: UD_REF, ref_freq=0)
Ref convertToRefEnum(Obj, Obj source, Obj ref_freq) {
    Ref ref_type = global("_Ref_Type"_s);
    if (eq(ref_freq, integer(0))) return ref_type.attr("INTERNAL"_s);
    long long index = 1;
    if (source.is(global("UD_REF"_s).attr("EXTERNAL"_s))) index += 2;
    if (eq(ref_freq, integer(100000))) index += 1;
    return ref_type(integer(index));
}

// _setRefConfig(self, source: UD_REF, type_idx)
Ref setRefConfig(Obj self, Obj, Obj type_idx) {
    Ref command = add("SET_REF_CONFIG "_s, to_str(type_idx));
    return self.method("_sendCMD"_s, command, global("RspType"_s).attr("RSP_INT"_s));
}

// setRefSource(self, source: Union[UD_REF, int], ext_ref_freq=0, timeout=0)
Ref setRefSource(Obj self, Obj given, Obj given_freq, Obj timeout) {
    Ref ud_ref = global("UD_REF"_s);
    Ref source = ud_ref(given);
    info(self.attr("_logger"_s), "Setting reference source to %s: %dkHz"_s, source, given_freq);
    if (!bounded(timeout)) {
        Ref ret = global("RetType"_s)(ret_code("ERROR_INVALID_PARAMETER"_s),
                                      format("Reference source changing timeout must be finite, not %s"_s, timeout));
        error(self.attr("_logger"_s), ret.attr("RetMsg"_s));
        return ret;
    }
    // The internal source takes no frequency.
    Ref ext_ref_freq = integer(0);
    if (!source.is(ud_ref.attr("INTERNAL"_s))) {
        Ref ret = self.method("_UDConverter__checkSupportedRef"_s, source.attr("name"_s), given_freq);
        if (!ok(ret)) return ret;
        ext_ref_freq = Ref::borrow(given_freq);
    }
    Ref ref_type = self.method("_convertToRefEnum"_s, source, ext_ref_freq);
    Ref ret = self.method("_setRefConfig"_s, source, ref_type.attr("value"_s));
    if (!ok(ret)) return ret;
    if (eq(timeout, integer(0))) return global("RetType"_s)();

    // Confirmed by two consecutive reads of the new source. The time counted is a decimal sum
    // of the pauses, so the number of reads a timeout allows does not drift with float sums.
    Ref elapsed = integer(0);
    bool double_comfirm = false;
    Ref wait = real(0.3);
    Ref step = global("Decimal"_s)(wait);
    while (true) {
        Ref st = self.method("_getRefStatus"_s);
        bool confirmed = false;
        if (ok(st)) {
            Ref target = self.method("_convertUDState"_s, st.attr("RetData"_s));
            if (PyList_Check(target.get())) target = target[integer(0)];
            confirmed = ud_ref(target).is(source);
        }
        if (confirmed && double_comfirm) {
            info(self.attr("_logger"_s), "Reference source changed to %s successfully"_s, source);
            return global("RetType"_s)();
        }
        double_comfirm = confirmed;
        Ref seconds = to_float(elapsed);
        if (ge(seconds, timeout)) {
            return global("RetType"_s)(ret_code("ERROR_REF_CHANGE"_s),
                                       format("Reference source changing timeout for %1.1fs"_s, seconds));
        }
        global("time"_s).attr("sleep"_s)(wait);
        elapsed = add(elapsed, step);
    }
}

// getOutputReference(self)
Ref getOutputReference(Obj self) {
    self.method("getUDState"_s, global("VeltState"_s).attr("REF_LOCK"_s));
    info(self.attr("_logger"_s), "Get reference source: %s"_s, self.attr("_ref"_s)["source"_s]);
    if (self.attr("_ref"_s)["source"_s].is(global("UD_REF"_s).attr("EXTERNAL"_s)))
        return global("RetType"_s)(kw("data"_s, boolean(false)));
    Ref ret = self.method("_getRefConfigList"_s);
    if (!ok(ret)) return ret;
    // The output index counts the internal frequencies from 1; 0 is no output.
    Ref n = ret.attr("RetData"_s)[integer(1)];
    bool output = n.truth();
    Ref internal = self.attr("_ref_internal"_s);
    internal.set_item("output"_s, boolean(output));
    if (output) internal.set_item("freq"_s, internal["supported_freq"_s][sub(n, integer(1))]);
    info(self.attr("_logger"_s), "Internal reference source output: %dkHz"_s, internal["freq"_s]);
    return global("RetType"_s)(kw("data"_s, internal["output"_s]));
}

// setOutputReference(self, output: bool, ref_freq=0)
Ref setOutputReference(Obj self, Obj given_output, Obj given_freq) {
    bool output = given_output.truth();
    Ref ud_ref = global("UD_REF"_s);
    if (self.attr("_ref"_s)["source"_s].is(ud_ref.attr("EXTERNAL"_s))) {
        return global("RetType"_s)(ret_code("ERROR_UD_STATE"_s),
                                   kw("msg"_s, "Not allow output from external reference source."_s));
    }
    info(self.attr("_logger"_s), "Turn %s internal reference source output"_s, output ? "ON"_s : "OFF"_s);
    // Switching off takes no frequency.
    Ref ref_freq = integer(0);
    if (output) {
        info(self.attr("_logger"_s), "Setting reference source output: %d kHz"_s, given_freq);
        Ref ret =
            self.method("_UDConverter__checkSupportedRef"_s, ud_ref.attr("INTERNAL"_s).attr("name"_s), given_freq);
        if (!ok(ret)) return ret;
        ref_freq = Ref::borrow(given_freq);
    }
    self.attr("_ref_internal"_s).set_item("output"_s, boolean(output));
    Ref ref_type = self.method("_convertToRefEnum"_s, ud_ref.attr("INTERNAL"_s), ref_freq);
    Ref ret = self.method("_setRefConfig"_s, self.attr("_ref"_s)["source"_s], ref_type.attr("value"_s));
    if (!ok(ret)) return ret;
    return global("RetType"_s)();
}

// getFullRefSourceStatus(self)
Ref getFullRefSourceStatus(Obj self) {
    Ref ud_ref = global("UD_REF"_s);
    Ref status = dict({{"source", ud_ref.attr("INTERNAL"_s)}, {"output", boolean(false)}, {"freq", integer(0)}});
    Ref ret = self.method("_getRefConfigList"_s);
    if (!ok(ret)) return ret;
    Ref pair = ret.attr("RetData"_s);
    Ref source = ud_ref(pair[integer(0)]);
    Ref n = pair[integer(1)];
    status.set_item("source"_s, source);
    if (!source.is(ud_ref.attr("INTERNAL"_s))) {
        status.set_item("freq"_s, self.attr("_ref_external"_s)["supported_freq"_s][n]);
    } else if (!eq(n, integer(0))) {
        status.set_item("output"_s, boolean(true));
        status.set_item("freq"_s, self.attr("_ref_internal"_s)["supported_freq"_s][sub(n, integer(1))]);
    }
    info(self.attr("_logger"_s), "Full ref source status: %s"_s, status);
    return global("RetType"_s)(kw("data"_s, status));
}

}  // namespace convix
