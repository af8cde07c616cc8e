// Antenna-kit descriptions, one CSV file per kit.
#include "tabulor.hpp"

using namespace rt;

namespace tabulor {

Ref make_OmniraTableManager() { return ClassStatement("OmniraTableManager").create(); }

}  // namespace tabulor
