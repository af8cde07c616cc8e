// The pieces of the Twinra module body, each made in its own file.
#pragma once

#include "runtime/runtime.hpp"

namespace twinra {

rt::Ref make_LO_STATUS();
rt::Ref make_REF_SOURCE();
rt::Ref make_TRX_STATE();

rt::Ref make_Zendrel();

}  // namespace twinra
