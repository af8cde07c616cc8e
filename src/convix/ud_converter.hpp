// What the files of UDConverter share: the result helpers.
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

}  // namespace convix
