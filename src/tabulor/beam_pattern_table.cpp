// Beam-pattern tables: stored beams by RF mode and beam id.
#include "tabulor.hpp"

using namespace rt;

namespace tabulor {

Ref make_BeamPatternTableManager() { return ClassStatement("BeamPatternTableManager").create(); }

}  // namespace tabulor
