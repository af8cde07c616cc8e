// The pieces of the Convix module body, each made in its own file.
#pragma once

#include "runtime/runtime.hpp"

namespace convix {

rt::Ref make_SideBand();
rt::Ref make_Ref_Type();

rt::Ref make_UDConverter();

}  // namespace convix
