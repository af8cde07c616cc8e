// The pieces of the Twinra module body, each made in its own file.
#pragma once

#include "runtime/runtime.hpp"

namespace twinra {

rt::Ref make__LO_STATUS();
rt::Ref make__REF_SOURCE();
rt::Ref make__TRX_STATE();

rt::Ref make_Zendrel();

}  // namespace twinra
