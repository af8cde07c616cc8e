// What the two files of UDConverter share: the result helpers, and the reference clock methods
// that reference.cpp defines for the class statement in ud_converter.cpp.
#pragma once

#include "runtime/runtime.hpp"

namespace convix {

// RetCode.<name>
inline rt::Ref ret_code(PyObject* name) {
    using rt::operator""_s;
    return rt::global("RetCode"_s).attr(name);
}

// ret.RetCode is RetCode.OK
inline bool ok(PyObject* ret) {
    using rt::operator""_s;
    return rt::Obj(ret).attr("RetCode"_s).is(ret_code("OK"_s));
}

// The reference clock methods, in class-body order.
rt::Ref checkSupportedRef(rt::Obj self, rt::Obj source_name, rt::Obj freq);
rt::Ref getRefConfigList(rt::Obj self);
rt::Ref getRefFrequencyList(rt::Obj self, rt::Obj source);
rt::Ref getRefConfig(rt::Obj self, rt::Obj returnIntSource);
rt::Ref convertToRefEnum(rt::Obj self, rt::Obj source, rt::Obj ref_freq);
rt::Ref setRefConfig(rt::Obj self, rt::Obj source, rt::Obj type_idx);
rt::Ref setRefSource(rt::Obj self, rt::Obj source, rt::Obj ext_ref_freq, rt::Obj timeout);
rt::Ref getOutputReference(rt::Obj self);
rt::Ref setOutputReference(rt::Obj self, rt::Obj output, rt::Obj ref_freq);
rt::Ref getFullRefSourceStatus(rt::Obj self);

}  // namespace convix
