// The toolkit's result record as every module makes and reads it. RetType and RetCode are the
// calling module's globals, looked up at the call like any other.
#pragma once

#include "runtime/runtime.hpp"

namespace toolkit {

using rt::operator""_s;
using rt::operator""_g;

// RetType(*args, **kw)
template <class... A>
rt::Ref result(const A&... args) {
    return "RetType"_g(args...);
}

// RetCode.<name>
inline rt::Ref code(rt::Obj name) { return "RetCode"_g.attr(name); }

// ret.RetCode is RetCode.OK
inline bool ok(rt::Obj ret) { return ret.attr("RetCode"_s).is(code("OK"_s)); }

// A result whose message is logged, one helper for each order a Python body may take:

// ret, once logged as log(logger, ret.RetMsg): for a body that makes its record first, then logs
// it (log is rt::error, rt::warning or rt::exception).
//     return logged(error, logger, result(code("ERROR_X"_s), message));
template <class Log>
rt::Ref logged(const Log& log, rt::Obj logger, rt::Ref ret) {
    log(logger, ret.attr("RetMsg"_s));
    return ret;
}

// logger.error(message), then RetType(RetCode.<code_name>, message): for a body that logs its
// message before it makes the record.
inline rt::Ref error_result(rt::Obj logger, rt::Obj code_name, rt::Obj message) {
    rt::error(logger, message);
    return result(code(code_name), message);
}

}  // namespace toolkit
