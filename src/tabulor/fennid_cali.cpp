// The built-in calibration table of the polarization beamformer series: one board, two
// polarizations. Every list and dictionary in it is an object of its own.
#include "tabulor.hpp"

using namespace rt;

namespace tabulor {
namespace {

Ref pair(double low, double high) { return list(real(low), real(high)); }
Ref four(long long a, long long b, long long c, long long d) { return list(integer(a), integer(b), integer(c), integer(d)); }

Ref polarization(Ref comdr, double eledr) {
    return dict({{"OFFSET", four(0, 0, 0, 0)}, {"COMDR", comdr}, {"ELEDR", real(eledr)}});
}

}  // namespace

Ref make_fennid_cali() {
    return dict({
        {"VER", str("3.0.0")},
        {"SN", str("K5817R309-28")},
        {"FCENTER", integer(28)},
        {"DR", dict({
                   {"TX", dict({{"HORIZON", pair(-9.5, 5.0)}, {"VERTICAL", pair(-8.0, 7.0)}})},
                   {"RX", dict({{"HORIZON", pair(-5.0, 10.0)}, {"VERTICAL", pair(-6.0, 9.0)}})},
               })},
        {"BOARD_1", dict({
                        {"TC", dict({{"TEMPADC", integer(37)},
                                     {"HORIZON", four(8, 3, 2, 11)},
                                     {"VERTICAL", four(8, 3, 2, 11)}})},
                        {"TX", dict({{"HORIZON", polarization(pair(-9.5, -2.0), 7.0)},
                                     {"VERTICAL", polarization(pair(-8.0, -0.5), 7.5)}})},
                        {"RX", dict({{"HORIZON", polarization(pair(-5.0, 2.5), 4.0)},
                                     {"VERTICAL", polarization(pair(-6.0, 1.5), 5.5)}})},
                    })},
    });
}

}  // namespace tabulor
