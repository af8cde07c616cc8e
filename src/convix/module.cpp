// The Convix module body, binding its names in this order.
#include "convix.hpp"

using namespace rt;

namespace convix {
namespace {

void body() {
    from_import("decimal", {"Decimal"});
    from_import("enum", {"Enum", "auto"});
    import("time");
    from_import("typing", {"Union"});
    from_import("BrenkUtils", {"RetType", "VER", {"_RspType", "RspType"}}, 2);
    from_import("BrenkPublic", {"DevInterface", "RetCode", "UDFreq", "VeltState", "VELT_SYS", "UD_PLO", "UD_REF"}, 2);
    from_import("device", {"Device", "BrenkDevType"}, 1);

    bind("_SideBand", make__SideBand());
    bind("_Ref_Type", make__Ref_Type());
    bind("UDConverter", make_UDConverter());
}

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "Convix", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace convix

PyMODINIT_FUNC PyInit_Convix() { return rt::init_module(&convix::module_def, convix::body); }
