// The Korrix module body, binding its names in this order.
#include "korrix.hpp"

using namespace rt;
using namespace korrix;

RT_MODULE(Korrix) {
    bind("__doc__", str("Korrin, the driver of the UD converter board."));
    from_import("typing", {"Union"});
    from_import("BrenkUtils", {"RetType", {"_RspType", "RspType"}}, 2);
    from_import("BrenkPublic", {"RetCode", "UD_SN_TYPE", "UD_LO_CONFIG"}, 2);
    import_all("Convix", 1);

    bind("Korrin", make_Korrin());
}
