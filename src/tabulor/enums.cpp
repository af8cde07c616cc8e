// The module's enumerations; their member names are the keys of the beam and kit files.
#include "tabulor.hpp"

using namespace rt;

namespace tabulor {

namespace {

// The class keywords of a flag set, boundary=STRICT (the module binds no STRICT): it refuses a
// value that is no combination of its members on every 3.11 release, where 3.11.2 would mask it.
Ref strict() { return types::dict(kw<"boundary">(imported("enum", "STRICT"))); }

}  // namespace

Ref make_BTModeFilter() {
    ClassStatement statement("BTModeFilter", {"Flag"_g}, "The RF modes that a batch read of beams takes.",
                             strict());
    statement.set("TX", "auto"_g()).set("RX", "auto"_g());
    statement.set("ALL", statement.get("TX") | statement.get("RX"));
    return statement.create();
}

Ref make_BTSetOption() {
    ClassStatement statement("BTSetOption", {"Flag"_g},
                             "What a batch write of beams does; the UI_ members are the combinations in use.",
                             strict());
    statement.set("VALIDATE", "auto"_g()).set("GET", "auto"_g()).set("SAVE", "auto"_g()).set("REPLACE_ALL", "auto"_g());
    Ref validate = statement.get("VALIDATE");
    Ref save = validate | statement.get("SAVE");
    statement.set("UI_IMPORT", validate);
    statement.set("UI_EXPORT", validate | statement.get("GET"));
    statement.set("UI_SAVE_UPSERT", save);
    statement.set("UI_SAVE_REPLACE", save | statement.get("REPLACE_ALL"));
    return statement.create();
}

Ref make_BTField() {
    // The current beam-table file version: a member like the others, first in iteration.
    return enumeration("BTField", "Enum"_g,
                       {{"_version", "2.0.0"_s}, {"VERSION", integer(0)}, {"SN", integer(1)}, {"DEV_TYPE", integer(2)},
                        {"FREQ", integer(3)}, {"OMNIRA_NAME", integer(4)}, {"TX", integer(5)}, {"RX", integer(6)}},
                       "The top-level keys of a beam table file; _version is the file version written.");
}

Ref make_BTBeamField() {
    return enumeration("BTBeamField", "Enum"_g,
                       {{"beam_description", integer(0)}, {"beam_type", integer(1)}, {"beam_config", integer(2)},
                        {"db", integer(3)}, {"theta", integer(4)}, {"phi", integer(5)},
                        {"channel_config", integer(6)}, {"board_", integer(7)}, {"common_db", integer(8)},
                        {"channel_", integer(9)}, {"sw", integer(10)}, {"deg", integer(11)}},
                       "The keys of a beam record; board_ and channel_ begin numbered keys.");
}

Ref make_OmniraField() {
    return enumeration("OmniraField", "Enum"_g,
                       {{"OMNIRA_NAME", integer(0)}, {"DEV_TYPE", integer(1)}, {"TYPE", integer(2)},
                        {"SPACING", integer(3)}, {"STEERING_H", integer(4)}, {"STEERING_V", integer(5)},
                        {"OFFSET_TX", integer(6)}, {"OFFSET_RX", integer(7)}},
                       "The row keys of an antenna-kit file, which are also a kit record's fields.");
}

}  // namespace tabulor
