// The Tabulor module body, binding its names in this order.
#include "tabulor.hpp"

using namespace rt;
using namespace tabulor;

// The imported names are bound before any class is made; the methods look them up as module
// globals (csv, Path, _Utils and others) only when they run.
RT_MODULE(Tabulor) {
    import("csv");
    from_import("datetime", {"datetime"});
    from_import("enum", {"Enum", "Flag", "auto"});
    import("glob");
    import("importlib");
    import("json");
    import("logging");
    import("os");
    import("time");
    from_import("typing", {"Callable", "Union"});
    from_import("pathlib", {"Path"});
    from_import("BrenkUtils", {"_Utils"}, 2);
    from_import("BrenkUtils", {"RetType"}, 2);
    from_import("BrenkPublic", {"RFMode", "BeamType", "RetCode", "CellRFMode", {"POLARIZATION", "POL"}}, 2);

    bind("BTModeFilter", make_BTModeFilter());
    bind("BTSetOption", make_BTSetOption());
    bind("BTField", make_BTField());
    bind("BTBeamField", make_BTBeamField());
    bind("BeamPatternTableManager", make_BeamPatternTableManager());
    // Built once here, so every user of fennid_cali shares this one table object.
    bind("fennid_cali", make_fennid_cali());
    bind("CalibrationTableManager", make_CalibrationTableManager());
    // OmniraField must be bound by the time OmniraTableManager or _BrenkTableDB methods run, since
    // they read its member names.
    bind("OmniraField", make_OmniraField());
    bind("OmniraTableManager", make_OmniraTableManager());
    bind("UDDeltaFreqTableManager", make_UDDeltaFreqTableManager());
    bind("BrenkTableDBError", make_BrenkTableDBError());
    bind("_BrenkTableDB", make_BrenkTableDB());
    // Last: adds fake_rf_layout, fake_check and fake_ic_check as module functions.
    define_placeholders();
}
