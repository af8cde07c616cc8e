// The module's enumerations: the values the dual beamformer sends and reads back as decimal
// text. The first member is 0, the later ones take auto() values.
#include "twinra.hpp"

using namespace rt;

namespace twinra {

Ref make__LO_STATUS() {
    return ClassStatement("_LO_STATUS", {"IntEnum"_g}, "LO status enumeration.")
        .set("LO_UNLOCKED", integer(0))
        .set("LO_LOCKED", "auto"_g())
        .create();
}

Ref make__REF_SOURCE() {
    return ClassStatement("_REF_SOURCE", {"IntEnum"_g}, "Reference source enumeration.")
        .set("INTERNAL", integer(0))
        .set("EXTERNAL_10M", "auto"_g())
        .set("EXTERNAL_100M", "auto"_g())
        .create();
}

Ref make__TRX_STATE() {
    return ClassStatement("_TRX_STATE", {"IntEnum"_g}, "TRx state enumeration.")
        .set("STANDBY", integer(0))
        .set("TX", "auto"_g())
        .set("RX", "auto"_g())
        .set("SLEEP", "auto"_g())
        .create();
}

}  // namespace twinra
