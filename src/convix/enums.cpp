// The module's private enumerations: the first member is 0, the later ones take auto() values.
#include "convix.hpp"

using namespace rt;

namespace convix {

Ref make_SideBand() {
    return enumeration("_SideBand", "Enum"_g, {{"LOWER_SIDE_BAND", integer(0)}, {"UPPER_SIDE_BAND", "auto"_g()}});
}

// The values are the converter's reference option numbers of "SET_REF_CONFIG" and "GET_REF_CONFIG".
Ref make_Ref_Type() {
    return enumeration("_Ref_Type", "Enum"_g,
                       {{"INTERNAL", integer(0)},
                        {"INTERNAL_OUT_10M", "auto"_g()},
                        {"INTERNAL_OUT_100M", "auto"_g()},
                        {"EXTERNAL_IN_10M", "auto"_g()},
                        {"EXTERNAL_IN_100M", "auto"_g()}});
}

}  // namespace convix
