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

// logger.error(message), then RetType(RetCode.<code_name>, message): for a body that logs its
// message before it makes the record.
inline rt::Ref error_result(rt::Obj logger, rt::Obj code_name, rt::Obj message) {
    rt::error(logger, message);
    return result(code(code_name), message);
}

// ret, once logged as log(logger, ret.RetMsg): log is rt::error, rt::warning or rt::exception.
template <class Log>
rt::Ref logged(const Log& log, rt::Obj logger, rt::Ref ret) {
    log(logger, ret.attr("RetMsg"_s));
    return ret;
}

}  // namespace toolkit
