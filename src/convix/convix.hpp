// The pieces of the Convix module body, each made in its own file.
#pragma once

#include "runtime/runtime.hpp"

namespace convix {

rt::Ref make__SideBand();
rt::Ref make__Ref_Type();

rt::Ref make_UDConverter();

}  // namespace convix
