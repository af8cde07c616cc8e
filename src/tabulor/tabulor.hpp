// The pieces of the Tabulor module body, each made in its own file.
#pragma once

#include "runtime/runtime.hpp"
#include "toolkit/results.hpp"

namespace tabulor {

using toolkit::code;
using toolkit::logged;
using toolkit::ok;
using toolkit::result;

rt::Ref make_BTModeFilter();
rt::Ref make_BTSetOption();
rt::Ref make_BTField();
rt::Ref make_BTBeamField();
rt::Ref make_OmniraField();

rt::Ref make_fennid_cali();

rt::Ref make_BeamPatternTableManager();
rt::Ref make_CalibrationTableManager();
rt::Ref make_OmniraTableManager();
rt::Ref make_UDDeltaFreqTableManager();
rt::Ref make_BrenkTableDBError();
rt::Ref make_BrenkTableDB();

void define_placeholders();

}  // namespace tabulor
