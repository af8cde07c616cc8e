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
bool bounded(Obj timeout) {
    if (is_nan(timeout)) return false;
    (void)(0.0 >= timeout);  // the poll's own test: TypeError for what is not a number
    const double infinity = std::numeric_limits<double>::infinity();
    return -infinity < timeout && timeout < infinity;
}

}  // namespace

// __checkSupportedRef(self, source_name, freq)
Ref checkSupportedRef(Obj self, Obj source_name, Obj freq) {
    Ref ref = self.attr("_ref"_s)[source_name];
    long long index = 0;
    for (Ref supported : iterate(ref["supported_freq"_s])) {
        ++index;
        if (supported == freq) {
            ref.set_item("freq"_s, freq);
            return result(kw<"data">(integer(index)));
        }
    }
    return result(code("ERROR_FREQ_RANGE"_s), kw<"msg">(format("%s reference source freq is not supported!"_s, source_name)));
}

// _getRefConfigList(self)
Ref getRefConfigList(Obj self) {
    Ref ret = self.method("_getRefConfig"_s);
    if (!ok(ret)) return ret;
    Ref v = to_int(ret.attr("RetData"_s));
    Ref ref_type = "_Ref_Type"_g;
    if (ref_type(v).is(ref_type.attr("INTERNAL"_s))) return result(kw<"data">(list(integer(0), integer(0))));
    // [source value, index]: the output counted from 1 for the internal source, the input from 0 for the external.
    Ref ud_ref = "UD_REF"_g;
    Ref pair = v >= 3 ? list(ud_ref.attr("EXTERNAL"_s).attr("value"_s), v - 3)
                      : list(ud_ref.attr("INTERNAL"_s).attr("value"_s), v);
    return result(kw<"data">(pair));
}

// getRefFrequencyList(self, source: Union[UD_REF, int])
Ref getRefFrequencyList(Obj self, Obj given_source) {
    Ref source = int_as_member<"UD_REF">(given_source);
    return result(kw<"data">(self.attr("_ref"_s)[source.attr("name"_s)]["supported_freq"_s]));
}

// getRefConfig(self, returnIntSource=False)
Ref getRefConfig(Obj self, Obj returnIntSource) {
    Ref ret = self.method("_getRefConfigList"_s);
    if (!ok(ret)) return ret;
    Ref pair = ret.attr("RetData"_s);
    Ref config_src = "UD_REF"_g(pair[0]);
    Ref freq_idx = pair[1];
    Ref freq = integer(0);
    Ref msg = format("Get reference source from config: %s, and "_s, config_src);
    if (config_src.is("UD_REF"_g.attr("INTERNAL"_s))) {
        if (freq_idx == 0) {
            msg = msg + "not output"_s;
        } else {
            Ref internal = self.attr("_ref_internal"_s);
            freq = internal["supported_freq"_s][freq_idx - 1];
            internal.set_item("freq"_s, freq);
            msg = msg + format("output %dkHz"_s, freq);
        }
    } else {
        Ref external = self.attr("_ref_external"_s);
        freq = external["supported_freq"_s][freq_idx];
        external.set_item("freq"_s, freq);
        msg = msg + format("accept %dkHz"_s, freq);
    }
    info(self.attr("_logger"_s), msg);
    Ref source = returnIntSource ? config_src.attr("value"_s) : config_src;
    return result(kw<"data">(dict({{"source"_s, source}, {"freq"_s, freq}})));
}

// _convertToRefEnum(self, source: UD_REF, ref_freq=0)
Ref convertToRefEnum(Obj, Obj source, Obj ref_freq) {
    Ref ref_type = "_Ref_Type"_g;
    if (ref_freq == 0) return ref_type.attr("INTERNAL"_s);
    long long index = 1;
    if (source.is("UD_REF"_g.attr("EXTERNAL"_s))) index += 2;
    if (ref_freq == 100000) index += 1;
    return ref_type(integer(index));
}

// _setRefConfig(self, source: UD_REF, type_idx)
Ref setRefConfig(Obj self, Obj, Obj type_idx) {
    Ref command = "SET_REF_CONFIG "_s + to_str(type_idx);
    return self.method("_sendCMD"_s, command, "RspType"_g.attr("RSP_INT"_s));
}

// setRefSource(self, source: Union[UD_REF, int], ext_ref_freq=0, timeout=0)
Ref setRefSource(Obj self, Obj given_source, Obj given_ext_ref_freq, Obj timeout) {
    Ref ud_ref = "UD_REF"_g;
    Ref source = ud_ref(given_source);
    info(self.attr("_logger"_s), "Setting reference source to %s: %dkHz"_s, source, given_ext_ref_freq);
    if (!bounded(timeout)) {
        Ref message = format("Reference source changing timeout must be finite, not %s"_s, timeout);
        return logged(error, self.attr("_logger"_s), result(code("ERROR_INVALID_PARAMETER"_s), message));
    }
    // The internal source takes no frequency.
    Ref ext_ref_freq = integer(0);
    if (!source.is(ud_ref.attr("INTERNAL"_s))) {
        Ref ret = self.method("__checkSupportedRef"_p, source.attr("name"_s), given_ext_ref_freq);
        if (!ok(ret)) return ret;
        ext_ref_freq = given_ext_ref_freq;
    }
    Ref ref_type = self.method("_convertToRefEnum"_s, source, ext_ref_freq);
    Ref ret = self.method("_setRefConfig"_s, source, ref_type.attr("value"_s));
    if (!ok(ret)) return ret;
    if (timeout == 0) return result();

    // Confirmed by two consecutive reads of the new source. The time counted is a decimal sum
    // of the pauses, so the number of reads a timeout allows does not drift with float sums.
    Ref elapsed = integer(0);
    bool double_comfirm = false;
    Ref wait = real(0.3);
    Ref step = "Decimal"_g(wait);
    while (true) {
        Ref st = self.method("_getRefStatus"_s);
        bool confirmed = false;
        if (ok(st)) {
            Ref target = self.method("_convertUDState"_s, st.attr("RetData"_s));
            if (is_a(target, types::list)) target = target[0];
            confirmed = ud_ref(target).is(source);
        }
        if (confirmed && double_comfirm) {
            info(self.attr("_logger"_s), "Reference source changed to %s successfully"_s, source);
            return result();
        }
        double_comfirm = confirmed;
        Ref seconds = to_float(elapsed);
        if (seconds >= timeout)
            return result(code("ERROR_REF_CHANGE"_s), format("Reference source changing timeout for %1.1fs"_s, seconds));
        "time"_g.attr("sleep"_s)(wait);
        elapsed = elapsed + step;
    }
}

// getOutputReference(self)
Ref getOutputReference(Obj self) {
    self.method("getUDState"_s, "VeltState"_g.attr("REF_LOCK"_s));
    Ref logger = self.attr("_logger"_s);
    info(logger, "Get reference source: %s"_s, self.attr("_ref"_s)["source"_s]);
    if (self.attr("_ref"_s)["source"_s].is("UD_REF"_g.attr("EXTERNAL"_s))) return result(kw<"data">(boolean(false)));
    Ref ret = self.method("_getRefConfigList"_s);
    if (!ok(ret)) return ret;
    // The output index counts the internal frequencies from 1; 0 is no output.
    Ref n = ret.attr("RetData"_s)[1];
    bool output = bool(n);
    Ref internal = self.attr("_ref_internal"_s);
    internal.set_item("output"_s, boolean(output));
    if (output) internal.set_item("freq"_s, internal["supported_freq"_s][n - 1]);
    logger = self.attr("_logger"_s);
    info(logger, "Internal reference source output: %dkHz"_s, internal["freq"_s]);
    return result(kw<"data">(internal["output"_s]));
}

// setOutputReference(self, output: bool, ref_freq=0)
Ref setOutputReference(Obj self, Obj given_output, Obj given_ref_freq) {
    bool output = bool(given_output);
    Ref ud_ref = "UD_REF"_g;
    if (self.attr("_ref"_s)["source"_s].is(ud_ref.attr("EXTERNAL"_s)))
        return result(code("ERROR_UD_STATE"_s), kw<"msg">("Not allow output from external reference source."_s));
    info(self.attr("_logger"_s), "Turn %s internal reference source output"_s, output ? "ON"_s : "OFF"_s);
    // Switching off takes no frequency.
    Ref ref_freq = integer(0);
    if (output) {
        info(self.attr("_logger"_s), "Setting reference source output: %d kHz"_s, given_ref_freq);
        Ref ret = self.method("__checkSupportedRef"_p, ud_ref.attr("INTERNAL"_s).attr("name"_s), given_ref_freq);
        if (!ok(ret)) return ret;
        ref_freq = given_ref_freq;
    }
    self.attr("_ref_internal"_s).set_item("output"_s, boolean(output));
    Ref ref_type = self.method("_convertToRefEnum"_s, ud_ref.attr("INTERNAL"_s), ref_freq);
    Ref source = self.attr("_ref"_s)["source"_s];
    Ref ret = self.method("_setRefConfig"_s, source, ref_type.attr("value"_s));
    if (!ok(ret)) return ret;
    return result();
}

// getFullRefSourceStatus(self)
Ref getFullRefSourceStatus(Obj self) {
    Ref ud_ref = "UD_REF"_g;
    Ref status = dict({{"source"_s, ud_ref.attr("INTERNAL"_s)}, {"output"_s, boolean(false)}, {"freq"_s, integer(0)}});
    Ref ret = self.method("_getRefConfigList"_s);
    if (!ok(ret)) return ret;
    Ref pair = ret.attr("RetData"_s);
    Ref source = ud_ref(pair[0]);
    Ref n = pair[1];
    status.set_item("source"_s, source);
    if (!source.is(ud_ref.attr("INTERNAL"_s))) {
        status.set_item("freq"_s, self.attr("_ref_external"_s)["supported_freq"_s][n]);
    } else if (!(n == 0)) {
        status.set_item("output"_s, boolean(true));
        status.set_item("freq"_s, self.attr("_ref_internal"_s)["supported_freq"_s][n - 1]);
    }
    info(self.attr("_logger"_s), "Full ref source status: %s"_s, status);
    return result(kw<"data">(status));
}

}  // namespace convix
