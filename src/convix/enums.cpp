// The module's private enumerations.
#include "convix.hpp"

#include <initializer_list>

using namespace rt;

namespace convix {
namespace {

// An Enum whose first member is 0 and whose later members take auto() values.
Ref counted(const char* name, std::initializer_list<const char*> members) {
    ClassStatement statement(name, {global("Enum"_s)});
    Ref value = integer(0);
    for (const char* member : members) {
        statement.set(member, value);
        value = global("auto"_s)();
    }
    return statement.create();
}

}  // namespace

Ref make__SideBand() { return counted("_SideBand", {"LOWER_SIDE_BAND", "UPPER_SIDE_BAND"}); }

// The values are the converter's reference option numbers of "SET_REF_CONFIG" and "GET_REF_CONFIG".
Ref make__Ref_Type() {
    return counted("_Ref_Type", {"INTERNAL", "INTERNAL_OUT_10M", "INTERNAL_OUT_100M", "EXTERNAL_IN_10M", "EXTERNAL_IN_100M"});
}

}  // namespace convix
