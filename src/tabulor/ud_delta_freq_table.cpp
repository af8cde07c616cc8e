// The UD delta-frequency value of a converter box, read from "<sn>.csv" in the files directory.
#include "tabulor.hpp"

using namespace rt;

namespace tabulor {

Ref make_UDDeltaFreqTableManager() {
    return ClassStatement("UDDeltaFreqTableManager", {},
                          "Provides the delta frequency between LO and IF of a UD converter box. The toolkit "
                          "requires the difference of the LO and IF frequencies to exceed it for the EVM "
                          "performance in a loop-back setup; only the dual-converter boxes use it.")
        .create();
}

}  // namespace tabulor
