// The frequency dictionary of a converter's frequency reading, as every converter module makes it.
// UDFreq is the calling module's global, looked up at the call like any other.
#pragma once

#include "runtime/runtime.hpp"

namespace toolkit {

using rt::operator""_s;
using rt::operator""_g;

// {UDFreq.UDFreq.name: 0, UDFreq.RFFreq.name: 0, UDFreq.IFFreq.name: 0}: a reading before its reply.
inline rt::Ref zero_freq_dict() {
    rt::Ref ud_freq = "UDFreq"_g;
    rt::Ref freq = rt::dict();
    for (rt::Obj member : {"UDFreq"_s, "RFFreq"_s, "IFFreq"_s})
        freq.set_item(ud_freq.attr(member).attr("name"_s), rt::integer(0));
    return freq;
}

}  // namespace toolkit
