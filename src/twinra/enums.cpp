// The module's enumerations: the values the dual beamformer sends and reads back as decimal
// text. The first member is 0, the later ones take auto() values.
#include "twinra.hpp"

using namespace rt;

namespace twinra {

Ref make_LO_STATUS() {
    return enumeration("_LO_STATUS", "IntEnum"_g, {{"LO_UNLOCKED", integer(0)}, {"LO_LOCKED", "auto"_g()}},
                       "LO status enumeration.");
}

Ref make_REF_SOURCE() {
    return enumeration("_REF_SOURCE", "IntEnum"_g,
                       {{"INTERNAL", integer(0)}, {"EXTERNAL_10M", "auto"_g()}, {"EXTERNAL_100M", "auto"_g()}},
                       "Reference source enumeration.");
}

Ref make_TRX_STATE() {
    return enumeration("_TRX_STATE", "IntEnum"_g,
                       {{"STANDBY", integer(0)}, {"TX", "auto"_g()}, {"RX", "auto"_g()}, {"SLEEP", "auto"_g()}},
                       "TRx state enumeration.");
}

}  // namespace twinra
