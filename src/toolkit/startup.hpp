// The start-up log lines of the drivers, which name the module the driver class lives in.
#pragma once

#include "runtime/runtime.hpp"

namespace toolkit {

using rt::operator""_s;
using rt::operator""_g;

// self._logger.debug(text % __name__.split(".")[-1]): "Convix init" and the like.
inline void debug_module_line(rt::Obj self, rt::Obj text) {
    rt::Ref logger = self.attr("_logger"_s);
    rt::debug(logger, text, "__name__"_g.method("split"_s, "."_s)[-1]);
}

}  // namespace toolkit
