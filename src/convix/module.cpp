// The Convix module body, binding its names in this order.
#include "convix.hpp"

using namespace rt;
using namespace convix;

RT_MODULE(Convix) {
    bind("__doc__", str("UDConverter, the common driver of the UD frequency converters, from\n"
                        "which the board (Korrix) and box (Tarvix) drivers derive."));
    from_import("decimal", {"Decimal"});
    from_import("enum", {"Enum", "auto"});
    import("time");
    from_import("typing", {"Union"});
    // BrenkUtils' _RspType is bound here as RspType, the name the command tables use.
    from_import("BrenkUtils", {"RetType", "VER", {"_RspType", "RspType"}}, 2);
    from_import("BrenkPublic", {"DevInterface", "RetCode", "UDFreq", "VeltState", "VELT_SYS", "UD_PLO", "UD_REF"}, 2);
    from_import("device", {"Device", "BrenkDevType"}, 1);

    // The imports must come first: make_SideBand and make_Ref_Type look up Enum and auto, and
    // make_UDConverter looks up Device and VeltState, as globals of this module while they build.
    bind("_SideBand", make_SideBand());
    bind("_Ref_Type", make_Ref_Type());
    bind("UDConverter", make_UDConverter());
}
