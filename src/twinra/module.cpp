// The Twinra module body, binding its names in this order.
#include "twinra.hpp"

using namespace rt;
using namespace twinra;

RT_MODULE(Twinra) {
    bind("__doc__", str("Zendrel, the driver of the dual beamformer."));
    from_import("enum", {"IntEnum", "auto"});
    from_import("device", {"Device"}, 1);
    from_import("BrenkPublic", {"RetCode"}, 2);
    from_import("BrenkUtils", {{"_RspType", "RspType"}, "RetType", "VER"}, 2);

    // The largest attenuation step of the UD gains: 4 steps per dB.
    bind("_MAX_GAIN_DB", integer(80));
    bind("_LO_STATUS", make_LO_STATUS());
    bind("_REF_SOURCE", make_REF_SOURCE());
    bind("_TRX_STATE", make_TRX_STATE());
    bind("Zendrel", make_Zendrel());
}
