// The pieces of the Korrix module body, each made in its own file.
#pragma once

#include "runtime/runtime.hpp"

namespace korrix {

rt::Ref make_Korrin();

}  // namespace korrix
