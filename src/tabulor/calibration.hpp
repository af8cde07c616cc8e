// What the files of CalibrationTableManager share.
#pragma once

#include "runtime/runtime.hpp"

namespace tabulor::cali {

// def __updateDict, __basicCheck and parse, in this order of the class body (calibration_parse.cpp).
void def_parser(rt::ClassStatement& statement);

}  // namespace tabulor::cali
