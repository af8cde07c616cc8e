// The harmonic check of an LO and IF pair, as every driver with an LO makes it (kHz).
#pragma once

#include "toolkit/results.hpp"

#include <cstddef>
#include <iterator>

namespace toolkit {

// RetType(msg=<warning>, data=True), the warning logged on `logger`, when the IF lies within
// bandwidth + 20 MHz of LO/8, LO/4, LO/2 or LO (the first range that holds it is named);
// RetType(data=False) otherwise. Every range is made before any is tested.
inline rt::Ref check_harmonic(rt::Obj logger, rt::Obj lo_freq, rt::Obj if_freq, rt::Obj bandwidth) {
    using namespace rt;
    Ref diff = bandwidth + 20000;
    struct Range {
        Ref low, high;
    };
    const long long divisors[] = {8, 4, 2, 1};
    Range check_range[std::size(divisors)];
    for (std::size_t i = 0; i < std::size(divisors); ++i) {
        Ref centre = lo_freq / divisors[i];
        check_range[i] = {centre - diff, centre + diff};
    }
    for (const Range& range : check_range) {
        if (!(range.low <= if_freq) || !(if_freq <= range.high)) continue;
        Ref message = format("Harmonic warning <LO:%d,IF:%d> by IF range: %s"_s, lo_freq, if_freq,
                             tuple(range.low, range.high));
        return logged(warning, logger, result(kw<"msg">(message), kw<"data">(boolean(true))));
    }
    return result(kw<"data">(boolean(false)));
}

}  // namespace toolkit
