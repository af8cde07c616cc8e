// The pieces of the Tarvix module body, each made in its own file.
#pragma once

#include "runtime/runtime.hpp"

namespace tarvix {

rt::Ref make_Tarvel();

}  // namespace tarvix
