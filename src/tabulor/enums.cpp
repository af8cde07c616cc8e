// The module's enumerations; their member names are the keys of the beam and kit files.
#include "tabulor.hpp"

#include <initializer_list>

using namespace rt;

namespace tabulor {
namespace {

Ref auto_() { return global("auto"_s)(); }

// Members named in order and valued from `first` on.
Ref numbered(const char* name, std::initializer_list<const char*> members, long long first = 0) {
    ClassStatement statement(name, {global("Enum"_s)});
    for (const char* member : members) statement.set(member, integer(first++));
    return statement.create();
}

}  // namespace

Ref make_BTModeFilter() {
    ClassStatement statement("BTModeFilter", {global("Flag"_s)});
    statement.set("TX", auto_()).set("RX", auto_());
    statement.set("ALL", bit_or(statement.get("TX"), statement.get("RX")));
    return statement.create();
}

Ref make_BTSetOption() {
    ClassStatement statement("BTSetOption", {global("Flag"_s)});
    statement.set("VALIDATE", auto_()).set("GET", auto_()).set("SAVE", auto_()).set("REPLACE_ALL", auto_());
    Ref validate = statement.get("VALIDATE");
    Ref save = bit_or(validate, statement.get("SAVE"));
    statement.set("UI_IMPORT", validate);
    statement.set("UI_EXPORT", bit_or(validate, statement.get("GET")));
    statement.set("UI_SAVE_UPSERT", save);
    statement.set("UI_SAVE_REPLACE", bit_or(save, statement.get("REPLACE_ALL")));
    return statement.create();
}

Ref make_BTField() {
    ClassStatement statement("BTField", {global("Enum"_s)});
    // The current beam-table file version: a member like the others, first in iteration.
    statement.set("_version", "2.0.0"_s);
    long long value = 0;
    for (const char* member : {"VERSION", "SN", "DEV_TYPE", "FREQ", "OMNIRA_NAME", "TX", "RX"})
        statement.set(member, integer(value++));
    return statement.create();
}

Ref make_BTBeamField() {
    return numbered("BTBeamField", {"beam_description", "beam_type", "beam_config", "db", "theta", "phi",
                                    "channel_config", "board_", "common_db", "channel_", "sw", "deg"});
}

Ref make_OmniraField() {
    return numbered("OmniraField",
                    {"OMNIRA_NAME", "DEV_TYPE", "TYPE", "SPACING", "STEERING_H", "STEERING_V", "OFFSET_TX", "OFFSET_RX"});
}

}  // namespace tabulor
