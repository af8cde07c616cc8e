// The calibration table of one device and frequency.
#include "tabulor.hpp"

using namespace rt;

namespace tabulor {

Ref make_CalibrationTableManager() { return ClassStatement("CalibrationTableManager").create(); }

}  // namespace tabulor
