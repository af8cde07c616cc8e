// The toolkit's result record as every module reads it. RetCode is the calling module's global,
// looked up at the call like any other.
#pragma once

#include "runtime/runtime.hpp"

namespace toolkit {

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

}  // namespace toolkit
