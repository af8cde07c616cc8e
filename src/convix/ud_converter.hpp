// What the two files of UDConverter share: the result helpers, and the reference clock methods
// that reference.cpp defines for the class statement in ud_converter.cpp.
#pragma once

#include "runtime/runtime.hpp"
#include "toolkit/results.hpp"

namespace convix {

using toolkit::code;
using toolkit::logged;
using toolkit::ok;
using toolkit::result;

RT_PRIVATE_NAMES_OF("UDConverter")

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
