// The built-in calibration table of the polarization beamformer series: one board, two
// polarizations. Every list and dictionary in it is an object of its own.
#include "tabulor.hpp"

using namespace rt;

namespace tabulor {
namespace {

// Each call makes a new two-item list of reals, low end first, so no two entries of the table
// share a list; pair(-9.5, 5.0) gives [-9.5, 5.0].
Ref pair(double low, double high) { return list(real(low), real(high)); }
Ref four(long long a, long long b, long long c, long long d) { return list(integer(a), integer(b), integer(c), integer(d)); }

// One polarization's record: a fresh all-zero four-item OFFSET list, the COMDR pair passed in, and
// ELEDR as a real.
Ref polarization(Ref comdr, double eledr) {
    return dict({{"OFFSET"_s, four(0, 0, 0, 0)}, {"COMDR"_s, comdr}, {"ELEDR"_s, real(eledr)}});
}

}  // namespace

// Each call builds the whole table anew. In all four board COMDR pairs the low end equals that of
// the matching DR pair: TX HORIZON starts at -9.5 in both.
Ref make_fennid_cali() {
    return dict({
        {"VER"_s, str("3.0.0")},
        {"SN"_s, str("K5817R309-28")},
        {"FCENTER"_s, integer(28)},
        {"DR"_s, dict({
                   {"TX"_s, dict({{"HORIZON"_s, pair(-9.5, 5.0)}, {"VERTICAL"_s, pair(-8.0, 7.0)}})},
                   {"RX"_s, dict({{"HORIZON"_s, pair(-5.0, 10.0)}, {"VERTICAL"_s, pair(-6.0, 9.0)}})},
               })},
        {"BOARD_1"_s, dict({
                        {"TC"_s, dict({{"TEMPADC"_s, integer(37)},
                                     {"HORIZON"_s, four(8, 3, 2, 11)},
                                     {"VERTICAL"_s, four(8, 3, 2, 11)}})},
                        {"TX"_s, dict({{"HORIZON"_s, polarization(pair(-9.5, -2.0), 7.0)},
                                     {"VERTICAL"_s, polarization(pair(-8.0, -0.5), 7.5)}})},
                        {"RX"_s, dict({{"HORIZON"_s, polarization(pair(-5.0, 2.5), 4.0)},
                                     {"VERTICAL"_s, polarization(pair(-6.0, 1.5), 5.5)}})},
                    })},
    });
}

}  // namespace tabulor
