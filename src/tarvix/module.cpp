// The Tarvix module body, binding its names in this order.
#include "tarvix.hpp"

using namespace rt;
using namespace tarvix;

RT_MODULE(Tarvix) {
    bind("__doc__", str("Tarvel, the driver of the UD converter box."));
    import("time");
    from_import("typing", {"Union"});
    from_import("BrenkUtils", {"RetType", "VER", {"_RspType", "RspType"}}, 2);
    from_import("BrenkPublic", {"RetCode", "UDFreq", "UDState", "UD_REF"}, 2);
    from_import("device", {"BrenkDevType"}, 1);
    // UDConverter, Tarvel's base class, is bound by none of the named imports here, so it comes
    // from this star import, which must run before Tarvel is built.
    import_all("Convix", 1);
    from_import("Tabulor", {"UDDeltaFreqTableManager"}, 1);

    bind("Tarvel", make_Tarvel());
}
